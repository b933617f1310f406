#include "utils/aprintf.h"
#include "utils/utils.h"

#include <errno.h>
#include <gtest/gtest.h>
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

TEST(Aprintf, GrowsUntilTheTextFits)
{
	std::string hundred(100, 'x');
	char *s = aprintf("%s%s", "0123", hundred.c_str() + 4);  // format of 4 chars
	EXPECT_EQ(std::string(s), "0123" + hundred.substr(4));
	free(s);
	// exactly size - 1 (73 from a 10-character format) is retried, not cut
	std::string t(73, 'y');
	s = aprintf("%.73s%3s", t.c_str(), "");
	EXPECT_EQ(strlen(s), 76u);
	free(s);
	s = aprintf("%s:%d", "a", 7);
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
