/*
 * unbundle INSTALLER DIR
 *
 * A build and test tool: reads an installer's index and writes its images
 * into DIR as tool_image.gz and archive_image.gz, and the archive image
 * decompressed as veskball, for the tests that look at what an installer
 * carries. The maker itself writes nothing but its installer.
 */
#include "installer/bundle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

static const char *installer;

[[noreturn]] static void
die(const char *what, const std::string &name)
{
	fprintf(stderr, "unbundle: %s %s: %s\n", what, name.c_str(), errno ? strerror(errno) : "");
	exit(1);
}

/* slice: n bytes at offset of fd. */
static std::string
slice(int fd, uint64_t offset, uint64_t n)
{
	std::string s(n, 0);

	errno = 0;
	if (pread(fd, s.data(), n, (off_t)offset) != (ssize_t)n)
		die("cannot read", installer);
	return s;
}

static void
save(const std::string &path, const std::string &data)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

	errno = 0;
	if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size() || close(fd))
		die("cannot write", path);
}

/* gunzip: the gzip file gz, every member of it, decompressed. */
static std::string
gunzip(const std::string &gz)
{
	std::string out;
	char buf[65536];
	z_stream z = {};
	int r = Z_OK;

	if (inflateInit2(&z, 15 + 16) != Z_OK)
		die("cannot decompress", installer);
	z.next_in = (Bytef *)gz.data();
	z.avail_in = (uInt)gz.size();
	for (;;) {
		z.next_out = (Bytef *)buf;
		z.avail_out = sizeof buf;
		r = inflate(&z, Z_NO_FLUSH);
		out.append(buf, sizeof buf - z.avail_out);
		if (r == Z_STREAM_END && !z.avail_in)
			break;
		if (r == Z_STREAM_END)
			inflateReset(&z);
		else if (r != Z_OK)
			break;
	}
	inflateEnd(&z);
	errno = 0;
	if (r != Z_STREAM_END)
		die("damaged archive image in", installer);
	return out;
}

int
main(int ac, char **av)
{
	unsigned char index[BUNDLE_SIZE];
	struct bundle b;
	struct stat st;

	if (ac != 3) {
		fprintf(stderr, "usage: unbundle INSTALLER DIR\n");
		return 2;
	}
	installer = av[1];
	std::string dir = av[2];
	int fd = open(installer, O_RDONLY | O_CLOEXEC);
	if (fd < 0 || fstat(fd, &st))
		die("cannot open", installer);
	std::string end = slice(fd, (uint64_t)st.st_size - BUNDLE_SIZE, BUNDLE_SIZE);
	memcpy(index, end.data(), BUNDLE_SIZE);
	errno = 0;
	if (bundle_decode(index, &b) != 0)
		die("no index at the end of", installer);
	std::string archive = slice(fd, b.archive.offset, b.archive.size);
	save(dir + "/tool_image.gz", slice(fd, b.tool.offset, b.tool.size));
	save(dir + "/archive_image.gz", archive);
	save(dir + "/veskball", gunzip(archive));
	return 0;
}
