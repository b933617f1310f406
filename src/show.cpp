/* The display of names: see show.h. */

#include <stdio.h>
#include <string.h>

#include "show.h"

const char *
shown(const char *name, size_t n, char *buf)
{
	char *q = buf;
	for (size_t i = 0; i < n; i++) {
		// Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped.
		unsigned char c = (unsigned char)name[i];
		// Byte 0x1b (27) comes out as \033: 27 >> 6 is 0, (27 >> 3) & 7 is 3, 27 & 7 is 3.
		if (c < 0x20 || c == 0x7f) {
			*q++ = '\\';
			*q++ = (char)('0' + (c >> 6));
			*q++ = (char)('0' + ((c >> 3) & 7));
			*q++ = (char)('0' + (c & 7));
		} else {
			*q++ = (char)c;
		}
	}
	*q = 0;
	return buf;
}

void
progress(const char *prefix, const char *name, size_t n, char end)
{
	char show[SHOW_MAX];
	fprintf(stderr, "%s%s%c", prefix, shown(name, n, show), end);
}

/* refusal_head: what every refusal begins with. */
static void
refusal_head(const char *file, size_t n, const char *target)
{
	char show[SHOW_MAX];
	fprintf(stderr, "Refusing %s: ", shown(file, n, show));
	// The file name is already printed, so show can be overwritten here.
	if (target)
		fprintf(stderr, "link target %s: ", shown(target, strlen(target), show));
}

void
refusal(const char *file, size_t n, const char *target, const char *why)
{
	refusal_head(file, n, target);
	fputs(why, stderr);
}

void
refusal_link(const char *file, size_t n, const char *target, const char *name, size_t end)
{
	char show[SHOW_MAX];
	refusal_head(file, n, target);
	// With name a/b/c and end 3 this shows a/b.
	fprintf(stderr, "%s is a symbolic link\n", shown(name, end, show));
}
