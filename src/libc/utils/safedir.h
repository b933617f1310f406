#ifndef UTILS_SAFEDIR_H
#define UTILS_SAFEDIR_H

#include <fcntl.h>
#include <stddef.h>
#include <sys/stat.h>

/* Flags that open a directory only to work below it: no read permission is
 * needed, and the descriptor serves fchdir, fstat, fstatvfs and the *at
 * calls. */
#if defined(O_SEARCH)
#define DIR_SEARCH_FLAGS (O_SEARCH | O_DIRECTORY)
#elif defined(O_PATH)
#define DIR_SEARCH_FLAGS (O_PATH | O_DIRECTORY)
#else
#define DIR_SEARCH_FLAGS (O_RDONLY | O_DIRECTORY)
/* safedir_refused: whether the directory described by st is in anyone's
 * reach but root's and the effective user's: owned by another user, or
 * writable by group or others without the sticky bit. The reason, a
 * phrase after the directory's name, goes into buf (n bytes).
 * Return: null when it is not, else buf. */
const char *safedir_refused(const struct stat *st, char *buf, size_t n);

#endif

/* Why safedir_open refused a directory: the directory at fault (path or
 * one of its ancestors) and the reason, a phrase after its name. */
struct safedir_refusal {
	char dir[1024];
	char reason[128];
};

/* safedir_open: opens the absolute directory path, component by component
 * without following links, checking it and every ancestor up to the root:
 * each must be owned by root or by the effective user, and be writable by
 * group or others only when its sticky bit is set. Nobody else can then
 * rename, replace or redirect any part of the name. "" is the root.
 * Return: a descriptor (DIR_SEARCH_FLAGS) the caller closes; -1 with errno
 * when a component cannot be opened (a symbolic link gives ELOOP or
 * ENOTDIR); -2 when a directory is refused, with *why filled in. */
int safedir_open(const char *path, struct safedir_refusal *why);

/* safedir_refused: whether the directory described by st is in anyone's
 * reach but root's and the effective user's: owned by another user, or
 * writable by group or others without the sticky bit. The reason, a
 * phrase after the directory's name, goes into buf (n bytes).
 * Return: null when it is not, else buf. */
const char *safedir_refused(const struct stat *st, char *buf, size_t n);

#endif
