#include "utils/which.h"

#include "utils/aprintf.h"
#include "utils/fileinfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A name that already says where it lies is not searched along PATH; "." and
 * ".." alone are names like any other. */
static int
absolute(const char *path)
{
	return path[0] == '/' || strncmp(path, "./", 2) == 0 ||
	    strncmp(path, "../", 3) == 0;
}

static int
runnable(const char *path)
{
	return access(path, X_OK) == 0 && !isdir(path);
}

/* The command path a shell would use when PATH is not set at all. */
static char *
default_path(void)
{
	size_t n = confstr(_CS_PATH, 0, 0);
	if (n > 0) {
		char *buf = (char *)malloc(n);
		if (buf && confstr(_CS_PATH, buf, n) == n)
			return buf;
		free(buf);
	}
	return aprintf("%s", "/usr/bin:/bin");
}

char *
which(const char *exe)
{
	char buf[MAXPATH];

	if (runnable(exe) && absolute(exe))
		return strdup(exe);

	const char *path = getenv("PATH");
	char *dflt = path ? 0 : default_path();
	char *search = aprintf("%s%c", path ? path : dflt, ':');
	free(dflt);
	size_t len = strlen(search);
	if (len >= 2 && search[len - 2] == ':')
		search[len - 1] = 0;

	char *elem = search;
	for (char *colon; (colon = strchr(elem, ':')) != 0; elem = colon + 1) {
		*colon = 0;
		/* A candidate that does not fit a path buffer cannot be a usable
		 * name anywhere else in the library either, so it is skipped. */
		int n = snprintf(buf, sizeof buf, "%s/%s", *elem ? elem : ".", exe);
		if (n < 0 || (size_t)n >= sizeof buf)
			continue;
		if (runnable(buf)) {
			free(search);
			return strdup(buf);
		}
	}
	free(search);
	return 0;
}
