/*
 * pipefeed FILE
 *
 * FILE written to standard output in pieces of 256 KiB, the pipe there
 * first made 1 MiB wide where the system lets it: as the installer feeds
 * the archive tool. bench/limit times "pipefeed ARCHIVE | vesk -iqm", the
 * cost of the tool reading a pipe instead of a file.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { PIECE = 256 * 1024, WIDE = 1024 * 1024 };

int
main(int ac, char **av)
{
	static char buf[PIECE];
	ssize_t n;
	int fd;

	if (ac != 2 || (fd = open(av[1], O_RDONLY)) < 0) {
		fprintf(stderr, "usage: pipefeed FILE (a file that can be read)\n");
		return 2;
	}
#ifdef F_SETPIPE_SZ
	fcntl(1, F_SETPIPE_SZ, WIDE);
#endif
	while ((n = read(fd, buf, sizeof buf)) > 0)
		for (ssize_t at = 0, put; at < n; at += put)
			if ((put = write(1, buf + at, (size_t)(n - at))) < 0) {
				if (errno == EINTR) {
					put = 0;
					continue;
				}
				perror("pipefeed: write");
				return 1;
			}
	if (n < 0) {
		perror("pipefeed: read");
		return 1;
	}
	return 0;
}
