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

// as_nobody: runs fn in the child; its standard error goes to *err when err
// is given. Return: fn's result (0..254), or -1 when the child could not
// give up root or did not exit normally.
inline int
as_nobody(const std::function<int()> &fn, std::string *err = nullptr)
{
	int fds[2];
	if (pipe(fds))
		return -1;
	fflush(stderr);
	pid_t pid = fork();
	if (pid == -1)
		return -1;
	if (pid == 0) {
		close(fds[0]);
		dup2(fds[1], 2);
		close(fds[1]);
		if (geteuid() == 0 &&
		    (setgroups(0, nullptr) || setgid(65534) || setuid(65534)))
			_exit(255);
		int ret = fn();
		fflush(stderr);
		_exit(ret);
	}
	close(fds[1]);
	std::string text;
	char buf[512];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0)
		text.append(buf, n);
	close(fds[0]);
	int status;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
	    WEXITSTATUS(status) == 255)
		return -1;
	if (err)
		*err = text;
	return WEXITSTATUS(status);
}

#endif
