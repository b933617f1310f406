/*
 * The installer file's index: written by the build after the program,
 * read back by the installer from its own file.
 */
#include "installer/bundle.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef VESK_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>

#include "utils/zpieces.h"
#endif

const char BUNDLE_MAGIC[8] = {'V', 'N', 'I', 'M', 'A', 'G', 'E', 'S'};


static const unsigned char HEAD[12] = {
	0x1f, 0x8b, 8, 4 /* FEXTRA */, 0, 0, 0, 0, 2 /* best compression */, 3 /* Unix */,
	8, 0 /* XLEN */,
};

void
member_head(unsigned char out[MEMBER_HEAD], uint32_t size)
{
	memcpy(out, HEAD, sizeof HEAD);
	out[12] = 'V', out[13] = 'N', out[14] = 4, out[15] = 0;
	// Lowest byte first: a full member of 6 MiB, 0x600000, is stored as 00 00 60 00.
	for (int i = 0; i < 4; i++)
		out[16 + i] = (unsigned char)(size >> 8 * i);
}

uint32_t
member_size(const unsigned char in[MEMBER_HEAD])
{
	uint32_t size = 0;

	// All fixed bytes must match, so an ordinary gzip header gives 0 too.
	if (memcmp(in, HEAD, sizeof HEAD) || in[12] != 'V' || in[13] != 'N' || in[14] != 4 ||
	    in[15] != 0)
		return 0;
	for (int i = 3; i >= 0; i--)
		size = size << 8 | in[16 + i];
	return size;
}

static void
put(unsigned char *p, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (unsigned char)(v >> 8 * i);
}

static uint64_t
get(const unsigned char *p, int n)
{
	uint64_t v = 0;

	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

static void
put_image(unsigned char *p, const struct image *im)
{
	put(p, im->offset, 8);
	put(p + 8, im->size, 8);
	put(p + 16, im->unpacked, 8);
	put(p + 24, im->crc, 4);
}

static void
get_image(const unsigned char *p, struct image *im)
{
	im->offset = get(p, 8);
	im->size = get(p + 8, 8);
	im->unpacked = get(p + 16, 8);
	im->crc = (uint32_t)get(p + 24, 4);
}

void
bundle_encode(const struct bundle *b, unsigned char out[BUNDLE_SIZE])
{
	memcpy(out, BUNDLE_MAGIC, sizeof BUNDLE_MAGIC);
	put(out + 8, BUNDLE_VERSION, 4);
	put(out + 12, BUNDLE_SIZE, 4);
	put(out + 16, b->file_size, 8);
	put_image(out + 24, &b->tool);
	put_image(out + 52, &b->archive);
	put(out + 80, b->identity.offset, 8);
	put(out + 88, b->identity.size, 8);
	put(out + 96, b->identity.crc, 4);
	put(out + 100, b->entries, 8);
	put(out + 108, b->dirs, 8);
	put(out + 116, b->program.size, 8);
	put(out + 124, b->program.crc, 4);
	for (int k = 0; k < BLOCK_SIZES; k++)
		put(out + 128 + 8 * k, b->blocks[k], 8);
	put(out + 192, b->links, 8);
	put(out + 200, image_crc(0, out, 200), 4);
}

int
bundle_decode(const unsigned char in[BUNDLE_SIZE], struct bundle *b)
{
	if (memcmp(in, BUNDLE_MAGIC, sizeof BUNDLE_MAGIC) || get(in + 8, 4) != BUNDLE_VERSION ||
	    get(in + 12, 4) != BUNDLE_SIZE || get(in + 200, 4) != image_crc(0, in, 200))
		return -1;
	b->file_size = get(in + 16, 8);
	get_image(in + 24, &b->tool);
	get_image(in + 52, &b->archive);
	b->identity.offset = get(in + 80, 8);
	b->identity.size = b->identity.unpacked = get(in + 88, 8);
	b->identity.crc = (uint32_t)get(in + 96, 4);
	b->entries = get(in + 100, 8);
	b->dirs = get(in + 108, 8);
	b->program.offset = 0;
	b->program.size = b->program.unpacked = get(in + 116, 8);
	b->program.crc = (uint32_t)get(in + 124, 4);
	for (int k = 0; k < BLOCK_SIZES; k++)
		b->blocks[k] = get(in + 128 + 8 * k, 8);
	b->links = get(in + 192, 8);
	return 0;
}

int
bundle_consistent(const struct bundle *b)
{
	/* Each sum is checked against the one before it, so that no wrapped
	 * offset passes. */
	uint64_t tool_end = b->tool.offset + b->tool.size;
	uint64_t archive_end = b->archive.offset + b->archive.size;
	uint64_t id_end = b->identity.offset + b->identity.size;

	return b->program.offset == 0 && b->tool.offset == b->program.size + BUNDLE_SIZE &&
	    b->tool.offset > b->program.size && tool_end >= b->tool.offset &&
	    b->archive.offset == tool_end && archive_end >= b->archive.offset &&
	    b->identity.offset == archive_end && id_end >= b->identity.offset &&
	    b->identity.size <= IDENTITY_MAX &&
	    id_end + BUNDLE_SIZE == b->file_size && b->file_size > id_end;
}

size_t
identity_size(const char *const f[IDENTITY_FIELDS])
{
	size_t n = 0;

	// No NUL is counted, so "ab" takes 6 bytes; identity_encode must advance by the same amount.
	for (int i = 0; i < IDENTITY_FIELDS; i++)
		n += 4 + strlen(f[i]);
	return n;
}

void
identity_encode(const char *const f[IDENTITY_FIELDS], unsigned char *out)
{
	for (int i = 0; i < IDENTITY_FIELDS; i++) {
		size_t len = strlen(f[i]);
		put(out, len, 4);
		memcpy(out + 4, f[i], len);
		out += 4 + len;
	}
}

int
identity_decode(const unsigned char *in, size_t n, char *f[IDENTITY_FIELDS])
{
	size_t at = 0;
	int i;

	for (i = 0; i < IDENTITY_FIELDS; i++) {
		// at never passes n, so the subtraction cannot wrap; len is likewise compared with what
		// remains, not added first.
		if (n - at < 4)
			break;
		uint64_t len = get(in + at, 4);
		/* No NUL inside: a text is used as a C string. */
		if (len > n - at - 4 || memchr(in + at + 4, 0, len) ||
		    !(f[i] = (char *)malloc(len + 1)))
			break;
		memcpy(f[i], in + at + 4, len);
		f[i][len] = 0;
		at += 4 + len;
	}
	// Bytes left over after the last text are refused as well.
	if (i == IDENTITY_FIELDS && at == n)
		return 0;
	// i is the text that failed and owns no string, so only those before it are freed; with
	// leftover bytes, that is all of them.
	while (i-- > 0)
		free(f[i]);
	return -1;
}

uint32_t
image_crc(uint32_t crc, const void *p, size_t n)
{
#ifdef VESK_LIBDEFLATE
	return libdeflate_crc32(crc, p, n);
#else
	return zsum_pieces(crc32, crc, p, n);
#endif
}

void
bundle_count_file(struct bundle *b, uint64_t size)
{
	for (int k = 0; k < BLOCK_SIZES; k++) {
		uint64_t block = (uint64_t)BLOCK_MIN << k;

		b->blocks[k] += (size + block - 1) / block * block;
	}
}

int
bundle_room(const struct bundle *b, uint64_t block_size, uint64_t *room, uint64_t *block)
{
	int k = 0;
	uint64_t extra;

	while (k < BLOCK_SIZES - 1 && ((uint64_t)BLOCK_MIN << k) < block_size)
		k++;
	*block = (uint64_t)BLOCK_MIN << k;
	return __builtin_add_overflow(b->dirs, b->links, &extra) ||
	    __builtin_mul_overflow(extra, *block, &extra) ||
	    __builtin_add_overflow(b->blocks[k], extra, room) ? -1 : 0;
}
