/*
 * mkvesk [-m] PATH...
 * mkvesk --help | --version
 *
 * Writes one archive of the given paths to standard output, in the stream
 * format that vesk reads. Directories are walked and get no record of their
 * own; regular files, symbolic links and further names of an inode already
 * written (hard links) get one record each, under the path as given joined
 * with "/" to the names below it. Names are sorted bytewise at every level,
 * so the same tree always gives the same bytes. With -m the archive carries
 * mode fields.
 *
 * Below each PATH the tree is walked through descriptors, each name looked
 * up in its directory, already open, and never followed, so that a tree
 * changed meanwhile gives the entries it has or a failure, never what a
 * link put in its way leads to.
 *
 * A failure ends the archive with an error code in place of the next record
 * (-2 lstat or another entry took the name, -3 readlink, -4 open, -5 file
 * changed size, -1 an entry the format cannot hold) so that a reader never
 * takes it for a complete one, and the status is 1. Sockets, devices and
 * FIFOs are skipped with a warning.
 *
 * The format has no directories, so a directory's mode and an empty
 * directory are lost, and nothing stops a tree copied under a strict umask
 * from shipping files no one else can read. Once an archive is complete,
 * mkvesk warns of these below the PATHs (at most MAXWARN lines of each
 * kind); the archive and the status stay as they were.
 *
 * A PATH that vesk would refuse to extract (an absolute name, a ".."
 * component) is refused before anything is written, with status 2 as for a
 * usage error: an archive that cannot be unpacked is no archive at all.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sorted_names.h"
#include "vesk_format.h"

#ifndef VARNEL_VERSION
#define VARNEL_VERSION "0.3.0"  // the build passes the project's version
#endif

static const size_t MAXNAME = 1023;     // a path or link target, without terminator
static const off_t MAXDATA = 4294967295; // the data length is an unsigned 32-bit number

static const unsigned long MAXWARN = 10; // lines of each kind of warning

// The code that ends an archive at an entry the format cannot hold, beside
// the producer's codes of vesk_format.h; vesk reports it as unknown.
static const int UNFIT = -1;

static bool modes;
// First name written of each inode with more than one name.
static std::map<std::pair<dev_t, ino_t>, std::string> first_name;

// One kind of warning: the lines of its first cases, and how many there were.
struct warnings {
	std::vector<std::string> lines;
	unsigned long count;
	const char *one, *many;  // what the last line counts
};
static struct warnings empty_dirs = {{}, 0, "empty directory", "empty directories"};
static struct warnings dir_modes = {{}, 0, "directory not of mode 0755", "directories not of mode 0755"};
static struct warnings private_files = {{}, 0, "file not readable by others",
                                        "files not readable by others"};
// Names of regular files archived, and how many of them others may read.
static unsigned long files, readable;

static void
out(const void *buf, size_t n)
{
	if (fwrite(buf, 1, n, stdout) != n) {
		fprintf(stderr, "mkvesk: write: %s\n", strerror(errno));
		exit(1);
	}
}

// field: v as a number field of width digits, padded with zeros.
static void
field(unsigned long v, int width, bool octal = false)
{
	char buf[24];
	int n = snprintf(buf, sizeof buf, octal ? "%0*lo" : "%0*lu", width, v);
	out(buf, n);
}

/*
 * fail: reports what went wrong with path, ends the archive with code and
 * exits with status 1. errnum 0 means the reason is in what alone.
 */
[[noreturn]] static void
fail(int code, const char *what, const std::string &path, int errnum)
{
	if (errnum)
		fprintf(stderr, "mkvesk: %s %s: %s\n", what, path.c_str(), strerror(errnum));
	else
		fprintf(stderr, "mkvesk: %s: %s\n", what, path.c_str());
	char buf[8];
	snprintf(buf, sizeof buf, "%*d", (int)VESK_LENGTH_LEN, code);
	fwrite(buf, 1, VESK_LENGTH_LEN, stdout);
	fflush(stdout);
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

// note: counts one case of w, keeping its line while there are few.
static void
note(struct warnings &w, const std::string &line)
{
	if (w.count++ < MAXWARN)
		w.lines.push_back(line);
}

// tell: the kept lines of w on standard error, then how many were not kept.
static void
tell(const struct warnings &w)
{
	for (const std::string &line : w.lines)
		fprintf(stderr, "mkvesk: warning: %s\n", line.c_str());
	if (w.count > MAXWARN)
		fprintf(stderr, "mkvesk: and %lu more %s\n", w.count - MAXWARN,
		        w.count - MAXWARN == 1 ? w.one : w.many);
}

// tally: counts the regular file written as path, of status st.
static void
tally(const std::string &path, const struct stat &st)
{
	files++;
	if (st.st_mode & S_IROTH)
		readable++;
	else
		note(private_files, path + " is not readable by others (mode " + octal(st.st_mode) +
		                        "), unlike most files of the tree");
}

/*
 * opened: the status of fd, just opened by the name that was examined as
 * seen. Fails when the name has meanwhile been given to another entry.
 */
static struct stat
opened(int fd, const struct stat &seen, const std::string &path)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		fail(VESK_LSTAT_FAILED, "cannot examine", path, errno);
	if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)
		fail(VESK_LSTAT_FAILED, "replaced while archived", path, 0);
	return st;
}

static void
head(const std::string &path, const char *type, unsigned long n)
{
	field(path.size(), VESK_LENGTH_LEN);
	out(path.data(), path.size());
	if (type)
		out(type, VESK_TAG_LEN);
	field(n, type ? VESK_TARGET_LEN : VESK_TYPE_LEN);
}

static void
tail(uint32_t sum, const struct stat &st, bool mode)
{
	field(sum, VESK_SUM_LEN);
	if (mode)
		field(st.st_mode & 0777, VESK_MODE_LEN, true);
}

static uint32_t
sum0(const void *buf, size_t n)
{
	return (uint32_t)adler32(0, (const Bytef *)buf, (uInt)n);
}

static void
put_symlink(int dir, const char *name, const std::string &path, const struct stat &st)
{
	char target[MAXNAME + 1];
	ssize_t n = readlinkat(dir, name, target, sizeof target);
	if (n < 0)
		fail(VESK_READLINK_FAILED, "cannot read link", path, errno);
	if (n == 0 || (size_t)n > MAXNAME)
		fail(UNFIT, "link target must be 1 to 1023 bytes long", path, 0);
	head(path, VESK_TAG_SYMLINK, n);
	out(target, n);
	// A link record carries its mode field in every archive.
	tail(sum0(target, n), st, true);
}

static void
put_hardlink(const std::string &path, const std::string &target, const struct stat &st)
{
	head(path, VESK_TAG_HARDLINK, target.size());
	out(target.data(), target.size());
	tail(sum0(target.data(), target.size()), st, modes);
}

/*
 * put_file: streams the regular file name in dir, seen as seen. The length
 * goes before the data and the sum after it, so the length is fstat's size
 * and a file whose bytes read disagree with it is cut off with the code -5;
 * a reader then fails on that record and removes what it wrote of it.
 */
static void
put_file(int dir, const char *name, const std::string &path, const struct stat &seen)
{
	static char buf[65536];
	// O_NONBLOCK: a FIFO put in the file's place must not hold the walk.
	int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		fail(VESK_OPEN_FAILED, "cannot open", path, errno);
	struct stat st = opened(fd, seen, path);
	tally(path, st);
	if (st.st_size > MAXDATA)
		fail(UNFIT, "file larger than 4294967295 bytes", path, 0);
	head(path, nullptr, st.st_size);
	uint32_t sum = 0;
	off_t left = st.st_size;
	while (left > 0) {
		ssize_t n = read(fd, buf, left < (off_t)sizeof buf ? left : sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			fail(VESK_SIZE_CHANGED, "cannot read", path, errno);
		if (n == 0)
			break;
		sum = adler32(sum, (const Bytef *)buf, (uInt)n);
		out(buf, n);
		left -= n;
	}
	if (left > 0)
		fail(VESK_SIZE_CHANGED, "file changed size while read", path, 0);
	/* A file that grew still gives a whole record of its first bytes, so
	 * the code after it reaches the reader as a code. */
	int grew = read(fd, buf, 1) > 0;
	close(fd);
	tail(sum, st, modes);
	if (grew)
		fail(VESK_SIZE_CHANGED, "file changed size while read", path, 0);
}

static void put_entry(int dir, const char *name, const std::string &path, bool top);

/*
 * put_dir: the records of everything below the directory name in dir, seen
 * as seen. A top one, named on the command line, is what the archive is
 * made of: whoever unpacks it makes that directory, so it is not judged.
 */
static void
put_dir(int dir, const char *name, const std::string &path, const struct stat &seen, bool top)
{
	int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		fail(VESK_OPEN_FAILED, "cannot open directory", path, errno);
	struct stat st = opened(fd, seen, path);
	DIR *d = fdopendir(fd);
	if (!d)
		fail(VESK_OPEN_FAILED, "cannot open directory", path, errno);
	std::vector<std::string> names;
	if (!read_names(d, names))
		fail(VESK_OPEN_FAILED, "cannot read directory", path, errno);
	// An empty one is not installed at all, whatever its mode.
	if (!top && names.empty())
		note(empty_dirs, "empty directory " + path + " is not carried by the archive");
	else if (!top && (st.st_mode & 07777) != 0755)
		note(dir_modes, "directory " + path + " has mode " + octal(st.st_mode) +
		                    "; it is installed with 0777 less the umask");
	std::string base = path;
	if (base.back() != '/')
		base += '/';
	for (const std::string &n : names)
		put_entry(dirfd(d), n.c_str(), base + n, false);
	closedir(d);
}

/*
 * put_entry: the records of the entry name in dir, written as path, and of
 * everything below it; top when it is named on the command line.
 */
static void
put_entry(int dir, const char *name, const std::string &path, bool top)
{
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		fail(VESK_LSTAT_FAILED, "cannot examine", path, errno);
	if (S_ISDIR(st.st_mode)) {
		put_dir(dir, name, path, st, top);
		return;
	}
	if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
		fprintf(stderr, "mkvesk: %s: not a file, directory or link, skipped\n",
		        path.c_str());
		return;
	}
	if (path.size() > MAXNAME)
		fail(UNFIT, "path of 1024 bytes or more", path, 0);
	if (S_ISLNK(st.st_mode)) {
		put_symlink(dir, name, path, st);
		return;
	}
	if (st.st_nlink > 1) {
		auto key = std::make_pair(st.st_dev, st.st_ino);
		auto it = first_name.find(key);
		if (it != first_name.end()) {
			// The same name given twice is one entry, not a link to itself.
			if (it->second != path) {
				put_hardlink(path, it->second, st);
				tally(path, st);
			}
			return;
		}
		first_name[key] = path;
	}
	put_file(dir, name, path, st);
}

static int
usage()
{
	fprintf(stderr, "usage: mkvesk [-m] PATH...\n"
	                "Try 'mkvesk --help' for more information.\n");
	return 2;
}

static int
help()
{
	fputs("usage: mkvesk [-m] PATH...\n"
	      "       mkvesk --help | --version\n"
	      "\n"
	      "Writes one archive of the PATHs, and of everything below those that are\n"
	      "directories, to standard output in the stream format that vesk reads.\n"
	      "Each entry is stored under its PATH as given, joined with \"/\" to the\n"
	      "names below it; names are sorted bytewise, so the same tree gives the\n"
	      "same bytes. Regular files, symbolic links and hard links get a record\n"
	      "each; directories get none; sockets, devices and FIFOs are skipped.\n"
	      "\n"
	      "  -m         store permission bits (header \"" VESK_HEADER_MODES "\", for vesk -m)\n"
	      "  --         end of the options\n"
	      "  --help     show this text\n"
	      "  --version  show mkvesk's version\n"
	      "\n"
	      "A PATH must be relative and have no \"..\" component: vesk refuses to\n"
	      "extract any other. Run mkvesk in the directory the names are relative to.\n"
	      "\n"
	      "Once the archive is complete, warnings on standard error name the empty\n"
	      "directories below the PATHs and those of a mode other than 0755, which the\n"
	      "archive cannot carry (installed directories get 0777 less the umask), and\n"
	      "the files others cannot read where most files of the tree are readable by\n"
	      "others. They change neither the archive nor the exit status.\n"
	      "\n"
	      "Exit status: 0 when the archive is complete; 1 when an entry could not be\n"
	      "read or stored (the archive then ends with an error code, which vesk\n"
	      "reports as an incomplete archive); 2 for a usage error or a refused PATH.\n",
	      stdout);
	return fflush(stdout) == 0 ? 0 : 1;
}

static int
version()
{
	printf("mkvesk %s\n", VARNEL_VERSION);
	return fflush(stdout) == 0 ? 0 : 1;
}

/*
 * refused: whether vesk would refuse to extract name, after a message.
 * Names found below it come from directory entries, which are never "..",
 * so checking what the command line gives is enough.
 */
static bool
refused(const char *name)
{
	const char *why = nullptr;
	if (name[0] == '/')
		why = "absolute name";
	for (const char *p = name; !why && *p;) {
		size_t n = strcspn(p, "/");
		if (n == 2 && p[0] == '.' && p[1] == '.')
			why = "\"..\" component";
		p += n + (p[n] == '/');
	}
	if (why)
		fprintf(stderr, "mkvesk: %s: %s, which vesk refuses to extract\n", name, why);
	return why != nullptr;
}

int
main(int argc, char **argv)
{
	int i = 1;
	for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
		if (!strcmp(argv[i], "--")) {
			i++;
			break;
		}
		if (!strcmp(argv[i], "--help"))
			return help();
		if (!strcmp(argv[i], "--version"))
			return version();
		if (strcmp(argv[i], "-m"))
			return usage();
		modes = true;
	}
	if (i >= argc)
		return usage();
	bool refuse = false;
	for (int j = i; j < argc; j++)
		refuse |= refused(argv[j]);
	if (refuse)
		return 2;
	out(modes ? VESK_HEADER_MODES : VESK_HEADER, VESK_HEADER_LEN);
	for (; i < argc; i++)
		put_entry(AT_FDCWD, argv[i], argv[i], true);
	out(VESK_END, VESK_LENGTH_LEN);
	if (fflush(stdout) != 0) {
		fprintf(stderr, "mkvesk: write: %s\n", strerror(errno));
		return 1;
	}
	tell(empty_dirs);
	tell(dir_modes);
	// A tree most of whose files are private is taken to be meant so.
	if (2 * readable > files)
		tell(private_files);
	return 0;
}
