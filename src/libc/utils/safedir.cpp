#include "utils/safedir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char *
safedir_refused(const struct stat *st, char *buf, size_t n)
{
	if (st->st_uid != 0 && st->st_uid != geteuid()) {
		snprintf(buf, n, "is owned by another user (uid %u)", (unsigned)st->st_uid);
		return buf;
	}
	if ((st->st_mode & (S_IWGRP | S_IWOTH)) && !(st->st_mode & S_ISVTX)) {
		snprintf(buf, n, "is writable by %s and has no sticky bit",
		    st->st_mode & S_IWOTH ? "others" : "its group");
		return buf;
	}
	return 0;
}

/* Checks the directory open on fd, named by the first len bytes of path.
 * Return: 0; -1 with errno when it is no directory; -2 with *why
 * filled in. */
static int
check(int fd, const char *path, size_t len, struct safedir_refusal *why)
{
	struct stat st;

	if (fstat(fd, &st))
		return -1;
	if (!S_ISDIR(st.st_mode)) {
		errno = ENOTDIR;
		return -1;
	}
	if (!safedir_refused(&st, why->reason, sizeof why->reason))
		return 0;
	if (len == 0)
		snprintf(why->dir, sizeof why->dir, "/");
	else
		snprintf(why->dir, sizeof why->dir, "%.*s", (int)len, path);
	return -2;
}

int
safedir_open(const char *path, struct safedir_refusal *why)
{
	char name[256];
	int fd = open("/", DIR_SEARCH_FLAGS);
	int ret;

	if (fd < 0)
		return -1;
	if ((ret = check(fd, path, 0, why))) {
		close(fd);
		return ret;
	}
	for (const char *p = path; *p;) {
		size_t n;

		while (*p == '/')
			p++;
		if (!*p)
			break;
		n = strcspn(p, "/");
		if (n >= sizeof name) {
			close(fd);
			errno = ENAMETOOLONG;
			return -1;
		}
		memcpy(name, p, n);
		name[n] = 0;
		p += n;
		int next = openat(fd, name, DIR_SEARCH_FLAGS | O_NOFOLLOW);
		int e = errno;
		close(fd);
		if (next < 0) {
			errno = e;
			return -1;
		}
		fd = next;
		if ((ret = check(fd, path, p - path, why))) {
			close(fd);
			return ret;
		}
	}
	return fd;
}
