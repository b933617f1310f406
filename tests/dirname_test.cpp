/*
 * Checks dirname, which may shorten its argument in place, and dirname_alloc, which leaves the
 * argument alone and returns a heap copy.
 */
#include "utils/dirname.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

TEST(Dirname, AnswerAndInputAfterwards)
{
	// constant: the answer is one of the constant strings, not the input.
	struct {
		// after is the buffer's text once dirname has returned: "/a/" is answered by a constant
		// yet leaves the buffer empty, while "a/b/" is cut to "a" and the buffer itself is the
		// answer.
		const char *in, *answer, *after;
		bool constant;
	} cases[] = {
		{"", ".", "", true},
		{"/", "/", "/", true},
		{"///", "/", "///", true},
		{"a", ".", "a", true},
		{"a/", ".", "a", true},
		{"a//", ".", "a", true},
		{"/a", "/", "", true},
		{"//a", "/", "", true},
		{"/a/", "/", "", true},
		{"a/b", "a", "a", false},
		{"a/b/", "a", "a", false},
		{"a//b//", "a", "a", false},
		{"/a/b", "/a", "/a", false},
		{"//a//b", "//a", "//a", false},
		{"./a", ".", ".", false},
		{"..", ".", "..", true},
		{"a/b/c", "a/b", "a/b", false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string("input \"") + c.in + "\"");
		char buf[64];
		strcpy(buf, c.in);
		char *d = dirname(buf);
		EXPECT_STREQ(d, c.answer);
		EXPECT_STREQ(buf, c.after);
		// Tells the two kinds of answer apart by address, since the texts can agree, as they do
		// for "/".
		EXPECT_EQ(d != buf, c.constant);
	}
}

TEST(Dirname, AllocLeavesInputAndAnswersHeapCopy)
{
	struct {
		const char *in, *answer;
	} cases[] = {
		{"", "."}, {"/", "/"}, {"a", "."}, {"/a", "/"}, {"a/b/", "a"}, {"/x/y/z", "/x/y"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		char buf[64];
		strcpy(buf, c.in);
		char *d = dirname_alloc(buf);
		ASSERT_NE(d, nullptr);
		EXPECT_STREQ(d, c.answer);
		EXPECT_STREQ(buf, c.in);
		// Both the constant and the shortened answers must be the caller's
		// to change and free.
		d[0] = 'q';
		free(d);
	}
}
