/*
 * The image writer, one member at a time: each member's data is gathered,
 * compressed with zlib's raw deflate and framed here.
 */
#include "maker/members.h"

#include "installer/bundle.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

struct members {
	int out;
	struct members_options o;
	unsigned char *data;    /* member_size bytes gathered */
	size_t have;
	unsigned char *packed;  /* a member's deflate stream */
	size_t packed_max;
	struct members_result r;
	int err;                /* the first failure's errno */
};

static int flush_member(struct members *m);
static int put(struct members *m, const void *p, size_t n);

struct members *
members_open(int out, const struct members_options *o)
{
	struct members *m = (struct members *)calloc(1, sizeof *m);

	if (!m)
		return 0;
	m->out = out;
	m->o = *o;
	m->packed_max = deflateBound(0, (uLong)o->member_size);
	m->data = (unsigned char *)malloc(o->member_size ? o->member_size : 1);
	m->packed = (unsigned char *)malloc(m->packed_max);
	if (!m->data || !m->packed || o->member_size == 0 || o->member_size > MEMBER_DATA) {
		int err = m->data && m->packed ? EINVAL : ENOMEM;

		free(m->data);
		free(m->packed);
		free(m);
		errno = err;
		return 0;
	}
	return m;
}

int
members_write(struct members *m, const void *data, size_t n)
{
	const unsigned char *p = (const unsigned char *)data;

	while (n > 0 && !m->err) {
		size_t take = m->o.member_size - m->have;

		if (take > n)
			take = n;
		memcpy(m->data + m->have, p, take);
		m->have += take;
		p += take;
		n -= take;
		if (m->have == m->o.member_size)
			flush_member(m);
	}
	if (m->err)
		errno = m->err;
	return m->err ? -1 : 0;
}

int
members_cut(struct members *m)
{
	if (!m->err)
		flush_member(m);
	if (m->err)
		errno = m->err;
	return m->err ? -1 : 0;
}

int
members_close(struct members *m, struct members_result *r)
{
	int err;

	if (!m->err && (m->have > 0 || m->r.members == 0))
		flush_member(m);
	*r = m->r;
	err = m->err;
	free(m->data);
	free(m->packed);
	free(m);
	errno = err;
	return err ? -1 : 0;
}

size_t
members_memory(const struct members_options *o)
{
	return o->member_size + deflateBound(0, (uLong)o->member_size);
}

/* flush_member: the gathered data as one member. Return: 0, or -1 with
 * m->err set. */
static int
flush_member(struct members *m)
{
	unsigned char head[MEMBER_HEAD], tail[8];
	uint32_t crc = (uint32_t)crc32(0, m->data, (uInt)m->have);
	z_stream z;
	size_t packed;

	memset(&z, 0, sizeof z);
	/* Raw deflate (windowBits -15): the gzip frame is written here, with
	 * the member's length in its header. */
	if (deflateInit2(&z, m->o.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
		m->err = ENOMEM;
		return -1;
	}
	z.next_in = m->data;
	z.avail_in = (uInt)m->have;
	z.next_out = m->packed;
	z.avail_out = (uInt)m->packed_max;
	if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
		deflateEnd(&z);
		m->err = EINVAL;
		return -1;
	}
	packed = m->packed_max - z.avail_out;
	deflateEnd(&z);
	member_head(head, (uint32_t)(MEMBER_HEAD + packed + sizeof tail));
	for (int i = 0; i < 4; i++) {
		tail[i] = (unsigned char)(crc >> 8 * i);
		tail[4 + i] = (unsigned char)(m->have >> 8 * i);
	}
	if (put(m, head, sizeof head) || put(m, m->packed, packed) || put(m, tail, sizeof tail))
		return -1;
	m->r.unpacked += m->have;
	m->r.members++;
	m->have = 0;
	return 0;
}

/* put: n bytes to the image, summed. Return: 0, or -1 with m->err set. */
static int
put(struct members *m, const void *p, size_t n)
{
	const char *c = (const char *)p;
	size_t done = 0;

	while (done < n) {
		ssize_t w = write(m->out, c + done, n - done);

		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0) {
			m->err = w < 0 ? errno : EIO;
			return -1;
		}
		done += (size_t)w;
	}
	m->r.crc = (uint32_t)crc32(m->r.crc, (const Bytef *)p, (uInt)n);
	m->r.size += n;
	return 0;
}
