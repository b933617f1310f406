#include "utils/mkdir.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "utils/fileinfo.h"
#include "utils/smartrename.h"

/* Whatever already holds the name counts as done: a file in the way shows
 * up as ENOTDIR at the next component. */
static int
do_mkdir(const char *dir, mode_t mode)
{
	if (smartMkdir(dir, mode) == 0)
		return 0;
	if (errno == EEXIST)
		return 0;
	int save = errno;
	if (isdir_follow(dir))
		return 0;
	errno = save;
	return -1;
}

int
mkdirp(char *dir)
{
	/* Usually the parents exist; try the whole name before walking it. */
	if (do_mkdir(dir, 0777) == 0)
		return 0;
	for (char *p = dir; *p; p++) {
		if (*p != '/' || p == dir)
			continue;
		*p = 0;
		int ret = do_mkdir(dir, 0777);
		*p = '/';
		if (ret)
			return ret;
	}
	return do_mkdir(dir, 0777);
}

int
mkdirf(char *file)
{
	char *slash = strrchr(file, '/');
	int ret;

	/* A name right below the root has nothing to create. */
	if (!slash || slash == file)
		return 0;
	*slash = 0;
	ret = isdir_follow(file) ? 0 : mkdirp(file);
	*slash = '/';
	return ret;
}

int
test_mkdirp(const char *dir)
{
	char buf[MAXPATH];
	const char *prefix = dir[0] == '/' ? "" : "./";
	char *slash;
	int ret;

	if (strlen(prefix) + strlen(dir) >= sizeof(buf)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	strcpy(buf, prefix);
	strcat(buf, dir);
	while ((ret = access(buf, W_OK)) != 0 && errno == ENOENT) {
		slash = strrchr(buf, '/');
		if (!slash || (slash == buf && buf[1] == 0))
			break;
		/* The root is the last ancestor of an absolute name. */
		if (slash == buf)
			slash++;
		*slash = 0;
	}
	return ret ? -1 : 0;
}
