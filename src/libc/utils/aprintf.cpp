#include "utils/aprintf.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *
aprintf(const char *fmt, ...)
{
	size_t size = strlen(fmt) + 64;

	for (;;) {
		char *buf = (char *)malloc(size);
		if (!buf)
			return 0;
		va_list ap;
		va_start(ap, fmt);
		int r = vsnprintf(buf, size, fmt, ap);
		va_end(ap);
		/* A text of exactly size - 1 may have been cut: it is retried. */
		if (r >= 0 && (size_t)r < size - 1)
			return buf;
		free(buf);
		if (r < 0 || (size_t)r == size - 1)
			size *= 2;
		else
			size = (size_t)r + 2;
	}
}
