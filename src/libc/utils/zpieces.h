#ifndef UTILS_ZPIECES_H
#define UTILS_ZPIECES_H

/* zlib's running sums (adler32, crc32) over any length: zlib takes a
 * length no larger than its unsigned int per call. */

#include <stddef.h>
#include <stdint.h>

/* A zlib sum routine, in zlib's own types (uLong, Bytef, uInt). */
typedef unsigned long (*zsum_fn)(unsigned long sum, const unsigned char *buf, unsigned int len);

/* ZPIECE: the most zsum_pieces hands sum at a time, 1 GiB. */
#define ZPIECE ((size_t)1 << 30)

/* zsum_pieces: sum carried on by the zlib routine fn over the n bytes at
 * p, in pieces of at most ZPIECE bytes. Return: the new sum. */
uint32_t zsum_pieces(zsum_fn fn, uint32_t sum, const void *p, size_t n);

#endif
