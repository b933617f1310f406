#ifndef UTILS_DIRNAME_H
#define UTILS_DIRNAME_H

/* basenm, the last component of a name, is in cleanpath.h. */

/* dirname: the directory part of path. Shortens path in place and returns
 * it, or returns one of the constant strings "." and "/" (never to be
 * modified); for a name directly below the root path is left empty. */
char *dirname(char *path);

/* dirname_alloc: the directory part of path as a new heap string that the
 * caller frees; path is not touched. Return: null when memory runs out.
 * No program calls this; kept as library interface. */
char *dirname_alloc(const char *path);

#endif
