#include "utils/vesk_utils.h"

#include <errno.h>
#include <unistd.h>
#include <zlib.h>

#include "utils/mmap.h"

int
readn(int from, void *buf, int size)
{
	return readupto(from, buf, size, size);
}

int
readupto(int from, void *buf, int need, int want)
{
	char *p = (char *)buf;
	int done = 0;

	/* End of input sets no error; a stale one must not show in the report
	 * the caller makes of a short read. */
	errno = 0;
	while (done < need) {
		ssize_t got = read(from, p + done, want - done);
		if (got <= 0)
			break;
		done += got;
	}
	return done;
}

int
writen(int to, const void *buf, int size)
{
	const char *p = (const char *)buf;
	int done = 0;

	while (done < size) {
		ssize_t put = write(to, p + done, size - done);
		if (put <= 0)
			break;
		done += put;
	}
	return done;
}

uint32_t
adler32_file(char *file)
{
	struct mmap *m = mopen(file, "b");
	if (!m)
		return 0;
	/* zlib takes at most a uInt per call; a mapped file may be larger. */
	const Bytef *p = (const Bytef *)m->mmap;
	size_t left = m->size;
	uLong sum = 0;
	while (left > 0) {
		uInt chunk = left > (1u << 30) ? (1u << 30) : (uInt)left;
		sum = adler32(sum, p, chunk);
		p += chunk;
		left -= chunk;
	}
	mclose(m);
	return (uint32_t)sum;
}

int
getMsg(const char *key, const char *argument, char separator, FILE *stream)
{
	return 0;
}
