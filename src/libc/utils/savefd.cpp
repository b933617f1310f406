/*
 * Parks a descriptor under a high number and brings it back; put_back_fd may be repeated, but
 * restore_fd ends the saved duplicate.
 */
#include "utils/savefd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int
save_fd(int fd)
{
	int saved = fcntl(fd, F_DUPFD_CLOEXEC, SAVE_MIN);

	if (saved < 0 && errno != EBADF)
		return SAVE_NO_ROOM;
	return saved;
}

int
put_back_fd(int fd, int saved)
{
	if (saved < 0) {
		close(fd);
		return fd;
	}
	return dup2(saved, fd);
}

int
restore_fd(int fd, int saved)
{
	int r = put_back_fd(fd, saved);
	if (saved >= 0)
		close(saved);
	return r;
}
