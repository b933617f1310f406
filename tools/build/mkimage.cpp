/*
 * mkimage [-m BYTES] [-l LEVEL] [-j JOBS] [-e] INPUT GZFILE
 *
 * Compresses INPUT into GZFILE as gzip members of MAKER_MEMBER_SIZE bytes
 * each at MAKER_LEVEL (maker/members.h; -m another size, 1 to MEMBER_DATA,
 * -l another level, 0 to MEMBERS_LEVEL_MAX), on JOBS worker threads (-j;
 * default one per processor), -e one more empty member at the end, for
 * tests; each header with its member's length, no file name and time
 * stamp 0, so that equal inputs give equal images whatever JOBS.
 * mkinstaller appends the images to the installer program.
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
 * compress_file: all of in into out as members of o's size (the last
 * one shorter), one empty member for an empty input, and one more empty
 * member at the end when empty_end is set. Exits on a read or write error.
 */
static void
compress_file(int in, const char *inname, int out, const struct members_options *o,
              int empty_end)
{
	static unsigned char data[256 * 1024];
	const size_t member = o->member_size;
	struct members *m = members_open(out, o);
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
	/* With -e: the member still being gathered (the first, empty one for
	 * an empty input) is cut first, then the empty one is added. */
	bool gathering = total % member != 0 || total == 0;
	if (empty_end && ((gathering && members_cut(m) != 0) || members_cut(m) != 0))
		die("cannot write", gzname);
	if (members_close(m, &r) != 0)
		die("cannot write", gzname);
}

/* number: whether s is a whole decimal number from lo to hi, put in v. */
static int
number(const char *s, long lo, long hi, long *v)
{
	char *end;

	errno = 0;
	*v = strtol(s, &end, 10);
	return !errno && end != s && !*end && *v >= lo && *v <= hi;
}

int
main(int ac, char **av)
{
	struct members_options o = {MAKER_MEMBER_SIZE, MAKER_LEVEL, 0};
	int empty_end = 0, c;
	int in, gz;
	long v;

	while ((c = getopt(ac, av, "m:l:j:e")) != -1) {
		if (c == 'm' && number(optarg, 1, MEMBER_DATA, &v))
			o.member_size = (size_t)v;
		else if (c == 'l' && number(optarg, 0, MEMBERS_LEVEL_MAX, &v))
			o.level = (int)v;
		else if (c == 'j' && number(optarg, 1, 1024, &v))
			o.jobs = (int)v;
		else if (c == 'e')
			empty_end = 1;
		else
			ac = 0;
	}
	if (ac - optind != 2) {
		fprintf(stderr, "usage: mkimage [-m BYTES] [-l LEVEL] [-j JOBS] [-e] INPUT GZFILE\n");
		return 1;
	}
	if ((in = open(av[optind], O_RDONLY | O_CLOEXEC)) < 0)
		die("cannot open", av[optind]);
	gzname = av[optind + 1];
	if ((gz = open(gzname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0)
		die("cannot create", gzname);
	compress_file(in, av[optind], gz, &o, empty_end);
	close(in);
	if (close(gz))
		die("cannot write", gzname);
	return 0;
}
