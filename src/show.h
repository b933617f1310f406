#ifndef SHOW_H
#define SHOW_H

/* How the archive tool shows names on standard error: in its messages,
 * its progress lines, its notices of what was skipped and its refusals.
 * Every routine takes the name with its length, so that a record's path
 * holding a NUL byte is still shown whole. The display of one name,
 * shown, is the library's (utils/shown.h), which the installer shares. */

#include <stddef.h>

#include "utils/fileinfo.h"
#include "utils/shown.h"

/* The room shown needs for a name of the reader's longest path. */
#define SHOW_MAX (4 * MAXPATH)

/* progress: the line of an entry extracted or listed, the n bytes at name
 * after prefix, ended by end. */
void progress(const char *prefix, const char *name, size_t n, char end);

/* skipped: the line of an entry that was there already with what the
 * record holds, the n bytes at file, and was left as it is. */
void skipped(const char *file, size_t n);

/* refusal: the line that refuses the record's path file, of n bytes, for
 * why (a text that ends the line); target names the hard-link target the
 * refusal is about, 0 when it is the path itself. */
void refusal(const char *file, size_t n, const char *target, const char *why);

/* refusal_link: refusal, where why is that the leading directory of name
 * that ends at its byte end is a symbolic link. */
void refusal_link(const char *file, size_t n, const char *target, const char *name, size_t end);

#endif
