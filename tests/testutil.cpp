#include "testutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

static void
pump(int in_fd, const std::string &input, int out_fd, int err_fd, RunResult &r)
{
	size_t sent = 0;
	if (input.empty() && in_fd >= 0) {
		close(in_fd);
		in_fd = -1;
	}
	while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
		struct pollfd p[3];
		int n = 0;
		if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
		if (err_fd >= 0) p[n++] = {err_fd, POLLIN, 0};
		if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
		if (poll(p, n, -1) < 0)
			continue;
		for (int i = 0; i < n; i++) {
			if (!p[i].revents)
				continue;
			if (p[i].fd == in_fd) {
				ssize_t w = write(in_fd, input.data() + sent, input.size() - sent);
				if (w > 0)
					sent += w;
				if (w <= 0 || sent == input.size()) {
					close(in_fd);
					in_fd = -1;
				}
				continue;
			}
			char buf[65536];
			ssize_t got = read(p[i].fd, buf, sizeof buf);
			std::string &dst = p[i].fd == out_fd ? r.out : r.err;
			if (got > 0) {
				dst.append(buf, got);
			} else {
				close(p[i].fd);
				(p[i].fd == out_fd ? out_fd : err_fd) = -1;
			}
		}
	}
}

void
exec_in(const std::vector<std::string> &argv, const std::string &cwd,
        const std::map<std::string, std::string> &env, const std::vector<std::string> &unset,
        int mask)
{
	if (!cwd.empty() && chdir(cwd.c_str()) != 0)
		_exit(126);
	for (auto &kv : env)
		setenv(kv.first.c_str(), kv.second.c_str(), 1);
	for (auto &k : unset)
		unsetenv(k.c_str());
	if (mask >= 0)
		umask(mask);
	std::vector<char *> av;
	for (auto &a : argv)
		av.push_back(const_cast<char *>(a.c_str()));
	av.push_back(nullptr);
	execv(av[0], av.data());
	_exit(127);
}

RunResult
run(const std::vector<std::string> &argv, const std::string &input, const RunOptions &opt)
{
	int in[2], out[2], err[2];
	if (pipe(in) || pipe(out) || pipe(err))
		throw std::runtime_error("pipe");
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGPIPE, SIG_DFL);
		if (!opt.stdin_file.empty()) {
			int fd = open(opt.stdin_file.c_str(), O_RDONLY);
			if (fd < 0)
				_exit(126);
			dup2(fd, 0);
		} else {
			dup2(in[0], 0);
		}
		dup2(out[1], 1);
		dup2(err[1], 2);
		for (int fd = 3; fd < 1024; fd++)
			close(fd);
		exec_in(argv, opt.cwd, opt.setenv, opt.unsetenv, opt.umask);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	RunResult r{};
	// A child that stops reading its input must not kill the test.
	void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
	pump(opt.stdin_file.empty() ? in[1] : (close(in[1]), -1), input, out[0], err[0], r);
	signal(SIGPIPE, old_pipe);
	waitpid(pid, &r.status, 0);
	r.code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
	return r;
}

TempDir::TempDir()
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/vtest.XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp");
	path = buf.data();
}

TempDir::~TempDir()
{
	rm_rf(path);
}

static int
open_up(const char *p, const struct stat *st, int flag, struct FTW *)
{
	if (flag == FTW_D || flag == FTW_DNR)
		chmod(p, 0700);
	return 0;
}

static int
remove_one(const char *p, const struct stat *, int, struct FTW *)
{
	remove(p);
	return 0;
}

void
rm_rf(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return;
	nftw(path.c_str(), open_up, 64, FTW_PHYS);
	nftw(path.c_str(), remove_one, 64, FTW_PHYS | FTW_DEPTH);
}

std::string
read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		throw std::runtime_error("cannot open " + path);
	std::string data;
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		data.append(buf, n);
	close(fd);
	return data;
}

void
write_file(const std::string &path, const std::string &data, int mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (fd < 0)
		throw std::runtime_error("cannot create " + path);
	if (write(fd, data.data(), data.size()) != (ssize_t)data.size())
		throw std::runtime_error("cannot write " + path);
	close(fd);
	chmod(path.c_str(), mode);
}

bool
path_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

static void
walk(const std::string &top, const std::string &rel, std::vector<std::string> &out)
{
	DIR *d = opendir((top + "/" + rel).c_str());
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		std::string r = rel.empty() ? name : rel + "/" + name;
		out.push_back(r);
		struct stat st;
		if (lstat((top + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			walk(top, r, out);
	}
	closedir(d);
}

std::vector<std::string>
list_tree(const std::string &dir)
{
	std::vector<std::string> out;
	walk(dir, "", out);
	std::sort(out.begin(), out.end());
	return out;
}

int
mode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

std::string
link_target(const std::string &path)
{
	char buf[4096];
	ssize_t n = readlink(path.c_str(), buf, sizeof buf);
	return n < 0 ? "" : std::string(buf, n);
}

std::set<int>
open_fds()
{
	std::set<int> fds;
	for (int fd = 0; fd < 1024; fd++)
		if (fcntl(fd, F_GETFD) != -1)
			fds.insert(fd);
	return fds;
}

bool
no_children()
{
	return wait(nullptr) == -1 && errno == ECHILD;
}
