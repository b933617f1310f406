/*
 * The installation already on PATH, asked before anything is made, and the
 * steps that prepare the unpacked tree: the package's links, the old
 * installation's config and "varnel/gnu/tmp".
 *
 * The installer usually runs as root, and the installation it finds decides
 * where the package goes and what configuration it gets: nothing of it is
 * taken from a place that another user could have prepared.
 */
#include "installer/existing.h"

#include "installer/command.h"
#include "installer/report.h"
#include "installer/tmpdir.h"
#include "utils/aprintf.h"
#include "utils/fileinfo.h"
#include "utils/safedir.h"
#include "utils/smartrename.h"
#include "utils/system.h"
#include "utils/utils.h"
#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A config larger than this is no configuration: it is not carried. */
enum { CONFIG_MAX = 1024 * 1024 };

static const char NOT_USED[] = "The installation on PATH is not used";

static char *vn_on_path(void);
static char *default_path(void);
static char *in_dir(const char *dir, const char *name);
static char *answer_of(const char *cmd, const char *what);
static char *resolved(const char *dir);
static int open_installation(const char *dir, int upgrade, uid_t *owner);
static char *not_used(const char *path);
static void make_symlinks(const struct tmpdir *t);
static void chdir_or_exit(const char *dir);
static void carry_config(struct installation *in, const struct tmpdir *t);
static int config_refused(const char *config, const struct stat *st, uid_t owner);
static int copy_config(int in, int out, off_t size, const char *config);

void
find_installed(struct installation *in, int upgrade)
{
	char *vn = vn_on_path();
	char *qvn, *cmd, *bin, *q, *dir = 0, *real;

	in->dir = 0;
	in->fd = -1;
	in->uid = 0;
	if (!vn)
		return;
	/* By its full name: the runner's own search of PATH would still
	 * take a "vn" in the working directory first. */
	qvn = quoted(vn);
	free(vn);
	cmd = aprintf("%s bin", qvn);
	bin = answer_of(cmd, "vn bin");
	free(cmd);
	if (bin) {
		q = quoted(bin);
		cmd = aprintf("%s pwd %s", qvn, q);
		dir = answer_of(cmd, "vn pwd");
		free(cmd);
		free(q);
		free(bin);
	}
	free(qvn);
	if (!dir)
		return;
	if ((real = resolved(dir)) && (in->fd = open_installation(real, upgrade, &in->uid)) >= 0)
		in->dir = real;
	else
		free(real);
	free(dir);
}

/* answer_of: the first line of cmd, the command what; one that is cut
 * would name another directory, so an answer too long is none, after a
 * line saying so. Return: a new string, or null. */
static char *
answer_of(const char *cmd, const char *what)
{
	const char *why;
	char *line = first_line_of(cmd, &why);

	if (why)
		fprintf(stderr, "%s: the answer of \"%s\" %s.\n", NOT_USED, what, why);
	return line;
}

/* resolved: dir, what vn answered, when it is absolute, as the directory it
 * leads to (links and ".." resolved, as TMPDIR's name is): that name is the
 * one checked and the one handed on.
 * Return: a new string, or null after one line saying why not. */
static char *
resolved(const char *dir)
{
	char *real, *why;

	if (dir[0] != '/') {
		fprintf(stderr, "%s: %s is not an absolute directory name.\n", NOT_USED, dir);
		return 0;
	}
	if (!(real = realpath(dir, 0))) {
		report(156, (why = not_used(dir)));
		free(why);
		return 0;
	}
	if (strlen(real) < MAXPATH)
		return real;
	fprintf(stderr, "%s: %s leads to %s, a name of more than %d bytes.\n", NOT_USED, dir,
	    real, MAXPATH - 1);
	free(real);
	return 0;
}

/* vn_on_path: the first runnable "vn" along the absolute entries of PATH,
 * or of the system's default command path when PATH is unset. An empty or
 * relative entry means the working directory, where whoever owns it can
 * plant a vn for the installer to believe; the library's which takes them.
 * Return: a new string, or null when there is none. */
static char *
vn_on_path(void)
{
	const char *path = getenv("PATH");
	char *search = path ? strdup(path) : default_path();
	char *elem, *next, *found = 0;
	struct stat st;

	for (elem = search; elem && !found; elem = next) {
		if ((next = strchr(elem, ':')))
			*next++ = 0;
		if (elem[0] != '/')
			continue;
		char *vn = in_dir(elem, "vn");
		if (stat(vn, &st) == 0 && S_ISREG(st.st_mode) && access(vn, X_OK) == 0)
			found = vn;
		else
			free(vn);
	}
	free(search);
	return found;
}

/* default_path: the command path a shell uses when PATH is unset.
 * Return: a new string. */
static char *
default_path(void)
{
	size_t n = confstr(_CS_PATH, 0, 0);
	char *buf;

	if (n > 0 && (buf = (char *)malloc(n))) {
		if (confstr(_CS_PATH, buf, n) == n)
			return buf;
		free(buf);
	}
	return strdup("/usr/bin:/bin");
}

/* in_dir: "dir/name", with no second slash after the root.
 * Return: a new string. */
static char *
in_dir(const char *dir, const char *name)
{
	size_t n = strlen(dir);

	return aprintf("%s%s%s", dir, n && dir[n - 1] == '/' ? "" : "/", name);
}

/* open_installation: opens dir, the resolved installation, and sets *owner
 * to its owner, when it holds a vn of its own: a regular file with an
 * execute bit, not a link. A vn that answers the directory of a link to
 * it, the one "install -S" makes in /usr/bin, would otherwise have the
 * package installed over that directory. For an upgrade, the package is
 * installed there by name: dir and every directory above it must be
 * beyond anyone else's reach, as TMPDIR is, or another user could swap it
 * for a link meanwhile.
 * Return: a descriptor, or -1 after one line saying why not. */
static int
open_installation(const char *dir, int upgrade, uid_t *owner)
{
	char *vn = in_dir(dir, "vn"), *why = 0;
	const char *is = 0;
	struct safedir_refusal unsafe;
	struct stat st;
	int fd = upgrade ? safedir_open(dir, &unsafe) : open(dir, DIR_SEARCH_FLAGS);

	if (fd >= 0)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
	if (fd == -2) {
		fprintf(stderr, "%s: %s is not safe to upgrade: %s %s, so others could swap "
		    "it.\n", NOT_USED, dir, unsafe.dir, unsafe.reason);
	} else if (fd < 0 || fstat(fd, &st)) {
		report(156, (why = not_used(dir)));
	} else {
		*owner = st.st_uid;
		if (fstatat(fd, "vn", &st, AT_SYMLINK_NOFOLLOW)) {
			report(160, (why = not_used(vn)));
		} else if (S_ISLNK(st.st_mode)) {
			is = "is a symbolic link";
		} else if (!S_ISREG(st.st_mode)) {
			is = "is not a regular file";
		} else if (!(st.st_mode & 0111)) {
			is = "is not executable";
		} else {
			free(vn);
			return fd;
		}
	}
	if (is)
		fprintf(stderr, "%s: %s %s.\n", NOT_USED, vn, is);
	if (fd >= 0)
		close(fd);
	free(why);
	free(vn);
	return -1;
}

/* not_used: the text of a report that the installation is not used, for a
 * failed call on path; errno stays for the report.
 * Return: a new string. */
static char *
not_used(const char *path)
{
	int e = errno;
	char *msg = aprintf("%s: %s", NOT_USED, path);

	errno = e;
	return msg;
}

void
post_unpack(struct installation *in, const struct tmpdir *t)
{
	make_symlinks(t);
	carry_config(in, t);
	smartMkdir("varnel/gnu/tmp", 0777);
}

/* make_symlinks: makes the links "varnel/symlinks" lists as target|name,
 * until the first line without a bar. */
static void
make_symlinks(const struct tmpdir *t)
{
	char line[2048];
	FILE *f;

	if (size("varnel/symlinks") <= 0)
		return;
	chdir_or_exit("varnel");
	if ((f = fopen("symlinks", "r"))) {
		while (fgets(line, sizeof line, f)) {
			char *bar;

			chomp(line);
			if (!(bar = strchr(line, '|')))
				break;
			*bar = 0;
			/* A link that cannot be made is passed over: the
			 * package's install copes without it. */
			if (symlink(line, bar + 1) != 0)
				continue;
		}
		safe_fclose(f);
	}
	back_to(t->fd, t->name);
}

/* chdir_or_exit: changes into dir; a failure is reported and ends the run. */
static void
chdir_or_exit(const char *dir)
{
	if (chdir(dir))
		fatal(406, dir);
}

/* carry_config: copies the config of in, the installation find_installed
 * took, into the new tree in t with that file's permission bits, less
 * write for others: the package installs the copy as it finds it, and an
 * installation holding a world-writable file is unsafe. Whoever can write
 * in the old installation's directory decides what its config is, so only
 * a plain file that config_refused lets through is carried; anything else
 * is passed over with a line saying why, and failures with a report. A
 * signal caught meanwhile ends the run. */
static void
carry_config(struct installation *in, const struct tmpdir *t)
{
	char *config;
	struct stat st;
	int from, out;

	if (in->fd < 0)
		return;
	config = in_dir(in->dir, "config");
	/* Never blocking: a FIFO would wait for a writer for good, and the
	 * signals the run catches restart the open. */
	from = openat(in->fd, "config", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
	    O_CLOEXEC);
	if (from < 0) {
		/* ELOOP is how O_NOFOLLOW refuses a link. */
		if (errno == ELOOP)
			fprintf(stderr, "The configuration %s is not carried over: it is a "
			    "symbolic link.\n", config);
		else if (errno != ENOENT)
			report(753, config);
	} else if (fstat(from, &st)) {
		report(753, config);
	} else if (!config_refused(config, &st, in->uid)) {
		out = openat(t->fd, "varnel/config", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW |
		    O_CLOEXEC, 0600);
		if (out < 0) {
			report(761, "varnel/config");
		} else {
			if (copy_config(from, out, st.st_size, config) == 0 &&
			    fchmod(out, st.st_mode & 0777 & ~S_IWOTH))
				report(275, "varnel/config");
			if (close(out))
				report(766, "varnel/config");
		}
	}
	if (from >= 0)
		close(from);
	close(in->fd);
	in->fd = -1;
	free(config);
	check_signal();
}

/* config_refused: whether config, open as st, must stay behind, after a
 * line saying why. Carried is a regular file with one link (another link
 * may be a file of anyone's, put there by whoever can write in the
 * directory), of root, the user or the installation's owner (owner), and
 * of at most CONFIG_MAX bytes. Return: 1 when refused, else 0. */
static int
config_refused(const char *config, const struct stat *st, uid_t owner)
{
	char why[128];

	if (!S_ISREG(st->st_mode))
		snprintf(why, sizeof why, "it is not a regular file");
	else if (st->st_nlink != 1)
		snprintf(why, sizeof why, "it has %ju links", (uintmax_t)st->st_nlink);
	else if (st->st_uid != 0 && st->st_uid != geteuid() && st->st_uid != owner)
		snprintf(why, sizeof why, "it belongs to user %ju, not to root, you or "
		    "the installation's owner", (uintmax_t)st->st_uid);
	else if (st->st_size > CONFIG_MAX)
		snprintf(why, sizeof why, "it has %jd bytes, more than %d",
		    (intmax_t)st->st_size, CONFIG_MAX);
	else
		return 0;
	fprintf(stderr, "The configuration %s is not carried over: %s.\n", config, why);
	return 1;
}

/* copy_config: the first size bytes of in, config, to out: no more than
 * it held when it was opened, so that a file that grows meanwhile cannot
 * fill the temporary directory. One that shrinks gives what is left. It
 * stops when a signal is caught. Return: 0 when all is copied, else -1
 * (after a report when a call failed). */
static int
copy_config(int in, int out, off_t size, const char *config)
{
	static char buf[64 * 1024];	/* large for a stack; one config a run */
	off_t left = size;
	ssize_t n;

	while (!signal_caught() && left > 0) {
		n = read(in, buf, left < (off_t)sizeof buf ? (size_t)left : sizeof buf);
		if (n < 0) {
			report(329, config);
			return -1;
		}
		if (n == 0)
			break;
		if (writeall(out, buf, (size_t)n) < (size_t)n) {
			report(426, "varnel/config");
			return -1;
		}
		left -= n;
	}
	return signal_caught() ? -1 : 0;
}
