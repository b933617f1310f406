/*
 * Sets environment variables from formatted text and keeps the strings allocated, since putenv
 * stores the pointer itself and not a copy.
 */
#include "utils/envupdate.h"

#include "utils/aprintf.h"
#include "utils/lines.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

char **putenv_list;

void
safe_putenv(const char *fmt, ...)
{
	va_list ap;
	char *s, *eq, *old;
	size_t n;
	int i;

	va_start(ap, fmt);
	s = vaprintf(fmt, ap);
	va_end(ap);
	/* Running out of memory ends the process: the children would miss
	 * their environment. */
	if (!s) {
		perror("putenv");
		exit(1);
	}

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
	// The new string must be in the environment before the old one is freed below.
	putenv(s);

	// Counting the "=" keeps NAME from matching NAME2.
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
