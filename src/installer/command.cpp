/*
 * Command lines for the package's vn. No shell is involved: every line
 * goes through the library's runner, and every value from outside is put
 * into it as one double-quoted word.
 */
#include "installer/command.h"

#include "utils/aprintf.h"
#include "utils/lines.h"
#include "utils/system.h"
#include "utils/utils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* quoted: the runner reads the result back as exactly that word, whatever
 * the value holds, so no value can change or break a command line. It is
 * the form shellquote gives a value that needs quoting, here for every
 * value: shellquote's plain copy would drop an empty value, which the
 * runner reads as no word at all, and leave a backquote bare, which it
 * refuses. */
char *
quoted(const char *value)
{
	char *q = shellquote(value);
	char *word;

	/* A plain copy holds no double quote or backslash to escape. */
	if (strcmp(q, value))
		return q;
	word = aprintf("\"%s\"", q);
	free(q);
	return word;
}

int
run(char *cmd)
{
	int status = safe_system(cmd);

	free(cmd);
	return status;
}

char *
first_line_of(const char *cmd)
{
	char line[1024];
	FILE *f = safe_popen(cmd, "r");
	int got;

	if (!f)
		return 0;
	got = fgets(line, sizeof line, f) != 0;
	safe_pclose(f);
	if (!got)
		return 0;
	chomp(line);
	return line[0] ? strdup(line) : 0;
}
