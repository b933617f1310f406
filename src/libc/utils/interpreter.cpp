#include "utils/interpreter.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int first_line(const char *path, char *line, size_t size);

int
missing_interpreter(const char *path, char *interp, size_t size)
{
	char line[INTERP_LINE + 1];
	struct stat st;
	size_t n;

	if (size == 0 || !first_line(path, line, sizeof line) || strncmp(line, "#!", 2))
		return 0;
	char *name = line + 2 + strspn(line + 2, " \t");
	name[strcspn(name, " \t\n")] = 0;
	/* A name the system may find by another route (a loop of links, a
	 * directory it cannot search) is not called missing. */
	if (!*name || stat(name, &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
		return 0;
	n = strlen(name) < size - 1 ? strlen(name) : size - 1;
	memcpy(interp, name, n);
	interp[n] = 0;
	return 1;
}

/* first_line: the start of the regular file at path, up to size - 1 bytes
 * and cut at its first line break, into line. Non-blocking, so that a
 * FIFO put in the file's place cannot hold the caller. Return: 1, or 0 when
 * it is no regular file or cannot be read. */
static int
first_line(const char *path, char *line, size_t size)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	ssize_t got;

	if (fd < 0)
		return 0;
	if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
		close(fd);
		return 0;
	}
	while ((got = read(fd, line, size - 1)) < 0 && errno == EINTR)
		;
	close(fd);
	if (got < 0)
		return 0;
	line[got] = 0;
	line[strcspn(line, "\n")] = 0;
	return 1;
}
