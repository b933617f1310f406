#include "child.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <set>

#include "testutil.h"

// The test's ends of the pipes of every child still running: a child
// started next must not hold them, or the first never sees its input end.
static std::set<int> held;

static long long
now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static void
close_held(int &fd)
{
	if (fd < 0)
		return;
	held.erase(fd);
	close(fd);
	fd = -1;
}

// Pipes whose test end is close-on-exec, so that programs the code under
// test starts from the test process do not hold them either.
struct Pipes {
	int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
};

static bool
open_pipes(const RunOptions &opt, Pipes &p)
{
	bool ok = true;
	if (opt.stdin_fd < 0 && opt.stdin_file.empty())
		ok = ok && pipe2(p.in, O_CLOEXEC) == 0;
	if (opt.out_file.empty())
		ok = ok && pipe2(p.out, O_CLOEXEC) == 0;
	if (opt.err_file.empty())
		ok = ok && pipe2(p.err, O_CLOEXEC) == 0;
	return ok;
}

static int
open_or_pipe(const std::string &file, int flags, int pipe_end)
{
	return file.empty() ? pipe_end : open(file.c_str(), flags, 0666);
}

// child_io: in the child, points 0, 1 and 2 where opt says.
static bool
child_io(const RunOptions &opt, const Pipes &p)
{
	int in = opt.stdin_fd >= 0 ? opt.stdin_fd : open_or_pipe(opt.stdin_file, O_RDONLY, p.in[0]);
	int out = open_or_pipe(opt.out_file, O_WRONLY | O_CREAT | O_TRUNC, p.out[1]);
	int err = open_or_pipe(opt.err_file, O_WRONLY | O_CREAT | O_TRUNC, p.err[1]);
	if (in < 0 || out < 0 || err < 0)
		return false;
	return dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0;
}

// child_setup: in the child, everything but the descriptors: the file-size
// limit, the identity, then (as that identity) directory, environment and
// umask.
static bool
child_setup(const RunOptions &opt)
{
	signal(SIGPIPE, SIG_DFL);
	if (opt.fsize_limit >= 0) {
		struct rlimit rl;
		getrlimit(RLIMIT_FSIZE, &rl);
		rl.rlim_cur = (rlim_t)opt.fsize_limit;
		// Ignored, SIGXFSZ stays ignored across exec: the write fails with
		// EFBIG instead of killing the program.
		signal(SIGXFSZ, SIG_IGN);
		if (setrlimit(RLIMIT_FSIZE, &rl))
			return false;
	}
	if (opt.gid >= 0 && (setgroups(0, nullptr) || setgid(opt.gid)))
		return false;
	if (opt.uid >= 0 && setuid(opt.uid))
		return false;
	if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
		return false;
	for (auto &kv : opt.setenv)
		setenv(kv.first.c_str(), kv.second.c_str(), 1);
	for (auto &k : opt.unsetenv)
		unsetenv(k.c_str());
	if (opt.umask >= 0)
		umask(opt.umask);
	return true;
}

// wait_at_gate: children held at the gate all go on when the test closes
// it, now that none of them holds its writing end any more.
static void
wait_at_gate(int gate)
{
	char c;
	while (read(gate, &c, 1) > 0 || errno == EINTR)
		;
	close(gate);
}

void
exec_as(const std::vector<std::string> &argv, const RunOptions &opt)
{
	if (!child_setup(opt))
		_exit(126);
	if (opt.before_exec)
		opt.before_exec();
	std::vector<char *> av;
	for (auto &a : argv)
		av.push_back(const_cast<char *>(a.c_str()));
	av.push_back(nullptr);
	execv(av[0], av.data());
	_exit(127);
}

RunResult
run_on_terminal(const std::vector<std::string> &argv, const RunOptions &opt)
{
	RunResult r{};
	int master;
	fflush(stdout);
	fflush(stderr);
	// Not the runner: the program's terminal must be its controlling one,
	// which forkpty makes in the child before it runs the program.
	pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	r.pid = pid;
	if (pid < 0) {
		ADD_FAILURE() << "forkpty: " << strerror(errno);
		return r;
	}
	if (pid == 0) {
		struct termios t;
		if (tcgetattr(0, &t) == 0) {
			t.c_oflag &= ~OPOST;
			tcsetattr(0, TCSANOW, &t);
		}
		exec_as(argv, opt);
	}
	char buf[4096];
	ssize_t n;
	while ((n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			r.out.append(buf, n);
	close(master);
	while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR)
		;
	r.code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
	return r;
}

[[noreturn]] static void
exec_child(const std::vector<std::string> &argv, const RunOptions &opt, const Pipes &p)
{
	if (!child_io(opt, p))
		_exit(126);
	for (int fd = 3; fd < 1024; fd++)
		if (fd != opt.gate)
			close(fd);
	if (opt.gate >= 0)
		wait_at_gate(opt.gate);
	exec_as(argv, opt);
}

// A function child keeps the test's descriptors, which fn may use; only
// the runner's own pipe ends go.
[[noreturn]] static void
fn_child(const std::function<int()> &fn, const RunOptions &opt, const Pipes &p)
{
	if (!child_io(opt, p))
		_exit(126);
	for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]})
		if (fd > 2)
			close(fd);
	for (int fd : held)
		close(fd);
	if (!child_setup(opt))
		_exit(126);
	int ret = fn();
	fflush(stdout);
	fflush(stderr);
	_exit(ret);
}

static Child
forked(const RunOptions &opt, const std::string &what,
       const std::function<void(const Pipes &)> &in_child)
{
	Child c;
	c.what = what;
	c.input = opt.input;
	c.out_file = opt.out_file;
	c.err_file = opt.err_file;
	c.deadline_ms = now_ms() + opt.timeout * 1000LL;
	Pipes p;
	if (!open_pipes(opt, p)) {
		ADD_FAILURE() << "no pipes for " << what << ": " << strerror(errno);
		for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]})
			if (fd >= 0)
				close(fd);
		return c;
	}
	fflush(stdout);
	fflush(stderr);
	c.pid = fork();
	if (c.pid == 0) {
		// A group of its own, so that a hung run can be ended with
		// whatever it started.
		setpgid(0, 0);
		in_child(p);
	}
	if (c.pid < 0)
		ADD_FAILURE() << "cannot fork for " << what << ": " << strerror(errno);
	c.result.pid = c.pid;
	for (int fd : {p.in[0], p.out[1], p.err[1]})
		if (fd >= 0)
			close(fd);
	c.in = p.in[1];
	c.out = p.out[0];
	c.err = p.err[0];
	// A child that echoes its input blocks on its output while the test
	// would be blocked writing the rest of the input: input goes in pieces.
	if (c.in >= 0)
		fcntl(c.in, F_SETFL, fcntl(c.in, F_GETFL) | O_NONBLOCK);
	for (int fd : {c.in, c.out, c.err})
		if (fd >= 0)
			held.insert(fd);
	if (c.input.empty())
		close_held(c.in);
	return c;
}

Child
start(const std::vector<std::string> &argv, const RunOptions &opt)
{
	return forked(opt, argv.empty() ? "" : argv[0],
	              [&](const Pipes &p) { exec_child(argv, opt, p); });
}

Child
start(const std::function<int()> &fn, const RunOptions &opt)
{
	return forked(opt, "a function of the test", [&](const Pipes &p) { fn_child(fn, opt, p); });
}

Child::Child(Child &&o)
    : pid(o.pid), in(o.in), out(o.out), err(o.err), sent(o.sent), input(std::move(o.input)),
      out_file(std::move(o.out_file)), err_file(std::move(o.err_file)),
      result(std::move(o.result)), deadline_ms(o.deadline_ms), what(std::move(o.what))
{
	o.pid = -1;
	o.in = o.out = o.err = -1;
}

// kill_child: ends the child with everything in its process group and
// reaps it, its wait status into status (unless null).
static void
kill_child(pid_t pid, int *status)
{
	kill(-pid, SIGKILL);
	kill(pid, SIGKILL);
	waitpid(pid, status, 0);
}

Child::~Child()
{
	if (pid > 0)
		kill_child(pid, nullptr);
	close_held(in);
	close_held(out);
	close_held(err);
}

// pump_once: one round of feeding input and reading outputs, waiting at
// most until the deadline. Return: false when the deadline has passed or
// nothing is left to pump.
static bool
pump_once(Child &c)
{
	struct pollfd p[3];
	int n = 0;
	if (c.out >= 0)
		p[n++] = {c.out, POLLIN, 0};
	if (c.err >= 0)
		p[n++] = {c.err, POLLIN, 0};
	if (c.in >= 0)
		p[n++] = {c.in, POLLOUT, 0};
	long long left = c.deadline_ms - now_ms();
	if (n == 0 || left <= 0)
		return false;
	int ready = poll(p, n, (int)std::min(left, 1000LL));
	if (ready < 0)
		return errno == EINTR;
	for (int i = 0; i < n; i++) {
		if (!p[i].revents)
			continue;
		if (p[i].fd == c.in) {
			ssize_t w = write(c.in, c.input.data() + c.sent, c.input.size() - c.sent);
			if (w > 0)
				c.sent += w;
			else if (errno == EAGAIN || errno == EINTR)
				continue;
			// A child that stops reading its input ends the feeding.
			if (w <= 0 || c.sent == c.input.size())
				close_held(c.in);
			continue;
		}
		char buf[65536];
		ssize_t got = read(p[i].fd, buf, sizeof buf);
		bool is_out = p[i].fd == c.out;
		if (got > 0)
			(is_out ? c.result.out : c.result.err).append(buf, got);
		else if (got == 0 || errno != EINTR)
			close_held(is_out ? c.out : c.err);
	}
	return true;
}

// pump: pumps until done() holds, nothing is left to pump or the deadline
// passes. Return: done().
static bool
pump(Child &c, const std::function<bool()> &done)
{
	// A child that stops reading its input must not kill the test.
	void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
	while (!done() && pump_once(c))
		;
	signal(SIGPIPE, old_pipe);
	return done();
}

bool
await_output(Child &c, const std::string &text)
{
	return c.pid > 0 && pump(c, [&] { return c.result.out.find(text) != std::string::npos; });
}

// reap: waits for the child until the deadline; then kills its group and
// fails the test. Return: true when it ended in time.
static bool
reap(Child &c)
{
	for (;;) {
		pid_t got = waitpid(c.pid, &c.result.status, WNOHANG);
		if (got == c.pid)
			return true;
		if (got < 0 && errno != EINTR) {
			ADD_FAILURE() << "lost " << c.what << ": " << strerror(errno);
			return true;
		}
		if (now_ms() >= c.deadline_ms)
			break;
		usleep(1000);
	}
	ADD_FAILURE() << c.what << " still ran at its deadline: killed with its process group";
	kill_child(c.pid, &c.result.status);
	return false;
}

RunResult
finish(Child &c)
{
	if (c.pid <= 0)
		return RunResult{-1, -1, "", "fork failed", -1};
	pump(c, [] { return false; });
	bool in_time = reap(c);
	c.pid = -1;
	// Whatever else still holds the pipes after a kill is not waited for.
	close_held(c.out);
	close_held(c.err);
	close_held(c.in);
	c.result.code = in_time && WIFEXITED(c.result.status) ? WEXITSTATUS(c.result.status) : -1;
	if (!c.out_file.empty() && path_exists(c.out_file))
		c.result.out = read_file(c.out_file);
	if (!c.err_file.empty() && path_exists(c.err_file))
		c.result.err = read_file(c.err_file);
	return c.result;
}

RunResult
run(const std::vector<std::string> &argv, const std::string &input, const RunOptions &opt)
{
	RunOptions o = opt;
	o.input = input;
	Child c = start(argv, o);
	return finish(c);
}

RunResult
run_fn(const std::function<int()> &fn, const RunOptions &opt)
{
	Child c = start(fn, opt);
	return finish(c);
}

int
as_nobody(const std::function<int()> &fn, std::string *err)
{
	RunOptions o;
	if (geteuid() == 0)
		o.uid = o.gid = 65534;
	RunResult r = run_fn(fn, o);
	if (r.code < 0 || r.code == 126)
		return -1;
	if (err)
		*err = r.err;
	return r.code;
}
