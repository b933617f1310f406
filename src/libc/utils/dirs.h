#ifndef UTILS_DIRS_H
#define UTILS_DIRS_H

#include <sys/stat.h>

/* Walk callback: path is the walk's own buffer, valid during the call only;
 * sb describes the entry (mode 0 when it was not or could not be examined).
 * Return 0 to go on, -1 to stay out of this directory, -2 to leave the
 * current directory, anything else to stop the walk with that value. */
typedef int (*walkfn)(const char *path, struct stat *sb, void *data);

/* walkdir: calls fn for dir and for everything below it, never following
 * links; each directory's entries come before its subdirectories.
 * Return: 0 at the end of the walk, -1 when dir cannot be examined, otherwise
 * the value with which fn stopped the walk. */
int walkdir(const char *dir, walkfn fn, void *data);

/* walkdir_level: walks the directory whose path is in buf (MAXPATH bytes)
 * and whose status record is sb; sb is reused for its entries. Ends the
 * process when the link count and the entries disagree. Return: as walkdir,
 * but 0 when fn left a directory with -2. */
int walkdir_level(char *buf, struct stat *sb, walkfn fn, void *data);

/* dirent_order: sortLines comparison putting "SCCS" first, then the names
 * without a dot, then those with one, each group in byte order. */
int dirent_order(const void *a, const void *b);

/* listdir: the entry names of dir without "." and "..", sorted bytewise,
 * as a lines array of owned strings; sb is the caller's record of dir and is
 * refreshed when dir changed while it was read. Return: the listing (empty,
 * not null, for an empty directory), null after a failure. */
char **listdir(const char *dir, struct stat *sb);

/* listdir_path: listdir after an lstat of dir. Return: as listdir.
 * No program calls this; kept as library interface. */
char **listdir_path(const char *dir);

#endif
