#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "utils/lines.h"

using testing::HasSubstr;

namespace {

typedef std::vector<std::string> Strings;

// The entries as strings, read by walking the slots.
Strings entries(char **space)
{
	Strings v;
	for (int i = 1; space && i < LSIZ(space) && space[i]; i++) v.push_back(space[i]);
	return v;
}

char **make(const Strings &v)
{
	char **space = 0;
	for (const std::string &s : v) space = addLine(space, strdup(s.c_str()));
	return space;
}

char *S(const char *s) { return strdup(s); }

}  // namespace

TEST(Lines, GrowsFrom16To32)
{
	char **a = addLine(0, S("e1"));
	ASSERT_EQ(LSIZ(a), 16);
	for (int k = 2; k <= 15; k++) a = addLine(a, S(("e" + std::to_string(k)).c_str()));
	EXPECT_EQ(LSIZ(a), 16);
	EXPECT_NE(a[15], nullptr);  // full: no null slot at all
	EXPECT_EQ(nLines(a), 15);

	a = addLine(a, S("e16"));
	EXPECT_EQ(LSIZ(a), 32);
	EXPECT_EQ(nLines(a), 16);
	Strings v = entries(a);
	ASSERT_EQ(v.size(), 16u);
	for (int k = 1; k <= 16; k++) EXPECT_EQ(v[k - 1], "e" + std::to_string(k));
	for (int k = 17; k < 32; k++) EXPECT_EQ(a[k], nullptr);
	freeLines(a, free);
}

TEST(Lines, AddNullOnFullArrayStillGrows)
{
	char **a = allocLines(3);
	a = addLine(a, S("x"));
	a = addLine(a, S("y"));
	a = addLine(a, 0);
	EXPECT_EQ(LSIZ(a), 6);
	EXPECT_EQ(entries(a), (Strings{"x", "y"}));
	// appends to the new block go on after its last entry, into another
	// growth
	for (const char *e : {"z", "u", "v", "w"})
		a = addLine(a, S(e));
	EXPECT_EQ(LSIZ(a), 12);
	EXPECT_EQ(entries(a), (Strings{"x", "y", "z", "u", "v", "w"}));
	EXPECT_EQ(nLines(a), 6);
	freeLines(a, free);

	char **e = addLine(0, 0);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(LSIZ(e), 16);
	EXPECT_EQ(nLines(e), 0);
	freeLines(e, 0);
}

TEST(Lines, AppendCacheAfterRemovalsAndPops)
{
	char **a = make({"a", "b", "a", "c"});
	EXPECT_EQ(nLines(a), 4);

	EXPECT_EQ(removeLine(a, "a", free), 2);
	EXPECT_EQ(nLines(a), 2);
	a = addLine(a, S("d"));
	EXPECT_EQ(entries(a), (Strings{"b", "c", "d"}));
	EXPECT_EQ(nLines(a), 3);

	char *p = popLine(a);
	EXPECT_STREQ(p, "d");
	free(p);
	EXPECT_EQ(nLines(a), 2);
	a = addLine(a, S("e"));
	EXPECT_EQ(entries(a), (Strings{"b", "c", "e"}));

	removeLineN(a, 1, free);
	EXPECT_EQ(entries(a), (Strings{"c", "e"}));
	a = addLine(a, S("f"));
	EXPECT_EQ(entries(a), (Strings{"c", "e", "f"}));

	// Interleaved appends to two arrays each land after the last entry.
	char **b = make({"1"});
	a = addLine(a, S("g"));
	b = addLine(b, S("2"));
	p = popLine(a);
	free(p);
	b = addLine(b, S("3"));
	a = addLine(a, S("h"));
	EXPECT_EQ(entries(a), (Strings{"c", "e", "f", "h"}));
	EXPECT_EQ(entries(b), (Strings{"1", "2", "3"}));
	EXPECT_EQ(nLines(a), 4);
	EXPECT_EQ(nLines(b), 3);

	// Popping empties the array, then stops.
	for (int k = 0; k < 3; k++) free(popLine(b));
	EXPECT_EQ(popLine(b), nullptr);
	EXPECT_EQ(nLines(b), 0);
	b = addLine(b, S("again"));
	EXPECT_EQ(entries(b), (Strings{"again"}));

	// A new array, perhaps in the block just freed, starts at slot 1.
	freeLines(a, free);
	char **c = addLine(0, S("new"));
	c = addLine(c, S("next"));
	EXPECT_EQ(entries(c), (Strings{"new", "next"}));
	EXPECT_EQ(c[3], nullptr);
	freeLines(c, free);
	freeLines(b, free);
}

// fill_calloc_cache: allocates and frees seven blocks of n slots. The
// system's allocator keeps that many freed blocks of a size aside for
// malloc, which calloc passes by; with those taken, a block of that size
// freed next can be the one calloc hands out again.
void fill_calloc_cache(int n)
{
	void *held[7];
	for (void *&p : held) p = calloc(n, sizeof(char *));
	for (void *p : held) free(p);
}

// A block freed while the cache named it (an array freed, or the block an
// array grew out of) comes back as another array's grown block: appends
// to that array still land after its own entries. Whether the allocator
// hands that very block out again depends on its state, so the case is
// set up until it has, up to 100 times.
TEST(Lines, BlockFreedUnderTheCacheComesBackAsAnotherArray)
{
	for (bool freed : {true, false}) {
		SCOPED_TRACE(freed ? "array freed" : "array grown");
		int came_back = 0;
		for (int attempt = 0; attempt < 100 && !came_back && !HasFailure(); attempt++) {
			// b: full, 16 slots or 8; it grows into a block of 32 or 16
			char **b = allocLines(freed ? 16 : 8);
			for (int k = 1; k < LSIZ(b); k++) b = addLine(b, S(std::to_string(k).c_str()));
			Strings want = entries(b);
			char **a = 0;
			for (int k = 0; k < 15; k++) a = addLine(a, S("a"));
			if (!freed) fill_calloc_cache(16);
			char **gone = a;
			a = addLine(a, nullptr);  // grows to 32 slots, leaving its 16 behind
			if (freed) {
				for (int k = 0; k < 5; k++) a = addLine(a, S("a"));  // 20 entries, not b's 15
				fill_calloc_cache(32);
				gone = a;
				freeLines(a, free);
			}
			b = addLine(b, S("after"));
			came_back = b == gone;
			b = addLine(b, S("last"));
			want.push_back("after");
			want.push_back("last");
			EXPECT_EQ(entries(b), want);
			EXPECT_EQ(nLines(b), (int)want.size());
			freeLines(b, free);
			if (!freed) freeLines(a, free);
		}
		if (!came_back && !HasFailure())
			GTEST_SKIP() << "the allocator never handed the freed block out again";
	}
}

// The append cache lets addLine and popLine skip the walk to the end of
// the array they were given last. Whatever was done to other arrays in
// between (appends, pops, removals, freeing and making new ones, growth),
// each append lands after its own array's last entry and each pop takes
// that entry: thousands of mixed steps on three arrays, each checked
// against a plain list after every step.
TEST(Lines, ManyStepsOnInterleavedArraysKeepEachInOrder)
{
	const int kArrays = 3;
	char **arr[kArrays] = {};
	Strings model[kArrays];
	std::mt19937 gen(7);
	int serial = 0, largest = 0;
	for (int step = 0; step < 20000; step++) {
		int k = gen() % kArrays;
		Strings &m = model[k];
		int op = gen() % 16;
		SCOPED_TRACE("step " + std::to_string(step) + ", array " + std::to_string(k) +
		             ", operation " + std::to_string(op));
		if (op < 9) {
			std::string e = "e" + std::to_string(serial++ % 50);
			arr[k] = addLine(arr[k], S(e.c_str()));
			m.push_back(e);
		} else if (op < 12) {
			char *p = popLine(arr[k]);
			if (m.empty()) {
				EXPECT_EQ(p, nullptr);
			} else {
				ASSERT_NE(p, nullptr);
				EXPECT_EQ(std::string(p), m.back());
				m.pop_back();
			}
			free(p);
		} else if (op == 12 && !m.empty()) {
			std::string e = m[gen() % m.size()];
			EXPECT_EQ(removeLine(arr[k], e.c_str(), free), (int)std::count(m.begin(), m.end(), e));
			std::erase(m, e);
		} else if (op == 13 && !m.empty()) {
			size_t at = gen() % m.size();
			removeLineN(arr[k], (int)at + 1, free);
			m.erase(m.begin() + at);
		} else if (op == 14) {
			arr[k] = addLine(arr[k], nullptr);
		} else if (op == 15 && gen() % 8 == 0) {
			freeLines(arr[k], free);
			arr[k] = nullptr;
			m.clear();
		}
		ASSERT_EQ(entries(arr[k]), m);
		ASSERT_EQ(nLines(arr[k]), (int)m.size());
		largest = std::max(largest, arr[k] ? LSIZ(arr[k]) : 0);
	}
	EXPECT_GE(largest, 64) << "the arrays never grew much";
	for (int k = 0; k < kArrays; k++) {
		EXPECT_EQ(entries(arr[k]), model[k]);
		freeLines(arr[k], free);
	}
}

TEST(Lines, NullArraysAreEmpty)
{
	EXPECT_EQ(nLines(0), 0);
	EXPECT_EQ(popLine(0), nullptr);
	EXPECT_EQ(removeLine(0, "x", free), 0);
	EXPECT_EQ(joinLines(",", 0), nullptr);
	EXPECT_EQ(sameLines(0, 0), 0);
	sortLines(0, 0);
	uniqLines(0, free);
	reverseLines(0);
	freeLines(0, free);

	char **e = allocLines(2);
	EXPECT_EQ(popLine(e), nullptr);
	EXPECT_EQ(joinLines(",", e), nullptr);
	EXPECT_EQ(sameLines(e, 0), 0);
	EXPECT_EQ(sameLines(e, e), 1);
	freeLines(e, 0);
}

TEST(Lines, Removal)
{
	char **a = make({"a", "b", "a"});
	EXPECT_EQ(removeLine(a, "a", free), 2);
	EXPECT_EQ(entries(a), (Strings{"b"}));
	EXPECT_EQ(removeLine(a, "zz", free), 0);
	freeLines(a, free);

	a = make({"x", "y"});
	removeLineN(a, 1, free);
	EXPECT_STREQ(a[1], "y");
	EXPECT_EQ(a[2], nullptr);
	freeLines(a, free);

	// removing the entry in the last slot of a full array
	a = allocLines(3);
	a = addLine(a, S("p"));
	a = addLine(a, S("q"));
	removeLineN(a, 2, free);
	EXPECT_EQ(entries(a), (Strings{"p"}));
	EXPECT_EQ(a[2], nullptr);
	freeLines(a, free);
}

TEST(Lines, Ordering)
{
	struct Case {
		Strings in;
		int (*compar)(const void *, const void *);
		Strings out;
	} cases[] = {
	    {{"b", "a", "c", "a"}, 0, {"a", "a", "b", "c"}},
	    {{"10", "9", "9a"}, number_sort, {"9", "9a", "10"}},
	    {{"2147483647", "-2147483647", "5"}, number_sort, {"-2147483647", "5", "2147483647"}},
	    {{"x", "10", "-1"}, number_sort, {"-1", "x", "10"}},
	};
	for (const Case &c : cases) {
		char **a = make(c.in);
		sortLines(a, c.compar);
		EXPECT_EQ(entries(a), c.out);
		freeLines(a, free);
	}

	char **a = make({"b", "a", "b", "b", "c", "a"});
	uniqLines(a, free);
	EXPECT_EQ(entries(a), (Strings{"a", "b", "c"}));
	freeLines(a, free);

	a = make({"1", "2", "3", "4"});
	reverseLines(a);
	EXPECT_EQ(entries(a), (Strings{"4", "3", "2", "1"}));
	a = addLine(a, S("5"));
	reverseLines(a);
	EXPECT_EQ(entries(a), (Strings{"5", "1", "2", "3", "4"}));
	freeLines(a, free);
}

TEST(Lines, SameLines)
{
	char **a = make({"a", "b"});
	char **b = make({"a", "b"});
	char **c = make({"a", "c"});
	char **d = make({"a"});
	EXPECT_EQ(sameLines(a, b), 1);
	EXPECT_EQ(sameLines(a, c), 0);
	EXPECT_EQ(sameLines(a, d), 0);
	EXPECT_EQ(sameLines(d, a), 0);
	EXPECT_EQ(sameLines(a, 0), 0);
	for (char **x : {a, b, c, d}) freeLines(x, free);
}

TEST(Lines, JoinAndSplit)
{
	struct Join {
		Strings in;
		const char *sep;
		const char *out;
	} joins[] = {
	    {{"a", "b"}, ",", "a,b"},
	    {{"a"}, ",", "a"},
	    {{"a", "b"}, 0, "ab"},
	    {{"a", "", "b"}, " - ", "a -  - b"},
	    {{""}, ",", ""},
	};
	for (const Join &j : joins) {
		char **a = make(j.in);
		char *s = joinLines(j.sep, a);
		EXPECT_STREQ(s, j.out);
		free(s);
		freeLines(a, free);
	}

	struct Split {
		const char *line, *delim;
		Strings out;
	} splits[] = {
	    {"  a  b ", " ", {"a", "b"}},
	    {"a:b,,c", ",:", {"a", "b", "c"}},
	    {"abc", " ", {"abc"}},
	    {"", " ", {}},
	    {"   ", " ", {}},
	};
	for (const Split &s : splits) {
		char **a = splitLine(s.line, s.delim, 0);
		EXPECT_EQ(entries(a), s.out) << s.line;
		if (s.out.empty()) {
			EXPECT_EQ(a, nullptr);
		}
		freeLines(a, free);
	}
	char **keep = make({"k"});
	EXPECT_EQ(splitLine("   ", " ", keep), keep);
	keep = splitLine("u v", " ", keep);
	EXPECT_EQ(entries(keep), (Strings{"k", "u", "v"}));
	freeLines(keep, free);

	struct Lines {
		const char *line;
		Strings out;
	} lines[] = {
	    {"a\r\n\nb", {"a", "", "b"}},
	    {"a\n", {"a"}},
	    {"", {""}},
	    {"x\r", {"x\r"}},
	    {"a\r\r\nb\n\n", {"a", "b", ""}},
	    {"\n", {""}},
	};
	for (const Lines &l : lines) {
		char **a = splitLineToLines(l.line, 0);
		EXPECT_EQ(entries(a), l.out) << l.line;
		freeLines(a, free);
	}
	EXPECT_EQ(splitLineToLines(0, 0), nullptr);
}

TEST(Lines, FileRoundTrip)
{
	TempDir t;
	std::string in = t / "in";
	write_file(in, "a\r\nb\r\r\n\nc\n" + std::string(3000, 'L') + "\n" +
	                   std::string(2047, 'M') + "\r\n\nlast\r");

	char **a = make({"first"});
	char **r = file2Lines(a, in.c_str());
	Strings v = entries(r);
	ASSERT_EQ(v.size(), 10u);
	EXPECT_EQ(Strings(v.begin(), v.begin() + 5), (Strings{"first", "a", "b", "", "c"}));
	// an overlong line comes in pieces of at most 2047 bytes
	EXPECT_EQ(v[5], std::string(2047, 'L'));
	EXPECT_EQ(v[6], std::string(953, 'L'));
	// a line cut just before its ending gives no extra empty line
	EXPECT_EQ(v[7], std::string(2047, 'M'));
	EXPECT_EQ(v[8], "");
	// a last line without newline is kept as it stands
	EXPECT_EQ(v[9], "last\r");

	EXPECT_EQ(file2Lines(r, (t / "missing").c_str()), r);
	EXPECT_EQ(file2Lines(r, 0), r);
	EXPECT_EQ(nLines(r), 10);
	EXPECT_EQ(file2Lines(0, (t / "missing").c_str()), nullptr);

	std::string out = t / "out";
	EXPECT_EQ(lines2File(r, out.c_str()), 0);
	EXPECT_EQ(read_file(out), "first\na\nb\n\nc\n" + std::string(2047, 'L') + "\n" +
	                              std::string(953, 'L') + "\n" + std::string(2047, 'M') +
	                              "\n\nlast\r\n");
	char **back = file2Lines(0, out.c_str());
	EXPECT_EQ(entries(back).back(), "last");  // now it ends with "\r\n"
	freeLines(back, free);
	freeLines(r, free);

	write_file(out, "old contents\n");
	EXPECT_EQ(lines2File(0, out.c_str()), 0);
	EXPECT_EQ(read_file(out), "");
	EXPECT_EQ(lines2File(0, 0), -1);
	EXPECT_EQ(lines2File(0, (t / "no/such/dir").c_str()), -1);
	if (access("/dev/full", W_OK) == 0) {
		char **big = 0;
		for (int k = 0; k < 1000; k++) big = addLine(big, S("a line that fills the buffer"));
		EXPECT_EQ(lines2File(big, "/dev/full"), -1);
		freeLines(big, free);
	}
}

TEST(DataBuffer, SmallAppendsShareChunks)
{
	std::string a(10, 'a'), b(20, 'b'), c(5, 'c'), d(6, 'd');
	char **buf = data_append(0, a.data(), 10, 0);
	buf = data_append(buf, b.data(), 20, 0);
	buf = data_append(buf, c.data(), 5, 0);
	struct data_header *h = (struct data_header *)buf[1];
	EXPECT_EQ(h->len[1], 2);
	EXPECT_EQ(h->len[2], 35);
	EXPECT_EQ(h->buflen, 40u);
	EXPECT_EQ(h->left, 5u);
	EXPECT_EQ(data_length(buf), 35);

	buf = data_append(buf, d.data(), 6, 0);
	h = (struct data_header *)buf[1];
	EXPECT_EQ(h->len[1], 3);
	EXPECT_EQ(h->len[3], 6);
	EXPECT_EQ(h->buflen, 24u);
	EXPECT_EQ(h->left, 18u);
	EXPECT_EQ(data_length(buf), 41);

	int n = -1;
	char *all = _pullup(&n, buf, 0);
	EXPECT_EQ(n, 41);
	EXPECT_EQ(std::string(all, 41), a + b + c + d);
	free(all);
}

TEST(DataBuffer, GiftsAndGrowth)
{
	// Gifted blocks over 32 bytes are adopted as chunks; enough of them
	// grow the array (4 -> 8 -> 16) and with it the header.
	std::string want;
	char **buf = 0;
	std::vector<char *> gifts;
	for (int k = 0; k < 10; k++) {
		std::string s(33 + k, 'A' + k);
		char *g = strdup(s.c_str());
		gifts.push_back(g);
		buf = data_append(buf, g, s.size(), 1);
		want += s;
	}
	EXPECT_EQ(LSIZ(buf), 16);
	struct data_header *h = (struct data_header *)buf[1];
	EXPECT_EQ(h->len[0], 16);
	EXPECT_EQ(h->len[1], 11);
	for (int k = 0; k < 10; k++) {
		EXPECT_EQ(buf[2 + k], gifts[k]);
		EXPECT_EQ(h->len[2 + k], 33 + k);
	}

	// small appends, gifted or not, after an adopted block open a copy
	buf = str_append(buf, strdup("tail"), 1);
	buf = str_append(buf, "-end", 0);
	buf = data_append(buf, strdup(""), 0, 1);  // released, nothing added
	want += "tail-end";
	h = (struct data_header *)buf[1];
	EXPECT_EQ(h->len[1], 12);
	EXPECT_EQ(h->buflen, 16u);

	// 1000 bytes or more get a chunk of exactly their size
	std::string big(1000, 'z');
	buf = data_append(buf, big.data(), 1000, 0);
	h = (struct data_header *)buf[1];
	EXPECT_EQ(h->buflen, 1000u);
	EXPECT_EQ(h->left, 0u);
	want += big;

	int n = 0;
	char *all = _pullup(&n, buf, 1);
	EXPECT_EQ(n, (int)want.size());
	EXPECT_EQ(std::string(all, n), want);
	EXPECT_EQ(all[n], '\0');
	free(all);
}

TEST(DataBuffer, NullBuffer)
{
	EXPECT_EQ(data_length(0), 0);
	EXPECT_EQ(data_append(0, "x", 0, 0), nullptr);
	int n = -1;
	char *s = _pullup(&n, 0, 1);
	EXPECT_STREQ(s, "");
	EXPECT_EQ(n, 0);
	free(s);
	n = -1;
	EXPECT_EQ(_pullup(&n, 0, 0), nullptr);
	EXPECT_EQ(n, 0);
}

// Broken preconditions stop the process with the assertion report naming the
// condition; each case runs in a child.
TEST(LinesDeathTest, AssertionTexts)
{
	NOT_EMULATED("the emulator does not enforce RLIMIT_AS");
	// Keeps the child's address space small, so that large allocations fail.
	// AddressSanitizer has reserved its shadow memory by then, so a limit
	// would fail every mapping; there its allocator's size cap does the same
	// (tests/sanitizer_options.cpp).
	auto limit = [] {
#ifndef __SANITIZE_ADDRESS__
		struct rlimit r = {1UL << 30, 1UL << 30};
		setrlimit(RLIMIT_AS, &r);
#endif
	};
	struct Case {
		const char *func, *text;
		std::function<void()> fn;
	} cases[] = {
	    {"allocLines", "n > 1", [] { allocLines(1); }},
	    {"allocLines", "space", [&] { limit(); allocLines(1 << 28); }},
	    {"addLine", "tmp", [&] {
		     limit();
		     // 512 MiB whatever the word size; doubling it cannot fit.
		     char **a = allocLines((int)((1UL << 29) / sizeof(char *)));
		     a[LSIZ(a) - 1] = (char *)"last";
		     addLine(a, (char *)"x");
	     }},
	    {"addLine", "i < LSIZ(space)", [] {
		     char **a = allocLines(4);
		     for (int k = 0; k < 3; k++) a = addLine(a, (char *)"x");
		     a[3] = 0;  // emptied behind the cache's back
		     addLine(a, (char *)"y");
	     }},
	    {"addLine", "space[i] == 0", [] {
		     char **a = addLine(0, (char *)"x");
		     a[2] = (char *)"y";  // filled behind the cache's back
		     addLine(a, (char *)"z");
	     }},
	    {"removeLineN", "rm < (int)(long)space[0]", [] { removeLineN(allocLines(16), 16, 0); }},
	    {"removeLineN", "rm > 0", [] { removeLineN(allocLines(16), 0, 0); }},
	    {"popLine", "i < LSIZ(space)", [] {
		     char **a = addLine(0, (char *)"x");
		     addLine_lasti = 16;
		     popLine(a);
	     }},
	    {"popLine", "space[i]", [] {
		     char **a = addLine(addLine(0, (char *)"x"), (char *)"y");
		     a[2] = 0;
		     popLine(a);
	     }},
	    {"data_append", "len < 64<<10", [] {
		     static char big[64 << 10];
		     data_append(0, big, sizeof(big), 0);
	     }},
	    {"data_append", "s", [] { data_append(allocLines(4), "x", 1, 0); }},
	    {"_pullup", "len == s->bytes", [] {
		     char **b = str_append(0, "abc", 0);
		     ((struct data_header *)b[1])->bytes = 4;
		     _pullup(0, b, 0);
	     }},
	};
	for (const Case &c : cases) {
		std::string want = std::string("Assertion `") + c.text + "' failed.";
		std::string where = std::string(" ") + c.func + "(";
		EXPECT_DEATH(c.fn(), testing::AllOf(HasSubstr("utils/lines.cpp:"), HasSubstr(where),
		                                    HasSubstr(want)))
		    << c.text;
	}
}
