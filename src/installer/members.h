#ifndef INSTALLER_MEMBERS_H
#define INSTALLER_MEMBERS_H

#include "installer/payload.h"

#include <stddef.h>
#include <stdint.h>

#ifdef VESK_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

/*
 * An image decompressed piece by piece: libdeflate, which decompresses a
 * whole buffer at a time, gets one member at a time (installer/bundle.h);
 * where there is no libdeflate, zlib inflates the members as one stream.
 * Either way each member is what its header says: its decompression takes
 * exactly the member's stored length and gives at most MEMBER_DATA bytes,
 * and the image no more than its indexed unpacked size.
 */

struct members {
	const struct payload *p;
	const struct image *im;
	uint64_t pos;		/* stored bytes read so far */
	uint32_t crc;		/* their CRC-32 */
	uint64_t given;		/* unpacked bytes given out so far */
	int state;		/* 0 going, 1 ended whole, -1 damaged, -2 no memory */
#ifdef VESK_LIBDEFLATE
	struct libdeflate_decompressor *d;
#else
	z_stream z;
	gz_header head;		/* the header of the member being inflated */
	unsigned char extra[8];	/* its extra field */
	unsigned char named;	/* where zlib marks a name or a comment */
	int z_open;
#endif
};

/* members_open: starts reading im of p's file; state -2 when there is no
 * memory for it. */
void members_open(struct members *m, const struct payload *p, const struct image *im);

/* members_next: the next unpacked piece into *data.
 * Return: its length; 0 at the end, whole (state 1: every member ended,
 * and the unpacked size is the indexed one) or not (state -1 or -2). */
size_t members_next(struct members *m, const unsigned char **data);

/* members_close: reads what is left of the image for its CRC-32 and
 * releases the decompressor. Return: 1 when the bytes read were the image
 * as built (its CRC-32 as indexed), else 0. */
int members_close(struct members *m);

#ifdef VESK_LIBDEFLATE
/* members_one: the member at m->pos alone, m->pos moved past it and m->crc
 * the CRC-32 of its stored bytes alone; with skip set it is only passed
 * over, by the length in its header. The decompressing children
 * (installer/workers.h) read their share of the members so.
 * Return: its unpacked length into *data (0 when skipped), or -1 when it
 * is not what its header says. */
long members_one(struct members *m, int skip, const unsigned char **data);

/* members_drop: gives the reader's buffers back to the system, their
 * contents lost, so that processes forked next do not start with them. */
void members_drop(void);
#endif

#endif
