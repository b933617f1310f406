#include "utils/spawn.h"

#include "utils/utils.h"
#include "utils/which.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

void (*spawn_preHook)(int flags, char *const av[]) = 0;

pid_t
vn_spawnvp(int flags, const char *cmdname, char *const av[])
{
	char *path = which(cmdname);
	if (!path)
		return -1;
	if (spawn_preHook)
		spawn_preHook(flags, av);

	pid_t pid = fork();
	if (pid == 0) {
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
