#ifndef UTILS_FILEINFO_H
#define UTILS_FILEINFO_H

#include <sys/types.h>
#include <time.h>

/* Size of every path buffer of the library: names are at most MAXPATH-1
 * bytes long. */
#define MAXPATH 1024

/* The queries print nothing; a failed lookup gives the "no" answer (0) with
 * errno as the lookup left it. Only isdir_follow, hardlinked and onelink
 * follow symbolic links. */

/* mtime: modification time of s in seconds; 0 when lstat fails.
 * No program calls this; kept as library interface. */
time_t mtime(const char *s);

/* exists: 1 when lstat of s succeeds (a dangling link exists), else 0. */
int exists(const char *s);

/* isdir: 1 when s is a directory itself (a link to one gives 0), else 0. */
int isdir(const char *s);

/* isdir_follow: 1 when s is, or links to, a directory, else 0.
 * No program calls this; kept as library interface. */
int isdir_follow(const char *s);

/* isreg: 1 when s is a regular file itself, else 0.
 * No program calls this; kept as library interface. */
int isreg(const char *s);

/* isSymlnk: 1 when s is a symbolic link, else 0. */
int isSymlnk(const char *s);

/* hardlinked: 1 when a and b both exist with equal sizes and equal link
 * counts above 1 (device and inode are not compared), else 0.
 * No program calls this; kept as library interface. */
int hardlinked(const char *a, const char *b);

/* writable: 1 for a symbolic link or when any write bit (0222) of s's mode
 * is set, whoever asks; 0 otherwise and when lstat fails.
 * No program calls this; kept as library interface. */
int writable(const char *s);

/* fsize: size of the regular file open on fd; 0 for anything else and when
 * fstat fails.
 * No program calls this; kept as library interface. */
off_t fsize(int fd);

/* size: size of s when it is a regular file itself; 0 for anything else
 * (links, directories) and when lstat fails. */
off_t size(const char *s);

/* onelink: 1 when s (followed) has exactly one link, else 0.
 * No program calls this; kept as library interface. */
int onelink(const char *s);

#endif
