#include "utils/rmtree.h"

#include "utils/dirs.h"
#include "utils/lines.h"
#include "utils/smartrename.h"
#include "utils/utils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int
rmtree(const char *dir)
{
	char	**dirs = 0;
	int	i, n, ret;

	ret = walkdir(dir, rmtree_visit, &dirs);
	if (ret == 0) {
		/* The walk meets a directory before anything inside it. */
		reverseLines(dirs);
		n = nLines(dirs);
		for (i = 1; i <= n; i++) {
			if (rmdir(dirs[i])) {
				ret = 1;
				break;
			}
		}
	}
	freeLines(dirs, free);
	if (ret) fprintf(stderr, "rmtree(%s) failed.\n", dir);
	return ret;
}

int
rmtree_visit(const char *path, struct stat *sb, void *list)
{
	char	***dirs = (char ***)list;

	if (S_ISDIR(sb->st_mode)) {
		/* Its entries can be listed and removed only with all three. */
		if ((sb->st_mode & 0700) != 0700) {
			(void)chmod(path, (sb->st_mode | 0700) & 07777);
		}
		*dirs = addLine(*dirs, strdup(path));
		return 0;
	}
	if (smartUnlink(path)) {
		my_perror("utils/rmtree", 39, path);
		return 1;
	}
	return 0;
}
