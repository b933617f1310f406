/*
 * Scans command-line options one letter per call, so "-ab" takes two calls. The position is kept
 * between calls in myoptind and a static offset, which allows one scan at a time; myoptind 0
 * restarts both.
 */
#include "utils/getopt.h"

#include <string.h>

int myoptind;
char *myoptarg;
int myoptopt;

/* Position of the next letter inside av[myoptind]; 1 just after the '-'. */
static int n;

static void
next_word(void)
{
	myoptind++;
	n = 1;
}

int
mygetopt(int ac, char **av, const char *opts)
{
	if (myoptind == 0) {
		myoptind = 1;
		n = 1;
	}
	if (myoptind >= ac)
		return -1;
	char *word = av[myoptind];
	if (word[0] != '-' || word[1] == 0)
		return -1;
	if (strcmp(word, "--") == 0) {
		next_word();
		return -1;
	}

	int c = (unsigned char)word[n];
	char *rest = &word[n + 1];
	const char *p = strchr(opts, c);
	if (!p) {
		myoptopt = c;
		if (*rest)
			n++;
		else
			next_word();
		return '?';
	}

	char kind = p[1];
	// Attached text is taken for all three kinds: under "o:", "-ofile" gives 'o' with "file".
	if ((kind == ':' || kind == ';' || kind == '|') && *rest) {
		myoptarg = rest;
		next_word();
		return c;
	}
	switch (kind) {
	case '|':
		myoptarg = 0;
		next_word();
		return c;
	case ';':
		myoptarg = 0;
		myoptopt = c;
		next_word();
		return '?';
	case ':':
		// A next word starting with '-' is refused as an argument, so "-o -x" gives '?'.
		if (myoptind + 1 < ac && av[myoptind + 1][0] != '-') {
			myoptarg = av[myoptind + 1];
			myoptind += 2;
			n = 1;
			return c;
		}
		/* The position stays, so a caller that goes on sees '?' again. */
		myoptopt = c;
		return '?';
	}
	if (*rest)
		n++;
	else
		next_word();
	return c;
}

void
getoptReset(void)
{
	myoptind = 0;
	myoptopt = 0;
	myoptarg = 0;
}
