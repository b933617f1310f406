/*
 * The tree's files unlinked by the installer and a few children. Each one
 * walks the whole tree through descriptors, never following a link, and
 * unlinks only its own share, so no two of them race for an entry; an
 * entry one cannot unlink is left to the removal that follows.
 */
#include "installer/removers.h"

#include "installer/members.h"
#include "installer/report.h"
#include "installer/workers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

/* The processes that unlink, the installer included. */
enum { REMOVERS = 4 };

/* Deeper directories are left to the removal that follows: a level holds
 * a descriptor. */
enum { SHARE_DEPTH = 64 };

static void unlink_share(int dir, unsigned me, unsigned n, int depth);

void
remove_shared(int dir, uint64_t entries, uint64_t bytes)
{
	pid_t pid[REMOVERS] = {};
	unsigned n = (unsigned)workers_cores(), started = 0;
	int top;

	if (n > REMOVERS)
		n = REMOVERS;
	if ((entries < REMOVE_SHARED && bytes < REMOVE_SHARED_BYTES) || n < 2)
		return;
#ifdef VESK_LIBDEFLATE
	/* A child starts with what the installer holds: not the reader's
	 * buffers. */
	members_drop();
#endif
	for (unsigned i = 0; i + 1 < n; i++) {
		pid_t parent = getpid();

		if ((pid[i] = fork()) < 0)
			break;
		if (pid[i] == 0) {
			report_as_child();
			signal(SIGINT, SIG_DFL);
			signal(SIGTERM, SIG_DFL);
			signal(SIGHUP, SIG_DFL);
			signal(SIGPIPE, SIG_DFL);
#if defined(PR_SET_PDEATHSIG)
			prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
			if (getppid() == parent &&
			    (top = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0)
				unlink_share(top, i, n, 0);
			_exit(0);
		}
		started++;
	}
	/* The installer's own share: the last, or every one when no child
	 * could be started. */
	if ((top = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0)
		unlink_share(top, started ? n - 1 : 0, started ? n : 1, 0);
	for (unsigned i = 0; i < started; i++)
		while (waitpid(pid[i], 0, 0) < 0 && errno == EINTR)
			;
}

/* unlink_share: the entries of me's share below dir, of n shares, unlinked;
 * dir is closed. */
static void
unlink_share(int dir, unsigned me, unsigned n, int depth)
{
	DIR *d = fdopendir(dir);
	struct dirent *e;

	if (!d) {
		close(dir);
		return;
	}
	while ((e = readdir(d))) {
		unsigned char type = e->d_type;
		struct stat st;
		int sub;

		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		if (type == DT_UNKNOWN) {
			if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW))
				continue;
			type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
		}
		if (type != DT_DIR) {
			if (e->d_ino % n == me)
				unlinkat(dirfd(d), e->d_name, 0);
		} else if (depth < SHARE_DEPTH &&
		    (sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
		    O_CLOEXEC)) >= 0) {
			unlink_share(sub, me, n, depth + 1);
		}
	}
	closedir(d);
}
