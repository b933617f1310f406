#include "utils/aprintf.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char *
aprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *s = vaprintf(fmt, ap);
	va_end(ap);
	return s;
}

char *
vaprintf(const char *fmt, va_list ap)
{
	size_t size = strlen(fmt) + 64;

	for (;;) {
		char *buf = (char *)malloc(size);
		if (!buf)
			return 0;
		/* Every attempt formats the whole list again. */
		va_list aq;
		va_copy(aq, ap);
		int r = vsnprintf(buf, size, fmt, aq);
		va_end(aq);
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
