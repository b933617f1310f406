/*
 * The directory --extract unpacks into. The installer often runs as root,
 * and the tree it unpacks must land where the user asked, in a directory
 * that stays the user's: its name is resolved once, every directory above
 * it is checked as TMPDIR is, and from there on everything goes through
 * descriptors, each opened from its parent without following a link.
 */
#include "installer/extractdir.h"

#include "installer/report.h"
#include "utils/aprintf.h"
#include "utils/fullname.h"
#include "utils/safedir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void resolve(struct extract_dir *x, const char *dir, const char *saved);
static char *deepest(const char *shown, const char *probe, char **tail);
static char *cut_last(char *path);
static int has_dots(const char *names);
static char *lexical(const char *real, const char *names);
static char *joined(const char *a, const char *b);
static void advance(struct extract_dir *x, int make);
static int open_below(struct extract_dir *x, const char *name, int last, int make);
static void check_above(const struct extract_dir *x, int fd, const char *at);
static void check_own(const struct extract_dir *x, int fd);
static void check_empty(const struct extract_dir *x, int fd);
[[noreturn]] static void refused(const struct extract_dir *x, const char *why, const char *at);

void
check_extract_dir(struct extract_dir *x, const char *dir, const char *saved)
{
	struct safedir_refusal why;

	x->shown = dir;
	resolve(x, dir, saved);
	x->fd = safedir_open(x->path, &why);
	if (x->fd == -2) {
		fprintf(stderr, "The directory %s cannot be used safely: %s %s, so others could "
		    "change where --extract unpacks.\n", dir, why.dir, why.reason);
		fail();
	}
	if (x->fd < 0)
		fatal(119, dir);
	fcntl(x->fd, F_SETFD, FD_CLOEXEC);
	advance(x, 0);
}

int
make_extract_dir(struct extract_dir *x)
{
	advance(x, 1);
	free(x->path);
	free(x->rest);
	return x->fd;
}

/* resolve: sets x->path to the deepest directory of dir (made absolute
 * from saved) that exists, resolved as realpath resolves it ("" for the
 * root), and x->rest to the names below it up to DIR's own last one,
 * which is never resolved: it is opened without following a link. A last
 * part "." or ".." names the directory it leads to. The names below a
 * missing directory are taken as written, "." and ".." among them
 * lexically: all that is below is made by the run. Exits after the report
 * when a name cannot be resolved for another reason than a missing part. */
static void
resolve(struct extract_dir *x, const char *dir, const char *saved)
{
	char *path = IsFullPath(dir) ? strdup(dir) : aprintf("%s/%s", saved, dir);
	char *head, *last, *tail, *real;

	for (;;) {
		head = strdup(path);
		last = cut_last(head);
		if (!*last) {
			/* The root itself. */
			x->path = strdup("");
			x->rest = strdup(".");
			break;
		}
		int whole = !strcmp(last, ".") || !strcmp(last, "..");
		real = deepest(dir, whole ? path : head, &tail);
		if (!whole && !has_dots(tail)) {
			x->path = strdup(strcmp(real, "/") ? real : "");
			x->rest = *tail ? aprintf("%s/%s", tail, last) : strdup(last);
			free(real);
			free(tail);
			break;
		}
		/* Once more, without the dots: what they lead to may exist. */
		free(path);
		path = lexical(real, tail);
		if (!whole) {
			char *more = joined(path, last);
			free(path);
			path = more;
		}
		free(real);
		free(tail);
		free(head);
	}
	free(head);
	free(path);
}

/* deepest: the resolved name of the deepest directory of probe that
 * exists; *tail gets the names below it, "/" between.
 * Return: a new string. Exits after the report, naming shown, when probe
 * cannot be resolved for another reason than a missing part. */
static char *
deepest(const char *shown, const char *probe, char **tail)
{
	char *p = strdup(*probe ? probe : "/"), *real;

	*tail = strdup("");
	while (!(real = realpath(p, 0))) {
		char *more;

		if (errno != ENOENT)
			fatal(119, shown);
		const char *name = cut_last(p);
		more = **tail ? aprintf("%s/%s", name, *tail) : strdup(name);
		free(*tail);
		*tail = more;
		if (!*p)
			strcpy(p, "/");
	}
	free(p);
	return real;
}

/* cut_last: ends path, absolute, before its last name; trailing slashes
 * do not count. The root ends as "".
 * Return: the last name, inside path; "" for the root. */
static char *
cut_last(char *path)
{
	size_t n = strlen(path);
	char *slash;

	while (n > 1 && path[n - 1] == '/')
		path[--n] = 0;
	slash = strrchr(path, '/');
	if (slash == path && !slash[1]) {
		path[0] = 0;
		return path;
	}
	*slash = 0;
	return slash + 1;
}

/* has_dots: whether names ("/" between) hold "." or "..". */
static int
has_dots(const char *names)
{
	for (const char *p = names; *p;) {
		size_t n = strcspn(p, "/");

		if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
			return 1;
		p += n + (p[n] == '/');
	}
	return 0;
}

/* lexical: names ("/" between) below real, a resolved name, with "." and
 * ".." taken as written: real holds no link, and what is below it does not
 * exist yet. Return: a new string, absolute. */
static char *
lexical(const char *real, const char *names)
{
	/* Room for real, a slash and names: no name grows. */
	char *out = aprintf("%s/%s", real, names);
	size_t len;

	strcpy(out, strcmp(real, "/") ? real : "");
	len = strlen(out);
	for (const char *p = names; *p;) {
		size_t n = strcspn(p, "/");

		if (n == 2 && p[0] == '.' && p[1] == '.') {
			while (len > 0 && out[--len] != '/')
				;
			out[len] = 0;
		} else if (!(n == 1 && p[0] == '.')) {
			out[len++] = '/';
			memcpy(out + len, p, n);
			out[len += n] = 0;
		}
		p += n + (p[n] == '/');
	}
	if (!len)
		strcpy(out, "/");
	return out;
}

/* joined: "a/b", with no second slash after the root.
 * Return: a new string. */
static char *
joined(const char *a, const char *b)
{
	size_t n = strlen(a);

	return aprintf("%s%s%s", a, n && a[n - 1] == '/' ? "" : "/", b);
}

/* advance: opens the names of x->rest one by one from x->fd, each checked,
 * and makes each one missing first when make is set, mode 0755 whatever
 * the umask; without make it stops at the first missing one. Exits after
 * a message when one is refused or cannot be made or opened. */
static void
advance(struct extract_dir *x, int make)
{
	while (*x->rest) {
		char *rest = x->rest, *slash = strchr(rest, '/');
		int last = !slash, fd;

		if (slash)
			*slash = 0;
		fd = open_below(x, rest, last, make);
		if (fd < 0) {
			if (slash)
				*slash = '/';
			return;
		}
		char *path = joined(*x->path ? x->path : "/", rest);
		if (last) {
			check_own(x, fd);
			check_empty(x, fd);
		} else {
			check_above(x, fd, path);
		}
		close(x->fd);
		x->fd = fd;
		free(x->path);
		x->path = path;
		x->rest = strdup(last ? "" : slash + 1);
		free(rest);
	}
}

/* open_below: name below x->fd, without following a link, readable when
 * it is the last (its entries are listed); made first when make is set.
 * Return: its descriptor, or -1 when it is missing and make is not set.
 * Exits after a message when it is a link, or cannot be made or opened. */
static int
open_below(struct extract_dir *x, const char *name, int last, int make)
{
	struct stat st;
	int fd;

	if (make) {
		mode_t mask = umask(0);
		int made = mkdirat(x->fd, name, 0755);

		umask(mask);
		if (made && errno != EEXIST)
			fatal(117, x->shown);
	}
	fd = openat(x->fd, name, (last ? O_RDONLY | O_DIRECTORY : DIR_SEARCH_FLAGS) | O_NOFOLLOW |
	    O_CLOEXEC);
	if (fd >= 0)
		return fd;
	if (errno == ENOENT && !make)
		return -1;
	int e = errno;
	if (fstatat(x->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
		char *at = joined(*x->path ? x->path : "/", name);
		fprintf(stderr, "The directory %s cannot be used: %s is a symbolic link, which "
		    "--extract does not follow.\n", x->shown, at);
		fail();
	}
	errno = e;
	fatal(119, x->shown);
}

/* check_above: exits after a message unless the directory open on fd, at,
 * which is above DIR, is beyond anyone else's reach, as TMPDIR's are. */
static void
check_above(const struct extract_dir *x, int fd, const char *at)
{
	char why[128];
	struct stat st;

	if (fstat(fd, &st))
		fatal(119, x->shown);
	if (safedir_refused(&st, why, sizeof why)) {
		fprintf(stderr, "The directory %s cannot be used safely: %s %s, so others could "
		    "change where --extract unpacks.\n", x->shown, at, why);
		fail();
	}
}

/* check_own: exits after a message unless DIR, open on fd, is the user's
 * own and nobody else can write in it: another user could otherwise put
 * files of its own into the tree while it is unpacked. */
static void
check_own(const struct extract_dir *x, int fd)
{
	char why[64];
	struct stat st;

	if (fstat(fd, &st))
		fatal(119, x->shown);
	if (st.st_uid != geteuid())
		snprintf(why, sizeof why, "belongs to user %u", (unsigned)st.st_uid);
	else if (st.st_mode & (S_IWGRP | S_IWOTH))
		snprintf(why, sizeof why, "is writable by %s",
		    st.st_mode & S_IWOTH ? "others" : "its group");
	else
		return;
	refused(x, why, "a directory of your own");
}

/* check_empty: exits after a message unless DIR, open on fd, is empty. */
static void
check_empty(const struct extract_dir *x, int fd)
{
	struct dirent *d;
	DIR *list;
	int empty = 1;

	int copy = dup(fd);

	/* The report names the failure that stopped the listing: the dup's
	 * when there was no descriptor for the copy. */
	if (copy < 0 || !(list = fdopendir(copy))) {
		int e = errno;
		if (copy >= 0)
			close(copy);
		errno = e;
		fatal(121, x->shown);
	}
	while (empty && (d = readdir(list)))
		empty = !strcmp(d->d_name, ".") || !strcmp(d->d_name, "..");
	closedir(list);
	if (!empty)
		refused(x, "is not empty", "a new or empty directory");
}

/* refused: "The directory DIR <why>: --extract unpacks only into <into>."
 * and the end of the run. */
static void
refused(const struct extract_dir *x, const char *why, const char *into)
{
	fprintf(stderr, "The directory %s %s: --extract unpacks only into %s.\n", x->shown, why,
	    into);
	fail();
}
