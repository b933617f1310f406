#ifndef INSTALLER_SHA256_H
#define INSTALLER_SHA256_H

#include <stddef.h>
#include <stdint.h>

/*
 * SHA-256 of a byte stream given in pieces of any size, for the digests
 * the installer prints of its images.
 */

struct sha256 {
	uint32_t h[8];		/* the chaining state */
	uint64_t len;		/* bytes added so far */
	unsigned char buf[64];	/* the block being filled */
	size_t used;		/* bytes of buf in use */
};

/* sha256_init: s set up for a new stream. */
void sha256_init(struct sha256 *s);

/* sha256_add: the n bytes at data appended to the stream; data may be null
 * when n is 0. */
void sha256_add(struct sha256 *s, const void *data, size_t n);

/* sha256_end: the 32-byte digest of all bytes added. s must be set up again
 * before further use. */
void sha256_end(struct sha256 *s, unsigned char digest[32]);

/* sha256_hex: the digest as 64 lower-case hex digits and a NUL. */
void sha256_hex(const unsigned char digest[32], char out[65]);

#endif
