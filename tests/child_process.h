#ifndef TESTS_CHILD_PROCESS_H
#define TESTS_CHILD_PROCESS_H

// Starting a program in a child under conditions that run() of testutil.h
// does not set up: a file-size limit, a standard input the caller keeps
// feeding (or kills the child in the middle of), the identity of "nobody",
// and many children at once. Both outputs go to files, so that nothing has
// to be pumped while children run side by side.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testutil.h"

struct ChildOptions {
	std::string cwd;                              // "" keeps the current one
	std::map<std::string, std::string> setenv;    // added or replaced
	std::vector<std::string> unsetenv;            // removed
	int umask = 022;
	int stdin_fd = -1;                            // -1: stdin_file, or /dev/null
	std::string stdin_file;
	std::string out_file, err_file;               // "" discards
	long long fsize_limit = -1;                   // bytes; SIGXFSZ is then ignored
	bool nobody = false;                          // run as uid and gid 65534
	int timeout = 30;                             // seconds before the group is killed
	int gate = -1;                                // read until end of file before exec
};

// start_child: forks and executes argv[0] (a path) as opt says.
// Return: the child's pid, or -1 when fork fails. A child that cannot set
// itself up exits with 126, one whose program does not start with 127.
inline pid_t
start_child(const std::vector<std::string> &argv, const ChildOptions &opt)
{
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// A group of its own, so that a hung run can be ended with whatever
	// it started.
	setpgid(0, 0);
	int in = opt.stdin_fd >= 0 ? opt.stdin_fd
	         : open(opt.stdin_file.empty() ? "/dev/null" : opt.stdin_file.c_str(), O_RDONLY);
	const std::string &o = opt.out_file.empty() ? "/dev/null" : opt.out_file;
	const std::string &e = opt.err_file.empty() ? "/dev/null" : opt.err_file;
	int out = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	int err = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
		_exit(126);
	for (int fd = 3; fd < 1024; fd++)
		if (fd != opt.gate)
			close(fd);
	// Children held at the gate all start when the caller closes it, now
	// that none of them holds its writing end any more.
	char c;
	while (opt.gate >= 0 && (read(opt.gate, &c, 1) > 0 || errno == EINTR))
		;
	if (opt.gate >= 0)
		close(opt.gate);
	signal(SIGPIPE, SIG_DFL);
	if (opt.fsize_limit >= 0) {
		struct rlimit rl;
		getrlimit(RLIMIT_FSIZE, &rl);
		rl.rlim_cur = (rlim_t)opt.fsize_limit;
		// Ignored, SIGXFSZ stays ignored across exec: the write fails with
		// EFBIG instead of killing the program.
		signal(SIGXFSZ, SIG_IGN);
		if (setrlimit(RLIMIT_FSIZE, &rl))
			_exit(126);
	}
	if (opt.nobody && geteuid() == 0 &&
	    (setgroups(0, nullptr) || setgid(65534) || setuid(65534)))
		_exit(126);
	exec_in(argv, opt.cwd, opt.setenv, opt.unsetenv, opt.umask);
}

// finish_child: waits for pid, killing its process group when it takes
// longer than opt.timeout, and collects what it wrote to the files opt
// named. Return: as run() of testutil.h; a killed run has code -1.
inline RunResult
finish_child(pid_t pid, const ChildOptions &opt)
{
	RunResult r{};
	for (int waited = 0;; waited++) {
		pid_t got = waitpid(pid, &r.status, WNOHANG);
		if (got == pid || (got < 0 && errno != EINTR))
			break;
		if (waited == opt.timeout * 100) {
			kill(-pid, SIGKILL);
			waitpid(pid, &r.status, 0);
			break;
		}
		usleep(10000);
	}
	r.code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
	if (!opt.out_file.empty() && path_exists(opt.out_file))
		r.out = read_file(opt.out_file);
	if (!opt.err_file.empty() && path_exists(opt.err_file))
		r.err = read_file(opt.err_file);
	return r;
}

inline RunResult
run_child(const std::vector<std::string> &argv, const ChildOptions &opt)
{
	pid_t pid = start_child(argv, opt);
	if (pid < 0)
		return RunResult{-1, -1, "", "fork failed"};
	return finish_child(pid, opt);
}

#endif
