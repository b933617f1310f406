/*
 * An image decompressed member by member, or as one stream by zlib.
 */
#include "installer/members.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* The buffers are file statics, scratch of every struct members: they are
 * too large for a stack (with libdeflate a member in and a member out take
 * 12 MiB), and the installer reads one image at a time, from members_open
 * to members_close (zlib's input stays in piece between calls). Stored
 * bytes are read in pieces of this size into the CRC-32. */
alignas(4096) static unsigned char piece[PAYLOAD_PIECE];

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

/* hand_out: n bytes just unpacked, given out unless they run past the
 * image's indexed unpacked size. Return: n, or 0 when m is not going. */
static size_t
hand_out(struct members *m, size_t n)
{
	if (m->state == 0 && n > m->im->unpacked - m->given)
		m->state = -1;
	if (m->state != 0)
		return 0;
	m->given += n;
	return n;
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
alignas(4096) static unsigned char stored[MEMBER_STORED], unpacked[MEMBER_DATA];

void
members_open(struct members *m, const struct payload *p, const struct image *im)
{
	memset(m, 0, sizeof *m);
	m->p = p;
	m->im = im;
	if (!(m->d = libdeflate_alloc_decompressor()))
		m->state = -2;
}

/* unpack_one: the member at m->pos decompressed into unpacked, *out its
 * length; with skip set only passed over, by its header's length. Return:
 * 0, or -1 when it is not what its header says: it must fit the buffer
 * its header has it read into, lie inside the image and end where its
 * header says (libdeflate stops at the end of the first member in what it
 * is given). */
static int
unpack_one(struct members *m, int skip, size_t *out)
{
	uint32_t size;
	size_t used;

	*out = 0;
	if (take(m, stored, MEMBER_HEAD) < MEMBER_HEAD ||
	    (size = member_size(stored)) < MEMBER_HEAD + 8 || size > MEMBER_STORED ||
	    size - MEMBER_HEAD > m->im->size - m->pos)
		return -1;
	if (skip) {
		m->pos += size - MEMBER_HEAD;
		return 0;
	}
	if (take(m, stored + MEMBER_HEAD, size - MEMBER_HEAD) < size - MEMBER_HEAD ||
	    libdeflate_gzip_decompress_ex(m->d, stored, size, unpacked, sizeof unpacked, &used,
	    out) != LIBDEFLATE_SUCCESS || used != size)
		return -1;
	return 0;
}

size_t
members_next(struct members *m, const unsigned char **data)
{
	size_t out = 0;

	/* An empty member is skipped, not taken for the end. */
	while (m->state == 0 && out == 0) {
		if (m->pos == m->im->size) {
			m->state = m->pos && m->given == m->im->unpacked ? 1 : -1;
			break;
		}
		if (unpack_one(m, 0, &out))
			m->state = -1;
	}
	*data = unpacked;
	return hand_out(m, out);
}

long
members_one(struct members *m, int skip, const unsigned char **data)
{
	size_t out;

	m->crc = 0;
	*data = unpacked;
	return unpack_one(m, skip, &out) ? -1 : (long)out;
}

void
members_drop(void)
{
	madvise(stored, sizeof stored, MADV_DONTNEED);
	madvise(unpacked, sizeof unpacked, MADV_DONTNEED);
	madvise(piece, sizeof piece, MADV_DONTNEED);
}

#else

static unsigned char unpacked[64 * 1024];

static void ask_header(struct members *m);
static int as_headed(const struct members *m, int ended);
static uint32_t head_size(const gz_header *h);

void
members_open(struct members *m, const struct payload *p, const struct image *im)
{
	memset(m, 0, sizeof *m);
	m->p = p;
	m->im = im;
	if (inflateInit2(&m->z, 16 + MAX_WBITS) != Z_OK) {
		m->state = -2;
		return;
	}
	m->z_open = 1;
	ask_header(m);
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
		if (rc != Z_OK && rc != Z_STREAM_END)
			m->state = rc == Z_MEM_ERROR ? -2 : -1;
		else if (!as_headed(m, rc == Z_STREAM_END))
			m->state = -1;
		else if (rc == Z_STREAM_END) {
			/* One member ends; the next starts a stream of its own. */
			inflateReset(&m->z);
			ask_header(m);
		}
	}
	*data = unpacked;
	return hand_out(m, out);
}

/* ask_header: has zlib keep the header of the member it starts in m->head:
 * its extra field whole, its name and comment only marked there. */
static void
ask_header(struct members *m)
{
	memset(&m->head, 0, sizeof m->head);
	m->head.extra = m->extra;
	m->head.extra_max = sizeof m->extra;
	m->head.name = m->head.comment = &m->named;
	inflateGetHeader(&m->z, &m->head);
}

/* as_headed: whether the member being inflated (ended: up to its end) is
 * what its header says: it took no more stored bytes than the header's
 * length (exactly that many once it ended) and gave at most MEMBER_DATA.
 * The inflating in pieces finds a member running past its length at most
 * a piece late. */
static int
as_headed(const struct members *m, int ended)
{
	uint32_t size;

	if (m->z.total_out > MEMBER_DATA)
		return 0;
	if (m->head.done != 1)
		return !ended;
	size = head_size(&m->head);
	return size >= MEMBER_HEAD + 8 && m->z.total_in <= size && (!ended || m->z.total_in == size);
}

/* head_size: the length that the header zlib read into h gives, as
 * member_size reads it from the header's bytes: 0 for any other header. */
static uint32_t
head_size(const gz_header *h)
{
	unsigned char in[MEMBER_HEAD] = {0x1f, 0x8b, 8};

	in[3] = (unsigned char)((h->text ? 1 : 0) | (h->hcrc ? 2 : 0) | (h->extra ? 4 : 0) |
	    (h->name ? 8 : 0) | (h->comment ? 16 : 0));
	for (int i = 0; i < 4; i++)
		in[4 + i] = (unsigned char)(h->time >> 8 * i);
	in[8] = (unsigned char)h->xflags;
	in[9] = (unsigned char)h->os;
	in[10] = (unsigned char)h->extra_len;
	in[11] = (unsigned char)(h->extra_len >> 8);
	if (h->extra && h->extra_len == 8)
		memcpy(in + 12, h->extra, 8);
	return member_size(in);
}

#endif
