/*
 * Cuts a path down to its directory part by working backwards from the end; the heap variant runs
 * the same cut on a duplicate.
 */
#include "utils/dirname.h"

#include <stdlib.h>
#include <string.h>

char *
dirname(char *path)
{
	char *end;

	if (!*path)
		return (char *)".";
	end = path + strlen(path);
	while (end > path && end[-1] == '/')
		end--;
	if (end == path)
		return (char *)"/";
	*end = 0;

	/* Drop the last component, then the slashes in front of it. */
	while (end > path && end[-1] != '/')
		end--;
	if (end == path)
		return (char *)".";
	while (end > path && end[-1] == '/')
		end--;
	*end = 0;
	if (end == path)
		return (char *)"/";
	return path;
}

char *
dirname_alloc(const char *path)
{
	char *dup = strdup(path);
	char *d;

	if (!dup)
		return 0;
	d = dirname(dup);
	if (d == dup)
		return dup;
	// Here d is a constant string, which the caller could not free.
	free(dup);
	return strdup(d);
}
