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
#include "maker/members.h"

#include <fcntl.h>

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
 * compress_file: all of in into out as members of member bytes (the last
 * one shorter), one empty member for an empty input, and one more empty
 * member at the end when empty_end is set. Exits on a read or write error.
 */
static void
compress_file(int in, const char *inname, int out, size_t member, int empty_end)
{
	static unsigned char data[256 * 1024];
	const struct members_options o = {member, 9, 1};
	struct members *m = members_open(out, &o);
	struct members_result r;
	uint64_t total = 0;
	ssize_t n;

	if (!m)
		die("cannot compress into", gzname);
	while ((n = read(in, data, sizeof data)) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			die("cannot read", inname);
		if (members_write(m, data, (size_t)n) != 0)
			die("cannot write", gzname);
		total += (uint64_t)n;
	}
	/* The member being gathered, or the first and empty one, then the
	 * empty one at the end. */
	if (empty_end && (((total % member || !total) && members_cut(m)) || members_cut(m)))
		die("cannot write", gzname);
	if (members_close(m, &r) != 0)
		die("cannot write", gzname);
}

int
main(int ac, char **av)
{
	size_t member = MEMBER_DATA;
	int empty_end = 0, c;
	int in, gz;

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
	if ((in = open(av[optind], O_RDONLY | O_CLOEXEC)) < 0)
		die("cannot open", av[optind]);
	gzname = av[optind + 1];
	if ((gz = open(gzname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0)
		die("cannot create", gzname);
	compress_file(in, av[optind], gz, member, empty_end);
	close(in);
	if (close(gz))
		die("cannot write", gzname);
	return 0;
}
