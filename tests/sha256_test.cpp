#include "installer/sha256.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "testutil.h"

namespace {

// hex_of: the digest of data fed in pieces of piece bytes (all at once when
// piece is 0), with an empty piece between every two, as hex.
std::string hex_of(const std::string &data, size_t piece)
{
	struct sha256 s;
	unsigned char digest[32];
	char out[65];

	sha256_init(&s);
	if (!piece) {
		sha256_add(&s, data.data(), data.size());
	} else {
		for (size_t at = 0; at < data.size(); at += piece) {
			size_t n = data.size() - at < piece ? data.size() - at : piece;
			sha256_add(&s, data.data() + at, n);
			sha256_add(&s, nullptr, 0);
		}
	}
	sha256_end(&s, digest);
	memset(out, 'x', sizeof out);
	sha256_hex(digest, out);
	EXPECT_EQ(out[64], '\0');
	return std::string(out, 64);
}

}  // namespace

TEST(Sha256, KnownAnswersInAnyPieces)
{
	struct {
		const char *name;
		std::string data;
		const char *digest;
	} cases[] = {
		{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{"million a", std::string(1000000, 'a'),
		 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	// 0: whole; 65536: the pieces images are read in.
	const size_t pieces[] = {0, 1, 63, 64, 65, 4097, 65536};
	for (auto &c : cases) {
		for (size_t piece : pieces) {
			SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
			EXPECT_EQ(hex_of(c.data, piece), c.digest);
		}
	}
}

// Around the lengths where the closing length field just fits in the last
// block or needs one more, against the system's own tool on the same bytes.
// The bytes run through all values, so that one at 0x80 or above read as
// negative shows.
TEST(Sha256, PaddingBoundariesMatchSystemTool)
{
	TempDir dir;
	const size_t lengths[] = {55, 56, 63, 64, 119, 120};
	for (size_t len : lengths) {
		SCOPED_TRACE("length " + std::to_string(len));
		std::string data;
		for (size_t i = 0; i < len; i++)
			data += (char)(unsigned char)(i * 37 + 200);
		std::string path = dir / ("m" + std::to_string(len));
		write_file(path, data);
		RunResult r = run({"/usr/bin/sha256sum", path});
		ASSERT_EQ(r.code, 0) << r.err;
		ASSERT_GE(r.out.size(), 64u) << r.out;
		std::string want = r.out.substr(0, 64);
		EXPECT_EQ(hex_of(data, 0), want);
		EXPECT_EQ(hex_of(data, 1), want);
		EXPECT_EQ(hex_of(data, 63), want);
	}
}
