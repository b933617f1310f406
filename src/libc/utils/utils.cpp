/*
 * Prefixes perror reports with a source position and trims line ends of strings in place.
 */
#include "utils/utils.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

void
my_perror(const char *file, int line, const char *msg)
{
	fprintf(stderr, "%s:%d: ", file, line);
	perror(msg);
}

int
chomp(char *s)
{
	assert(s);
	size_t len = strlen(s);
	size_t keep = len;
	// An all-newline string stops at keep 0.
	while (keep > 0 && (s[keep - 1] == '\n' || s[keep - 1] == '\r'))
		keep--;
	s[keep] = 0;
	return keep != len;
}
