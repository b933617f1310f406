/* vesk: the reader of one archive stream on standard input, which it
 * extracts below the current directory or lists: the header, the length
 * fields, the records and their dispatch, and a regular file's body on its
 * way to the disk. The command line that calls it is in vesk_main.cpp. */

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "fields.h"
#include "links.h"
#include "reader.h"
#include "show.h"
#include "utils/fileinfo.h"
#include "utils/vesk_utils.h"
#include "vesk.h"
#include "vesk_format.h"
#include "vesk_report.h"
#include "walker.h"

struct opts *opts;

int in_file(struct reader *r, char *file, uint32_t todo, int extract);
int in_symlink(struct reader *r, char *file, int pathlen, int extract);
int in_hardlink(struct reader *r, char *file, int pathlen, int extract);
int in_bptuple(char *keys, char *datalen, int extract);
int mkfile(char *file);

/* A regular-file record on its way from the archive to the disk: what
 * in_file's steps hand on to each other. */
struct body {
	struct reader *r;       /* the reader's state: its input, options and walk */
	const char *file;
	size_t len;             /* the path's length */
	uint32_t todo;          /* data bytes of the record */
	uint64_t left;          /* data bytes not read yet */
	int ended;              /* a read came up short: the input is over */
	int tail;               /* bytes of checksum and mode after the data */
	struct trailer t;       /* the trailer in chunk, once it came along */
	uint32_t sum;
	int fd;                 /* the new file; -1 when listing or existing */
	struct place at;        /* where it is */
	int efd;                /* the equal-sized file that was there, to be compared
	                         * instead of written; -1 when none */
	int fix;                /* the mode is set once the data is in */
	unsigned mode;
	uint64_t reserved;      /* the new file's room reserved up to here; todo
	                         * once no more is to be reserved */
};

/* How one attempt to place a regular file ended: the failures below zero
 * are the ones that may be tried again. */
enum place_result {
	PLACED = 0,             /* made new, or open to be compared */
	PLACE_SAID = 1,         /* refused, after a message */
	PLACE_FAILED = -1,      /* errno set */
	PLACE_UNOPENED = -2,    /* the file in its place cannot be opened; errno set */
};

static int create(const char *file, int dir, const char *base, mode_t mode);
static int existing_sum(struct body *b, uint32_t *sum);
static int read_header(const struct reader *r);
static int next_length(struct reader *r, long long *len);
static void incomplete(const struct opts *o, long long len);
static const char *incomplete_reason(int code);
static int read_record(struct reader *r, char *file, long long len, int extract);
static int read_chunk(struct body *b);
static int file_create(struct body *b);
static enum place_result file_place(struct body *b);
static enum place_result open_existing(struct body *b);
static mode_t create_mode(const struct body *b);
static int file_copy(struct body *b, int got);
static int file_reserve(struct body *b, uint64_t at);
static int in_memory(int fd);
static int file_trailer(struct body *b);
static int file_finish(struct body *b);
static int file_discard(struct body *b);

/*
 * Reading. Input comes through raw reads and never beyond what the format
 * says comes next, so nothing after the end marker is consumed. Within that
 * rule a record whose body fits in the buffer costs two reads: one for its
 * path and type field, one for its body, checksum and mode together with
 * the next record's length field, which the loop then takes from ahead. The
 * length field is asked for but not waited for, so a record coming through
 * a pipe is never held back by the next one. A larger body is written in
 * the pieces its reads bring, whatever their size.
 *
 * The buffer, CHUNK bytes, is chosen in vesk.h.
 */

/* A new file of at least this many bytes gets its room reserved before
 * its data is written, RESERVE_STEP beyond what is written at a time: see
 * file_reserve. */
#define RESERVE_MIN (1024 * 1024)
#define RESERVE_STEP ((uint64_t)64 * 1024 * 1024)

/* The reader's state (reader.h). */
static struct reader rd;

/* The buffer every file body passes through. It holds nothing from one
 * record to the next, so it needs no reset. */
static char chunk[CHUNK];

/* vesk_reset: the reader's state back to its start: the kept directories
 * are closed, so the next walk starts afresh. */
void
vesk_reset(void)
{
	walker_reset(&rd.walker);
	rd.in = -1;
	rd.opts = nullptr;
	rd.nahead = 0;
	rd.cmask = 0;
	rd.path_len = 0;
}

/* vesk_in: reads the whole archive on descriptor 0; extract 0 only lists.
 * From here on the descriptor and the options are the reader's state,
 * handed down. Return: 0 at the end marker or when input ends between
 * records, the absolute value of a producer's error code, 1 on any
 * failure. */
int
vesk_in(int extract)
{
	struct reader *r = &rd;
	char file[MAXPATH];
	long long len;

	/* Directories kept from an earlier run in this process may be gone. */
	vesk_reset();
	r->in = 0;
	r->opts = opts;
	if (extract) {
		r->cmask = umask(0);
		umask(r->cmask);
	}
	/* A continuation code starts over with a header here rather than in a
	 * recursive call, so no count of continuations can exhaust the stack. */
	do {
		memset(file, 0, sizeof file);
		r->path_len = 0;
		if (read_header(r) != 0)
			return 1;
		for (;;) {
			int got = next_length(r, &len);
			if (got <= 0)
				return got < 0 ? 1 : 0;
			if (len <= 0)
				break;
			if (read_record(r, file, len, extract) != 0)
				return 1;
		}
	} while (len == VESK_CONTINUE);

	if (len < 0)
		incomplete(r->opts, len);
	if (r->opts->newline == '\r' && !r->opts->quiet)
		fputs("\n", stderr);
	return (int)(len < 0 ? -len : len);
}

/* read_header: the version header, which must be that of the archives the
 * options ask for. Return: 0, or 1 after a message. */
static int
read_header(const struct reader *r)
{
	const char *want = r->opts->doModes ? VESK_HEADER_MODES : VESK_HEADER;
	char field[VESK_HEADER_LEN + 1];

	if (readn(r->in, field, VESK_HEADER_LEN) != VESK_HEADER_LEN) {
		REPORT(91, "read");
		return 1;
	}
	field[VESK_HEADER_LEN] = 0;
	if (memcmp(field, want, VESK_HEADER_LEN) != 0) {
		fprintf(stderr, "Version mismatch [%s]<>[%s]\n", field, want);
		return 1;
	}
	return 0;
}

/* next_length: the length field that begins the next record, its first
 * bytes taken from what the record before read ahead.
 * Return: 1 with *len set; 0 when the input ended before it; -1 after a
 * message. */
static int
next_length(struct reader *r, long long *len)
{
	char field[VESK_LENGTH_LEN];
	int got = take_ahead(r, field);

	if (got < VESK_LENGTH_LEN)
		got += readn(r->in, field + got, VESK_LENGTH_LEN - got);
	if (got == 0)
		return 0;
	if (got != VESK_LENGTH_LEN) {
		REPORT(105, "read");
		return -1;
	}
	if (!length_field(field, len)) {
		char buf[4 * VESK_LENGTH_LEN + 1];
		fprintf(stderr, "Bad length field [%s]\n", shown(field, VESK_LENGTH_LEN, buf));
		return -1;
	}
	return 1;
}

/* incomplete: the message for a producer's error code len. */
static void
incomplete(const struct opts *o, long long len)
{
	if (o->newline == '\r' && !o->quiet)
		fputs("\n", stderr);
	fputs("Incomplete archive: ", stderr);
	const char *why = incomplete_reason((int)len);
	if (why)
		fputs(why, stderr);
	else
		fprintf(stderr, "unknown error %d\n", (int)-len);
}

/* incomplete_reason: the text for a producer's error code.
 * Return: the text, or 0 for a code without one. */
static const char *
incomplete_reason(int code)
{
	switch (code) {
	case VESK_LSTAT_FAILED: return "lstat failed\n";
	case VESK_READLINK_FAILED: return "readlink failed\n";
	case VESK_OPEN_FAILED: return "open failed\n";
	case VESK_SIZE_CHANGED: return "file changed size\n";
	case VESK_LOOKUP_FAILED: return "NEB lookup failed\n";
	}
	return 0;
}

/* read_record: the path of len bytes and the type field of a record, into
 * file; then the rest of the record through its handler.
 * Return: 0, or 1 after a message. */
static int
read_record(struct reader *r, char *file, long long len, int extract)
{
	char rec[MAXPATH + VESK_TYPE_LEN];
	char type[VESK_TYPE_LEN + 1];
	long long n;

	if (len > MAXPATH - 1) {
		fputs("Bad length in vesk\n", stderr);
		return 1;
	}
	/* The path and the type field, in one read. */
	int got = readn(r->in, rec, (int)len + VESK_TYPE_LEN);
	if (got < len) {
		REPORT(130, "read");
		return 1;
	}
	if (got < len + VESK_TYPE_LEN) {
		REPORT(136, "read");
		return 1;
	}
	memcpy(file, rec, len);
	file[len] = 0;
	r->path_len = len;
	memcpy(type, rec + len, VESK_TYPE_LEN);
	type[VESK_TYPE_LEN] = 0;

	if (r->opts->bp_tuple)
		return in_bptuple(file, type, extract);
	if (memcmp(type, VESK_TAG_SYMLINK, VESK_TAG_LEN) == 0) {
		if (!scan_num(type + VESK_TAG_LEN, VESK_TARGET_LEN, 10, &n))
			n = 0;
		return in_symlink(r, file, (int)n, extract);
	}
	if (memcmp(type, VESK_TAG_HARDLINK, VESK_TAG_LEN) == 0) {
		if (!scan_num(type + VESK_TAG_LEN, VESK_TARGET_LEN, 10, &n))
			n = 0;
		return in_hardlink(r, file, (int)n, extract);
	}
	if (!scan_num(type, VESK_TYPE_LEN, 10, &n) || n < 0 || n > UINT32_MAX) {
		char buf[SHOW_MAX];
		fprintf(stderr, "Bad data length for %s\n", shown(file, len, buf));
		return 1;
	}
	return in_file(r, file, (uint32_t)n, extract);
}

/* in_file: the rest of a regular-file record: data, checksum, mode.
 * Return: 0, or 1 after removing the file if this record created it. */
int
in_file(struct reader *r, char *file, uint32_t todo, int extract)
{
	struct body b = {.r = r, .file = file, .len = r->path_len, .todo = todo, .left = todo,
	                 .ended = 0, .tail = VESK_SUM_LEN + (r->opts->doModes ? VESK_MODE_LEN : 0),
	                 .t = {0, -1, 0}, .sum = 0, .fd = -1, .at = {AT_FDCWD, file},
	                 .efd = -1, .fix = 0, .mode = 0, .reserved = todo < RESERVE_MIN ? todo : 0};
	int got = 0;            /* data bytes in chunk, not yet written */

	if (extract && path_refused(file, b.len))
		return 1;
	/* A body that fits in the buffer with its checksum and mode is read
	 * before the file is made, which can then be created with its final
	 * mode: no permission change afterwards. Sizes are 64-bit: a length
	 * near 2^32 plus the trailer must not wrap. */
	if ((uint64_t)todo + b.tail <= CHUNK)
		got = read_chunk(&b);
	if (extract && file_create(&b) != 0)
		return 1;
	if (file_copy(&b, got) != 0 || file_trailer(&b) != 0)
		return file_discard(&b);
	return file_finish(&b);
}

/* read_chunk: the next piece of b's data, into chunk. The last piece
 * brings the trailer along when it fits, and asks for the next length
 * field too; it alone waits until all of it has come. A piece before it is
 * what one read gives. Return: the data bytes read; b->ended is set when
 * the input is over (a short last piece, a piece before it of 0 bytes). */
static int
read_chunk(struct body *b)
{
	int want = b->left < CHUNK ? (int)b->left : CHUNK;
	int got;

	if (b->left + b->tail <= CHUNK) {
		int need = (int)(b->left + b->tail);
		int ask = need + VESK_LENGTH_LEN;
		got = readupto(b->r->in, chunk, need, ask <= CHUNK ? ask : CHUNK);
		b->t.err = errno;
		if (got >= want) {
			b->t.p = chunk + want;
			b->t.got = got - want;
			got = want;
		}
		b->ended = got < want;
	} else {
		/* A pipe gives what its writer has put in so far: waiting for
		 * a full buffer would cost more reads and keep the writer
		 * waiting meanwhile. Only data is asked for, so nothing beyond
		 * the record can come. */
		ssize_t n;
		do
			n = read(b->r->in, chunk, (size_t)want);
		while (n < 0 && errno == EINTR);
		got = n > 0 ? (int)n : 0;
		b->ended = got == 0;
	}
	b->left -= got;
	return got;
}

/* file_create: the file of b's record, new, below the current directory,
 * or the regular file of the record's size in its place, opened to be
 * compared with the record (b->efd). Return: 0 with b->fd or b->efd open,
 * 1 after a message. */
static int
file_create(struct body *b)
{
	char show[SHOW_MAX];
	enum place_result r;

	/* An open that finds no descriptor free makes nothing, so the second
	 * attempt meets only the directories the first one made. */
	while ((r = file_place(b)) < 0 && walker_lean(&b->r->walker, errno))
		;
	if (r == PLACED || r == PLACE_SAID)
		return r;
	if (r == PLACE_UNOPENED) {
		/* The open of a file to compare keeps the report it has always
		 * had, under the library's name: scripts match it. */
		size_t n = b->len - (size_t)(b->at.base - b->file);
		my_perror("utils/mmap", 37, shown(b->at.base, n, show));
		return 1;
	}
	REPORT(192, shown(b->file, b->len, show));
	return 1;
}

/* file_place: one attempt at what file_create does. Return: PLACED, or
 * PLACE_SAID after a message; PLACE_FAILED with errno set when the walk or
 * the creation failed, PLACE_UNOPENED when the file in its place cannot be
 * opened. */
static enum place_result
file_place(struct body *b)
{
	enum walk_result w = walker_dir(&b->r->walker, b->file, b->file, WALK_MAKE, &b->at);
	if (w != WALK_OK)
		return w == WALK_REFUSED ? PLACE_SAID : PLACE_FAILED;
	mode_t mode = create_mode(b);
	b->fix = (b->r->opts->doModes && b->t.got < b->tail) || (mode & b->r->cmask) != 0;
	b->fd = create(b->file, b->at.dir, b->at.base, mode);
	if (b->fd >= 0)
		return PLACED;
	return errno == EEXIST ? open_existing(b) : PLACE_FAILED;
}

/* open_existing: the entry that holds b's name, opened when it is a
 * regular file of the record's size. Type and size come from the
 * descriptor, never from the name, which another user may point elsewhere
 * meanwhile. Return: PLACED with b->efd open; PLACE_FAILED with errno
 * EEXIST when it is anything else; PLACE_UNOPENED with errno set when it
 * cannot be opened. */
static enum place_result
open_existing(struct body *b)
{
	struct stat st;

	/* No FIFO is waited on, no terminal taken, no link followed. */
	int fd = openat(b->at.dir, b->at.base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		/* A link (ELOOP, or EMLINK on some systems) and a socket
		 * (ENXIO) hold no contents to compare. */
		if (errno != ELOOP && errno != EMLINK && errno != ENXIO)
			return PLACE_UNOPENED;
		errno = EEXIST;
		return PLACE_FAILED;
	}
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != b->todo) {
		close(fd);
		errno = EEXIST;
		return PLACE_FAILED;
	}
	b->efd = fd;
	return PLACED;
}

/* create_mode: the mode b's file is created with. A mode that comes after
 * the first read is not known yet: the file is private to its owner until
 * it is set. Return: the permission bits. */
static mode_t
create_mode(const struct body *b)
{
	unsigned mode;

	if (!b->r->opts->doModes)
		return 0444;
	if (b->t.got >= b->tail && mode_field(b->t.p + VESK_SUM_LEN, &mode))
		return mode;
	return 0600;
}

/* file_copy: sums the got bytes of data in chunk and writes them to the
 * file, then the rest of the data as it is read; a big file's room is
 * reserved ahead of them. Return: 0 when all of it is in, 1 after a
 * message. */
static int
file_copy(struct body *b, int got)
{
	char show[SHOW_MAX];

	for (;;) {
		if (file_reserve(b, b->todo - b->left - got) != 0)
			return 1;
		b->r->opts->done += got;
		b->sum = adler32_add(b->sum, chunk, got);
		if (b->fd >= 0 && writen(b->fd, chunk, got) != got) {
			REPORT(209, shown(b->file, b->len, show));
			return 1;
		}
		if (b->left == 0)
			return 0;
		if (b->ended) {
			fprintf(stderr, "Premature EOF on %s\n", shown(b->file, b->len, show));
			return 1;
		}
		got = read_chunk(b);
	}
}

/* file_reserve: reserves the room of b's new file once its data written,
 * at bytes, reaches what is reserved: up to RESERVE_STEP beyond them, no
 * further than the record's length. The first step is taken before any
 * data is written, so a file system that cannot hold it fails the record at
 * once, not after most of the data, and the file gets few extents. A step
 * at a time, a record that claims more than it brings pins at most one
 * step, and a run killed part way leaves at most one past the file's end;
 * the size stays what the writes make it, so such a file keeps its real
 * length. A file system that keeps its files in memory gets no
 * reservation: there it would only pin memory ahead of the data.
 * Return: 0, also where the file system cannot reserve; 1 after a message
 * when it has no room. */
static int
file_reserve(struct body *b, uint64_t at)
{
	if (b->fd < 0 || b->reserved >= b->todo || at < b->reserved)
		return 0;
	if (b->reserved == 0 && in_memory(b->fd)) {
		b->reserved = b->todo;
		return 0;
	}
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
	char show[SHOW_MAX];
	uint64_t end = b->todo - at > RESERVE_STEP ? at + RESERVE_STEP : b->todo;

	if (fallocate(b->fd, FALLOC_FL_KEEP_SIZE, (off_t)b->reserved, (off_t)(end - b->reserved)) == 0) {
		b->reserved = end;
		return 0;
	}
	/* Any other failure (EOPNOTSUPP, ENOSYS, EINVAL where the file
	 * system cannot) leaves it to the writes, which report what they
	 * meet. */
	b->reserved = b->todo;
	if (errno != ENOSPC && errno != EDQUOT)
		return 0;
	/* The failure a write would have met, reported as the write's. */
	REPORT(209, shown(b->file, b->len, show));
	return 1;
#else
	/* posix_fallocate is no reservation to have here: where the file
	 * system cannot reserve, C libraries emulate it by writing zeros,
	 * which writes the data twice, and it sets the size, which a file cut
	 * short must not get. */
	b->reserved = b->todo;
	return 0;
#endif
}

/* in_memory: whether the file open on fd lies on a file system that keeps
 * its files in memory (tmpfs, ramfs). Return: 1 or 0; 0 where it cannot
 * be told. */
static int
in_memory(int fd)
{
#ifdef __linux__
	struct statfs fs;
	return fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
#else
	(void)fd;
	return 0;
#endif
}

/* file_trailer: checks the checksum after b's data and takes the mode
 * field; the bytes read beyond them begin the next length field.
 * Return: 0, or 1 after a message. */
static int
file_trailer(struct body *b)
{
	char field[VESK_SUM_LEN + VESK_MODE_LEN + VESK_LENGTH_LEN];
	char show[SHOW_MAX];
	struct trailer t = b->t;

	if (t.got < 0) {
		t.got = readupto(b->r->in, field, b->tail, b->tail + VESK_LENGTH_LEN);
		t.err = errno;
		t.p = field;
	}
	if (check_sum(b->file, b->len, &t, b->sum, getenv("_VN_ALLOW_BAD_CRC") != 0))
		return 1;
	if (b->r->opts->doModes) {
		if (t.got < VESK_SUM_LEN + VESK_MODE_LEN) {
			errno = t.err;
			REPORT(219, "mode read");
			return 1;
		}
		if (!mode_field(t.p + VESK_SUM_LEN, &b->mode)) {
			fprintf(stderr, "Bad mode field for %s\n", shown(b->file, b->len, show));
			return 1;
		}
	}
	keep_ahead(b->r, t.p + b->tail, t.got - b->tail);
	return 0;
}

/* file_finish: gives b's new file its mode and closes it, or compares the
 * file that was there with the record. Return: 0, or 1 after a message;
 * an existing file is never changed. */
static int
file_finish(struct body *b)
{
	const struct opts *o = b->r->opts;
	char show[SHOW_MAX];

	if (b->efd >= 0) {
		uint32_t have;
		int failed = existing_sum(b, &have);
		close(b->efd);
		if (failed)
			return 1;
		if (have != b->sum) {
			fprintf(stderr, "%s already exists.\n", shown(b->file, b->len, show));
			return 1;
		}
		if (!o->quiet)
			skipped(b->file, b->len);
		return 0;
	}
	if (b->fd >= 0) {
		if (b->fix)
			fchmod(b->fd, o->doModes ? b->mode : 0444);
		close(b->fd);
	}
	if (!o->quiet && o->newline != '\r')
		progress(o->prefix, b->file, b->len, '\n');
	return 0;
}

/* file_discard: closes and removes the file this record created, after a
 * failure; a file that was there before is left alone. Return: 1. */
static int
file_discard(struct body *b)
{
	if (b->fd >= 0) {
		close(b->fd);
		unlinkat(b->at.dir, b->at.base, 0);
	}
	if (b->efd >= 0)
		close(b->efd);
	return 1;
}

/* existing_sum: the sum of the file that was there, read from b->efd
 * through chunk, which the record no longer needs: never more than the
 * record's length, so a file grown to any size costs no more than the
 * record. Return: 0 with *sum set; 1 after a message when it cannot be read
 * (its contents are unknown, so it never counts as a match) or does not
 * hold the record's length before and after the read. */
static int
existing_sum(struct body *b, uint32_t *sum)
{
	char show[SHOW_MAX];
	struct stat st;
	uint64_t left = b->todo;

	*sum = 0;
	/* The record took its time to arrive: the size is looked at again. */
	int same = fstat(b->efd, &st) == 0 && (uint64_t)st.st_size == b->todo;
	while (same && left > 0) {
		ssize_t got = read(b->efd, chunk, left < CHUNK ? (size_t)left : CHUNK);
		if (got < 0) {
			REPORT(595, shown(b->file, b->len, show));
			return 1;
		}
		same = got > 0;
		*sum = adler32_add(*sum, chunk, (size_t)got);
		left -= (uint64_t)got;
	}
	if (!same || fstat(b->efd, &st) != 0 || (uint64_t)st.st_size != b->todo) {
		fprintf(stderr, "%s already exists.\n", shown(b->file, b->len, show));
		return 1;
	}
	return 0;
}

/* in_symlink: the rest of a symbolic-link record: target, checksum, mode.
 * Return: 0, or 1 after removing the link if this record created it. */
int
in_symlink(struct reader *r, char *file, int pathlen, int extract)
{
	if (extract && path_refused(file, r->path_len))
		return 1;
	if (pathlen == 0) {
		fputs("symlink with 0 length?\n", stderr);
		return 1;
	}
	return in_link(r, file, pathlen, extract, 0);
}

/* in_hardlink: the rest of a hard-link record: target, checksum, and the
 * mode field in archives with modes. Return: as in_symlink. */
int
in_hardlink(struct reader *r, char *file, int pathlen, int extract)
{
	if (extract && path_refused(file, r->path_len))
		return 1;
	return in_link(r, file, pathlen, extract, 1);
}

/* in_bptuple: key-path tuples are not supported by this build.
 * Return: 1 always, reading nothing. */
int
in_bptuple(char *keys, char *datalen, int extract)
{
	fputs("Unsupported.\n", stderr);
	return 1;
}

/* mkfile: creates file, which must be new, for writing, below the current
 * directory and through no symbolic link.
 * Return: the descriptor, or -1 with errno set (EEXIST when the name is
 * taken, EINVAL when the system refuses the name). */
int
mkfile(char *file)
{
	struct place at;

	for (;;) {
		enum walk_result w = walker_dir(&rd.walker, file, file, WALK_MAKE, &at);
		int fd = w == WALK_OK ? create(file, at.dir, at.base, 0666) : -1;
		if (fd >= 0 || w == WALK_REFUSED || !walker_lean(&rd.walker, errno))
			return fd;
	}
}

/* create: the new file base in dir, for writing, with the permission bits
 * mode (less the umask); file is its whole name for the reports.
 * Return: as mkfile. */
static int
create(const char *file, int dir, const char *base, mode_t mode)
{
	char show[SHOW_MAX];
	int fd = openat(dir, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
	if (fd >= 0)
		return fd;
	int e = errno;
	if (e == EEXIST) {
		/* A name taken by a link that leads nowhere is reported. The
		 * query only decides that line. */
		struct stat st;
		if (fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
		    fstatat(dir, base, &st, 0) != 0) {
			errno = EEXIST;
			REPORT(403, shown(file, strlen(file), show));
		}
	} else if (e == EINVAL) {
		getMsg("reserved_name", file, '=', stderr);
	}
	errno = e;
	return -1;
}

/* vesk_out: archive creation, which this build does not have.
 * Return: 0. */
int
vesk_out(void)
{
	return 0;
}
