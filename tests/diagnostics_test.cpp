#include "utils/aprintf.h"
#include "utils/utils.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

TEST(Chomp, StripsAnyMixOfLineEndings)
{
	struct {
		const char *in, *out;
		int removed;
	} cases[] = {
		{"abc\r\n", "abc", 1},
		{"abc\n\n\r", "abc", 1},
		{"abc", "abc", 0},
		{"", "", 0},
		{"\r\n\r", "", 1},
		{"a\rb\n", "a\rb", 1},
	};
	for (auto &c : cases) {
		std::string s = c.in;
		EXPECT_EQ(chomp(s.data()), c.removed) << c.in;
		EXPECT_STREQ(s.c_str(), c.out);
	}
}

TEST(ChompDeathTest, NullArgumentAsserts)
{
	EXPECT_DEATH(chomp(nullptr), "utils/utils.cpp.*Assertion `s' failed");
}

// The first buffer holds strlen(fmt) + 64 bytes. A text of exactly that
// size - 1 is taken for one that may have been cut and formatted again in
// twice the room, so every buffer handed back has two bytes to spare; the
// allocator's own size of the block shows which attempt it came from.
TEST(Aprintf, GrowsUntilTheTextFits)
{
	struct {
		const char *what;
		const char *fmt;  // 10 characters: the first buffer is 74 bytes
		std::string arg;
		size_t size;      // of the attempt whose buffer comes back
	} cases[] = {
	    {"fits the first buffer", "0123456%s;", std::string(60, 'a'), 74},
	    {"one short of size - 1", "0123456%s;", std::string(64, 'b'), 74},
	    {"exactly size - 1", "0123456%s;", std::string(65, 'c'), 148},
	    {"longer: size r + 2", "0123456%s;", std::string(92, 'd'), 102},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string want = "0123456" + c.arg + ";";
		char *s = aprintf(c.fmt, c.arg.c_str());
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(std::string(s), want);
		// The allocator may round a block up, never to twice its size.
		EXPECT_GE(malloc_usable_size(s), c.size);
		EXPECT_LT(malloc_usable_size(s), 2 * c.size);
		free(s);
	}
	char *s = aprintf("%s:%d", "a", 7);
	EXPECT_STREQ(s, "a:7");
	free(s);
}

TEST(MyPerror, WritesSourceLineAndSystemText)
{
	testing::internal::CaptureStderr();
	errno = ENOENT;
	my_perror("extractor", 406, "/x");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, std::string("extractor:406: /x: ") + strerror(ENOENT) + "\n");
}
