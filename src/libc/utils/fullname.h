#ifndef UTILS_FULLNAME_H
#define UTILS_FULLNAME_H

#include <stddef.h>
#include <sys/stat.h>

/* IsFullPath: 1 when p is absolute (its first byte is "/"), else 0. A drive
 * prefix does not make a name absolute. */
static inline int
IsFullPath(const char *p)
{
	return p[0] == '/';
}

/* fast_getcwd: writes the absolute, link-free working directory into buf
 * (room for len bytes; callers pass MAXPATH). Trusts a cached answer or PWD
 * when they name ".". Return: buf; an empty string when the directory cannot
 * be found. Changes errno. */
char *fast_getcwd(char *buf, size_t len);

/* samefile: whether a and b are the same object by device and inode. A
 * status record whose device and inode are both 0 is first filled by lstat
 * of its name. Return: 1 when equal, 0 when not or when an lstat fails. */
int samefile(const char *a, struct stat *sa, const char *b, struct stat *sb);

/* hasSymlink: 1 when path itself or a leading part of it that ends before
 * a slash is a symbolic link (by lstat), else 0. Sets errno to 0 on entry
 * and leaves what its lookups set. */
int hasSymlink(const char *path);

/* full_name: the absolute, clean form of xfile whose directory part holds no
 * symbolic links as far as its directories exist and can be entered; the
 * last component stays unresolved. Return: a shared buffer that the next
 * call overwrites. Changes errno; the working directory is the same after. */
char *full_name(const char *xfile);

#endif
