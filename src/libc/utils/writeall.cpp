#include "utils/writeall.h"

#include <errno.h>
#include <unistd.h>

size_t
writeall(int fd, const void *buf, size_t n)
{
	const char *p = (const char *)buf;
	size_t done = 0;

	/* A short write sets no error: the next one takes the rest or tells
	 * why it cannot (EFBIG, ENOSPC, EPIPE). An interrupted write ends the
	 * loop, so that a caller's signal flag is looked at. */
	while (done < n) {
		ssize_t put = write(fd, p + done, n - done);
		if (put < 0)
			break;
		if (put == 0) {
			errno = EIO;
			break;
		}
		done += (size_t)put;
	}
	return done;
}
