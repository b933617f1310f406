#include "utils/vesk_utils.h"

#include <errno.h>
#include <unistd.h>
#ifdef VESK_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include "utils/mmap.h"
#include "utils/writeall.h"
#include "utils/zpieces.h"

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
	return size > 0 ? (int)writeall(to, buf, (size_t)size) : 0;
}

uint32_t
adler32_add(uint32_t sum, const void *buf, size_t size)
{
	/* Both libraries answer a null buffer (an empty view) with their start
	 * value 1, not the sum carried in. */
	if (size == 0)
		return sum;
#ifdef VESK_LIBDEFLATE
	return libdeflate_adler32(sum, buf, size);
#else
	return zsum_pieces(adler32, sum, buf, size);
#endif
}

uint32_t
adler32_file(char *file)
{
	struct mmap *m = mopen(file, "b");
	if (!m)
		return 0;
	uint32_t sum = adler32_add(0, m->mmap, m->size);
	mclose(m);
	return sum;
}

int
getMsg(const char *key, const char *argument, char separator, FILE *stream)
{
	return 0;
}
