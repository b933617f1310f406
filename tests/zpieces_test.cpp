#include "utils/zpieces.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/mman.h>
#include <zlib.h>

#include <vector>

// The pieces a fake sum routine was handed: where each began and how long
// it was. It touches no byte, so the lengths can pass what memory holds.
struct piece {
	const unsigned char *at;
	unsigned int len;
};
static std::vector<piece> pieces;

static unsigned long
count_piece(unsigned long sum, const unsigned char *buf, unsigned int len)
{
	pieces.push_back({buf, len});
	return sum + len;
}

// Every length goes to the routine whole, in order and in pieces zlib can
// take: above UINT_MAX a plain cast to zlib's length would drop 4 GiB.
TEST(Zpieces, HandsEveryByteOnInPiecesThatFit)
{
	std::vector<size_t> lengths = {0, 1, ZPIECE - 1, ZPIECE, ZPIECE + 1, 2 * ZPIECE + 5};
	if (sizeof(size_t) > 4)
		lengths.push_back((size_t)((uint64_t)4 << 30) + 7);
	size_t most = lengths.back();
	// An address range to point into, never read.
	void *room = mmap(0, most, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (room == MAP_FAILED)
		GTEST_SKIP() << "no address range of " << most << " bytes";
	const unsigned char *base = (const unsigned char *)room;
	for (size_t n : lengths) {
		pieces.clear();
		uint32_t got = zsum_pieces(count_piece, 3, base, n);
		EXPECT_EQ(got, (uint32_t)(3 + n)) << n;
		size_t seen = 0;
		for (const piece &p : pieces) {
			EXPECT_EQ(p.at, base + seen) << n;
			EXPECT_GT(p.len, 0u) << n;
			EXPECT_LE(p.len, ZPIECE) << n;
			seen += p.len;
		}
		EXPECT_EQ(seen, n);
		EXPECT_EQ(pieces.size(), (n + ZPIECE - 1) / ZPIECE) << n;
	}
	munmap(room, most);
}

// zlib's own routines through it, started from a value of the caller's:
// the record sum of "abc" from 0, and a CRC-32 carried on across a split.
TEST(Zpieces, CarriesZlibsSums)
{
	EXPECT_EQ(zsum_pieces(adler32, 0, "abc", 3), 38404390u);
	uint32_t crc = zsum_pieces(crc32, 0, "ab", 2);
	EXPECT_EQ(zsum_pieces(crc32, crc, "c", 1), 0x352441c2u);
}
