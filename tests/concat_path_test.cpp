/*
 * Checks how concat_path joins two parts, null and empty ones included, into a separate buffer and
 * then in the first part's own buffer, and that a result longer than MAXPATH - 1 characters ends
 * the process.
 */
#include "utils/concat_path.h"
#include "utils/fileinfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

TEST(ConcatPath, Table)
{
	struct {
		const char *first, *second, *result;
	} cases[] = {
		{"a", "b", "a/b"},
		{"a/", "/b", "a/b"},
		{"a//", "//b", "a///b"},
		{"/", "a", "/a"},
		{"/", "/a", "/a"},
		{"a/.", "b", "a/b"},
		{"/.", "a", "/a"},
		{".", "a", "./a"},
		{"x/.", ".", "x/."},
		{"", "b", "b"},
		{nullptr, "b", "b"},
		{nullptr, "/b/", "/b/"},
		{"a", "", "a"},
		{"a", nullptr, "a"},
		{"a/.", nullptr, "a/."},
		{"a.", "b", "a./b"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.first ? c.first : "(null)") + " + " +
		             (c.second ? c.second : "(null)"));
		char buf[MAXPATH];
		memset(buf, 'x', sizeof buf);
		concat_path(buf, c.first, c.second);
		EXPECT_STREQ(buf, c.result);

		// A null first part has no buffer to join in, so those rows skip this run.
		if (c.first) {
			char in[MAXPATH];
			strcpy(in, c.first);
			concat_path(in, in, c.second);
			EXPECT_STREQ(in, c.result) << "in place";
		}
	}
}

TEST(ConcatPathDeathTest, ResultPastMaxpathIsRefused)
{
	std::string first(600, 'a'), second(423, 'b');
	char buf[MAXPATH];
	// 600 + "/" + 422 fits exactly; one byte more would not.
	concat_path(buf, first.c_str(), second.substr(1).c_str());
	EXPECT_EQ(strlen(buf), (size_t)MAXPATH - 1);
	EXPECT_DEATH(concat_path(buf, first.c_str(), second.c_str()), "len \\+ 1 \\+ n < MAXPATH");
	// With an empty first part no slash is added and another assertion applies: MAXPATH characters
	// leave no byte for the terminator.
	std::string big(MAXPATH, 'c');
	EXPECT_DEATH(concat_path(buf, "", big.c_str()), "n < MAXPATH");
}
