/*
 * Checks a small view over bytes, either a file opened by mopen or a caller's own range wrapped by
 * mrange, that is read through a moving position. mpeekc, mtell and mseekto look at or set that
 * position, and mcmp compares the line there with an expected one and steps over it when it
 * matches. The tests read the fields of struct mmap directly, so its layout and flags are pinned
 * as well as the results. A view is given back with mclose, and descriptor numbers taken before
 * and after show whether anything stayed open.
 */
#include "utils/mmap.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// The lowest free descriptor: it comes back unchanged when a routine closed
// everything it opened.
static int
next_fd()
{
	// Descriptor 0 must be open: otherwise dup gives -1 each time and two calls compare equal
	// whatever was left open in between.
	int fd = dup(0);
	close(fd);
	return fd;
}

TEST(Mopen, MapsTheWholeFile)
{
	TempDir t;
	write_file(t / "f", "abc\ndef\n");
	// Taken after write_file and just before mopen, so that the number is the one the next open
	// must get; that is why m->fd can be compared with it.
	int before = next_fd();
	struct mmap *m = mopen((t / "f").c_str(), "b");
	ASSERT_TRUE(m);
	EXPECT_EQ(msize(m), 8u);
	EXPECT_EQ(m->where, m->mmap);
	EXPECT_EQ(m->end, m->mmap + 8);
	EXPECT_EQ(m->flags, MMAP_MAPPED | MMAP_BINARY);
	EXPECT_EQ(m->fd, before);  // kept open for the life of the view
	EXPECT_EQ(std::string(m->mmap, m->size), "abc\ndef\n");
	EXPECT_EQ(mtell(m), 0);
	mclose(m);
	EXPECT_EQ(next_fd(), before);
}

TEST(Mopen, ModeLetters)
{
	TempDir t;
	write_file(t / "f", "xyz");
	// The letter b adds MMAP_BINARY whether it comes first or second, while r, w and no letter add
	// nothing. The flags therefore do not tell a writable view from a read-only one.
	struct {
		const char *mode;
		int flags;
	} cases[] = {{"r", 0}, {"", 0}, {"rb", MMAP_BINARY}, {"w", 0}, {"wb", MMAP_BINARY}};
	for (auto &c : cases) {
		struct mmap *m = mopen((t / "f").c_str(), c.mode);
		ASSERT_TRUE(m) << c.mode;
		EXPECT_EQ(m->flags, MMAP_MAPPED | c.flags) << c.mode;
		mclose(m);
	}
}

TEST(Mopen, WriteModeChangesReachTheFile)
{
	TempDir t;
	write_file(t / "f", "abc");
	struct mmap *m = mopen((t / "f").c_str(), "w");
	ASSERT_TRUE(m);
	// A plain store into the view has to reach the file without a write call; the file is read
	// back only after mclose.
	m->mmap[1] = 'X';
	mclose(m);
	EXPECT_EQ(read_file(t / "f"), "aXc");
}

TEST(MopenDeathTest, ReadModeIsReadOnly)
{
	TempDir t;
	write_file(t / "f", "abc");
	struct mmap *m = mopen((t / "f").c_str(), "b");
	ASSERT_TRUE(m);
	// The store runs in a child process, which dies of it. The parent's view stays valid, so it
	// can still be closed and the file checked.
	EXPECT_DEATH(m->mmap[0] = 'X', "");
	mclose(m);
	EXPECT_EQ(read_file(t / "f"), "abc");
}

TEST(Mopen, EmptyFileAndDirectoryGiveEmptyViews)
{
	TempDir t;
	write_file(t / "empty", "");
	mkdir((t / "dir").c_str(), 0755);
	for (const char *name : {"empty", "dir"}) {
		int before = next_fd();
		// An empty file or a directory is not an error here: the view is non-null and nothing may
		// be printed, unlike the failures in the next test.
		testing::internal::CaptureStderr();
		struct mmap *m = mopen((t / name).c_str(), "b");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
		ASSERT_TRUE(m) << name;
		EXPECT_EQ(next_fd(), before) << name;  // closed at once
		EXPECT_EQ(m->mmap, nullptr);
		EXPECT_EQ(m->where, nullptr);
		EXPECT_EQ(m->end, nullptr);
		EXPECT_EQ(m->size, 0u);
		EXPECT_EQ(m->fd, -1);
		EXPECT_EQ(m->flags, MMAP_BINARY);
		EXPECT_EQ(mpeekc(m), -1);
		EXPECT_EQ(mtell(m), 0);
		EXPECT_EQ(mcmp(m, "a\n"), 6);
		mclose(m);
	}
}

TEST(Mopen, FailuresReportOnceAndGiveNull)
{
	TempDir t;
	std::string missing = t / "missing";
	int before = next_fd();
	testing::internal::CaptureStderr();
	EXPECT_EQ(mopen(missing.c_str(), "b"), nullptr);
	// Comparing the whole output, not just searching it, is what catches a second report.
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "utils/mmap:24: " + missing + ": " + strerror(ENOENT) + "\n");
	EXPECT_EQ(next_fd(), before);
	EXPECT_FALSE(path_exists(missing));  // never created

	// Other users must be able to search the directory, so that the 0600 of the file is what
	// refuses the open. A closed directory would give the same EACCES and hide the difference.
	chmod(t.path.c_str(), 0755);
	write_file(t / "secret", "abc", 0600);
	std::string err;
	std::string secret = t / "secret";
	EXPECT_EQ(as_nobody([&] { return mopen(secret.c_str(), "b") == nullptr; }, &err), 1);
	EXPECT_EQ(err, "utils/mmap:24: " + secret + ": " + strerror(EACCES) + "\n");
}

TEST(Mrange, ViewsTheCallersBytes)
{
	char buf[] = "hello";
	struct mmap *m = mrange(buf + 1, buf + 4, "rb");  // only the first letter counts
	ASSERT_TRUE(m);
	EXPECT_EQ(m->mmap, buf + 1);
	EXPECT_EQ(m->where, buf + 1);
	EXPECT_EQ(m->end, buf + 4);
	EXPECT_EQ(msize(m), 3u);
	EXPECT_EQ(m->fd, -1);
	EXPECT_EQ(m->flags, 0);
	EXPECT_EQ(mpeekc(m), 'e');
	mclose(m);
	EXPECT_STREQ(buf, "hello");  // borrowed, not freed or changed

	// An empty range drops the caller's pointer: the fields are null although buf is not, just as
	// for an empty file.
	m = mrange(buf, buf, "b");
	ASSERT_TRUE(m);
	EXPECT_EQ(m->flags, MMAP_BINARY);
	EXPECT_EQ(m->mmap, nullptr);
	EXPECT_EQ(m->end, nullptr);
	EXPECT_EQ(msize(m), 0u);
	EXPECT_EQ(mpeekc(m), -1);
	EXPECT_EQ(mcmp(m, ""), 4);
	mclose(m);
	mclose(nullptr);
}

TEST(Mpeekc, SignedBytesAndTheEnd)
{
	char buf[] = {'a', (char)0x80, (char)0xff, 0};
	struct mmap *m = mrange(buf, buf + 4, "b");
	// A byte comes back as a signed char, so 0xff at index 2 and the end at index 4 both give -1;
	// only the position against msize tells them apart. The NUL at index 3 gives 0 and is not an
	// end.
	int expect[] = {'a', -128, -1, 0, -1};
	for (int i = 0; i < 5; i++) {
		mseekto(m, i);
		EXPECT_EQ(mtell(m), i);
		EXPECT_EQ(mpeekc(m), expect[i]) << i;
		EXPECT_EQ(mtell(m), i);  // peeking does not move
	}
	mclose(m);
}

TEST(Mcmp, ResultsAndPositions)
{
	// Results: 1 the line matches, 2 it matches but the data ends before a newline, 3 it differs,
	// 4 both are at their end, 5 data is left but no line is expected, 6 a line is expected but no
	// data is left. Only 1 and 2 move the position. CRs right before a newline are skipped on
	// either side, so "abc\r\r\n" matches "abc\n" and ends at 3 + 2 + 1 = 6.
	struct {
		std::string data;
		size_t from;
		const char *sf;
		int result;
		size_t after;
	} cases[] = {
		{"abc\n", 0, "abc\n", 1, 4},
		{"abc\ndef\n", 0, "abc\n", 1, 4},
		{"abc\ndef\n", 4, "def\n", 1, 8},
		{"abc\r\n", 0, "abc\n", 1, 5},
		{"abc\r\r\n", 0, "abc\n", 1, 6},
		{"abc\n", 0, "abc\r\n", 1, 4},
		{"abc\n", 0, "abc\r\r\n", 1, 4},
		{"abc\r\n", 0, "abc\r\n", 1, 5},
		{"a\rc\n", 0, "a\rc\n", 1, 4},  // a CR inside the line is a byte
		{"\n", 0, "\n", 1, 1},
		{"abc", 0, "abc\n", 2, 3},
		{"abc", 0, "abc\r\n", 2, 3},
		{"abc\r", 0, "abc\r\n", 2, 4},
		{"x\nabc", 2, "abc\n", 2, 5},
		{"abc\r", 0, "abc\n", 3, 0},  // CRs at the end are no line end
		{"ab\n", 0, "abc\n", 3, 0},
		{"abc\n", 0, "ab\n", 3, 0},
		{"abd\n", 0, "abc\n", 3, 0},
		{"a\rc\n", 0, "ac\n", 3, 0},
		{"abc\r\rx\n", 0, "abc\n", 3, 0},
		{"abc\n", 0, "abc\rx\n", 3, 0},
		{"ab", 0, "abc\n", 3, 0},
		{"abc\n", 0, "", 5, 0},
		{"abc\n", 0, nullptr, 5, 0},
		{"abc\n", 4, "abc\n", 6, 4},
		{"abc\n", 4, "", 4, 4},
		{"abc\n", 4, nullptr, 4, 4},
		// broken precondition: sf without its newline, NUL in the data
		{"abc\n", 0, "abc", 3, 0},
		{"abc", 0, "abc", 3, 0},
		{std::string("ab\0cd\n", 6), 0, "ab", 3, 0},
		{std::string("ab\0\n", 4), 0, "ab\n", 3, 0},
	};
	for (auto &c : cases) {
		// mrange borrows these bytes, so the string must outlive the view. Its size is passed on,
		// which keeps a NUL in the data from cutting it short.
		std::string data = c.data;
		struct mmap *m = mrange(data.data(), data.data() + data.size(), "b");
		mseekto(m, c.from);
		EXPECT_EQ(mcmp(m, c.sf), c.result) << testing::PrintToString(c.data) << " "
		                                   << testing::PrintToString(c.sf);
		EXPECT_EQ(mtell(m), (off_t)c.after) << testing::PrintToString(c.data) << " "
		                                    << testing::PrintToString(c.sf);
		mclose(m);
	}
}

TEST(Mcmp, ReadsAFileLineByLine)
{
	TempDir t;
	write_file(t / "f", "one\r\ntwo\nthree");
	struct mmap *m = mopen((t / "f").c_str(), "b");
	ASSERT_TRUE(m);
	EXPECT_EQ(mcmp(m, "one\n"), 1);
	// A mismatch leaves the position at 5, after "one\r\n", so the next call can try the same line
	// again with other text.
	EXPECT_EQ(mcmp(m, "TWO\n"), 3);
	EXPECT_EQ(mcmp(m, "two\n"), 1);
	EXPECT_EQ(mcmp(m, "three\n"), 2);
	EXPECT_EQ(mcmp(m, "more\n"), 6);
	EXPECT_EQ(mcmp(m, nullptr), 4);
	// 5 bytes for "one\r\n", 4 for "two\n" and 5 for "three" make 14, the end of the file; the
	// calls that gave 6 and 4 did not move it.
	EXPECT_EQ(mtell(m), 14);
	mclose(m);
}

TEST(MmapDeathTest, NullRecordAsserts)
{
	// The patterns hold the text of the assertion, so they depend on the parameter names, m here
	// and gf in mcmp, and on a build without NDEBUG.
	EXPECT_DEATH(mpeekc(nullptr), "utils/mmap.cpp.*Assertion `m' failed");
	EXPECT_DEATH(mtell(nullptr), "utils/mmap.cpp.*Assertion `m' failed");
	EXPECT_DEATH(mseekto(nullptr, 0), "utils/mmap.cpp.*Assertion `m' failed");
	EXPECT_DEATH(mcmp(nullptr, "x\n"), "utils/mmap.cpp.*Assertion `gf' failed");
}
