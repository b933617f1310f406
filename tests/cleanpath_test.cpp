/*
 * Checks cleanPath and basenm against tables of inputs and expected answers. The path table runs
 * with a separate output buffer and then with one buffer for both, and further tests show that the
 * size limit applies to the cleaned result, not to the input.
 */
#include "utils/cleanpath.h"
#include "utils/fileinfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

TEST(CleanPath, Table)
{
	struct {
		const char *in, *result;
	} cases[] = {
		{"", "."}, {".", "."}, {"./", "."},
		{"/", "/"}, {"//", "/"}, {"/.", "/"},
		{"a/", "a"}, {"a//b", "a/b"}, {"./a", "a"}, {"a/./b", "a/b"},
		{"a/b/..", "a"}, {"a/..", "."}, {"a/./..", "."},
		{"..", ".."}, {"./..", ".."}, {"a/../..", ".."},
		{"../a", "../a"}, {"../../a", "../../a"}, {"a/b/../../../c", "../c"},
		{"/a/./b/../c/", "/a/c"},
		{"/../a", "/a"}, {"/a/../../b", "/b"},
		{"/..", "/.."}, {"/./..", "/.."}, {"/a/b/../../..", "/.."},
		{"/../..", "/../.."},
		{"C:", "C:/"}, {"C:/a/..", "C:/"}, {"C:./", "C:/"},
		{"C:a", "C:a"}, {"C:..", "C:.."}, {"C:/..", "C:/.."}, {"C:/../a", "C:/a"},
		{"x:y/../z", "x:z"},
		{"./x:", "x:/"},
		// dots inside names are ordinary
		{"a/.../b", "a/.../b"}, {".a/b./..", ".a"}, {"..a/a..", "..a/a.."},
		{"//a//b//", "/a/b"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string("input \"") + c.in + "\"");
		char buf[MAXPATH];
		// Filler instead of zeros, so that a missing terminator shows up as trailing x's.
		memset(buf, 'x', sizeof buf);
		cleanPath(c.in, buf);
		EXPECT_STREQ(buf, c.result);

		strcpy(buf, c.in);
		cleanPath(buf, buf);
		EXPECT_STREQ(buf, c.result) << "in place";
	}
}

TEST(CleanPath, LongInputWithShortResult)
{
	// The input has 300 * 7 + 3 = 2103 characters, while the result needs 4 bytes with its
	// terminator.
	std::string in;
	for (int i = 0; i < 300; i++)
		in += "dir/../";
	in += "end";
	char buf[MAXPATH];
	cleanPath(in.c_str(), buf);
	EXPECT_STREQ(buf, "end");
}

TEST(CleanPathDeathTest, ResultPastMaxpathIsRefused)
{
	char buf[MAXPATH];
	// MAXPATH - 1 characters and the terminator fill buf exactly; the appended "/./" must not
	// count.
	std::string fits = "/" + std::string(MAXPATH - 2, 'a');
	cleanPath((fits + "/./").c_str(), buf);
	EXPECT_EQ(buf, fits);
	std::string big = "/" + std::string(MAXPATH - 1, 'a');
	EXPECT_DEATH(cleanPath(big.c_str(), buf), "n <= room");
}

TEST(Basenm, Table)
{
	struct {
		const char *in;
		size_t offset;  // where the answer starts in the input
	} cases[] = {
		{"a", 0}, {"", 0}, {"a/", 2}, {"/", 1}, {"/a", 1}, {"a/b/c", 4}, {"a//b", 3},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		// Compares pointers, not text: for "a/" the answer is the terminator at offset 2.
		EXPECT_EQ(basenm(c.in), c.in + c.offset);
	}
}
