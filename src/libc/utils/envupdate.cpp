#include "utils/envupdate.h"
#include "utils/lines.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char **putenv_list;

/* Formats like aprintf into a new string; running out of memory ends the
 * process, since the children would miss their environment. */
static char *
vformat(const char *fmt, va_list ap)
{
	va_list aq;
	char *s;
	int n;

	va_copy(aq, ap);
	n = vsnprintf(0, 0, fmt, aq);
	va_end(aq);
	if (n < 0 || !(s = (char *)malloc((size_t)n + 1))) {
		perror("putenv");
		exit(1);
	}
	vsnprintf(s, (size_t)n + 1, fmt, ap);
	return s;
}

void
safe_putenv(const char *fmt, ...)
{
	va_list ap;
	char *s, *eq, *old;
	size_t n;
	int i;

	va_start(ap, fmt);
	s = vformat(fmt, ap);
	va_end(ap);

	if (!(eq = strchr(s, '='))) {
		fprintf(stderr, "putenv: can't remove var '%s'\n", s);
		free(s);
		exit(1);
	}
	*eq = 0;
	old = getenv(s);
	*eq = '=';
	if (old && strcmp(old, eq + 1) == 0) {
		free(s);
		return;
	}
	putenv(s);

	n = eq - s + 1;
	EACH(putenv_list) {
		if (strncmp(putenv_list[i], s, n) == 0) {
			free(putenv_list[i]);
			putenv_list[i] = s;
			return;
		}
	}
	putenv_list = addLine(putenv_list, s);
}
