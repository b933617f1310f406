#ifndef UTILS_MMAP_H
#define UTILS_MMAP_H

#include <stddef.h>
#include <sys/types.h>

#define MMAP_MAPPED 1  /* mmap and fd belong to the record */
#define MMAP_BINARY 2  /* opened in binary mode; recorded only */

/* A view of bytes with a read position; mmap <= where <= end. An empty view
 * has mmap, where and end null and size 0. */
struct mmap {
	char *mmap;
	size_t size;
	char *where;
	char *end;
	int flags;
	int fd;
};

/* mopen: maps the whole of file, read-write and shared when mode starts
 * with 'w', else read-only; a 'b' anywhere in mode sets MMAP_BINARY.
 * Return: the view (empty for an empty or non-regular file), or null after
 * a report on stderr. */
struct mmap *mopen(const char *file, const char *mode);

/* mrange: a view of the caller's bytes start..stop-1, which must outlive
 * it; MMAP_BINARY when mode starts with 'b'. Return: the view, or null when
 * out of memory.
 * No program calls this; kept as library interface. */
struct mmap *mrange(char *start, char *stop, const char *mode);

/* mclose: releases m and what it owns; a null m is ignored. */
void mclose(struct mmap *m);

/* msize: the number of bytes in the view.
 * No program calls this; kept as library interface. */
size_t msize(struct mmap *m);

/* mtell: the read position as an offset from the first byte.
 * No program calls this; kept as library interface. */
off_t mtell(struct mmap *m);

/* mseekto: moves the read position to off, which the caller keeps within
 * 0..size.
 * No program calls this; kept as library interface. */
void mseekto(struct mmap *m, off_t off);

/* mpeekc: the byte at the read position as a signed char widened to int;
 * -1 at the end (so a byte 0xFF reads like the end).
 * No program calls this; kept as library interface. */
int mpeekc(struct mmap *m);

/* mcmp: compares the line at the read position with the line sf (which
 * ends in its newline); CRs before a newline do not count on either side.
 * Return: 1 equal lines (position past the newline), 2 data ended where sf
 * has its newline (position at end), 3 lines differ, 4 no data and no sf,
 * 5 data but no sf, 6 no data but sf; the position moves only for 1 and 2.
 * No program calls this; kept as library interface. */
int mcmp(struct mmap *gf, const char *sf);

#endif
