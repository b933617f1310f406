#ifndef UTILS_DIRNAME_H
#define UTILS_DIRNAME_H

/* dirname: the directory part of path. Shortens path in place and returns
 * it, or returns one of the constant strings "." and "/" (never to be
 * modified); for a name directly below the root path is left empty. */
char *dirname(char *path);

/* dirname_alloc: the directory part of path as a new heap string that the
 * caller frees; path is not touched. Return: null when memory runs out. */
char *dirname_alloc(const char *path);

#endif
