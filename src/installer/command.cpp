/*
 * Command lines for the package's vn. No shell is involved: every line
 * goes through the library's runner, and every value from outside is put
 * into it as one double-quoted word.
 */
#include "installer/command.h"

#include "installer/report.h"
#include "utils/aprintf.h"
#include "utils/fileinfo.h"
#include "utils/interpreter.h"
#include "utils/lines.h"
#include "utils/shown.h"
#include "utils/spawn.h"
#include "utils/system.h"
#include "utils/which.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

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

static void explain(const char *cmd, int status);

int
run(char *cmd)
{
	int status;

	errno = 0;
	status = safe_system(cmd);
	explain(cmd, status);
	free(cmd);
	return status;
}

/* explain: the line after the runner's and the child's reports of a
 * command that did not start: a runner short of descriptors is noted for
 * the run's end, and a program that is there but whose interpreter is
 * missing, which the system reports as the program not found, is named
 * with that interpreter. */
static void
explain(const char *cmd, int status)
{
	char interp[INTERP_LINE], sn[4 * MAXPATH], si[4 * INTERP_LINE];
	char **words;
	char *path;

	if (status == -1)
		out_of_descriptors(errno);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != SPAWN_EXEC_FAILED)
		return;
	words = shellSplit(cmd);
	path = words && LSIZ(words) > 1 && words[1] ? which(words[1]) : 0;
	if (path && strlen(path) < MAXPATH && missing_interpreter(path, interp, sizeof interp))
		fprintf(stderr, "extractor: cannot run %s: its interpreter %s is not on this "
		    "machine\n", shown(path, strlen(path), sn), shown(interp, strlen(interp), si));
	free(path);
	freeLines(words, free);
}

/* The longest answer taken: the installer's names are 1024-byte buffers. */
enum { ANSWER_MAX = 1023 };

char *
first_line_of(const char *cmd, const char **why)
{
	char line[ANSWER_MAX + 1];
	FILE *f;
	size_t n = 0, crs = 0;
	int c, nul = 0;

	*why = 0;
	errno = 0;
	if (!(f = safe_popen(cmd, "r"))) {
		out_of_descriptors(errno);
		return 0;
	}
	/* Carriage returns count once something follows them: those that end
	 * the line go, as chomp takes them. Reading stops at the byte that
	 * would not fit, so no answer is ever cut. */
	while ((c = getc(f)) != EOF && c != '\n') {
		if (c == '\r' && crs < ANSWER_MAX) {
			crs++;
			continue;
		}
		if (n + crs >= ANSWER_MAX) {
			n = ANSWER_MAX + 1;
			break;
		}
		for (; crs > 0; crs--)
			line[n++] = '\r';
		line[n++] = (char)c;
		nul |= c == 0;
	}
	explain(cmd, safe_pclose(f));
	if (n > ANSWER_MAX)
		*why = "is longer than 1023 bytes";
	else if (nul)
		*why = "holds a NUL byte";
	if (*why || n == 0)
		return 0;
	line[n] = 0;
	return strdup(line);
}
