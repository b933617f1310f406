#ifndef INSTALLER_WORKERS_H
#define INSTALLER_WORKERS_H

#include "installer/payload.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/*
 * The archive image decompressed by a few child processes side by side
 * (with libdeflate only; zlib reads an image as one stream). Child i of n
 * takes the members i, i + n, i + 2n, ... of the image, reads each from the
 * installer's file with pread and writes it unpacked to a pipe of its own,
 * behind a frame saying its stored length, its unpacked length and the
 * CRC-32 of its stored bytes. The installer moves the members, in their
 * order, from the children's pipes into the tool's (splice where there is
 * one), so the tool reads the same stream as from the single reader, and
 * sums the image again from the members' sums.
 *
 * Started before anything is made (workers_start with no tool), the
 * children first share out the check of the whole image: child i sums the
 * i-th of n slices of its bytes and puts the CRC-32 in front of its
 * members, and workers_sum puts the slices' sums together. Meanwhile they
 * go on unpacking, as far as their pipes hold.
 *
 * Memory: the installer, its children and the tool stay within 16 MiB of
 * resident memory together, pipe buffers not counted: a child holds one
 * member stored and one unpacked.
 */

enum { WORKERS_MAX = 4 };

struct workers {
	int n;			/* children running; 0: none */
	pid_t pid[WORKERS_MAX];
	int fd[WORKERS_MAX];	/* the read end of each one's pipe */
	int tool;		/* the write end of the tool's pipe; -1 before it
				 * runs, when a slice's sum comes first in each
				 * child's pipe */
	int tool_flags;		/* its file status flags before */
	uint64_t members;	/* members of the image */
	const struct payload *p;
	const struct image *im;
};

/* workers_cores: the processors this process may run on. */
int workers_cores(void);

/* workers_start: starts the children for im of p, as many as the cores
 * less one and the memory allow, at most WORKERS_MAX, and none for an
 * image of fewer than four members, one that does not read as members or
 * where only one would run (one or two cores); _VN_WORKERS (0 to
 * WORKERS_MAX) sets their number for the tests. tool, the write end of the
 * tool's pipe, is closed in them; with tool -1 (no tool yet) each sums its
 * slice of the image first, for workers_sum. Return: 1 when they run, with
 * a failure hook that ends them; 0 when the installer is to decompress
 * alone: none wanted, or a pipe or fork failed (those started are ended). */
int workers_start(struct workers *w, const struct payload *p, const struct image *im, int tool);

/* workers_sum: the CRC-32 of the whole image into *crc, from the sums of
 * the slices of children started with no tool. Return: 1 then; 0 when a
 * child gave none (the children are ended then, and the installer sums
 * the image alone, which tells what is wrong). */
int workers_sum(struct workers *w, uint32_t *crc);

/* workers_tool: the tool's pipe, tool, for children started before it. */
void workers_tool(struct workers *w, int tool);

/* What became of the feeding, besides the members moved. */
struct fed {
	int state;	/* 1 all moved, 0 stopped (a signal, or the tool stopped
			 * reading), -1 damaged data, -2 no memory, -3 a child
			 * failed and it is reported */
	int open;	/* the tool still reads */
	int sum_ok;	/* the members' sums make the image's indexed CRC-32 */
	int e;		/* the errno of a failed write of the copy that
			 * VN_SAVE_INSTALL keeps (the single reader's) */
};

/* workers_feed: the members of w's image in order into w's tool pipe;
 * moved(arg, n) after every n bytes. The children are ended when it
 * returns. */
struct fed workers_feed(struct workers *w, void (*moved)(void *arg, size_t n), void *arg);

/* workers_end: kills and reaps the children still running and closes
 * their pipes; w runs none afterwards. */
void workers_end(struct workers *w);

#endif
