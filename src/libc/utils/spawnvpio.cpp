/*
 * Starts a program with chosen standard descriptors connected to new pipes. The child inherits
 * descriptors 0 to 2, so the caller's own are saved, overlaid with the child's pipe ends during
 * the spawn, then restored, on failure too.
 */
#include "utils/spawnvpio.h"

#include "utils/savefd.h"
#include "utils/spawn.h"
#include "utils/utils.h"

#include <assert.h>
#include <fcntl.h>
#include <unistd.h>

/* Puts the caller's descriptors 0 to 2 back and settles the parent's ends. */
static void
restore(int *fds[3], int save[3], int parent[3], int failed)
{
	for (int n = 0; n < 3; n++) {
		if (!fds[n])
			continue;
		// Putting n back also drops the parent's last copy of the child's pipe end; while it
		// stayed open, a reader of the child's output would never see end of file.
		if (save[n] >= 0) {
			int r = restore_fd(n, save[n]);
			assert(r == n);
		}
		if (failed && parent[n] >= 0) {
			close(parent[n]);
			parent[n] = -1;
		}
		*fds[n] = parent[n];
	}
}

pid_t
spawnvpio(int *fd0, int *fd1, int *fd2, char *const av[])
{
	int *fds[3] = {fd0, fd1, fd2};
	int save[3] = {-1, -1, -1};
	int parent[3] = {-1, -1, -1};

	for (int n = 0; n < 3; n++) {
		if (!fds[n])
			continue;
		int p[2];
		if (pipe(p) < 0) {
			my_perror("utils/spawnvpio", 47, "pipe");
			restore(fds, save, parent, 1);
			return -1;
		}
		assert(p[0] > 1);
		save[n] = save_fd(n);
		assert(save[n] > 0);
		int mine = n == 0 ? p[0] : p[1];
		parent[n] = n == 0 ? p[1] : p[0];
		int r = dup2(mine, n);
		assert(r == n);
		close(mine);
		fcntl(parent[n], F_SETFD, FD_CLOEXEC);
	}

	pid_t pid = vn_spawnvp(SPAWN_NOWAIT, av[0], av);
	restore(fds, save, parent, pid == -1);
	return pid;
}
