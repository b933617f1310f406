/*
 * Joins two path parts in the caller's buffer, measuring each part before it is written so that an
 * oversized result asserts instead of overrunning.
 */
#include "utils/concat_path.h"
#include "utils/fileinfo.h"

#include <assert.h>
#include <string.h>

void
concat_path(char *buf, const char *first, const char *second)
{
	size_t len, n;

	if (!first || !*first) {
		if (!second) {
			*buf = 0;
			return;
		}
		n = strlen(second);
		assert(n < MAXPATH);
		memmove(buf, second, n + 1);
		return;
	}
	if (buf != first) {
		len = strlen(first);
		assert(len < MAXPATH);
		memmove(buf, first, len + 1);
	}
	if (!second || !*second)
		return;
	len = strlen(buf);
	// With "a/." and "b" the dot goes but its slash stays, so none is added: "a/b".
	if (len > 1 && buf[len - 2] == '/' && buf[len - 1] == '.')
		buf[--len] = 0;
	if (*second == '/')
		second++;
	n = strlen(second);
	assert(len + 1 + n < MAXPATH);
	if (buf[len - 1] != '/')
		buf[len++] = '/';
	memcpy(buf + len, second, n + 1);
}
