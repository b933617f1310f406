/* vesk's command line: fills the options of the run and calls the reader
 * (vesk.h). The fuzz harness drives the reader without it. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "utils/getopt.h"
#include "utils/utils.h"
#include "utils/which.h"
#include "vesk.h"
#include "vesk_format.h"
#include "vesk_report.h"

static int usage(void);
static void read_more(const char *name);
static void add_more(char *s);

int
main(int ac, char **av)
{
	opts = (struct opts *)calloc(1, sizeof *opts);
	if (!opts) {
		REPORT(567, "calloc");
		return 1;
	}
	opts->newline = '\n';
	opts->recurse = 1;
	opts->prefix = "";

	int c;
	while ((c = mygetopt(ac, av, "a;A;b;BefHiKlmopP;qr")) != -1) {
		switch (c) {
		case 'a': add_more(strdup(myoptarg)); break;
		case 'A': read_more(myoptarg); break;
		case 'b': opts->todo = 0; break;
		case 'B': opts->bp_tuple = 1; break;
		case 'e': opts->echo = 1; break;
		case 'f': opts->force = 1; break;
		case 'H': opts->hardlinks = 1; break;
		case 'K': opts->key2path = 1; break;
		case 'l': opts->recurse = 0; break;
		case 'm': opts->doModes = 1; break;
		case 'P': opts->prefix = myoptarg; break;
		case 'q': opts->quiet = 1; break;
		case 'r': opts->newline = '\r'; break;
		case 'i':
		case 'o':
		case 'p':
			if (opts->mode != 0)
				return usage();
			opts->mode = c == 'i' ? MODE_EXTRACT : c == 'o' ? MODE_CREATE : MODE_LIST;
			break;
		default:
			return usage();
		}
	}
	if (getenv("VN_NO_VESK_PREFIX"))
		opts->prefix = "";
	if (getenv("_VN_VIA_REMOTE") && !opts->bp_tuple && !opts->key2path) {
		fputs("Remote is limited to keys.\n", stderr);
		exit(1);
	}
	if (myoptind < ac && strcmp(av[myoptind], "-") == 0)
		myoptind++;
	if (myoptind < ac)
		return usage();
	if ((opts->nmore > 0 || opts->key2path) && opts->mode != MODE_CREATE)
		return usage();
	switch (opts->mode) {
	case MODE_EXTRACT: return vesk_in(1);
	case MODE_CREATE: return vesk_out();
	case MODE_LIST: return vesk_in(0);
	}
	return usage();
}

/* The tool's own usage, for when the package's command cannot tell it. */
static const char usage_text[] =
    "usage: vesk -i|-p|-o [-qmefr] [-Pprefix] [-] < archive\n"
    "  -i        extract the archive on standard input below the current directory\n"
    "  -p        list it instead (names on standard error); nothing is created\n"
    "  -o        create an archive: does nothing in this build\n"
    "  -q        quiet: no progress lines and no notices of skipped files\n"
    "  -m        the archive carries permission modes (header \"" VESK_HEADER_MODES "\")\n"
    "  -e        write the name of each link also on standard output\n"
    "  -f        remove an existing entry before making a link in its place\n"
    "  -r        end link lines with a carriage return; no lines for files\n"
    "  -Pprefix  write prefix in front of each name in progress lines\n"
    "  -B        key-path tuples: not supported, every record fails\n"
    "  -aname -Afile -K   extra names, names read from file, keys: with -o only\n"
    "  -bN -H -l accepted, no effect\n"
    "Names that are absolute, hold \"..\", a NUL byte or a trailing \"/\", or lead\n"
    "through a symbolic link are refused. Exit status: 0, 1, or an error code\n"
    "carried in the archive.\n";

/* usage: the package's own command prints the help text; when there is
 * none to run, the tool prints its own. Return: 1, the exit status. */
static int
usage(void)
{
	/* Looked up first, so that a missing command costs no shell and no
	 * "not found" line. */
	char *vn = which("vn");
	int status = vn ? system("vn help -s vesk") : -1;
	free(vn);
	if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
		fputs(usage_text, stderr);
	for (int i = 0; i < opts->nmore; i++)
		free(opts->more[i]);
	free(opts->more);
	free(opts);
	opts = 0;
	return 1;
}

/* read_more: appends each line of the file name to more, without its line
 * end. A line longer than the 2048-byte buffer stays one name, and a last
 * line without a newline still counts; a file that cannot be opened adds
 * nothing. */
static void
read_more(const char *name)
{
	FILE *f = fopen(name, "r");
	if (!f)
		return;
	char buf[2048];
	char *line = 0;
	size_t len = 0;
	while (fgets(buf, sizeof buf, f)) {
		size_t n = strlen(buf);
		char *longer = (char *)realloc(line, len + n + 1);
		if (!longer) {
			REPORT(652, "realloc");
			exit(1);
		}
		line = longer;
		memcpy(line + len, buf, n + 1);
		len += n;
		if (n > 0 && buf[n - 1] == '\n') {
			chomp(line);
			add_more(line);
			line = 0;
			len = 0;
		}
	}
	if (line) {
		chomp(line);
		add_more(line);
	}
	fclose(f);
}

/* add_more: appends s, a name of the caller's allocation, to the extra
 * names; a null s is an allocation that failed, and ends the run. */
static void
add_more(char *s)
{
	char **more = (char **)realloc(opts->more, (opts->nmore + 1) * sizeof *more);
	if (!s || !more) {
		REPORT(677, "realloc");
		exit(1);
	}
	opts->more = more;
	opts->more[opts->nmore++] = s;
}
