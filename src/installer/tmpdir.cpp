/*
 * The installer's temporary directory. The commands are found by name along
 * a PATH that starts with it, so that name must stay ours: the base
 * directory and each of its ancestors are checked to be beyond anyone
 * else's reach before anything is made, and the work below them goes
 * through descriptors.
 */
#include "installer/tmpdir.h"

#include "installer/bundle.h"
#include "installer/payload.h"
#include "installer/report.h"
#include "utils/envupdate.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "installer/removers.h"
#include "utils/rmtree.h"
#include "utils/safedir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static const char TMPNAME[] = "vnsetup";

/* The longest name made below the temporary directory, for the length
 * check: every path the installer and the runner build from it must fit a
 * MAXPATH buffer. */
static const char LONGEST[] = "/vesk.exe";

/* The names the run makes beside the tree: the temporary directory,
 * "vesk.exe", "veskball", "varnel/gnu/tmp", and one to spare (the demo's
 * link list makes one link). */
enum { OWN_NAMES = 5 };

/* A directory that does not go at the first try is tried again, a little
 * longer after each. */
enum { REMOVE_TRIES = 10 };

static char *base_directory(const char *saved);
static void name_tmpdir(struct tmpdir *t, const char *base, unsigned int pid);
static void open_base(struct tmpdir *t, const char *base);
static void check_room(struct tmpdir *t, const char *base, const struct bundle *b);
static int add_blocks(unsigned long long *sum, unsigned long long n, unsigned long long block);
static int add_to(unsigned long long *sum, unsigned long long n);
static void make_tmpdir(struct tmpdir *t);
static void set_path(const struct tmpdir *t);
static void drop(void *arg);
static void cleanup(struct tmpdir *t);

void
setup_tmpdir(struct tmpdir *t, const char *saved, const struct bundle *b)
{
	char *base = base_directory(saved);

	t->fd = t->base_fd = -1;
	t->made = t->base_errno = 0;
	t->entries = b->entries + b->dirs;
	name_tmpdir(t, base, (unsigned int)getpid());
	open_base(t, base);
	check_room(t, base, b);
	fprintf(stderr, "Please wait while we unpack in %s ...\n", t->name);
	catch_signals();
	make_tmpdir(t);
	set_path(t);
}

/* base_directory: TMPDIR when it is set, even empty, else "/tmp", as the
 * physical name of the directory: that name is the one checked and the one
 * used afterwards. The root is "", so that names below it start "/vnsetup".
 * Return: a new string. Exits when a relative TMPDIR is too long to be
 * made absolute. */
static char *
base_directory(const char *saved)
{
	const char *t = getenv("TMPDIR");
	char *real;

	if (!t)
		t = "/tmp";
	if (!*t)
		t = "/";
	if (full_length(t, saved) >= MAXPATH) {
		fprintf(stderr, "TMPDIR %s is too long: its full name has more than %d "
		    "bytes.\nSet TMPDIR to a directory with a shorter name.\n",
		    t, MAXPATH - 1);
		fail();
	}
	if (!IsFullPath(t))
		t = full_name(t);
	/* A base that cannot be resolved is reported when the temporary
	 * directory cannot be made in it. */
	if (!(real = realpath(t, 0)))
		return strdup(strcmp(t, "/") ? t : "");
	if (!strcmp(real, "/"))
		real[0] = 0;
	return real;
}

size_t
full_length(const char *name, const char *cwd)
{
	return IsFullPath(name) ? strlen(name) : strlen(cwd) + 1 + strlen(name);
}

/* name_tmpdir: sets t's tmpname and name, "BASE/vnsetup<pid>". Exits
 * after a message when the names to be made below it would not fit. */
static void
name_tmpdir(struct tmpdir *t, const char *base, unsigned int pid)
{
	snprintf(t->tmpname, sizeof t->tmpname, "%s%u", TMPNAME, pid);
	if (snprintf(t->name, sizeof t->name, "%s/%s", base, t->tmpname) + strlen(LONGEST) <
	    sizeof t->name)
		return;
	fprintf(stderr, "The temporary directory %s/%s would have too long a name "
	    "(at most %d bytes fit).\nSet TMPDIR to a directory with a shorter "
	    "name.\n", base, t->tmpname, (int)(MAXPATH - strlen(LONGEST) - 1));
	fail();
}

/* open_base: opens the base directory into t->base_fd after checking that
 * nobody but root and the user can change it or any directory above it.
 * A base that cannot be opened leaves base_fd at -1 and its errno in
 * base_errno for the report of the temporary directory. Exits after a
 * message when the base is refused. */
static void
open_base(struct tmpdir *t, const char *base)
{
	struct safedir_refusal why;
	const char *shown = *base ? base : "/";

	if (strchr(base, ':')) {
		fprintf(stderr, "The temporary directory %s cannot be used: its name holds "
		    "':', which would split the command path.\nSet TMPDIR to a private "
		    "directory whose name has no ':' and run the installer again.\n",
		    shown);
		fail();
	}
	int fd = safedir_open(base, &why);
	if (fd == -2) {
		fprintf(stderr, "The temporary directory %s cannot be used safely: %s %s, "
		    "so others could change what the installer runs.\nSet TMPDIR to a "
		    "private directory (your own, mode 0700, below directories only you "
		    "or root can change) and run the installer again.\n",
		    shown, why.dir, why.reason);
		fail();
	}
	if (fd >= 0)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
	else
		t->base_errno = errno;
	t->base_fd = fd;
}

/* check_room: exits after a message when the base directory's file system
 * has no room for what the run puts there at its fullest: the unpacked
 * tool, the extracted tree, counted in the file system's blocks (each file
 * rounded up, a block for each directory and link: an estimate, from the
 * sums the index holds), and with VN_SAVE_INSTALL the kept copy of the
 * archive; nor inodes for the tree's entries and directories and the few
 * names of the run's own. What it needs stays in t->need and t->names,
 * for the report of a tool that runs out of room all the same. Sizes
 * whose sum does not fit are no index the
 * build wrote: the data is damaged. */
static void
check_room(struct tmpdir *t, const char *base, const struct bundle *b)
{
	struct statvfs vfs;
	int judged = t->base_fd >= 0 && fstatvfs(t->base_fd, &vfs) == 0;
	uint64_t size = judged ? (vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize) : (uint64_t)BLOCK_MIN;
	unsigned long long need = 0, names = 0, room, free_names;
	uint64_t tree, block;

	if (bundle_room(b, size, &tree, &block) != 0 || !add_to(&need, tree) ||
	    !add_blocks(&need, b->tool.unpacked, block) ||
	    (getenv("VN_SAVE_INSTALL") && !add_blocks(&need, b->archive.unpacked, block)) ||
	    !add_to(&names, b->entries) || !add_to(&names, b->dirs) ||
	    !add_to(&names, OWN_NAMES)) {
		damaged_image("the index");
		fail();
	}
	t->need = need;
	t->names = names;
	if (!judged)
		return;
	/* A file system that reports no size at all (f_blocks 0), or no count
	 * of inodes (f_files 0), cannot be judged by it. */
	if (__builtin_mul_overflow((unsigned long long)vfs.f_bavail,
	    (unsigned long long)vfs.f_frsize, &room))
		room = ULLONG_MAX;
	if (vfs.f_blocks != 0 && room < need) {
		fprintf(stderr, "There is not enough room in %s to unpack the installer: it "
		    "needs %llu KB there, and %llu KB are free.\nFree some room there, or set "
		    "TMPDIR to a directory with more room.\n",
		    *base ? base : "/", need / 1024 + (need % 1024 != 0), room / 1024);
		fail();
	}
	free_names = (unsigned long long)vfs.f_favail;
	if (vfs.f_files != 0 && free_names < names) {
		fprintf(stderr, "There are not enough free inodes in %s to unpack the installer: "
		    "it needs %llu there, and %llu are free.\nFree some there, or set TMPDIR "
		    "to a directory on a file system with more.\n",
		    *base ? base : "/", names, free_names);
		fail();
	}
}

/* add_blocks: adds n bytes, rounded up to whole blocks of block bytes, to
 * *sum. Return: 0 when the sum does not fit, else 1. */
static int
add_blocks(unsigned long long *sum, unsigned long long n, unsigned long long block)
{
	return add_to(sum, n / block * block) && (n % block == 0 || add_to(sum, block));
}

/* add_to: adds n to *sum. Return: 0 when the sum does not fit, else 1. */
static int
add_to(unsigned long long *sum, unsigned long long n)
{
	return !__builtin_add_overflow(*sum, n, sum);
}

/* make_tmpdir: makes the temporary directory in the base directory, with
 * the failure hook that removes it, opens it into t->fd and changes into
 * it. Exits with the line-171 report when it cannot be made. */
static void
make_tmpdir(struct tmpdir *t)
{
	if (t->base_fd < 0)
		errno = t->base_errno;
	if (t->base_fd < 0 || mkdirat(t->base_fd, t->tmpname, 0700))
		fatal(171, t->name);
	t->made = 1;
	on_failure(drop, t);
	/* Nobody else can rename or replace an entry of the base directory,
	 * so this is the directory just made. */
	if ((t->fd = openat(t->base_fd, t->tmpname, DIR_SEARCH_FLAGS | O_NOFOLLOW |
	    O_CLOEXEC)) < 0)
		fatal(171, t->name);
	check_signal();
	back_to(t->fd, t->name);
}

void
back_to(int fd, const char *name)
{
	if (fd >= 0 ? fchdir(fd) : chdir(name))
		fatal(406, name);
}

/* set_path: the environment of the commands to come: the user's PATH in
 * _VN_ITOOL_OPATH, an empty VN_OLDPATH, and PATH with the temporary
 * directory and its "varnel" first. */
static void
set_path(const struct tmpdir *t)
{
	char *path = getenv("PATH");

	safe_putenv("_VN_ITOOL_OPATH=%s", path ? path : "");
	safe_putenv("VN_OLDPATH=");
	/* Without a PATH no trailing empty element is added: it would put the
	 * user's working directory on the search path. */
	if (path)
		safe_putenv("PATH=%s%c%s/varnel%c%s", t->name, ':', t->name, ':', path);
	else
		safe_putenv("PATH=%s%c%s/varnel", t->name, ':', t->name);
}

/* A large tree's files go first, by a few processes side by side. */
void
remove_tmpdir(struct tmpdir *t)
{
	if (t->made && t->fd >= 0 && !getenv("VN_SAVE_INSTALL"))
		remove_shared(t->fd, t->entries, t->need);
	off_failure(drop, t);
	drop(t);
	check_signal();
}

/* drop: the directory removed, when it was made, unless VN_SAVE_INSTALL
 * keeps it; the failure hook of a made directory too. When the run ends
 * by a signal its first try is the only one. */
static void
drop(void *arg)
{
	struct tmpdir *t = (struct tmpdir *)arg;

	if (t->made && !getenv("VN_SAVE_INSTALL"))
		cleanup(t);
	t->made = 0;
}

/* cleanup: removes the temporary directory from the base directory in up
 * to REMOVE_TRIES tries, waiting n seconds after the n-th failed one; a
 * signal caught ends the tries. */
static void
cleanup(struct tmpdir *t)
{
	fprintf(stderr, "Cleaning up temp files in %s ...\n", t->tmpname);
	if (fchdir(t->base_fd)) {
		report(406, t->name);
		return;
	}
	/* The removal needs descriptors: the run is over, its own goes first. */
	if (t->fd >= 0)
		close(t->fd);
	t->fd = -1;
	for (int n = 1; n <= REMOVE_TRIES; n++) {
		rmtree(t->tmpname);
		if (!isdir(t->tmpname) || signal_caught())
			return;
		sleep(n);
	}
}
