/* The link records of the reader: see links.h. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fields.h"
#include "links.h"
#include "show.h"
#include "utils/vesk_utils.h"
#include "vesk_report.h"

/* A link record on its way to the disk. */
struct link {
	const char *file;       /* the record's path, of len bytes */
	size_t len;
	const char *target;     /* the body, of tlen bytes */
	int tlen;
	int hard;
	struct place at;        /* where the link is, once placed */
	int skipped;            /* it was there already */
};

static int place_link(struct walker *w, struct link *l, int force);
static int make_link(const struct link *l, const struct place *t);
static int same_link(const struct link *l, const struct place *t);

int
in_link(struct reader *r, const char *file, int tlen, int extract, int hard)
{
	char buf[MAXPATH + VESK_SUM_LEN + VESK_MODE_LEN + VESK_LENGTH_LEN];
	char target[MAXPATH];
	char show[SHOW_MAX];
	const struct opts *o = r->opts;
	const int tail = VESK_SUM_LEN + (!hard || o->doModes ? VESK_MODE_LEN : 0);
	struct link l = {.file = file, .len = r->path_len, .target = target, .tlen = tlen,
	                 .hard = hard, .at = {AT_FDCWD, file}, .skipped = 0};
	int made = 0;

	if (tlen < 1 || tlen > MAXPATH - 1) {
		fprintf(stderr, "Bad link length for %s\n", shown(file, l.len, show));
		return 1;
	}
	/* Target, checksum and mode, and the next length field: one read. */
	int got = readupto(r->in, buf, tlen + tail, tlen + tail + VESK_LENGTH_LEN);
	struct trailer t = {buf + tlen, got - tlen, errno};
	if (got < tlen)
		return 1;
	memcpy(target, buf, tlen);
	target[tlen] = 0;
	uint32_t sum = adler32_add(0, target, tlen);

	if (extract) {
		if (place_link(&r->walker, &l, o->force) != 0)
			return 1;
		made = !l.skipped;
	}

	if (check_sum(file, l.len, &t, sum, 0))
		goto fail;
	if (tail == VESK_SUM_LEN + VESK_MODE_LEN && t.got < tail) {
		errno = t.err;
		REPORT(hard ? 357 : 296, "mode read");
		goto fail;
	}
	unsigned mode;
	if (!hard && !mode_field(t.p + VESK_SUM_LEN, &mode)) {
		fprintf(stderr, "Bad mode field for %s\n", shown(file, l.len, show));
		goto fail;
	}
	keep_ahead(r, t.p + tail, t.got - tail);

	if (l.skipped) {
		if (!o->quiet)
			skipped(file, l.len);
	} else if (!o->quiet) {
		progress(o->prefix, file, l.len, o->newline);
	}
	if (o->echo)
		printf("%s\n", shown(file, l.len, show));
	return 0;

fail:
	if (made)
		unlinkat(l.at.dir, l.at.base, 0);
	return 1;
}

/* place_link: l's link, made below the current directory, or found there
 * already (l->skipped set). force (-f) removes what is in its place first.
 * Return: 0 with l->at naming it; 1 after a message, nothing made. */
static int
place_link(struct walker *w, struct link *l, int force)
{
	char show[SHOW_MAX];
	struct place t = {AT_FDCWD, l->target};

	if (memchr(l->target, 0, l->tlen)) {
		refusal(l->file, l->len, 0, "link target holds a NUL byte\n");
		return 1;
	}
	/* The target is found first, so that a refused one leaves nothing
	 * made for the link. */
	if (l->hard) {
		if (target_refused(l->file, l->len, l->target))
			return 1;
		enum walk_result found = walker_dir(w, l->file, l->target, WALK_FIND, &t);
		if (found == WALK_FAILED)
			REPORT(346, shown(l->file, l->len, show));
		if (found != WALK_OK)
			return 1;
	}
	/* The target's descriptor is the link's own, so it stays open when
	 * the kept ones go; the walk makes directories silently. */
	enum walk_result placed = walker_dir(w, l->file, l->file, WALK_MAKE_QUIET, &l->at);
	int r = placed == WALK_OK ? make_link(l, &t) : -1;
	if (placed == WALK_OK && r != 0) {
		int e = errno;
		if (e == EEXIST && same_link(l, &t)) {
			l->skipped = 1;
		} else if (force) {
			unlinkat(l->at.dir, l->at.base, 0);
			r = make_link(l, &t);
		} else {
			errno = e;
		}
	}
	if (t.dir >= 0)
		close(t.dir);
	if (placed == WALK_REFUSED)
		return 1;
	if (r != 0 && !l->skipped) {
		REPORT(l->hard ? 346 : 284, shown(l->file, l->len, show));
		return 1;
	}
	return 0;
}

/* make_link: one attempt at l's link, its target found at t. Flags 0 for
 * a hard link: a target that is a symbolic link gets a second name itself,
 * so no file outside is reached through it. Return: 0, or -1 with errno
 * set. */
static int
make_link(const struct link *l, const struct place *t)
{
	if (l->hard)
		return linkat(t->dir, t->base, l->at.dir, l->at.base, 0);
	return symlinkat(l->target, l->at.dir, l->at.base);
}

/* same_link: whether the entry at l->at is already what the record makes:
 * a symbolic link with the same target text, or the same file (device and
 * inode) as the hard link's target, found at t. Return: 1 or 0. */
static int
same_link(const struct link *l, const struct place *t)
{
	struct stat st, tst;

	if (fstatat(l->at.dir, l->at.base, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return 0;
	if (l->hard)
		return fstatat(t->dir, t->base, &tst, AT_SYMLINK_NOFOLLOW) == 0 &&
		    st.st_dev == tst.st_dev && st.st_ino == tst.st_ino;
	char text[MAXPATH];
	if (!S_ISLNK(st.st_mode))
		return 0;
	ssize_t n = readlinkat(l->at.dir, l->at.base, text, sizeof text);
	return n == l->tlen && memcmp(text, l->target, l->tlen) == 0;
}
