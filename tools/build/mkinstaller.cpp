/*
 * mkinstaller --name TEXT [--support-text TEXT] [--default-dir DIR]
 *             [--links-text TEXT] [--package-version TEXT]
 *             PROGRAM TOOL TOOL_GZ ARCHIVE ARCHIVE_GZ
 *
 * Makes PROGRAM, the installer program as linked, a whole installer: the
 * index (which sums the program too), the two compressed images, the
 * product's identity and the index again are appended after it
 * (installer/bundle.h). The identity's texts other than the name default
 * to the product's own (maker/identity.h); in each, a backslash and an n
 * stand for a line break, so that a paragraph fits on a command line.
 * TOOL and ARCHIVE are the images' unpacked files,
 * for their sizes; the archive is read for its entry and directory counts.
 * PROGRAM is replaced by a rename, so that no run leaves it half written;
 * a failed run removes it, so that the build links it again, and a
 * program that already carries images is refused. An identity text that
 * holds a control byte is refused (the paragraphs may break lines), and so
 * is an ARCHIVE that is not one whole archive with modes.
 */
#include "installer/bundle.h"
#include "maker/identity.h"
#include "vesk_format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VARNEL_VERSION
#define VARNEL_VERSION "unknown"
#endif

#include <set>
#include <string>

/* The program being made: removed on a failure, so that the build links
 * it again instead of taking a program without images for done. */
static const char *prog;

[[noreturn]] static void
quit(void)
{
	if (prog)
		unlink(prog);
	exit(1);
}

[[noreturn]] static void
die(const char *what, const char *name)
{
	fprintf(stderr, "mkinstaller: %s %s: %s\n", what, name, strerror(errno));
	quit();
}

/* bad_archive: the refusal of the archive file name, why it is not one
 * whole archive with modes, said with printf's arguments. */
[[noreturn]] __attribute__((format(printf, 2, 3))) static void
bad_archive(const char *name, const char *why, ...)
{
	va_list ap;

	fprintf(stderr, "mkinstaller: %s: ", name);
	va_start(ap, why);
	vfprintf(stderr, why, ap);
	va_end(ap);
	fputc('\n', stderr);
	quit();
}

static std::string
read_all(const char *name)
{
	std::string s;
	char buf[65536];
	ssize_t n;
	int fd = open(name, O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		die("cannot open", name);
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	if (n < 0)
		die("cannot read", name);
	close(fd);
	return s;
}

/* number: the decimal field of width w at p, blanks before it allowed.
 * Return: its value, or -1 when it is not one. */
static long long
number(const std::string &a, size_t p, size_t w)
{
	long long v = 0;
	size_t i = p;
	int neg = 0;

	if (p + w > a.size())
		return -1;
	while (i < p + w && a[i] == ' ')
		i++;
	if (i < p + w && a[i] == '-')
		neg = 1, i++;
	if (i == p + w)
		return -1;
	for (; i < p + w; i++) {
		if (a[i] < '0' || a[i] > '9')
			return -1;
		v = v * 10 + (a[i] - '0');
	}
	return neg ? -v : v;
}

/* count_archive: the entries of the archive with modes in a, and the
 * directories their names lie in. Exits on anything but one whole archive:
 * another header, a record cut short or one without its end marker, a
 * field that is no number, bytes after the end marker. */
static void
count_archive(const std::string &a, const char *name, struct bundle *b)
{
	const size_t trailer = VESK_SUM_LEN + VESK_MODE_LEN;
	std::set<std::string> dirs;
	size_t p = VESK_HEADER_LEN;

	if (a.compare(0, VESK_HEADER_LEN, VESK_HEADER_MODES))
		bad_archive(name, "not an archive with modes: it does not begin with \"%s\"",
		    VESK_HEADER_MODES);
	b->entries = 0;
	for (;;) {
		unsigned long long at = p;
		if (p == a.size())
			bad_archive(name, "cut short between records at byte %llu: no end marker",
			    at);
		if (p + VESK_LENGTH_LEN > a.size())
			bad_archive(name, "cut short in the length field at byte %llu", at);
		long long len = number(a, p, VESK_LENGTH_LEN), body;
		if (len == 0 && p + VESK_LENGTH_LEN < a.size())
			bad_archive(name, "%llu bytes after the end marker at byte %llu",
			    (unsigned long long)(a.size() - p - VESK_LENGTH_LEN), at);
		if (len == 0)
			break;
		if (len < 0)
			bad_archive(name, "no record's length in the field at byte %llu", at);
		if (p + VESK_LENGTH_LEN + len + VESK_TYPE_LEN > a.size())
			bad_archive(name, "cut short in the record at byte %llu", at);
		std::string path = a.substr(p + VESK_LENGTH_LEN, len);
		p += VESK_LENGTH_LEN + len;
		bool symlink = !a.compare(p, VESK_TAG_LEN, VESK_TAG_SYMLINK);
		bool hardlink = !a.compare(p, VESK_TAG_LEN, VESK_TAG_HARDLINK);
		if (symlink || hardlink)
			body = number(a, p + VESK_TAG_LEN, VESK_TARGET_LEN);
		else
			body = number(a, p, VESK_TYPE_LEN);
		if (body < 0)
			bad_archive(name, "no length in the type field of the record at byte %llu", at);
		if (symlink)
			b->links++;
		else if (!hardlink)
			bundle_count_file(b, (uint64_t)body);
		p += VESK_TYPE_LEN;
		if (p + body + trailer > a.size())
			bad_archive(name, "cut short in the record at byte %llu", at);
		p += body + trailer;
		b->entries++;
		for (size_t slash = path.find('/'); slash != std::string::npos;
		     slash = path.find('/', slash + 1))
			dirs.insert(path.substr(0, slash));
	}
	b->dirs = dirs.size();
}

static uint64_t
size_of(const char *name)
{
	struct stat st;

	if (stat(name, &st))
		die("cannot find", name);
	return (uint64_t)st.st_size;
}

static void
put(int fd, const void *p, size_t n, const char *name)
{
	const char *c = (const char *)p;

	while (n > 0) {
		ssize_t k = write(fd, c, n);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			die("cannot write", name);
		c += k;
		n -= k;
	}
}

[[noreturn]] static void
usage(void)
{
	fprintf(stderr, "usage: mkinstaller --name TEXT [--support-text TEXT] "
	    "[--default-dir DIR] [--links-text TEXT]\n"
	    "                   [--package-version TEXT] PROGRAM TOOL TOOL_GZ ARCHIVE ARCHIVE_GZ\n");
	exit(1);
}

int
main(int ac, char **av)
{
	std::string id[IDENTITY_FIELDS];
	const char *given[IDENTITY_FIELDS] = {}, *text[IDENTITY_FIELDS];
	int i = 1;

	if (ac == 2 && !strcmp(av[1], "--version")) {
		printf("mkinstaller %s\n", VARNEL_VERSION);
		return 0;
	}
	for (; i + 1 < ac && !strncmp(av[i], "--", 2); i += 2) {
		int f = 0;
		while (f < IDENTITY_FIELDS && strcmp(av[i], IDENTITY_OPTIONS[f]))
			f++;
		if (f == IDENTITY_FIELDS)
			usage();
		given[f] = av[i + 1];
	}
	if (ac - i != 5)
		usage();
	av += i - 1;
	if (int refused = maker_identity("mkinstaller", given, id))
		return refused;
	for (int f = 0; f < IDENTITY_FIELDS; f++)
		text[f] = id[f].c_str();
	prog = av[1];
	std::string program = read_all(prog), tool = read_all(av[3]), archive = read_all(av[5]);
	std::string tmp = std::string(prog) + ".images";
	unsigned char index[BUNDLE_SIZE];
	struct stat st;
	struct bundle b = {};

	int pfd = open(prog, O_RDONLY | O_CLOEXEC);
	if (pfd < 0 || fstat(pfd, &st))
		die("cannot open", prog);
	if (elf_end(pfd) != (long long)program.size()) {
		fprintf(stderr, "mkinstaller: %s: not a program as linked (its ELF headers end "
		    "elsewhere than the file; images appended already?)\n", prog);
		quit();
	}
	close(pfd);
	count_archive(read_all(av[4]), av[4], &b);
	b.tool = {program.size() + BUNDLE_SIZE, tool.size(), size_of(av[2]),
	    image_crc(0, tool.data(), tool.size())};
	b.archive = {b.tool.offset + tool.size(), archive.size(), size_of(av[4]),
	    image_crc(0, archive.data(), archive.size())};
	std::string identity(identity_size(text), 0);
	identity_encode(text, (unsigned char *)identity.data());
	b.identity = {b.archive.offset + archive.size(), identity.size(), identity.size(),
	    image_crc(0, identity.data(), identity.size())};
	b.file_size = b.identity.offset + identity.size() + BUNDLE_SIZE;
	b.program = {0, program.size(), program.size(), image_crc(0, program.data(), program.size())};
	bundle_encode(&b, index);

	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
	if (fd < 0)
		die("cannot create", tmp.c_str());
	put(fd, program.data(), program.size(), tmp.c_str());
	put(fd, index, sizeof index, tmp.c_str());
	put(fd, tool.data(), tool.size(), tmp.c_str());
	put(fd, archive.data(), archive.size(), tmp.c_str());
	put(fd, identity.data(), identity.size(), tmp.c_str());
	put(fd, index, sizeof index, tmp.c_str());
	if (fchmod(fd, st.st_mode & 07777) || close(fd))
		die("cannot write", tmp.c_str());
	if (rename(tmp.c_str(), prog)) {
		unlink(tmp.c_str());
		die("cannot replace", prog);
	}
	return 0;
}
