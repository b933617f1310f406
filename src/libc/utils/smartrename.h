#ifndef UTILS_SMARTRENAME_H
#define UTILS_SMARTRENAME_H

#include <sys/types.h>

/* smartMkdir: 0 when dir is already a directory (not through a link);
 * otherwise the result of mkdir(dir, mode): 0, or -1 with errno. */
int smartMkdir(const char *dir, mode_t mode);

/* smartUnlink: removes file, retrying once after chmod 0700 (not through a
 * symbolic link) when its directory is writable; prints one line on stderr
 * when it gives up. Return: 0, or -1 with errno of the first attempt
 * (ENAMETOOLONG, silently and without a retry, for a name of MAXPATH bytes
 * or more). */
int smartUnlink(const char *file);

/* smartRename: renames old to newname, retrying once after chmod 0700 of
 * newname (not through a symbolic link); the same string twice, or two
 * names of one file, count as success; a failed retry prints one line.
 * Return: 0, or -1 with errno of the first attempt.
 * No program calls this; kept as library interface. */
int smartRename(const char *old, const char *newname);

#endif
