/*
 * mkimage INPUT GZFILE
 *
 * Compresses INPUT into GZFILE as one gzip stream (no file name, time stamp
 * 0, so that equal inputs give equal images). mkinstaller appends the
 * images to the installer program.
 */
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

/*
 * compress_file: deflates all of in into out with a gzip wrapper.
 * Return: the number of bytes written; exits on a read, write or zlib error.
 */
static long long
compress_file(FILE *in, const char *inname, FILE *out)
{
	unsigned char ibuf[65536], obuf[65536];
	z_stream z;
	long long total = 0;
	int flush;

	memset(&z, 0, sizeof z);
	/* windowBits 15 + 16 asks for the gzip wrapper with zlib's default
	 * header: no name, no comment, mtime 0. */
	if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
		errno = ENOMEM;
		die("cannot start compressing", inname);
	}
	do {
		size_t n = fread(ibuf, 1, sizeof ibuf, in);
		if (ferror(in))
			die("cannot read", inname);
		flush = feof(in) ? Z_FINISH : Z_NO_FLUSH;
		z.next_in = ibuf;
		z.avail_in = (uInt)n;
		do {
			z.next_out = obuf;
			z.avail_out = sizeof obuf;
			if (deflate(&z, flush) == Z_STREAM_ERROR) {
				errno = EINVAL;
				die("cannot compress", inname);
			}
			size_t have = sizeof obuf - z.avail_out;
			if (fwrite(obuf, 1, have, out) != have)
				die("cannot write", gzname);
			total += have;
		} while (z.avail_out == 0);
	} while (flush != Z_FINISH);
	deflateEnd(&z);
	return total;
}

int
main(int ac, char **av)
{
	FILE *in, *gz;

	if (ac != 3) {
		fprintf(stderr, "usage: mkimage INPUT GZFILE\n");
		return 1;
	}
	if (!(in = fopen(av[1], "rb")))
		die("cannot open", av[1]);
	gzname = av[2];
	if (!(gz = fopen(gzname, "wb")))
		die("cannot create", gzname);
	compress_file(in, av[1], gz);
	fclose(in);
	if (fclose(gz))
		die("cannot write", gzname);
	return 0;
}
