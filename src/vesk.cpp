/* vesk: reads one archive stream on standard input and extracts it below the
 * current directory (-i) or lists it (-p). Creating archives (-o) is accepted
 * and does nothing in this build. The reader comes first, the command line
 * that calls it (main) at the end. */

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/fileinfo.h"
#include "utils/getopt.h"
#include "utils/safedir.h"
#include "utils/utils.h"
#include "utils/vesk_utils.h"
#include "utils/which.h"
#include "vesk.h"
#include "vesk_format.h"

struct opts *opts;

int in_file(char *file, uint32_t todo, int extract);
int in_symlink(char *file, int pathlen, int extract);
int in_hardlink(char *file, int pathlen, int extract);
int in_bptuple(char *keys, char *datalen, int extract);
int mkfile(char *file);

/* A regular-file record on its way from the archive to the disk: what
 * in_file's steps hand on to each other. */
struct body {
	const char *file;
	uint32_t todo;          /* data bytes of the record */
	uint64_t left;          /* data bytes not read yet */
	int ended;              /* a read came up short: the input is over */
	int tail;               /* bytes of checksum and mode after the data */
	const char *trailer;    /* the trailer in chunk, once it came along */
	int tgot;               /* bytes of trailer read; -1 before the read */
	int terr;               /* errno after the read that ended the trailer */
	uint32_t sum;
	int fd;                 /* the new file; -1 when listing or existing */
	int dir;                /* the directory that holds it, and its name there */
	const char *base;
	int efd;                /* the equal-sized file that was there, to be compared
	                         * instead of written; -1 when none */
	int fix;                /* the mode is set once the data is in */
	unsigned mode;
};

static int length_field(const char *field, long long *len);
static int scan_num(const char *p, int len, int base, long long *val);
static const char *shown(const char *name, char *buf);
static const char *shown_n(const char *name, size_t n, char *buf);
static void progress(const char *file, char end);
static int refused(const char *file, const char *name, int target);
static int walk(const char *file, const char *name, int create, int keep, int *dir,
    const char **base);
static int lean(int e);
static void drop_dirs(void);
static int create(const char *file, int dir, const char *base, mode_t mode);
static int existing_sum(struct body *b, uint32_t *sum);
static int read_header(void);
static int next_length(long long *len);
static void incomplete(long long len);
static const char *incomplete_reason(int code);
static int read_record(char *file, long long len, int extract);
static int read_chunk(struct body *b);
static int file_create(struct body *b);
static int file_place(struct body *b);
static int open_existing(struct body *b);
static mode_t create_mode(const struct body *b);
static int file_copy(struct body *b, int got);
static int file_reserve(struct body *b);
static int file_trailer(struct body *b);
static int file_finish(struct body *b);
static int file_discard(struct body *b);
static int in_link(char *file, int pathlen, int extract, int hard);
static int place_link(char *file, const char *target, int pathlen, int hard, int *dir,
    const char **base, int *skipped);
static int make_link(int hard, const char *target, int tdir, const char *tbase, int dir,
    const char *base);
static int same_link(int hard, const char *target, int pathlen, int tdir, const char *tbase,
    int dir, const char *base);
static int check_sum(const char *file, const char *p, int got, int err, uint32_t sum,
    int allow_bad);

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
 * its data is written: see file_reserve. */
#define RESERVE_MIN (1024 * 1024)

/*
 * What the reader keeps beyond one call of a record handler lives here,
 * and vesk_reset below puts every piece of it back to its start state: a
 * new static of this file goes into both.
 */

/* The bytes read ahead of the next length field. */
static char ahead[4];
static int nahead;

/* Permission bits the process's umask takes away from new files. */
static mode_t cmask;

/* The record's path as read, with its length: a name holding a NUL byte is
 * still shown whole. */
static const char *path_buf;
static size_t path_len;

/* The directories of the last walk, kept open for the next one: see walk. */
#define KEEP_DIRS 32
static char kept_name[MAXPATH];   /* the name whose directories are kept */
static size_t kept_end[KEEP_DIRS]; /* where each kept level ends in it */
static int kept_fd[KEEP_DIRS];
static int nkept;
static int deep_fd = -1;          /* the last walk's directory below the kept ones */
static int keep_max = KEEP_DIRS;  /* the levels a walk may keep; 0 once short of descriptors */

/* The buffer every file body passes through. It holds nothing from one
 * record to the next, so it needs no reset. */
static char chunk[CHUNK];

/* vesk_reset: every static above back to its start state (kept_name and
 * kept_end count only up to nkept): the kept directories are closed, so
 * the next walk starts afresh. */
void
vesk_reset(void)
{
	drop_dirs();
	keep_max = KEEP_DIRS;
	nahead = 0;
	cmask = 0;
	path_buf = 0;
	path_len = 0;
}

/* keep_ahead: keeps the n bytes at p, the head of the next length field. */
static void
keep_ahead(const char *p, int n)
{
	memcpy(ahead, p, n);
	nahead = n;
}

/* vesk_in: reads the whole archive on descriptor 0; extract 0 only lists.
 * Return: 0 at the end marker or when input ends between records, the
 * absolute value of a producer's error code, 1 on any failure. */
int
vesk_in(int extract)
{
	char file[MAXPATH];
	long long len;

	/* Directories kept from an earlier run in this process may be gone. */
	vesk_reset();
	if (extract) {
		cmask = umask(0);
		umask(cmask);
	}
	path_buf = file;
	/* A continuation code starts over with a header here rather than in a
	 * recursive call, so no count of continuations can exhaust the stack. */
	do {
		memset(file, 0, sizeof file);
		path_len = 0;
		if (read_header() != 0)
			return 1;
		for (;;) {
			int r = next_length(&len);
			if (r <= 0)
				return r < 0 ? 1 : 0;
			if (len <= 0)
				break;
			if (read_record(file, len, extract) != 0)
				return 1;
		}
	} while (len == VESK_CONTINUE);

	if (len < 0)
		incomplete(len);
	if (opts->newline == '\r' && !opts->quiet)
		fputs("\n", stderr);
	return (int)(len < 0 ? -len : len);
}

/* read_header: the version header, which must be that of the archives the
 * options ask for. Return: 0, or 1 after a message. */
static int
read_header(void)
{
	const char *want = opts->doModes ? "VESK vm1.4" : "VESK v 1.4";
	char field[11];

	if (readn(0, field, 10) != 10) {
		REPORT(91, "read");
		return 1;
	}
	field[10] = 0;
	if (memcmp(field, want, 10) != 0) {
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
next_length(long long *len)
{
	char field[4];
	int got = nahead;

	memcpy(field, ahead, nahead);
	nahead = 0;
	if (got < 4)
		got += readn(0, field + got, 4 - got);
	if (got == 0)
		return 0;
	if (got != 4) {
		REPORT(105, "read");
		return -1;
	}
	if (!length_field(field, len)) {
		char buf[4 * 4 + 1];
		fprintf(stderr, "Bad length field [%s]\n", shown_n(field, 4, buf));
		return -1;
	}
	return 1;
}

/* incomplete: the message for a producer's error code len. */
static void
incomplete(long long len)
{
	if (opts->newline == '\r' && !opts->quiet)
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
	case -2: return "lstat failed\n";
	case -3: return "readlink failed\n";
	case -4: return "open failed\n";
	case -5: return "file changed size\n";
	case -6: return "NEB lookup failed\n";
	}
	return 0;
}

/* read_record: the path of len bytes and the type field of a record, into
 * file; then the rest of the record through its handler.
 * Return: 0, or 1 after a message. */
static int
read_record(char *file, long long len, int extract)
{
	char rec[MAXPATH + 10];
	char type[11];
	long long n;

	if (len > MAXPATH - 1) {
		fputs("Bad length in vesk\n", stderr);
		return 1;
	}
	/* The path and the type field, in one read. */
	int got = readn(0, rec, (int)len + 10);
	if (got < len) {
		REPORT(130, "read");
		return 1;
	}
	if (got < len + 10) {
		REPORT(136, "read");
		return 1;
	}
	memcpy(file, rec, len);
	file[len] = 0;
	path_len = len;
	memcpy(type, rec + len, 10);
	type[10] = 0;

	if (opts->bp_tuple)
		return in_bptuple(file, type, extract);
	if (memcmp(type, "SLNK00", 6) == 0) {
		if (!scan_num(type + 6, 4, 10, &n))
			n = 0;
		return in_symlink(file, (int)n, extract);
	}
	if (memcmp(type, "HLNK00", 6) == 0) {
		if (!scan_num(type + 6, 4, 10, &n))
			n = 0;
		return in_hardlink(file, (int)n, extract);
	}
	if (!scan_num(type, 10, 10, &n) || n < 0 || n > UINT32_MAX) {
		char buf[4 * MAXPATH];
		fprintf(stderr, "Bad data length for %s\n", shown(file, buf));
		return 1;
	}
	return in_file(file, (uint32_t)n, extract);
}

/* in_file: the rest of a regular-file record: data, checksum, mode.
 * Return: 0, or 1 after removing the file if this record created it. */
int
in_file(char *file, uint32_t todo, int extract)
{
	struct body b = {.file = file, .todo = todo, .left = todo, .ended = 0,
	                 .tail = 10 + (opts->doModes ? 3 : 0), .trailer = 0, .tgot = -1,
	                 .terr = 0, .sum = 0, .fd = -1, .dir = AT_FDCWD, .base = file,
	                 .efd = -1, .fix = 0, .mode = 0};
	int got = 0;            /* data bytes in chunk, not yet written */

	if (extract && refused(file, file, 0))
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
		got = readupto(0, chunk, need, need + 4 <= CHUNK ? need + 4 : CHUNK);
		b->terr = errno;
		if (got >= want) {
			b->trailer = chunk + want;
			b->tgot = got - want;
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
			n = read(0, chunk, (size_t)want);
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
	char show[4 * MAXPATH];
	int r;

	/* An open that finds no descriptor free makes nothing, so the second
	 * attempt meets only the directories the first one made. */
	while ((r = file_place(b)) < 0 && lean(errno))
		;
	if (r >= 0)
		return r;
	if (r == -2) {
		/* The open of a file to compare keeps the report it has always
		 * had, under the library's name: scripts match it. */
		my_perror("utils/mmap", 37, shown(b->base, show));
		return 1;
	}
	REPORT(192, shown(b->file, show));
	return 1;
}

/* file_place: one attempt at what file_create does. Return: 0, or 1 after
 * a message, as file_create; -1 with errno set when the walk or the
 * creation failed, -2 when the file in its place cannot be opened. */
static int
file_place(struct body *b)
{
	int w = walk(b->file, b->file, 1, 1, &b->dir, &b->base);
	if (w != 0)
		return w > 0 ? 1 : -1;
	mode_t mode = create_mode(b);
	b->fix = (opts->doModes && b->tgot < b->tail) || (mode & cmask) != 0;
	b->fd = create(b->file, b->dir, b->base, mode);
	if (b->fd >= 0)
		return 0;
	return errno == EEXIST ? open_existing(b) : -1;
}

/* open_existing: the entry that holds b's name, opened when it is a
 * regular file of the record's size. Type and size come from the
 * descriptor, never from the name, which another user may point elsewhere
 * meanwhile. Return: 0 with b->efd open; -1 with errno EEXIST when it is
 * anything else; -2 with errno set when it cannot be opened. */
static int
open_existing(struct body *b)
{
	struct stat st;

	/* No FIFO is waited on, no terminal taken, no link followed. */
	int fd = openat(b->dir, b->base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		/* A link (ELOOP, or EMLINK on some systems) and a socket
		 * (ENXIO) hold no contents to compare. */
		if (errno != ELOOP && errno != EMLINK && errno != ENXIO)
			return -2;
		errno = EEXIST;
		return -1;
	}
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != b->todo) {
		close(fd);
		errno = EEXIST;
		return -1;
	}
	b->efd = fd;
	return 0;
}

/* create_mode: the mode b's file is created with. A mode that comes after
 * the first read is not known yet: the file is private to its owner until
 * it is set. Return: the permission bits. */
static mode_t
create_mode(const struct body *b)
{
	long long m;

	if (!opts->doModes)
		return 0444;
	if (b->tgot >= b->tail && scan_num(b->trailer + 10, 3, 8, &m) && m >= 0)
		return (mode_t)m & 0777;
	return 0600;
}

/* file_copy: sums the got bytes of data in chunk and writes them to the
 * file, then the rest of the data as it is read; a big file's room is
 * reserved first. Return: 0 when all of it is in, 1 after a message. */
static int
file_copy(struct body *b, int got)
{
	char show[4 * MAXPATH];

	if (file_reserve(b) != 0)
		return 1;
	for (;;) {
		opts->done += got;
		b->sum = adler32_add(b->sum, chunk, got);
		if (b->fd >= 0 && writen(b->fd, chunk, got) != got) {
			REPORT(209, shown(b->file, show));
			return 1;
		}
		if (b->left == 0)
			return 0;
		if (b->ended) {
			fprintf(stderr, "Premature EOF on %s\n", shown(b->file, show));
			return 1;
		}
		got = read_chunk(b);
	}
}

/* file_reserve: reserves the room of b's new file when the record is big,
 * before any of its data is written: a file system that cannot hold it
 * fails the record at once, not after most of the data, and the file gets
 * few extents. The size stays what the writes make it, so a file cut short
 * by a kill keeps its real length. Return: 0, also where the file system
 * cannot reserve; 1 after a message when it has no room. */
static int
file_reserve(struct body *b)
{
	if (b->fd < 0 || b->todo < RESERVE_MIN)
		return 0;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
	char show[4 * MAXPATH];

	/* Any other failure (EOPNOTSUPP, ENOSYS, EINVAL where the file
	 * system cannot) leaves it to the writes, which report what they
	 * meet. */
	if (fallocate(b->fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)b->todo) == 0 ||
	    (errno != ENOSPC && errno != EDQUOT))
		return 0;
	/* The failure a write would have met, reported as the write's. */
	REPORT(209, shown(b->file, show));
	return 1;
#else
	/* posix_fallocate is no reservation to have here: where the file
	 * system cannot reserve, C libraries emulate it by writing zeros,
	 * which writes the data twice, and it sets the size, which a file cut
	 * short must not get. */
	return 0;
#endif
}

/* file_trailer: checks the checksum after b's data and takes the mode
 * field; the bytes read beyond them begin the next length field.
 * Return: 0, or 1 after a message. */
static int
file_trailer(struct body *b)
{
	char field[10 + 3 + 4];
	char show[4 * MAXPATH];
	const char *trailer = b->trailer;
	int got = b->tgot;

	if (got < 0) {
		got = readupto(0, field, b->tail, b->tail + 4);
		b->terr = errno;
		trailer = field;
	}
	if (check_sum(b->file, trailer, got, b->terr, b->sum, getenv("_VN_ALLOW_BAD_CRC") != 0))
		return 1;
	if (opts->doModes) {
		long long m;
		if (got < 13) {
			errno = b->terr;
			REPORT(219, "mode read");
			return 1;
		}
		if (!scan_num(trailer + 10, 3, 8, &m) || m < 0) {
			fprintf(stderr, "Bad mode field for %s\n", shown(b->file, show));
			return 1;
		}
		b->mode = (unsigned)m & 0777;
	}
	keep_ahead(trailer + b->tail, got - b->tail);
	return 0;
}

/* file_finish: gives b's new file its mode and closes it, or compares the
 * file that was there with the record. Return: 0, or 1 after a message;
 * an existing file is never changed. */
static int
file_finish(struct body *b)
{
	char show[4 * MAXPATH];

	if (b->efd >= 0) {
		uint32_t have;
		int failed = existing_sum(b, &have);
		close(b->efd);
		if (failed)
			return 1;
		if (have != b->sum) {
			fprintf(stderr, "%s already exists.\n", shown(b->file, show));
			return 1;
		}
		if (!opts->quiet)
			fprintf(stderr, "%s existed but contents match, skipped.\n", shown(b->file, show));
		return 0;
	}
	if (b->fd >= 0) {
		if (b->fix)
			fchmod(b->fd, opts->doModes ? b->mode : 0444);
		close(b->fd);
	}
	if (!opts->quiet && opts->newline != '\r')
		progress(b->file, '\n');
	return 0;
}

/* file_discard: closes and removes the file this record created, after a
 * failure; a file that was there before is left alone. Return: 1. */
static int
file_discard(struct body *b)
{
	if (b->fd >= 0) {
		close(b->fd);
		unlinkat(b->dir, b->base, 0);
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
	char show[4 * MAXPATH];
	struct stat st;
	uint64_t left = b->todo;

	*sum = 0;
	/* The record took its time to arrive: the size is looked at again. */
	int same = fstat(b->efd, &st) == 0 && (uint64_t)st.st_size == b->todo;
	while (same && left > 0) {
		ssize_t got = read(b->efd, chunk, left < CHUNK ? (size_t)left : CHUNK);
		if (got < 0) {
			REPORT(595, shown(b->file, show));
			return 1;
		}
		same = got > 0;
		*sum = adler32_add(*sum, chunk, (size_t)got);
		left -= (uint64_t)got;
	}
	if (!same || fstat(b->efd, &st) != 0 || (uint64_t)st.st_size != b->todo) {
		fprintf(stderr, "%s already exists.\n", shown(b->file, show));
		return 1;
	}
	return 0;
}

/* in_symlink: the rest of a symbolic-link record: target, checksum, mode.
 * Return: 0, or 1 after removing the link if this record created it. */
int
in_symlink(char *file, int pathlen, int extract)
{
	if (extract && refused(file, file, 0))
		return 1;
	if (pathlen == 0) {
		fputs("symlink with 0 length?\n", stderr);
		return 1;
	}
	return in_link(file, pathlen, extract, 0);
}

/* in_hardlink: the rest of a hard-link record: target, checksum, and the
 * mode field in archives with modes. Return: as in_symlink. */
int
in_hardlink(char *file, int pathlen, int extract)
{
	if (extract && refused(file, file, 0))
		return 1;
	return in_link(file, pathlen, extract, 1);
}

/* in_link: the body and trailer of a link record, and the link. A symbolic
 * link's mode field is always there and must be octal; a hard link's only
 * with modes, and it is not looked at. Return: as in_symlink. */
static int
in_link(char *file, int pathlen, int extract, int hard)
{
	char buf[MAXPATH + 10 + 3 + 4];
	char target[MAXPATH];
	char show[4 * MAXPATH];
	const int tail = 10 + (!hard || opts->doModes ? 3 : 0);
	int made = 0;
	int skipped = 0;
	int dir = AT_FDCWD;
	const char *base = file;

	if (pathlen < 1 || pathlen > MAXPATH - 1) {
		fprintf(stderr, "Bad link length for %s\n", shown(file, show));
		return 1;
	}
	/* Target, checksum and mode, and the next length field: one read. */
	int got = readupto(0, buf, pathlen + tail, pathlen + tail + 4);
	int terr = errno;
	if (got < pathlen)
		return 1;
	memcpy(target, buf, pathlen);
	target[pathlen] = 0;
	uint32_t sum = adler32_add(0, target, pathlen);
	const char *trailer = buf + pathlen;
	got -= pathlen;

	if (extract) {
		if (place_link(file, target, pathlen, hard, &dir, &base, &skipped) != 0)
			return 1;
		made = !skipped;
	}

	if (check_sum(file, trailer, got, terr, sum, 0))
		goto fail;
	if (tail == 13 && got < 13) {
		errno = terr;
		REPORT(hard ? 357 : 296, "mode read");
		goto fail;
	}
	long long m;
	if (!hard && (!scan_num(trailer + 10, 3, 8, &m) || m < 0)) {
		fprintf(stderr, "Bad mode field for %s\n", shown(file, show));
		goto fail;
	}
	keep_ahead(trailer + tail, got - tail);

	if (skipped) {
		if (!opts->quiet)
			fprintf(stderr, "%s existed but contents match, skipped.\n", shown(file, show));
	} else if (!opts->quiet) {
		progress(file, opts->newline);
	}
	if (opts->echo)
		printf("%s\n", shown(file, show));
	return 0;

fail:
	if (made)
		unlinkat(dir, base, 0);
	return 1;
}

/* place_link: the link of file's record to target, made below the current
 * directory, or found there already (*skipped set). -f removes what is in
 * its place first. Return: 0 with *dir and *base naming it; 1 after a
 * message, nothing made. */
static int
place_link(char *file, const char *target, int pathlen, int hard, int *dir, const char **base,
    int *skipped)
{
	char show[4 * MAXPATH];
	int tdir = AT_FDCWD;
	const char *tbase = target;

	if (memchr(target, 0, pathlen)) {
		fprintf(stderr, "Refusing %s: link target holds a NUL byte\n", shown(file, show));
		return 1;
	}
	/* The target is found first, so that a refused one leaves nothing
	 * made for the link. */
	if (hard) {
		if (refused(file, target, 1))
			return 1;
		int w;
		while ((w = walk(file, target, 0, 0, &tdir, &tbase)) < 0 && lean(errno))
			;
		if (w > 0)
			return 1;
		if (w < 0) {
			REPORT(346, shown(file, show));
			return 1;
		}
	}
	/* The target's descriptor is the link's own, so it stays open when
	 * the kept ones go; the walk makes directories silently. */
	int w;
	while ((w = walk(file, file, 2, 1, dir, base)) < 0 && lean(errno))
		;
	int r = w == 0 ? make_link(hard, target, tdir, tbase, *dir, *base) : -1;
	if (w == 0 && r != 0) {
		int e = errno;
		if (e == EEXIST && same_link(hard, target, pathlen, tdir, tbase, *dir, *base)) {
			*skipped = 1;
		} else if (opts->force) {
			unlinkat(*dir, *base, 0);
			r = make_link(hard, target, tdir, tbase, *dir, *base);
		} else {
			errno = e;
		}
	}
	if (tdir >= 0)
		close(tdir);
	if (w > 0)
		return 1;
	if (r != 0 && !*skipped) {
		REPORT(hard ? 346 : 284, shown(file, show));
		return 1;
	}
	return 0;
}

/* make_link: one attempt at the link base in dir. Flags 0 for a hard link:
 * a target that is a symbolic link gets a second name itself, so no file
 * outside is reached through it. Return: 0, or -1 with errno set. */
static int
make_link(int hard, const char *target, int tdir, const char *tbase, int dir, const char *base)
{
	return hard ? linkat(tdir, tbase, dir, base, 0) : symlinkat(target, dir, base);
}

/* same_link: whether the entry base in dir is already what the record
 * makes: a symbolic link with the same target text, or the same file
 * (device and inode) as the hard link's target. Return: 1 or 0. */
static int
same_link(int hard, const char *target, int pathlen, int tdir, const char *tbase, int dir,
    const char *base)
{
	struct stat st, tst;

	if (fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return 0;
	if (hard)
		return fstatat(tdir, tbase, &tst, AT_SYMLINK_NOFOLLOW) == 0 &&
		    st.st_dev == tst.st_dev && st.st_ino == tst.st_ino;
	char text[MAXPATH];
	if (!S_ISLNK(st.st_mode))
		return 0;
	ssize_t n = readlinkat(dir, base, text, sizeof text);
	return n == pathlen && memcmp(text, target, pathlen) == 0;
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
	int dir;
	const char *base;

	for (;;) {
		int w = walk(file, file, 1, 1, &dir, &base);
		int fd = w == 0 ? create(file, dir, base, 0666) : -1;
		if (fd >= 0 || w > 0 || !lean(errno))
			return fd;
	}
}

/* create: the new file base in dir, for writing, with the permission bits
 * mode (less the umask); file is its whole name for the reports.
 * Return: as mkfile. */
static int
create(const char *file, int dir, const char *base, mode_t mode)
{
	char show[4 * MAXPATH];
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
			REPORT(403, shown(file, show));
		}
	} else if (e == EINVAL) {
		getMsg("reserved_name", file, '=', stderr);
	}
	errno = e;
	return -1;
}

/* check_sum: checks the checksum field, the first of the got bytes at p
 * (err is the errno of the read that brought them); allow_bad ignores a
 * mismatch. A field that is no unsigned 32-bit number is refused even
 * then. Return: 0 when accepted, 1 after a message. */
static int
check_sum(const char *file, const char *p, int got, int err, uint32_t sum, int allow_bad)
{
	char show[4 * MAXPATH];
	long long stored;

	if (got < 10) {
		errno = err;
		REPORT(432, "chksum read");
		return 1;
	}
	if (!scan_num(p, 10, 10, &stored) || stored < 0 || stored > UINT32_MAX) {
		fprintf(stderr, "Bad checksum field for %s\n", shown(file, show));
		return 1;
	}
	if ((uint32_t)stored != sum && !allow_bad) {
		fprintf(stderr, "Checksum mismatch %u:%u for %s\n",
		        (unsigned)sum, (unsigned)stored, shown(file, show));
		return 1;
	}
	return 0;
}

/* length_field: the four bytes that begin a record. Blanks only are the
 * end marker (0); otherwise blanks, an optional sign and digits must fill
 * the field: anything else is a damaged archive, never its end.
 * Return: 1 with *len set, 0 for a damaged field. */
static int
length_field(const char *field, long long *len)
{
	int i = 0;
	while (i < 4 && isspace((unsigned char)field[i]))
		i++;
	*len = 0;
	if (i == 4)
		return 1;
	int neg = field[i] == '-';
	if (field[i] == '+' || field[i] == '-')
		i++;
	if (i == 4)
		return 0;
	for (; i < 4; i++) {
		if (field[i] < '0' || field[i] > '9')
			return 0;
		*len = *len * 10 + (field[i] - '0');
	}
	if (neg)
		*len = -*len;
	return 1;
}

/* scan_num: the number at the head of the len bytes at p, read as a
 * formatted scan reads it: blanks, an optional sign, digits of base.
 * Return: 1 with *val set, 0 when no digit follows. */
static int
scan_num(const char *p, int len, int base, long long *val)
{
	int i = 0;
	int neg = 0;
	int digits = 0;
	long long v = 0;

	while (i < len && isspace((unsigned char)p[i]))
		i++;
	if (i < len && (p[i] == '+' || p[i] == '-'))
		neg = p[i++] == '-';
	for (; i < len && p[i] >= '0' && p[i] < '0' + base; i++, digits++)
		v = v * base + (p[i] - '0');
	*val = neg ? -v : v;
	return digits > 0;
}

/* shown: name as the tool prints it, into buf (4 bytes per byte of name,
 * and one): each byte below 0x20 and the byte 0x7f as a backslash and three
 * octal digits, so that no name can return the cursor, clear a line or
 * fake one. The record's own path is shown whole, past a NUL byte.
 * Return: buf. */
static const char *
shown(const char *name, char *buf)
{
	return shown_n(name, name == path_buf ? path_len : strlen(name), buf);
}

/* shown_n: shown of the n bytes at name. Return: buf. */
static const char *
shown_n(const char *name, size_t n, char *buf)
{
	char *q = buf;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)name[i];
		if (c < 0x20 || c == 0x7f) {
			*q++ = '\\';
			*q++ = (char)('0' + (c >> 6));
			*q++ = (char)('0' + ((c >> 3) & 7));
			*q++ = (char)('0' + (c & 7));
		} else {
			*q++ = (char)c;
		}
	}
	*q = 0;
	return buf;
}

/* progress: the line of an entry extracted or listed, ended by end. */
static void
progress(const char *file, char end)
{
	char show[4 * MAXPATH];
	fprintf(stderr, "%s%s%c", opts->prefix, shown(file, show), end);
}

/*
 * Extraction stays below the current directory: a name may not be absolute,
 * may not have a ".." component, and none of its leading directories may be
 * a symbolic link, so nothing is ever written through a link.
 *
 * Every entry is made relative to a descriptor of its directory, and each
 * leading directory is opened from its parent's descriptor without following
 * a link (made first when missing). A directory that another user swaps for
 * a link while the tool runs is therefore never followed: the open refuses
 * the link, and a descriptor already open keeps naming the directory it was
 * opened on, wherever that now lies.
 *
 * The descriptors of the last name's leading directories stay open for the
 * next record, which opens only the directories beyond those it shares: in
 * a walk of a tree a record costs no open at all. At most KEEP_DIRS levels
 * are kept (32, deeper than the trees seen; a name of 1023 bytes can have
 * 511); a directory below them is opened for its record alone.
 *
 * Kept descriptors count against the process's limit, which a caller may
 * have set low. When an open a record needs fails for want of descriptors
 * (EMFILE, or ENFILE for the whole system), the kept ones are closed and
 * that step of the record is tried once more, and from then on no walk
 * keeps any: a walk then holds a directory and the next one down, a file
 * its directory and itself, a hard link its target's directory besides.
 * The step tried again is one that has made nothing yet but directories,
 * so nothing is made or printed twice.
 */

/* drop_dirs: closes the directories kept for the next walk. */
static void
drop_dirs(void)
{
	for (int i = 0; i < nkept; i++)
		close(kept_fd[i]);
	nkept = 0;
	if (deep_fd >= 0)
		close(deep_fd);
	deep_fd = -1;
}

/* lean: whether a step whose open failed with errno e is to be tried once
 * more with fewer descriptors: the first failure for want of them closes
 * the kept directories and ends the keeping. Return: 1 then, else 0. */
static int
lean(int e)
{
	if ((e != EMFILE && e != ENFILE) || keep_max == 0)
		return 0;
	drop_dirs();
	keep_max = 0;
	return 1;
}

static int
refuse(const char *file, const char *name, const char *why, const char *link, size_t linklen)
{
	char show[4 * MAXPATH];
	fprintf(stderr, "Refusing %s: ", shown(file, show));
	if (name != file)
		fprintf(stderr, "link target %s: ", shown(name, show));
	if (link) {
		char part[MAXPATH];
		memcpy(part, link, linklen);
		part[linklen] = 0;
		fprintf(stderr, "%s is a symbolic link\n", shown(part, show));
	} else {
		fputs(why, stderr);
	}
	return 1;
}

/* refused: checks the text of name, the path of file's record (target 0)
 * or its hard-link target. Return: 0 when it may be walked, 1 after a
 * message. */
static int
refused(const char *file, const char *name, int target)
{
	if (!target && memchr(file, 0, path_len))
		return refuse(file, name, "name holds a NUL byte\n", 0, 0);
	if (name[0] == '/')
		return refuse(file, name, "absolute path\n", 0, 0);
	for (const char *p = name;;) {
		const char *slash = strchr(p, '/');
		size_t n = slash ? (size_t)(slash - p) : strlen(p);
		if (n == 2 && p[0] == '.' && p[1] == '.')
			return refuse(file, name, "\"..\" component\n", 0, 0);
		if (!slash)
			break;
		p = slash + 1;
	}
	/* Such a name would make its directories and then fail. */
	if (!target && name[0] && name[strlen(name) - 1] == '/')
		return refuse(file, name, "name ends in \"/\"\n", 0, 0);
	return 0;
}

/* open_dir: the directory component of name from from to end, in the
 * directory open on at, made first when create is set.
 * Return: its descriptor; -1 with errno set when it cannot be opened, -3
 * when it cannot be made; -2 after refusing a link. */
static int
open_dir(const char *file, const char *name, size_t from, size_t end, int at, int create)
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
	if (create && mkdirat(at, comp, 0777) != 0 && errno != EEXIST)
		return -3;
	int fd = openat(at, comp, flags);
	if (fd >= 0)
		return fd;
	/* The open refuses a link (ELOOP, or EMLINK on some systems); only
	 * then is the name looked at. */
	int e = errno;
	struct stat st;
	if (fstatat(at, comp, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
		refuse(file, name, 0, name, end);
		return -2;
	}
	errno = e;
	return -1;
}

/* walk: the directory that holds name (file's path, or its hard-link
 * target) and name's last component. keep keeps the descriptors opened for
 * the next walk; without it *dir is the caller's to close (when it is not
 * AT_FDCWD). create makes missing directories: 1 reports a failure to make
 * one for file, 2 says nothing; either way the walk then fails with ENOENT,
 * as the creation of file would.
 * Return: 0 with *dir and *base set; 1 after refusing a link; -1 with
 * errno set. */
static int
walk(const char *file, const char *name, int create, int keep, int *dir, const char **base)
{
	const char *last = strrchr(name, '/');
	*dir = AT_FDCWD;
	*base = last ? last + 1 : name;
	if (!last)
		return 0;
	size_t len = last - name;

	/* The kept levels name shares. */
	int level = 0;
	size_t from = 0;
	while (level < nkept && kept_end[level] <= len &&
	       memcmp(kept_name + from, name + from, kept_end[level] - from) == 0 &&
	       (kept_end[level] == len || name[kept_end[level]] == '/'))
		from = kept_end[level++];
	if (keep) {
		for (int i = level; i < nkept; i++)
			close(kept_fd[i]);
		nkept = level;
		if (deep_fd >= 0)
			close(deep_fd);
		deep_fd = -1;
		memcpy(kept_name, name, len);
	}
	int fd = level > 0 ? kept_fd[level - 1] : AT_FDCWD;
	int own = 0;            /* fd is this walk's own, not a kept one */

	for (size_t pos = from; pos < len;) {
		while (pos < len && name[pos] == '/')
			pos++;
		size_t end = pos;
		while (end < len && name[end] != '/')
			end++;
		if (end == pos || (end - pos == 1 && name[pos] == '.')) {
			pos = end;
			continue;
		}
		int next = open_dir(file, name, pos, end, fd, create);
		if (next < 0) {
			int e = errno;
			if (own)
				close(fd);
			if (next == -2)
				return 1;
			if (next == -3 && create == 1) {
				char show[4 * MAXPATH];
				fputs("\n", stderr);
				errno = e;
				REPORT(413, shown(file, show));
				if (e == EINVAL)
					getMsg("reserved_name", file, '=', stderr);
			}
			if (next == -3 && e != EINVAL)
				e = ENOENT;
			errno = e;
			return -1;
		}
		if (own)
			close(fd);
		own = !(keep && nkept < keep_max && nkept == level);
		if (!own) {
			kept_fd[nkept] = next;
			kept_end[nkept++] = end;
			level++;
		}
		fd = next;
		pos = end;
	}
	if (keep && own)
		deep_fd = fd;
	else if (!keep && !own && fd != AT_FDCWD)
		fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	*dir = fd;
	return fd == -1 ? -1 : 0;
}

/* vesk_out: archive creation, which this build does not have.
 * Return: 0. */
int
vesk_out(void)
{
	return 0;
}

/*
 * The command line. The fuzz harness brings its own main and drives the
 * reader through vesk.h: its build of this file defines VESK_NO_MAIN.
 */
#ifndef VESK_NO_MAIN

static int usage(void);
static void read_more(const char *name);
static void add_more(char *s);

int
main(int ac, char **av)
{
	opts = (struct opts *)calloc(1, sizeof *opts);
	if (!opts) {
		REPORT(567, "calloc");
		return 1;
	}
	opts->newline = '\n';
	opts->recurse = 1;
	opts->prefix = "";

	int c;
	while ((c = mygetopt(ac, av, "a;A;b;BefHiKlmopP;qr")) != -1) {
		switch (c) {
		case 'a': add_more(strdup(myoptarg)); break;
		case 'A': read_more(myoptarg); break;
		case 'b': opts->todo = 0; break;
		case 'B': opts->bp_tuple = 1; break;
		case 'e': opts->echo = 1; break;
		case 'f': opts->force = 1; break;
		case 'H': opts->hardlinks = 1; break;
		case 'K': opts->key2path = 1; break;
		case 'l': opts->recurse = 0; break;
		case 'm': opts->doModes = 1; break;
		case 'P': opts->prefix = myoptarg; break;
		case 'q': opts->quiet = 1; break;
		case 'r': opts->newline = '\r'; break;
		case 'i':
		case 'o':
		case 'p':
			if (opts->mode != 0)
				return usage();
			opts->mode = c == 'i' ? MODE_EXTRACT : c == 'o' ? MODE_CREATE : MODE_LIST;
			break;
		default:
			return usage();
		}
	}
	if (getenv("VN_NO_VESK_PREFIX"))
		opts->prefix = "";
	if (getenv("_VN_VIA_REMOTE") && !opts->bp_tuple && !opts->key2path) {
		fputs("Remote is limited to keys.\n", stderr);
		exit(1);
	}
	if (myoptind < ac && strcmp(av[myoptind], "-") == 0)
		myoptind++;
	if (myoptind < ac)
		return usage();
	if ((opts->nmore > 0 || opts->key2path) && opts->mode != MODE_CREATE)
		return usage();
	switch (opts->mode) {
	case MODE_EXTRACT: return vesk_in(1);
	case MODE_CREATE: return vesk_out();
	case MODE_LIST: return vesk_in(0);
	}
	return usage();
}

/* The tool's own usage, for when the package's command cannot tell it. */
static const char usage_text[] =
    "usage: vesk -i|-p|-o [-qmefr] [-Pprefix] [-] < archive\n"
    "  -i        extract the archive on standard input below the current directory\n"
    "  -p        list it instead (names on standard error); nothing is created\n"
    "  -o        create an archive: does nothing in this build\n"
    "  -q        quiet: no progress lines and no notices of skipped files\n"
    "  -m        the archive carries permission modes (header \"VESK vm1.4\")\n"
    "  -e        write the name of each link also on standard output\n"
    "  -f        remove an existing entry before making a link in its place\n"
    "  -r        end link lines with a carriage return; no lines for files\n"
    "  -Pprefix  write prefix in front of each name in progress lines\n"
    "  -B        key-path tuples: not supported, every record fails\n"
    "  -aname -Afile -K   extra names, names read from file, keys: with -o only\n"
    "  -bN -H -l accepted, no effect\n"
    "Names that are absolute, hold \"..\", a NUL byte or a trailing \"/\", or lead\n"
    "through a symbolic link are refused. Exit status: 0, 1, or an error code\n"
    "carried in the archive.\n";

/* usage: the package's own command prints the help text; when there is
 * none to run, the tool prints its own. Return: 1, the exit status. */
static int
usage(void)
{
	/* Looked up first, so that a missing command costs no shell and no
	 * "not found" line. */
	char *vn = which("vn");
	int status = vn ? system("vn help -s vesk") : -1;
	free(vn);
	if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
		fputs(usage_text, stderr);
	for (int i = 0; i < opts->nmore; i++)
		free(opts->more[i]);
	free(opts->more);
	free(opts);
	opts = 0;
	return 1;
}

/* read_more: appends each line of the file name to more, without its line
 * end. A line longer than the 2048-byte buffer stays one name, and a last
 * line without a newline still counts; a file that cannot be opened adds
 * nothing. */
static void
read_more(const char *name)
{
	FILE *f = fopen(name, "r");
	if (!f)
		return;
	char buf[2048];
	char *line = 0;
	size_t len = 0;
	while (fgets(buf, sizeof buf, f)) {
		size_t n = strlen(buf);
		char *longer = (char *)realloc(line, len + n + 1);
		if (!longer) {
			REPORT(652, "realloc");
			exit(1);
		}
		line = longer;
		memcpy(line + len, buf, n + 1);
		len += n;
		if (n > 0 && buf[n - 1] == '\n') {
			chomp(line);
			add_more(line);
			line = 0;
			len = 0;
		}
	}
	if (line) {
		chomp(line);
		add_more(line);
	}
	fclose(f);
}

static void
add_more(char *s)
{
	char **more = (char **)realloc(opts->more, (opts->nmore + 1) * sizeof *more);
	if (!s || !more) {
		REPORT(677, "realloc");
		exit(1);
	}
	opts->more = more;
	opts->more[opts->nmore++] = s;
}

#endif /* VESK_NO_MAIN */
