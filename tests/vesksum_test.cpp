// The reader's Adler-32 against zlib's adler32: the same sums from the
// format's start value 0 and from zlib's 1, over random buffers of every
// length around the vector widths and the 5552-byte reduction interval, and
// carried on across arbitrary chunk boundaries.

#include "utils/vesk_utils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t
zsum(uint32_t start, const std::string &s, size_t from = 0, size_t n = std::string::npos)
{
	n = std::min(n, s.size() - from);
	return (uint32_t)adler32(start, (const Bytef *)s.data() + from, (uInt)n);
}

std::string
random_bytes(std::mt19937 &gen, size_t n, bool high)
{
	std::string s(n, 0);
	for (auto &c : s)
		c = (char)(high ? 0xff - gen() % 4 : gen());  // near 0xff strains the reductions
	return s;
}

TEST(VeskSum, SameAsZlibOverRandomBuffers)
{
	std::mt19937 gen(20261225);
	std::vector<size_t> sizes;
	for (size_t n = 0; n <= 300; n++)
		sizes.push_back(n);
	for (size_t n : {5551, 5552, 5553, 11104, 65535, 65536, 65537, 262144, 1048576 + 7})
		sizes.push_back(n);
	for (size_t n : sizes) {
		for (bool high : {false, true}) {
			std::string s = random_bytes(gen, n, high);
			for (uint32_t start : {0u, 1u, 0xfff0fff0u}) {
				EXPECT_EQ(adler32_add(start, s.data(), s.size()), zsum(start, s))
				    << n << " bytes from " << start << (high ? ", high bytes" : "");
			}
		}
	}
}

TEST(VeskSum, CarriedAcrossChunkBoundaries)
{
	std::mt19937 gen(7);
	std::string s = random_bytes(gen, 3 * 65536 + 123, false);
	uint32_t whole = zsum(0, s);
	for (int round = 0; round < 200; round++) {
		uint32_t sum = 0;
		for (size_t at = 0; at < s.size();) {
			size_t n = std::min<size_t>(s.size() - at, round < 100 ? gen() % 70000 : gen() % 64);
			sum = adler32_add(sum, s.data() + at, n);
			at += n;
		}
		EXPECT_EQ(sum, whole) << "round " << round;
	}
	EXPECT_EQ(adler32_add(0, "abc", 3), 38404390u);  // the format's example
	EXPECT_EQ(adler32_add(0, nullptr, 0), 0u);       // an empty file's view
	EXPECT_EQ(adler32_add(whole, nullptr, 0), whole);
}

}  // namespace
