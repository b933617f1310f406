/*
 * Cleans path names purely as text, building the result from right to left in a local buffer. The
 * output is written only at the end, so it may be the input itself.
 */
#include "utils/cleanpath.h"
#include "utils/fileinfo.h"

#include <assert.h>
#include <string.h>

char *
basenm(const char *s)
{
	const char *p = strrchr(s, '/');

	return (char *)(p ? p + 1 : s);
}

/* Puts the n bytes at s in front of the result that starts at *pp. */
static void
prepend(char **pp, char *start, const char *s, size_t n)
{
	size_t room = *pp - start;

	assert(n <= room);
	*pp -= n;
	memcpy(*pp, s, n);
}

void
cleanPath(const char *path, char *cleanPath)
{
	char buf[MAXPATH];
	char *p = buf + MAXPATH - 1;
	const char *rest = path, *end, *comp;
	int dotdot = 0, kept = 0, absolute;

	*p = 0;
	if (path[0] && path[1] == ':')
		rest = path + 2;
	absolute = rest[0] == '/';

	/* Walk backwards so that a ".." knows how many components it eats. */
	end = rest + strlen(rest);
	while (end > rest) {
		while (end > rest && end[-1] == '/')
			end--;
		comp = end;
		while (comp > rest && comp[-1] != '/')
			comp--;
		size_t n = end - comp;
		// Only leading slashes were left; the absolute flag already records them.
		if (n == 0)
			break;
		if (n == 1 && comp[0] == '.') {
			/* dropped */
		} else if (n == 2 && comp[0] == '.' && comp[1] == '.') {
			dotdot++;
		} else if (dotdot > 0) {
			// An earlier ".." cancels this name: in "a/b/../c" c is kept, b is eaten and a is
			// kept, giving "a/c".
			dotdot--;
		} else {
			if (kept++)
				prepend(&p, buf, "/", 1);
			prepend(&p, buf, comp, n);
		}
		end = comp;
	}

	// Nothing lies above the root, so "/../a" becomes "/a", while a relative "../a" keeps its
	// "..".
	if (absolute && kept)
		dotdot = 0;
	while (dotdot-- > 0) {
		if (kept++)
			prepend(&p, buf, "/", 1);
		prepend(&p, buf, "..", 2);
	}
	if (absolute)
		prepend(&p, buf, "/", 1);
	if (rest != path)
		prepend(&p, buf, path, 2);

	size_t len = buf + MAXPATH - 1 - p;
	if (len == 0) {
		strcpy(cleanPath, ".");
		return;
	}
	memcpy(cleanPath, p, len + 1);
	// "C:." leaves just the prefix and becomes "C:/".
	if (len == 2 && cleanPath[1] == ':')
		strcpy(cleanPath + 2, "/");
}
