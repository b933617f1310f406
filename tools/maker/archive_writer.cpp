/*
 * The archive writer's walk and records. Directories are walked and get no
 * record of their own; regular files, symbolic links and further names of
 * an inode already written (hard links) get one record each. Names are
 * sorted bytewise at every level, so the same tree always gives the same
 * bytes.
 *
 * A failure ends the archive with an error code in place of the next record
 * (-2 lstat or another entry took the name, -3 readlink, -4 open, -5 file
 * changed size, -1 an entry the format cannot hold) so that a reader never
 * takes it for a complete one, and the status is 1. Sockets, devices and
 * FIFOs are skipped with a warning.
 *
 * The format has no directories and permission bits only, so a directory's
 * mode, an empty directory and the setuid, setgid and sticky bits are lost,
 * and nothing stops a tree copied under a strict umask from shipping files
 * no one else can read: writer_warn says so.
 */
#include "maker/archive_writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "maker/sorted_names.h"
#include "vesk_format.h"

static const size_t MAXNAME = 1023;     // a path or link target, without terminator
static const off_t MAXDATA = 4294967295; // the data length is an unsigned 32-bit number

static const unsigned long MAXWARN = 10; // lines of each kind of warning

// The code that ends an archive at an entry the format cannot hold, beside
// the producer's codes of vesk_format.h; vesk reports it as unknown.
static const int UNFIT = -1;

static void
out(struct writer *w, const void *buf, size_t n)
{
	w->out(w->ctx, buf, n);
}

// field: v as a number field of width digits, padded with zeros.
static void
field(struct writer *w, unsigned long v, int width, bool octal = false)
{
	char buf[24];
	int n = snprintf(buf, sizeof buf, octal ? "%0*lo" : "%0*lu", width, v);
	out(w, buf, n);
}

// shown: path as messages name it.
static std::string
shown(const struct writer *w, const std::string &path)
{
	return w->shown + path.substr(w->strip < path.size() ? w->strip : path.size());
}

/*
 * fail: reports what went wrong with path, ends the archive with code and
 * exits with status 1. errnum 0 means the reason is in what alone.
 */
[[noreturn]] static void
fail(struct writer *w, int code, const char *what, const std::string &path, int errnum)
{
	std::string name = shown(w, path);
	if (errnum)
		fprintf(stderr, "%s: %s %s: %s\n", w->me, what, name.c_str(), strerror(errnum));
	else
		fprintf(stderr, "%s: %s: %s\n", w->me, what, name.c_str());
	char buf[8];
	snprintf(buf, sizeof buf, "%*d", (int)VESK_LENGTH_LEN, code);
	out(w, buf, VESK_LENGTH_LEN);
	if (w->quit)
		w->quit(w->ctx);
	exit(1);
}

// octal: the permission bits of mode as a warning shows them ("0700").
static std::string
octal(mode_t mode)
{
	char buf[8];
	snprintf(buf, sizeof buf, "%04o", (unsigned)(mode & 07777));
	return buf;
}

// note: counts one case of wn, keeping its line while there are few.
static void
note(struct warnings &wn, const std::string &line)
{
	if (wn.count++ < MAXWARN)
		wn.lines.push_back(line);
}

// tell: the kept lines of wn on standard error, then how many were not kept.
static void
tell(const char *me, const struct warnings &wn)
{
	for (const std::string &line : wn.lines)
		fprintf(stderr, "%s: warning: %s\n", me, line.c_str());
	if (wn.count > MAXWARN)
		fprintf(stderr, "%s: and %lu more %s\n", me, wn.count - MAXWARN,
		        wn.count - MAXWARN == 1 ? wn.one : wn.many);
}

// special: the setuid, setgid and sticky bits of mode as a warning names
// them ("setuid bit is", "setgid and sticky bits are"), "" for none.
static std::string
special(mode_t mode)
{
	static const struct {
		mode_t bit;
		const char *name;
	} bits[] = {{S_ISUID, "setuid"}, {S_ISGID, "setgid"}, {S_ISVTX, "sticky"}};
	std::vector<std::string> on;
	for (const auto &b : bits)
		if (mode & b.bit)
			on.push_back(b.name);
	std::string names;
	for (size_t i = 0; i < on.size(); i++)
		names += (i == 0 ? "" : i + 1 < on.size() ? ", " : " and ") + on[i];
	return on.empty() ? "" : names + (on.size() == 1 ? " bit is" : " bits are");
}

// tally: counts the regular file written as path, of status st.
static void
tally(struct writer *w, const std::string &path, const struct stat &st)
{
	w->files++;
	if (st.st_mode & S_IROTH)
		w->readable++;
	else
		note(w->private_files, shown(w, path) + " is not readable by others (mode " +
		                           octal(st.st_mode) + "), unlike most files of the tree");
}

// tally_bits: notes the bits of the file path, of status st, that no
// archive carries.
static void
tally_bits(struct writer *w, const std::string &path, const struct stat &st)
{
	std::string bits = special(st.st_mode);
	if (!bits.empty())
		note(w->special_bits, shown(w, path) + " has mode " + octal(st.st_mode) +
		                          "; the archive carries permission bits only, so its " + bits +
		                          " dropped");
}

/*
 * opened: the status of fd, just opened by the name that was examined as
 * seen. Fails when the name has meanwhile been given to another entry.
 */
static struct stat
opened(struct writer *w, int fd, const struct stat &seen, const std::string &path)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		fail(w, VESK_LSTAT_FAILED, "cannot examine", path, errno);
	if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
		fail(w, VESK_LSTAT_FAILED, "replaced while archived", path, 0);
	return st;
}

static void
head(struct writer *w, const std::string &path, const char *type, unsigned long n)
{
	field(w, path.size(), VESK_LENGTH_LEN);
	out(w, path.data(), path.size());
	if (type)
		out(w, type, VESK_TAG_LEN);
	field(w, n, type ? VESK_TARGET_LEN : VESK_TYPE_LEN);
	w->entries++;
}

static void
tail(struct writer *w, uint32_t sum, const struct stat &st, bool mode)
{
	field(w, sum, VESK_SUM_LEN);
	if (mode)
		field(w, st.st_mode & 0777, VESK_MODE_LEN, true);
}

static uint32_t
sum0(const void *buf, size_t n)
{
	return (uint32_t)adler32(0, (const Bytef *)buf, (uInt)n);
}

static void
put_symlink(struct writer *w, int dir, const char *name, const std::string &path,
            const struct stat &st)
{
	char target[MAXNAME + 1];
	ssize_t n = readlinkat(dir, name, target, sizeof target);
	if (n < 0)
		fail(w, VESK_READLINK_FAILED, "cannot read link", path, errno);
	if (n == 0 || (size_t)n > MAXNAME)
		fail(w, UNFIT, "link target must be 1 to 1023 bytes long", path, 0);
	head(w, path, VESK_TAG_SYMLINK, n);
	out(w, target, n);
	// A link record carries its mode field in every archive.
	tail(w, sum0(target, n), st, true);
	w->symlinks++;
}

static void
put_hardlink(struct writer *w, const std::string &path, const std::string &target,
             const struct stat &st)
{
	head(w, path, VESK_TAG_HARDLINK, target.size());
	out(w, target.data(), target.size());
	tail(w, sum0(target.data(), target.size()), st, w->modes);
}

/*
 * put_file: streams the regular file name in dir, seen as seen. The length
 * goes before the data and the sum after it, so the length is fstat's size
 * and a file whose bytes read disagree with it is cut off with the code -5;
 * a reader then fails on that record and removes what it wrote of it.
 */
static void
put_file(struct writer *w, int dir, const char *name, const std::string &path,
         const struct stat &seen)
{
	static char buf[65536];
	// O_NONBLOCK: a FIFO put in the file's place must not hold the walk.
	int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		fail(w, VESK_OPEN_FAILED, "cannot open", path, errno);
	struct stat st = opened(w, fd, seen, path);
	tally(w, path, st);
	tally_bits(w, path, st);
	if (st.st_size > MAXDATA)
		fail(w, UNFIT, "file larger than 4294967295 bytes", path, 0);
	head(w, path, nullptr, st.st_size);
	uint32_t sum = 0;
	off_t left = st.st_size;
	while (left > 0) {
		ssize_t n = read(fd, buf, left < (off_t)sizeof buf ? left : sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			fail(w, VESK_SIZE_CHANGED, "cannot read", path, errno);
		if (n == 0)
			break;
		sum = adler32(sum, (const Bytef *)buf, (uInt)n);
		out(w, buf, n);
		w->data += n;
		left -= n;
	}
	if (left > 0)
		fail(w, VESK_SIZE_CHANGED, "file changed size while read", path, 0);
	/* A file that grew still gives a whole record of its first bytes, so
	 * the code after it reaches the reader as a code. */
	int grew = read(fd, buf, 1) > 0;
	close(fd);
	tail(w, sum, st, w->modes);
	if (w->file_put)
		w->file_put(w->ctx, (uint64_t)st.st_size);
	if (grew)
		fail(w, VESK_SIZE_CHANGED, "file changed size while read", path, 0);
}

/*
 * put_dir: the records of everything below the directory open as fd, of
 * status st. A top one is what the archive is made of: whoever unpacks it
 * makes that directory, so it is not judged. A directory counts when a
 * record lies below it.
 */
static void
put_dir(struct writer *w, int fd, const std::string &path, const struct stat &st, bool top)
{
	DIR *d = fdopendir(fd);
	if (!d)
		fail(w, VESK_OPEN_FAILED, "cannot open directory", path, errno);
	std::vector<std::string> names;
	if (!read_names(d, names))
		fail(w, VESK_OPEN_FAILED, "cannot read directory", path, errno);
	// An empty one is not installed at all, whatever its mode.
	if (!top && names.empty())
		note(w->empty_dirs, "empty directory " + shown(w, path) + " is not carried by the archive");
	else if (!top && (st.st_mode & 07777) != 0755)
		note(w->dir_modes, "directory " + shown(w, path) + " has mode " + octal(st.st_mode) +
		                       "; it is installed with 0777 less the umask");
	std::string base = path;
	if (base.back() != '/')
		base += '/';
	uint64_t before = w->entries;
	for (const std::string &n : names)
		writer_entry(w, dirfd(d), n.c_str(), base + n, false);
	closedir(d);
	w->dirs += w->entries > before;
}

void
writer_header(struct writer *w)
{
	out(w, w->modes ? VESK_HEADER_MODES : VESK_HEADER, VESK_HEADER_LEN);
}

void
writer_entry(struct writer *w, int dir, const char *name, const std::string &path, bool top)
{
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		fail(w, VESK_LSTAT_FAILED, "cannot examine", path, errno);
	if (S_ISDIR(st.st_mode)) {
		int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (fd < 0)
			fail(w, VESK_OPEN_FAILED, "cannot open directory", path, errno);
		put_dir(w, fd, path, opened(w, fd, st, path), top);
		return;
	}
	if (st.st_dev == w->skip_dev && st.st_ino == w->skip_ino && w->skip_ino)
		return;
	if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
		fprintf(stderr, "%s: %s: not a file, directory or link, skipped\n", w->me,
		        shown(w, path).c_str());
		return;
	}
	if (path.size() > MAXNAME)
		fail(w, UNFIT, "path of 1024 bytes or more", path, 0);
	if (S_ISLNK(st.st_mode)) {
		put_symlink(w, dir, name, path, st);
		return;
	}
	if (st.st_nlink > 1) {
		auto key = std::make_pair(st.st_dev, st.st_ino);
		auto it = w->first_name.find(key);
		if (it != w->first_name.end()) {
			// The same name given twice is one entry, not a link to itself.
			if (it->second != path) {
				put_hardlink(w, path, it->second, st);
				tally(w, path, st);
			}
			return;
		}
		w->first_name[key] = path;
	}
	put_file(w, dir, name, path, st);
}

void
writer_tree(struct writer *w, int fd, const std::string &path)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		fail(w, VESK_LSTAT_FAILED, "cannot examine", path, errno);
	put_dir(w, fd, path, st, true);
}

void
writer_end(struct writer *w)
{
	out(w, VESK_END, VESK_LENGTH_LEN);
}

void
writer_warn(const struct writer *w)
{
	tell(w->me, w->empty_dirs);
	tell(w->me, w->dir_modes);
	tell(w->me, w->special_bits);
	// A tree most of whose files are private is taken to be meant so.
	if (2 * w->readable > w->files)
		tell(w->me, w->private_files);
}
