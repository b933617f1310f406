/* vesk: reads one archive stream on standard input and extracts it below the
 * current directory (-i) or lists it (-p). Creating archives (-o) is accepted
 * and does nothing in this build. */

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "utils/fileinfo.h"
#include "utils/getopt.h"
#include "utils/mkdir.h"
#include "utils/utils.h"
#include "utils/vesk_utils.h"

/* Each report names the line it was first written at: the numbers are part
 * of the tool's messages, so they stay when the code around them moves. */
#define REPORT(line, msg) my_perror("../vesk", line, msg)

struct opts {
	unsigned quiet : 1;
	unsigned doModes : 1;
	unsigned echo : 1;
	unsigned force : 1;
	unsigned bp_tuple : 1;
	unsigned hardlinks : 1;
	unsigned key2path : 1;
	int mode;               /* 1 extract, 2 create, 3 list */
	char newline;
	char **more;            /* extra names, nmore of them, in order */
	int nmore;
	const char *prefix;
	void *sent;
	int recurse;
	char **missing;
	uint64_t todo;
	uint64_t done;
};

struct opts *opts;

int vesk_in(int extract);
int vesk_out(void);
int in_file(char *file, uint32_t todo, int extract);
int in_symlink(char *file, int pathlen, int extract);
int in_hardlink(char *file, int pathlen, int extract);
int in_bptuple(char *keys, char *datalen, int extract);
int mkfile(char *file);

static int scan_num(const char *p, int len, int base, long long *val);
static int refused(const char *file, const char *name);
static void forget_free_dirs(const char *file);
static int create(char *file, mode_t mode);
static int in_link(char *file, int pathlen, int extract, int hard);
static int make_link(int hard, const char *target, const char *file);
static int check_sum(const char *file, const char *p, int got, int err, uLong sum,
    int allow_bad);
static int usage(void);
static void read_more(const char *name);
static void add_more(char *s);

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

/*
 * Reading. Input comes through raw reads and never beyond what the format
 * says comes next, so nothing after the end marker is consumed. Within that
 * rule a record whose body fits in one chunk costs two reads: one for its
 * path and type field, one for its body, checksum and mode together with
 * the next record's length field, which the loop then takes from ahead. The
 * length field is asked for but not waited for, so a record coming through
 * a pipe is never held back by the next one. On a package of 684 files
 * this took the reads from 7,963 to 5,046 (one per 4096-byte chunk and one
 * per record is the least the chunk size allows).
 */
static char ahead[4];
static int nahead;

/* Permission bits the process's umask takes away from new files. */
static mode_t cmask;
/* The mode of the last regular file extracted with its mode field. */
static mode_t last_mode = 0644;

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
	const char *want = opts->doModes ? "VESK vm1.4" : "VESK v 1.4";
	char file[MAXPATH];
	char rec[MAXPATH + 10];
	char field[11];
	long long len;

	if (extract) {
		cmask = umask(0);
		umask(cmask);
	}
	/* A continuation code starts over here rather than in a recursive call,
	 * so no count of continuations can exhaust the stack. */
header:
	memset(file, 0, sizeof file);
	if (readn(0, field, 10) != 10) {
		REPORT(91, "read");
		return 1;
	}
	field[10] = 0;
	if (memcmp(field, want, 10) != 0) {
		fprintf(stderr, "Version mismatch [%s]<>[%s]\n", field, want);
		return 1;
	}

	for (;;) {
		int got = nahead;
		memcpy(field, ahead, nahead);
		nahead = 0;
		if (got < 4)
			got += readn(0, field + got, 4 - got);
		if (got == 0)
			return 0;
		if (got != 4) {
			REPORT(105, "read");
			return 1;
		}
		if (!scan_num(field, 4, 10, &len))
			len = 0;
		if (len == 0)
			break;
		if (len == -7)
			goto header;
		if (len < 0) {
			if (opts->newline == '\r' && !opts->quiet)
				fputs("\n", stderr);
			fputs("Incomplete archive: ", stderr);
			const char *why = incomplete_reason((int)len);
			if (why)
				fputs(why, stderr);
			else
				fprintf(stderr, "unknown error %d\n", (int)-len);
			break;
		}
		if (len > MAXPATH - 1) {
			fputs("Bad length in vesk\n", stderr);
			return 1;
		}
		/* The path and the type field, in one read. */
		got = readn(0, rec, (int)len + 10);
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
		char type[11];
		memcpy(type, rec + len, 10);
		type[10] = 0;

		int r;
		long long n;
		if (opts->bp_tuple) {
			r = in_bptuple(file, type, extract);
		} else if (memcmp(type, "SLNK00", 6) == 0) {
			if (!scan_num(type + 6, 4, 10, &n))
				n = 0;
			r = in_symlink(file, (int)n, extract);
		} else if (memcmp(type, "HLNK00", 6) == 0) {
			if (!scan_num(type + 6, 4, 10, &n))
				n = 0;
			r = in_hardlink(file, (int)n, extract);
		} else if (!scan_num(type, 10, 10, &n) || n < 0 || n > UINT32_MAX) {
			fprintf(stderr, "Bad data length for %s\n", file);
			r = 1;
		} else {
			r = in_file(file, (uint32_t)n, extract);
		}
		if (r != 0)
			return 1;
	}

	if (opts->newline == '\r' && !opts->quiet)
		fputs("\n", stderr);
	return (int)(len < 0 ? -len : len);
}

/* in_file: the rest of a regular-file record: data, checksum, mode.
 * Return: 0, or 1 after removing the file if this record created it. */
int
in_file(char *file, uint32_t todo, int extract)
{
	static char buf[4096];
	/* Checksum and mode field after the data; field has room for the
	 * next length field too. */
	const int tail = 10 + (opts->doModes ? 3 : 0);
	char field[10 + 3 + 4];
	const char *trailer = field;
	int tgot = -1;          /* bytes of trailer read; -1 before the read */
	int terr = 0;           /* errno after the read that ended the trailer */
	int fd = -1;
	int existing = 0;
	int exact = 0;          /* created with exactly cmode */
	mode_t cmode = 0666;
	int first = -1;         /* data bytes of a one-read body in buf */
	unsigned mode = 0;
	uLong sum = 0;

	if (extract && refused(file, file))
		return 1;

	/* A body that fits in one chunk with its checksum and mode is read
	 * before the file is made, which can then be created with its final
	 * mode: no permission change afterwards. */
	if (todo + tail <= sizeof buf) {
		int n = readupto(0, buf, (int)todo + tail, (int)todo + tail + 4 <= (int)sizeof buf ?
		             (int)todo + tail + 4 : (int)sizeof buf);
		terr = errno;
		first = n < (int)todo ? n : (int)todo;
		if (n >= (int)todo) {
			trailer = buf + todo;
			tgot = n - (int)todo;
		}
	}

	if (extract) {
		/* A larger file's mode comes after its data: it is created with
		 * the mode of the file before it, usually the same, and gets its
		 * own at the end only if that differs. */
		long long m;
		cmode = 0444;
		if (opts->doModes)
			cmode = tgot < tail ? last_mode :
			        scan_num(trailer + 10, 3, 8, &m) && m >= 0 ? (mode_t)m & 0777 : 0666;
		if ((cmode & cmask) != 0)
			cmode = 0666;
		else
			exact = 1;
		fd = create(file, cmode);
		if (fd < 0) {
			int e = errno;
			/* Only a regular file can hold the same contents; summing
			 * anything else would read through a link or wait on a FIFO. */
			if (e == EEXIST && isreg(file) && size(file) == (off_t)todo) {
				existing = 1;
			} else {
				errno = e;
				REPORT(192, file);
				return 1;
			}
		}
	}

	if (first >= 0) {
		if (first > 0) {
			opts->done += first;
			sum = adler32(sum, (const Bytef *)buf, first);
			if (fd >= 0 && writen(fd, buf, first) != first) {
				REPORT(209, file);
				goto fail;
			}
		}
		if (first < (int)todo) {
			fprintf(stderr, "Premature EOF on %s\n", file);
			goto fail;
		}
	} else {
		for (uint32_t left = todo; left > 0;) {
			int got;
			/* The last chunk brings the trailer along when it fits. */
			if (left + tail <= sizeof buf) {
				got = readupto(0, buf, (int)left + tail, (int)left + tail + 4 <= (int)sizeof buf ?
				           (int)left + tail + 4 : (int)sizeof buf);
				terr = errno;
				if (got >= (int)left) {
					trailer = buf + left;
					tgot = got - (int)left;
					got = (int)left;
				}
			} else {
				got = readn(0, buf, left < sizeof buf ? (int)left : (int)sizeof buf);
			}
			if (got <= 0) {
				fprintf(stderr, "Premature EOF on %s\n", file);
				goto fail;
			}
			left -= got;
			opts->done += got;
			sum = adler32(sum, (const Bytef *)buf, got);
			if (fd >= 0 && writen(fd, buf, got) != got) {
				REPORT(209, file);
				goto fail;
			}
		}
	}

	if (tgot < 0) {
		tgot = readupto(0, field, tail, tail + 4);
		terr = errno;
		trailer = field;
	}
	if (check_sum(file, trailer, tgot, terr, sum, getenv("_VN_ALLOW_BAD_CRC") != 0))
		goto fail;
	if (opts->doModes) {
		long long m;
		if (tgot < 13) {
			errno = terr;
			REPORT(219, "mode read");
			goto fail;
		}
		if (!scan_num(trailer + 10, 3, 8, &m) || m < 0) {
			fprintf(stderr, "Bad mode field for %s\n", file);
			goto fail;
		}
		mode = (unsigned)m & 0777;
	}
	keep_ahead(trailer + tail, tgot - tail);

	if (existing) {
		if (adler32_file(file) != sum) {
			fprintf(stderr, "%s already exists.\n", file);
			return 1;
		}
		if (!opts->quiet)
			fprintf(stderr, "%s existed but contents match, skipped.\n", file);
		return 0;
	}
	if (fd >= 0) {
		if (opts->doModes) {
			if (!exact || mode != cmode)
				fchmod(fd, mode);
			last_mode = mode;
		} else if (!exact) {
			fchmod(fd, 0444);
		}
		close(fd);
	}
	if (!opts->quiet && opts->newline != '\r')
		fprintf(stderr, "%s%s\n", opts->prefix, file);
	return 0;

fail:
	if (fd >= 0) {
		close(fd);
		unlink(file);
	}
	return 1;
}

/* in_symlink: the rest of a symbolic-link record: target, checksum, mode.
 * Return: 0, or 1 after removing the link if this record created it. */
int
in_symlink(char *file, int pathlen, int extract)
{
	if (extract && refused(file, file))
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
	if (extract && refused(file, file))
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
	const int tail = 10 + (!hard || opts->doModes ? 3 : 0);
	int made = 0;

	if (pathlen < 1 || pathlen > MAXPATH - 1) {
		fprintf(stderr, "Bad link length for %s\n", file);
		return 1;
	}
	/* Target, checksum and mode, and the next length field: one read. */
	int got = readupto(0, buf, pathlen + tail, pathlen + tail + 4);
	int terr = errno;
	if (got < pathlen)
		return 1;
	memcpy(target, buf, pathlen);
	target[pathlen] = 0;
	uLong sum = adler32(0, (const Bytef *)target, pathlen);
	const char *trailer = buf + pathlen;
	got -= pathlen;

	if (extract) {
		if (hard && refused(file, target))
			return 1;
		if (make_link(hard, target, file) != 0) {
			mkdirf(file);
			if (opts->force)
				unlink(file);
			if (make_link(hard, target, file) != 0) {
				REPORT(hard ? 346 : 284, file);
				return 1;
			}
		}
		made = 1;
		forget_free_dirs(file);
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
		fprintf(stderr, "Bad mode field for %s\n", file);
		goto fail;
	}
	keep_ahead(trailer + tail, got - tail);

	if (!opts->quiet)
		fprintf(stderr, "%s%s%c", opts->prefix, file, opts->newline);
	if (opts->echo)
		printf("%s\n", file);
	return 0;

fail:
	if (made)
		unlink(file);
	return 1;
}

/* make_link: one attempt at the link. Flags 0 for a hard link: a target
 * that is a symbolic link gets a second name itself, so no file outside is
 * reached through it. Return: 0, or -1 with errno set. */
static int
make_link(int hard, const char *target, const char *file)
{
	return hard ? linkat(AT_FDCWD, target, AT_FDCWD, file, 0) : symlink(target, file);
}

/* in_bptuple: key-path tuples are not supported by this build.
 * Return: 1 always, reading nothing. */
int
in_bptuple(char *keys, char *datalen, int extract)
{
	fputs("Unsupported.\n", stderr);
	return 1;
}

/* mkfile: creates file, which must be new, for writing.
 * Return: the descriptor, or -1 with errno set (EEXIST when the name is
 * taken, EINVAL when the system refuses the name). */
int
mkfile(char *file)
{
	return create(file, 0666);
}

/* create: mkfile with the permission bits mode (less the umask).
 * Return: as mkfile. */
static int
create(char *file, mode_t mode)
{
	int e;

	for (int attempt = 0;; attempt++) {
		int fd = open(file, O_WRONLY | O_CREAT | O_EXCL, mode);
		if (fd >= 0)
			return fd;
		e = errno;
		if (e == EINVAL)
			break;
		if (e == EEXIST) {
			/* The test whether the name exists when followed comes
			 * only now, as the rare case: a name that does is taken
			 * quietly, anything else there (a dangling link) is
			 * reported. Asking first cost a status query per file. */
			struct stat st;
			if (attempt > 0 || stat(file, &st) != 0) {
				errno = EEXIST;
				REPORT(403, file);
			}
			errno = EEXIST;
			return -1;
		}
		if (attempt > 0)
			return -1;
		if (mkdirf(file) != 0) {
			e = errno;
			fputs("\n", stderr);
			errno = e;
			REPORT(413, file);
			if (e == EINVAL)
				break;
		}
	}
	getMsg("reserved_name", file, '=', stderr);
	errno = EINVAL;
	return -1;
}

/* check_sum: checks the checksum field, the first of the got bytes at p
 * (err is the errno of the read that brought them); allow_bad ignores a
 * mismatch. Return: 0 when accepted, 1 after a message. */
static int
check_sum(const char *file, const char *p, int got, int err, uLong sum, int allow_bad)
{
	long long stored;

	if (got < 10) {
		errno = err;
		REPORT(432, "chksum read");
		return 1;
	}
	if (!scan_num(p, 10, 10, &stored) || stored < 0 || stored > UINT32_MAX) {
		fprintf(stderr, "Bad checksum field for %s\n", file);
		return 1;
	}
	if ((uint32_t)stored != (uint32_t)sum && !allow_bad) {
		fprintf(stderr, "Checksum mismatch %u:%u for %s\n",
		        (unsigned)sum, (unsigned)stored, file);
		return 1;
	}
	return 0;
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

/*
 * Extraction stays below the current directory: a name may not be absolute,
 * may not have a ".." component, and none of its leading directories may be
 * a symbolic link, so nothing is ever written through a link.
 *
 * free_dir holds the leading directories of the last name checked. Once its
 * record has succeeded they are all real directories, and the reader never
 * turns an existing directory into a link (creating a link over one fails,
 * and -f only unlinks), so a later name needs checking only beyond the
 * directories it shares with free_dir: in a walk of a tree, going back up to
 * a parent costs nothing. A link made at free_dir or above it drops the
 * cache anyway.
 */
static char free_dir[MAXPATH];
static size_t free_len;

static int
refuse(const char *file, const char *name, const char *why, const char *link)
{
	fprintf(stderr, "Refusing %s: ", file);
	if (name != file)
		fprintf(stderr, "link target %s: ", name);
	if (link)
		fprintf(stderr, "%s is a symbolic link\n", link);
	else
		fputs(why, stderr);
	return 1;
}

/* refused: checks name, the path of file's record or its hard-link target.
 * Return: 0 when it is safe to create, 1 after a message. */
static int
refused(const char *file, const char *name)
{
	if (name[0] == '/')
		return refuse(file, name, "absolute path\n", 0);
	for (const char *p = name;;) {
		const char *slash = strchr(p, '/');
		size_t n = slash ? (size_t)(slash - p) : strlen(p);
		if (n == 2 && p[0] == '.' && p[1] == '.')
			return refuse(file, name, "\"..\" component\n", 0);
		if (!slash)
			break;
		p = slash + 1;
	}

	const char *last = strrchr(name, '/');
	if (!last)
		return 0;
	size_t dirlen = last - name;
	char dir[MAXPATH];
	memcpy(dir, name, dirlen);
	dir[dirlen] = 0;

	/* from: the end of the leading directories dir shares with free_dir. */
	size_t from = 0;
	while (from < dirlen && from < free_len && dir[from] == free_dir[from])
		from++;
	if (!((from == dirlen || dir[from] == '/') && (from == free_len || free_dir[from] == '/'))) {
		while (from > 0 && dir[from - 1] != '/')
			from--;
		if (from > 0)
			from--;
	}
	for (size_t i = from + 1; i <= dirlen; i++) {
		if ((i < dirlen && dir[i] != '/') || dir[i - 1] == '/')
			continue;
		struct stat st;
		char keep = dir[i];
		dir[i] = 0;
		int found = lstat(dir, &st) == 0;
		if (found && S_ISLNK(st.st_mode))
			return refuse(file, name, 0, dir);
		dir[i] = keep;
		/* Nothing exists below a missing directory. */
		if (!found)
			break;
	}
	memcpy(free_dir, dir, dirlen + 1);
	free_len = dirlen;
	return 0;
}

/* forget_free_dirs: drops the cache when file names free_dir or a
 * directory above it. */
static void
forget_free_dirs(const char *file)
{
	size_t len = strlen(file);
	if (free_len >= len && memcmp(free_dir, file, len) == 0 &&
	    (free_dir[len] == '/' || free_dir[len] == 0))
		free_len = 0;
}

/* vesk_out: archive creation, which this build does not have.
 * Return: 0. */
int
vesk_out(void)
{
	return 0;
}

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
			opts->mode = c == 'i' ? 1 : c == 'o' ? 2 : 3;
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
	if ((opts->nmore > 0 || opts->key2path) && opts->mode != 2)
		return usage();
	switch (opts->mode) {
	case 1: return vesk_in(1);
	case 2: return vesk_out();
	case 3: return vesk_in(0);
	}
	return usage();
}

/* usage: the package's own command prints the help text.
 * Return: 1, the exit status. */
static int
usage(void)
{
	system("vn help -s vesk");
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
