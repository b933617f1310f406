/* zlib's sums over any length: see zpieces.h. */

#include "utils/zpieces.h"

uint32_t
zsum_pieces(zsum_fn fn, uint32_t sum, const void *p, size_t n)
{
	const unsigned char *b = (const unsigned char *)p;
	unsigned long s = sum;
	while (n > 0) {
		unsigned int k = n > ZPIECE ? (unsigned int)ZPIECE : (unsigned int)n;
		s = fn(s, b, k);
		b += k;
		n -= k;
	}
	return (uint32_t)s;
}
