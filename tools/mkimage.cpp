/*
 * mkimage [-m BYTES] [-e] INPUT GZFILE
 *
 * Compresses INPUT into GZFILE as gzip members of MEMBER_DATA bytes each
 * (installer/bundle.h; -m a smaller size, -e one more empty member at the
 * end, for tests), each header with its member's length, no file name and
 * time stamp 0, so that equal inputs give equal images. mkinstaller
 * appends the images to the installer program.
 */
#include "installer/bundle.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

static const char *gzname;

static void
die(const char *what, const char *name)
{
	fprintf(stderr, "mkimage: %s %s: %s\n", what, name, strerror(errno));
	if (gzname)
		unlink(gzname);
	exit(1);
}

/* put: n bytes to out, or exit. */
static void
put(FILE *out, const void *p, size_t n)
{
	if (fwrite(p, 1, n, out) != n)
		die("cannot write", gzname);
}

/*
 * write_member: one gzip member of the n bytes at data: the header with its
 * length, the raw deflate stream, the CRC-32 and length of the data.
 * Exits on a write or zlib error.
 */
static void
write_member(const unsigned char *data, size_t n, FILE *out, const char *inname)
{
	static unsigned char buf[MEMBER_DATA + MEMBER_DATA / 8 + 4096];
	unsigned char head[MEMBER_HEAD], tail[8];
	uint32_t crc = (uint32_t)crc32(0, data, (uInt)n);
	z_stream z;

	memset(&z, 0, sizeof z);
	/* Raw deflate (windowBits -15): the gzip frame is written here, with
	 * the member's length in its header. */
	if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
		errno = ENOMEM;
		die("cannot start compressing", inname);
	}
	z.next_in = (Bytef *)data;
	z.avail_in = (uInt)n;
	z.next_out = buf;
	z.avail_out = sizeof buf;
	if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
		errno = EINVAL;
		die("cannot compress", inname);
	}
	size_t have = sizeof buf - z.avail_out;
	deflateEnd(&z);
	member_head(head, (uint32_t)(MEMBER_HEAD + have + sizeof tail));
	for (int i = 0; i < 4; i++) {
		tail[i] = (unsigned char)(crc >> 8 * i);
		tail[4 + i] = (unsigned char)(n >> 8 * i);
	}
	put(out, head, sizeof head);
	put(out, buf, have);
	put(out, tail, sizeof tail);
}

/*
 * compress_file: all of in into out as members of member bytes (the last
 * one shorter), one empty member for an empty input, and one more empty
 * member at the end when empty_end is set. Exits on a read error.
 */
static void
compress_file(FILE *in, const char *inname, FILE *out, size_t member, int empty_end)
{
	static unsigned char data[MEMBER_DATA];
	size_t n;
	int members = 0;

	while ((n = fread(data, 1, member, in)) > 0) {
		write_member(data, n, out, inname);
		members++;
	}
	if (ferror(in))
		die("cannot read", inname);
	if (!members || empty_end)
		write_member(data, 0, out, inname);
}

int
main(int ac, char **av)
{
	size_t member = MEMBER_DATA;
	int empty_end = 0, c;
	FILE *in, *gz;

	while ((c = getopt(ac, av, "m:e")) != -1) {
		if (c == 'm' && atol(optarg) > 0 && atol(optarg) <= MEMBER_DATA)
			member = (size_t)atol(optarg);
		else if (c == 'e')
			empty_end = 1;
		else
			ac = 0;
	}
	if (ac - optind != 2) {
		fprintf(stderr, "usage: mkimage [-m BYTES] [-e] INPUT GZFILE\n");
		return 1;
	}
	if (!(in = fopen(av[optind], "rb")))
		die("cannot open", av[optind]);
	gzname = av[optind + 1];
	if (!(gz = fopen(gzname, "wb")))
		die("cannot create", gzname);
	compress_file(in, av[optind], gz, member, empty_end);
	fclose(in);
	if (fclose(gz))
		die("cannot write", gzname);
	return 0;
}
