#include "utils/spawn.h"

#include "utils/utils.h"
#include "utils/which.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

void (*spawn_preHook)(int flags, char *const av[]) = 0;

static pid_t spawn_light(const char *path, char *const av[]);

pid_t
vn_spawnvp(int flags, const char *cmdname, char *const av[])
{
	char *path = which(cmdname);
	if (!path)
		return -1;
	if (spawn_preHook)
		spawn_preHook(flags, av);

	/* A program that posix_spawn cannot start is forked for, and the
	 * child says why. */
	pid_t pid = flags & SPAWN_DETACH ? -1 : spawn_light(path, av);
	if (pid < 0 && (pid = fork()) == 0) {
		int fd = 3;
		if (flags & SPAWN_DETACH) {
			if (!getenv("_NO_SETSID"))
				setsid();
			fd = 0;
		}
		/* Keeps the parent's pipe ends, those of other lines included,
		 * out of the new program; above 99 is the program's business. */
		for (; fd < 100; fd++)
			close(fd);
		execv(path, av);
		my_perror("utils/spawn", 35, path);
		/* _exit: the parent's buffered output must not be written twice. */
		_exit(SPAWN_EXEC_FAILED);
	}
	free(path);
	if (pid < 0)
		return -1;
	if (flags & (SPAWN_NOWAIT | SPAWN_DETACH))
		return pid;

	int status;
	pid_t got;
	while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		;
	return got == pid ? status : -1;
}

/* spawn_light: path started with av by posix_spawn, which copies none of
 * the parent's memory: a fork would copy its page tables, a large part of
 * a short run. The descriptors 3 to 99 that would stay open over the exec
 * are closed in the child, as after the fork. Return: its pid, or -1 when
 * it was not started. */
static pid_t
spawn_light(const char *path, char *const av[])
{
	posix_spawn_file_actions_t fa;
	pid_t pid = -1;
	int ok = 1;

	if (posix_spawn_file_actions_init(&fa))
		return -1;
	for (int fd = 3; fd < 100 && ok; fd++) {
		int f = fcntl(fd, F_GETFD);
		if (f >= 0 && !(f & FD_CLOEXEC))
			ok = posix_spawn_file_actions_addclose(&fa, fd) == 0;
	}
	if (!ok || posix_spawn(&pid, path, &fa, 0, av, environ))
		pid = -1;
	posix_spawn_file_actions_destroy(&fa);
	return pid;
}
