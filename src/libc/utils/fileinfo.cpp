/*
 * Answers questions about files with fresh stat, lstat or fstat calls and keeps no state, so an
 * answer can be outdated as soon as it is given.
 */
#include "utils/fileinfo.h"

#include <sys/stat.h>

time_t
mtime(const char *s)
{
	struct stat sb;

	// A file dated at the epoch gives 0 too, just like a failed lookup.
	if (lstat(s, &sb))
		return 0;
	return sb.st_mtime;
}

int
exists(const char *s)
{
	struct stat sb;

	return lstat(s, &sb) == 0;
}

int
isdir(const char *s)
{
	struct stat sb;

	if (lstat(s, &sb))
		return 0;
	return S_ISDIR(sb.st_mode);
}

int
isdir_follow(const char *s)
{
	struct stat sb;

	if (stat(s, &sb))
		return 0;
	return S_ISDIR(sb.st_mode);
}

int
isreg(const char *s)
{
	struct stat sb;

	if (lstat(s, &sb))
		return 0;
	return S_ISREG(sb.st_mode);
}

int
isSymlnk(const char *s)
{
	struct stat sb;

	if (lstat(s, &sb))
		return 0;
	return S_ISLNK(sb.st_mode);
}

int
hardlinked(const char *a, const char *b)
{
	struct stat sa, sb;

	if (stat(a, &sa) || stat(b, &sb))
		return 0;
	return sa.st_size == sb.st_size && sa.st_nlink == sb.st_nlink &&
	    sa.st_nlink > 1;
}

int
writable(const char *s)
{
	struct stat sb;

	if (lstat(s, &sb))
		return 0;
	// A link's own mode bits say nothing about access to its target, so they are not consulted.
	if (S_ISLNK(sb.st_mode))
		return 1;
	return (sb.st_mode & 0222) != 0;
}

off_t
fsize(int fd)
{
	struct stat sb;

	if (fstat(fd, &sb) || !S_ISREG(sb.st_mode))
		return 0;
	return sb.st_size;
}

off_t
size(const char *s)
{
	struct stat sb;

	if (lstat(s, &sb) || !S_ISREG(sb.st_mode))
		return 0;
	return sb.st_size;
}

int
onelink(const char *s)
{
	struct stat sb;

	if (stat(s, &sb))
		return 0;
	return sb.st_nlink == 1;
}
