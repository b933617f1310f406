/*
 * Wraps mkdir, unlink and rename with a tolerant second try. The plain call comes first; only when
 * it fails does make_writable loosen the target's mode before one retry. The first errno is kept
 * aside, since the calls in between overwrite it.
 */
#include "utils/smartrename.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/dirname.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"

int
smartMkdir(const char *dir, mode_t mode)
{
	if (isdir(dir))
		return 0;
	return mkdir(dir, mode);
}

/* The mode of a symbolic link plays no part in its removal, and chmod would
 * change the file it points to instead: links are left as they are. */
static int
make_writable(const char *name)
{
	if (isSymlnk(name))
		return 0;
	return chmod(name, 0700);
}

int
smartUnlink(const char *file)
{
	char buf[MAXPATH];
	int save;

	if (unlink(file) == 0)
		return 0;
	save = errno;
	if (strlen(file) >= sizeof(buf)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	strcpy(buf, file);
	char *dir = dirname(buf);
	// A missing directory is passed over silently; the message is for one that exists but refuses
	// writing.
	if (access(dir, W_OK)) {
		if (errno != ENOENT)
			fprintf(stderr, "Unable to unlink %s, dir %s not writable.\n", file,
			    full_name(dir));
		errno = save;
		return -1;
	}
	make_writable(file);
	if (unlink(file) == 0)
		return 0;
	if (exists(file))
		fprintf(stderr, "unlink: cannot unlink %s, errno = %d\n", full_name(file), save);
	errno = save;
	return -1;
}

int
smartRename(const char *old, const char *newname)
{
	char oldfull[MAXPATH];
	int save, again;

	if (rename(old, newname) == 0)
		return 0;
	if (strcmp(old, newname) == 0)
		return 0;
	save = errno;
	// When newname does not exist, chmod fails and the call ends here without a message.
	if (make_writable(newname)) {
		errno = save;
		return -1;
	}
	if (rename(old, newname) == 0)
		return 0;
	again = errno;
	// Copied out before full_name runs again, so the first name does not depend on how the second
	// call stores its result.
	snprintf(oldfull, sizeof(oldfull), "%s", full_name(old));
	const char *newfull = full_name(newname);
	if (strcmp(oldfull, newfull) == 0)
		return 0;
	fprintf(stderr, "rename: cannot rename from %s to %s, errno=%d\n", oldfull, newfull,
	    again);
	errno = save;
	return -1;
}
