/*
 * An image decompressed member by member, or as one stream by zlib.
 */
#include "installer/members.h"

#include <stdlib.h>
#include <string.h>

/* The buffers are file statics, scratch of every struct members: they are
 * too large for a stack (with libdeflate a member in and a member out take
 * 12 MiB), and the installer reads one image at a time, from members_open
 * to members_close (zlib's input stays in piece between calls). Stored
 * bytes are read in pieces of this size into the CRC-32. */
static unsigned char piece[PAYLOAD_PIECE];

/* take: n bytes of the image from m->pos on into buf, summed. Return: the
 * bytes read, fewer at the image's end. */
static size_t
take(struct members *m, unsigned char *buf, size_t n)
{
	size_t got = 0, k;

	while (got < n && (k = payload_read(m->p, m->im, m->pos, buf + got, n - got)) > 0) {
		m->crc = image_crc(m->crc, buf + got, k);
		m->pos += k;
		got += k;
	}
	return got;
}

int
members_close(struct members *m)
{
	while (take(m, piece, sizeof piece) > 0)
		;
#ifdef VESK_LIBDEFLATE
	if (m->d)
		libdeflate_free_decompressor(m->d);
	m->d = 0;
#else
	if (m->z_open)
		inflateEnd(&m->z);
	m->z_open = 0;
#endif
	return m->crc == m->im->crc;
}

#ifdef VESK_LIBDEFLATE

/* A member as stored, and as unpacked: a member that does not compress
 * grows by deflate's stored-block headers and the gzip frame only. */
enum { MEMBER_STORED = MEMBER_DATA + MEMBER_DATA / 1024 + 1024 };
static unsigned char stored[MEMBER_STORED], unpacked[MEMBER_DATA];

void
members_open(struct members *m, const struct payload *p, const struct image *im)
{
	memset(m, 0, sizeof *m);
	m->p = p;
	m->im = im;
	if (!(m->d = libdeflate_alloc_decompressor()))
		m->state = -2;
}

size_t
members_next(struct members *m, const unsigned char **data)
{
	uint32_t size;
	size_t out = 0;

	/* An empty member is skipped, not taken for the end. */
	while (m->state == 0 && out == 0) {
		if (m->pos == m->im->size) {
			m->state = m->pos && m->given == m->im->unpacked ? 1 : -1;
			break;
		}
		if (take(m, stored, MEMBER_HEAD) < MEMBER_HEAD ||
		    (size = member_size(stored)) < MEMBER_HEAD + 8 || size > MEMBER_STORED ||
		    take(m, stored + MEMBER_HEAD, size - MEMBER_HEAD) < size - MEMBER_HEAD ||
		    libdeflate_gzip_decompress(m->d, stored, size, unpacked, sizeof unpacked,
		    &out) != LIBDEFLATE_SUCCESS)
			m->state = -1;
	}
	*data = unpacked;
	m->given += m->state == 0 ? out : 0;
	return m->state == 0 ? out : 0;
}

#else

static unsigned char unpacked[64 * 1024];

void
members_open(struct members *m, const struct payload *p, const struct image *im)
{
	memset(m, 0, sizeof *m);
	m->p = p;
	m->im = im;
	if (inflateInit2(&m->z, 16 + MAX_WBITS) != Z_OK)
		m->state = -2;
	else
		m->z_open = 1;
}

size_t
members_next(struct members *m, const unsigned char **data)
{
	size_t out = 0;
	int rc;

	while (m->state == 0 && out == 0) {
		if (m->z.avail_in == 0) {
			size_t n = take(m, piece, sizeof piece);
			if (n == 0) {
				/* The image ends: whole only at a member's end,
				 * with all the data the index counts. */
				m->state = m->z.total_in == 0 && m->pos &&
				    m->given == m->im->unpacked ? 1 : -1;
				break;
			}
			m->z.next_in = piece;
			m->z.avail_in = (uInt)n;
		}
		m->z.next_out = unpacked;
		m->z.avail_out = sizeof unpacked;
		rc = inflate(&m->z, Z_NO_FLUSH);
		out = sizeof unpacked - m->z.avail_out;
		/* One member ends; the next starts a stream of its own. */
		if (rc == Z_STREAM_END)
			inflateReset(&m->z);
		else if (rc != Z_OK)
			m->state = rc == Z_MEM_ERROR ? -2 : -1;
	}
	*data = unpacked;
	m->given += m->state == 0 ? out : 0;
	return m->state == 0 ? out : 0;
}

#endif
