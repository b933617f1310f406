/*
 * Presents a file or a caller's byte range as a view with a read position that can be moved,
 * peeked at and compared line by line. mopen opens the file and mview maps it, while mrange wraps
 * memory it does not own. Both start from a zeroed record, and MMAP_MAPPED, set only after a
 * successful mapping, tells mclose whether there is a mapping and a descriptor to release.
 */
#include "utils/mmap.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/utils.h"

static struct mmap *mview(int fd, const char *file, const char *mode);

struct mmap *
mopen(const char *file, const char *mode)
{
	int fd;

	if ((fd = open(file, mode[0] == 'w' ? O_RDWR : O_RDONLY)) == -1) {
		my_perror("utils/mmap", 24, file);
		return 0;
	}
	return mview(fd, file, mode);
}

/* mview: the view of the file open on fd, which it takes over. */
static struct mmap *
mview(int fd, const char *file, const char *mode)
{
	// The mapping is shared, so stores through a 'w' view reach the file itself.
	int prot = mode[0] == 'w' ? PROT_READ | PROT_WRITE : PROT_READ;
	struct stat sb;
	struct mmap *m;

	if (fstat(fd, &sb)) {
		my_perror("utils/mmap", 28, file);
		close(fd);
		return 0;
	}
	if (!(m = (struct mmap *)calloc(1, sizeof(*m)))) {
		my_perror("utils/mmap", 33, file);
		close(fd);
		return 0;
	}
	if (strchr(mode, 'b'))
		m->flags |= MMAP_BINARY;
	// mmap rejects a zero length, so an empty file yields an empty view; its descriptor is closed
	// here because mclose will not do it without MMAP_MAPPED.
	if (!S_ISREG(sb.st_mode) || sb.st_size == 0) {
		m->fd = -1;
		close(fd);
		return m;
	}
	/* Only a 32-bit size_t can lose bits here. */
	if ((off_t)(size_t)sb.st_size != sb.st_size) {
		errno = EFBIG;
		my_perror("utils/mmap", 47, file);
		free(m);
		close(fd);
		return 0;
	}
	m->size = (size_t)sb.st_size;
	m->mmap = (char *)::mmap(0, m->size, prot, MAP_SHARED, fd, 0);
	if (m->mmap == (char *)MAP_FAILED) {
		my_perror("utils/mmap", 55, file);
		free(m);
		close(fd);
		return 0;
	}
	m->where = m->mmap;
	m->end = m->mmap + m->size;
	m->flags |= MMAP_MAPPED;
	m->fd = fd;
	return m;
}

struct mmap *
mrange(char *start, char *stop, const char *mode)
{
	struct mmap *m;

	if (!(m = (struct mmap *)calloc(1, sizeof(*m)))) {
		my_perror("utils/mmap", 73, "mrange");
		return 0;
	}
	if (mode[0] == 'b')
		m->flags |= MMAP_BINARY;
	if (start == stop)
		return m;
	m->mmap = m->where = start;
	m->end = stop;
	m->size = stop - start;
	m->fd = -1;
	return m;
}

void
mclose(struct mmap *m)
{
	if (!m)
		return;
	if ((m->flags & MMAP_MAPPED) && m->mmap)
		munmap(m->mmap, m->size);
	// An empty mrange view still has fd 0 from calloc; without the flag test this would close the
	// caller's standard input.
	if ((m->flags & MMAP_MAPPED) && m->fd != -1)
		close(m->fd);
	free(m);
}

size_t
msize(struct mmap *m)
{
	return m->size;
}

off_t
mtell(struct mmap *m)
{
	assert(m);
	return m->where - m->mmap;
}

void
mseekto(struct mmap *m, off_t off)
{
	assert(m);
	m->where = m->mmap + off;
}

int
mpeekc(struct mmap *m)
{
	assert(m);
	if (m->where >= m->end)
		return -1;
	return (signed char)*m->where;
}

/* Whether s is a newline, or a run of CRs directly before one. */
static int
line_end(const char *s)
{
	while (*s == '\r')
		s++;
	return *s == '\n';
}

int
mcmp(struct mmap *gf, const char *sf)
{
	assert(gf);
	char *p = gf->where;
	const char *s = sf;

	if (p >= gf->end)
		return (sf && *sf) ? 6 : 4;
	if (!sf || !*sf)
		return 5;
	while (*p == *s && *p != '\n') {
		/* A NUL on both sides: sf ended before its newline, and reading
		 * on would leave the string. */
		if (!*s)
			return 3;
		p++, s++;
		if (p == gf->end)
			break;
	}
	// CRs are skipped only when a newline follows them: data "ab\r\n" against "ab\n" stops at the
	// CR, moves p to the newline and returns 1.
	if (p < gf->end && *p == '\r') {
		char *q = p;
		while (q < gf->end && *q == '\r')
			q++;
		if (q < gf->end && *q == '\n')
			p = q;
	}
	// Data "ab" at its end gives 2 against "ab\n" but 3 against "abc\n".
	if (p == gf->end) {
		if (!line_end(s))
			return 3;
		gf->where = gf->end;
		return 2;
	}
	if (*p == '\n' && line_end(s)) {
		gf->where = p + 1;
		return 1;
	}
	return 3;
}
