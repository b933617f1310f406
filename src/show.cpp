/* The display of names: see show.h. */

#include <stdio.h>
#include <string.h>

#include "show.h"

// With '\r' as end, the next output starts over the same line.
void
progress(const char *prefix, const char *name, size_t n, char end)
{
	char show[SHOW_MAX];
	fprintf(stderr, "%s%s%c", prefix, shown(name, n, show), end);
}

void
skipped(const char *file, size_t n)
{
	char show[SHOW_MAX];
	fprintf(stderr, "%s existed but contents match, skipped.\n", shown(file, n, show));
}

/* refusal_head: what every refusal begins with. */
static void
refusal_head(const char *file, size_t n, const char *target)
{
	char show[SHOW_MAX];
	fprintf(stderr, "Refusing %s: ", shown(file, n, show));
	// show can be reused because the path is already printed; strlen ends the target at its first
	// NUL.
	if (target)
		fprintf(stderr, "link target %s: ", shown(target, strlen(target), show));
}

void
refusal(const char *file, size_t n, const char *target, const char *why)
{
	refusal_head(file, n, target);
	// A percent sign in why stays literal, and no newline is added here.
	fputs(why, stderr);
}

void
refusal_link(const char *file, size_t n, const char *target, const char *name, size_t end)
{
	char show[SHOW_MAX];
	refusal_head(file, n, target);
	// Cuts name at end: a/b/c with end 3 shows a/b.
	fprintf(stderr, "%s is a symbolic link\n", shown(name, end, show));
}
