#ifndef TESTS_AS_NOBODY_H
#define TESTS_AS_NOBODY_H

// Permission checks cannot fail for root, so the "not writable" cases run in
// a child that gives up root for uid and gid 65534 first (a child of an
// unprivileged run simply keeps its identity). The fixtures such a child
// looks at must be reachable by others (mode 0755 on the scratch directory).

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

struct ChildResult {
	int code;         // the child's exit code, -1 when it did not exit
	std::string err;  // what it wrote on standard error
};

// in_child: runs fn in a child, as uid and gid 65534 when nobody is set,
// collecting its standard error. A child that cannot give up root exits
// with 255.
inline ChildResult
in_child(const std::function<int()> &fn, bool nobody)
{
	ChildResult r = {-1, ""};
	int fds[2];
	if (pipe(fds))
		return r;
	fflush(stderr);
	pid_t pid = fork();
	if (pid == -1)
		return r;
	if (pid == 0) {
		close(fds[0]);
		dup2(fds[1], 2);
		close(fds[1]);
		if (nobody && geteuid() == 0 &&
		    (setgroups(0, nullptr) || setgid(65534) || setuid(65534)))
			_exit(255);
		int ret = fn();
		fflush(stderr);
		_exit(ret);
	}
	close(fds[1]);
	char buf[512];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0)
		r.err.append(buf, n);
	close(fds[0]);
	int status;
	if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
		r.code = WEXITSTATUS(status);
	return r;
}

// as_nobody: runs fn in a child as uid 65534; its standard error goes to
// *err when err is given. Return: fn's result (0..254), or -1 when the
// child could not give up root or did not exit normally.
inline int
as_nobody(const std::function<int()> &fn, std::string *err = nullptr)
{
	ChildResult r = in_child(fn, true);
	if (r.code < 0 || r.code == 255)
		return -1;
	if (err)
		*err = r.err;
	return r.code;
}

#endif
