/*
 * Copies files: filecopy prepares the parent directories, opens both ends and hands the
 * descriptors to fdcopy, which moves the data in blocks and leaves closing them to its caller.
 */
#include "utils/filecopy.h"

#include "utils/fileinfo.h"
#include "utils/mkdir.h"
#include "utils/utils.h"
#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int
filecopy(const char *from, const char *to)
{
	char	path[MAXPATH];
	struct	stat sb;
	int	in, out;

	if (strlen(to) >= sizeof(path)) {
		errno = ENAMETOOLONG;
		my_perror("utils/filecopy", 25, to);
		return -1;
	}
	// mkdirf gets a writable copy because to is const. Its result can be ignored, since a
	// directory still missing makes the open of to fail and be reported.
	strcpy(path, to);
	(void)mkdirf(path);
	if ((in = open(from, O_RDONLY)) < 0) {
		my_perror("utils/filecopy", 17, from);
		return -1;
	}
	if (fstat(in, &sb)) {
		my_perror("utils/filecopy", 21, from);
		close(in);
		return -1;
	}
	// The umask still narrows these bits; set-id and sticky bits are masked out.
	if ((out = open(to, O_WRONLY | O_CREAT | O_TRUNC, sb.st_mode & 0777)) < 0) {
		my_perror("utils/filecopy", 25, to);
		close(in);
		return -1;
	}
	if (fdcopy(in, out, from, to)) {
		close(in);
		close(out);
		return -1;
	}
	close(in);
	/* Some file systems report a failed write only at the close. */
	if (close(out)) {
		my_perror("utils/filecopy", 30, to);
		return -1;
	}
	return 0;
}

int
fdcopy(int in, int out, const char *from, const char *to)
{
	char	buf[65536];
	ssize_t	n;

	while ((n = read(in, buf, sizeof(buf))) > 0) {
		if (writeall(out, buf, (size_t)n) < (size_t)n) {
			my_perror("utils/filecopy", 30, to);
			return -1;
		}
	}
	/* A read error is no end of file: the copy would be cut short. */
	if (n < 0) {
		my_perror("utils/filecopy", 28, from);
		return -1;
	}
	return 0;
}
