#include "utils/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs one whole scan and writes down every result: a letter, "=arg" when
// myoptarg was set by it (or "=null"), "?x" for '?' with myoptopt x, and
// at the end "| ind" with the final myoptind. A scan that does not end
// after ten calls shows the last results and "...".
static std::string
scan(const char *opts, std::vector<const char *> words)
{
	std::vector<char *> av;
	av.push_back(const_cast<char *>("prog"));
	for (auto w : words)
		av.push_back(const_cast<char *>(w));
	av.push_back(nullptr);
	int ac = (int)av.size() - 1;

	getoptReset();
	std::string out;
	for (int calls = 0; calls < 10; calls++) {
		char *before = myoptarg = const_cast<char *>("unset");
		int c = mygetopt(ac, av.data(), opts);
		if (c == -1)
			return out + "| " + std::to_string(myoptind);
		if (c == '?')
			out += std::string("?") + (char)myoptopt;
		else
			out += (char)c;
		if (myoptarg != before)
			out += myoptarg ? std::string("=") + myoptarg : std::string("=null");
		out += " ";
	}
	return out + "...";
}

TEST(Mygetopt, ScansByTheKindOfEachLetter)
{
	const char *tool = "a;A;b;BefHiKlmopP;qr";
	struct {
		const char *opts;
		std::vector<const char *> words;
		const char *result;
	} cases[] = {
		// flags cluster; an attached argument ends the cluster
		{tool, {"-iqm"}, "i q m | 2"},
		{tool, {"-i", "-q", "-m"}, "i q m | 4"},
		{tool, {"-qPx", "-i"}, "q P=x i | 3"},
		{tool, {"-Pfoo/bar"}, "P=foo/bar | 2"},
		// ';' needs its argument in the same word
		{tool, {"-P", "foo"}, "?P=null | 2"},
		{tool, {"-b", "-i"}, "?b=null i | 3"},
		{tool, {"-b5", "-i"}, "b=5 i | 3"},
		// unknown letters are skipped one by one
		{tool, {"-zi", "-y"}, "?z i ?y | 3"},
		// where the options end
		{tool, {}, "| 1"},
		{tool, {"-"}, "| 1"},
		{tool, {"-i", "-", "x"}, "i | 2"},
		{tool, {"word", "-i"}, "| 1"},
		{tool, {"--", "-i"}, "| 2"},
		{tool, {"-i", "--", "-q"}, "i | 3"},
		// ':' takes the rest of the word or a next word not starting with '-'
		{"x:y", {"-x", "val", "-y"}, "x=val y | 4"},
		{"x:y", {"-xval", "rest"}, "x=val | 2"},
		{"x:y", {"-yxv"}, "y x=v | 2"},
		// and stays put when there is none, so the same '?' comes again
		{"x:y", {"-x", "-y"}, "?x ?x ?x ?x ?x ?x ?x ?x ?x ?x ..."},
		{"x:y", {"-yx"}, "y ?x ?x ?x ?x ?x ?x ?x ?x ?x ..."},
		// '|' takes the rest of the word or nothing
		{"x|y", {"-x", "val"}, "x=null | 2"},
		{"x|y", {"-xval", "-y"}, "x=val y | 3"},
	};
	for (auto &c : cases) {
		std::string words;
		for (auto w : c.words)
			words += std::string(w) + " ";
		EXPECT_EQ(scan(c.opts, c.words), c.result) << c.opts << " on: " << words;
	}
}

TEST(Mygetopt, ArgumentOutlivesLaterFlagsAndResetStartsOver)
{
	char prog[] = "prog", w1[] = "-Pabc", w2[] = "-q";
	char *av[] = {prog, w1, w2, nullptr};
	getoptReset();
	EXPECT_EQ(mygetopt(3, av, "P;q"), 'P');
	EXPECT_EQ(myoptarg, w1 + 2);
	EXPECT_EQ(mygetopt(3, av, "P;q"), 'q');
	EXPECT_EQ(myoptarg, w1 + 2);  // a flag leaves the last argument alone
	EXPECT_EQ(mygetopt(3, av, "P;q"), -1);
	EXPECT_EQ(myoptind, 3);

	char w3[] = "-x";
	av[1] = w3;
	EXPECT_EQ(mygetopt(2, av, "P;q"), -1);  // no reset: the old scan is over
	getoptReset();
	EXPECT_EQ(myoptind, 0);
	EXPECT_EQ(myoptopt, 0);
	EXPECT_EQ(myoptarg, nullptr);
	EXPECT_EQ(mygetopt(2, av, "P;q"), '?');
	EXPECT_EQ(myoptopt, 'x');
	EXPECT_EQ(myoptind, 2);
}
