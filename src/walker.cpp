/* The walk to an entry's directory through descriptors: see walker.h. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "show.h"
#include "utils/safedir.h"
#include "utils/vesk_utils.h"
#include "vesk_report.h"
#include "walker.h"

/* The ways open_dir fails; otherwise it returns a descriptor. */
enum dir_failure {
	DIR_UNOPENED = -1,      /* errno set */
	DIR_LINK = -2,          /* a symbolic link, refused with a message */
	DIR_UNMADE = -3,        /* it cannot be made; errno set */
};

static enum walk_result walk(struct walker *w, const char *file, const char *name,
    enum walk_how how, struct place *at);
static int shared_levels(const struct walker *w, const char *name, size_t len, size_t *from);
static void drop_from(struct walker *w, int level);
static int next_part(const char *name, size_t len, size_t *pos, size_t *end);
static int open_dir(const char *file, const char *name, size_t from, size_t end, int at,
    int make);
static enum walk_result walk_failed(const char *file, int why, enum walk_how how, int own);

/* unsafe: why name may not be walked at all. Return: the reason, a line,
 * or 0. */
static const char *
unsafe(const char *name)
{
	if (name[0] == '/')
		return "absolute path\n";
	for (const char *p = name;;) {
		const char *slash = strchr(p, '/');
		size_t n = slash ? (size_t)(slash - p) : strlen(p);
		if (n == 2 && p[0] == '.' && p[1] == '.')
			return "\"..\" component\n";
		if (!slash)
			return 0;
		p = slash + 1;
	}
}

int
path_refused(const char *file, size_t n)
{
	const char *why = memchr(file, 0, n) ? "name holds a NUL byte\n" : unsafe(file);
	/* Such a name would make its directories and then fail. */
	if (!why && n > 0 && file[n - 1] == '/')
		why = "name ends in \"/\"\n";
	if (why)
		refusal(file, n, 0, why);
	return why != 0;
}

int
target_refused(const char *file, size_t n, const char *target)
{
	const char *why = unsafe(target);
	if (why)
		refusal(file, n, target, why);
	return why != 0;
}

enum walk_result
walker_dir(struct walker *w, const char *file, const char *name, enum walk_how how,
    struct place *at)
{
	enum walk_result r;
	while ((r = walk(w, file, name, how, at)) == WALK_FAILED && walker_lean(w, errno))
		;
	return r;
}

int
walker_lean(struct walker *w, int e)
{
	if ((e != EMFILE && e != ENFILE) || w->keep_max == 0)
		return 0;
	drop_from(w, 0);
	w->keep_max = 0;
	return 1;
}

void
walker_reset(struct walker *w)
{
	drop_from(w, 0);
	w->keep_max = KEEP_DIRS;
}

/* walk: one attempt at what walker_dir does. Return: as walker_dir. */
static enum walk_result
walk(struct walker *w, const char *file, const char *name, enum walk_how how, struct place *at)
{
	const char *last = strrchr(name, '/');
	at->dir = AT_FDCWD;
	at->base = last ? last + 1 : name;
	if (!last)
		return WALK_OK;
	const size_t len = last - name;
	const int keep = how != WALK_FIND;
	size_t pos, end;
	int level = shared_levels(w, name, len, &pos);
	if (keep) {
		drop_from(w, level);
		memcpy(w->kept_name, name, len);
	}
	int fd = level > 0 ? w->kept_fd[level - 1] : AT_FDCWD;
	int own = 0;            /* fd is this walk's own, not a kept one */
	for (; next_part(name, len, &pos, &end); pos = end) {
		int next = open_dir(file, name, pos, end, fd, keep);
		if (next < 0)
			return walk_failed(file, next, how, own ? fd : -1);
		if (own)
			close(fd);
		own = !(keep && w->nkept < w->keep_max && w->nkept == level);
		if (!own) {
			w->kept_fd[w->nkept] = next;
			w->kept_end[w->nkept++] = end;
			level++;
		}
		fd = next;
	}
	if (keep && own)
		w->deep_fd = fd;
	else if (!keep && !own && fd != AT_FDCWD)
		fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	at->dir = fd;
	return fd == -1 ? WALK_FAILED : WALK_OK;
}

/* shared_levels: the kept levels that name, whose leading directories
 * take its first len bytes, shares with the kept name; *from is where the
 * rest begins. Return: their number. */
static int
shared_levels(const struct walker *w, const char *name, size_t len, size_t *from)
{
	int level = 0;
	*from = 0;
	while (level < w->nkept && w->kept_end[level] <= len &&
	       memcmp(w->kept_name + *from, name + *from, w->kept_end[level] - *from) == 0 &&
	       (w->kept_end[level] == len || name[w->kept_end[level]] == '/'))
		*from = w->kept_end[level++];
	return level;
}

/* drop_from: closes the kept levels from level down, and the directory
 * below them. */
static void
drop_from(struct walker *w, int level)
{
	for (int i = level; i < w->nkept; i++)
		close(w->kept_fd[i]);
	w->nkept = level;
	if (w->deep_fd >= 0)
		close(w->deep_fd);
	w->deep_fd = -1;
}

/* next_part: the next component of the first len bytes of name from *pos
 * on, passing over empty and "." ones. Return: 1 with it from *pos to
 * *end, 0 when there is none. */
static int
next_part(const char *name, size_t len, size_t *pos, size_t *end)
{
	for (;;) {
		while (*pos < len && name[*pos] == '/')
			++*pos;
		if (*pos == len)
			return 0;
		for (*end = *pos; *end < len && name[*end] != '/';)
			++*end;
		if (*end - *pos != 1 || name[*pos] != '.')
			return 1;
		*pos = *end;
	}
}

/* open_dir: the directory component of name from from to end, in the
 * directory open on at, made first when make is set.
 * Return: its descriptor, or an enum dir_failure. */
static int
open_dir(const char *file, const char *name, size_t from, size_t end, int at, int make)
{
	char comp[MAXPATH];
	memcpy(comp, name + from, end - from);
	comp[end - from] = 0;
	/* Opened only to work below it: no read permission is needed. */
	const int flags = DIR_SEARCH_FLAGS | O_NOFOLLOW;
	/* A directory that is not kept from the record before is nearly
	 * always new in an extraction: making it first saves the open that
	 * would fail (838 of them on /usr/include), and one that exists
	 * costs a failed mkdirat instead. */
	if (make && mkdirat(at, comp, 0777) != 0 && errno != EEXIST)
		return DIR_UNMADE;
	int fd = openat(at, comp, flags);
	if (fd >= 0)
		return fd;
	/* The open refuses a link (ELOOP, or EMLINK on some systems); only
	 * then is the name looked at. */
	int e = errno;
	struct stat st;
	if (fstatat(at, comp, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
		refusal_link(file, strlen(file), name == file ? 0 : name, name, end);
		return DIR_LINK;
	}
	errno = e;
	return DIR_UNOPENED;
}

/* walk_failed: the end of a walk whose open_dir failed as why says,
 * closing own, the walk's own directory (-1 for none). Return: as
 * walker_dir. */
static enum walk_result
walk_failed(const char *file, int why, enum walk_how how, int own)
{
	int e = errno;
	if (own >= 0)
		close(own);
	if (why == DIR_LINK)
		return WALK_REFUSED;
	if (why == DIR_UNMADE && how == WALK_MAKE) {
		char show[SHOW_MAX];
		fputs("\n", stderr);
		errno = e;
		REPORT(413, shown(file, strlen(file), show));
		if (e == EINVAL)
			getMsg("reserved_name", file, '=', stderr);
	}
	if (why == DIR_UNMADE && e != EINVAL)
		e = ENOENT;
	errno = e;
	return WALK_FAILED;
}
