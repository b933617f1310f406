/*
 * Pins down which file queries look at a symbolic link itself and which follow it, and what they
 * answer for names or descriptors that give no useful result. The FileKinds fixture builds a new
 * set of objects before each of its tests, so changing modes, times or link counts in one does not
 * reach another. The remaining tests make their own files for hard links, large sizes and
 * descriptors.
 */
#include "utils/fileinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// One of each kind of object the queries tell apart.
struct FileKinds : testing::Test {
	TempDir t;
	std::string reg, ro, dir, lreg, ldir, dangling, missing;
	void SetUp() override
	{
		reg = t / "reg", ro = t / "ro", dir = t / "dir";
		lreg = t / "lreg", ldir = t / "ldir", dangling = t / "dangling";
		missing = t / "missing";
		write_file(reg, "hello", 0644);
		write_file(ro, "abc", 0444);
		ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
		ASSERT_EQ(symlink(reg.c_str(), lreg.c_str()), 0);
		ASSERT_EQ(symlink(dir.c_str(), ldir.c_str()), 0);
		// The target is never created, so the link exists while following it fails.
		ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
	}
};

TEST_F(FileKinds, QueriesTellTheKindsApart)
{
	// For lreg, isreg is 0 and size is 0 because the link itself is examined, yet onelink is 1
	// because it counts the links of reg. The same split makes isdir 0 and isdir_follow 1 for
	// ldir. A missing name gives 0 throughout, so size 0 does not tell whether a file exists.
	struct {
		const std::string *name;
		int exists, isdir, isdir_follow, isreg, isSymlnk, writable, onelink;
		off_t size;
	} cases[] = {
		{&reg, 1, 0, 0, 1, 0, 1, 1, 5},
		{&ro, 1, 0, 0, 1, 0, 0, 1, 3},
		{&dir, 1, 1, 1, 0, 0, 1, 0, 0},
		{&lreg, 1, 0, 0, 0, 1, 1, 1, 0},
		{&ldir, 1, 0, 1, 0, 1, 1, 0, 0},
		{&dangling, 1, 0, 0, 0, 1, 1, 0, 0},
		{&missing, 0, 0, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		const char *s = c.name->c_str();
		SCOPED_TRACE(*c.name);
		EXPECT_EQ(exists(s), c.exists);
		EXPECT_EQ(isdir(s), c.isdir);
		EXPECT_EQ(isdir_follow(s), c.isdir_follow);
		EXPECT_EQ(isreg(s), c.isreg);
		EXPECT_EQ(isSymlnk(s), c.isSymlnk);
		EXPECT_EQ(writable(s), c.writable);
		EXPECT_EQ(onelink(s), c.onelink);
		EXPECT_EQ(size(s), c.size);
	}
}

TEST_F(FileKinds, WritableLooksAtTheModeBitsOnly)
{
	// root may write anything; the answer is still the mode's
	struct {
		int mode, writable;
	} cases[] = {{0444, 0}, {0000, 0}, {0200, 1}, {0020, 1}, {0002, 1}, {0555, 0}};
	for (auto &c : cases) {
		ASSERT_EQ(chmod(reg.c_str(), c.mode), 0);
		EXPECT_EQ(writable(reg.c_str()), c.writable) << std::oct << c.mode;
	}
	ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
	EXPECT_EQ(writable(dir.c_str()), 0);
	EXPECT_EQ(writable(ldir.c_str()), 1);  // the link, not its target
}

TEST_F(FileKinds, MtimeIsTheLinksOwnAndZeroWhenMissing)
{
	struct timespec reg_times[2] = {{1000, 0}, {123456789, 0}};
	struct timespec link_times[2] = {{1000, 0}, {987654321, 0}};
	ASSERT_EQ(utimensat(AT_FDCWD, reg.c_str(), reg_times, 0), 0);
	// The second entry of the array is the modification time. AT_SYMLINK_NOFOLLOW stamps the link,
	// so the two names carry different times.
	ASSERT_EQ(utimensat(AT_FDCWD, lreg.c_str(), link_times, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_EQ(mtime(reg.c_str()), 123456789);
	EXPECT_EQ(mtime(lreg.c_str()), 987654321);
	EXPECT_EQ(mtime(missing.c_str()), 0);
}

TEST_F(FileKinds, OnelinkCountsLinksOfTheTarget)
{
	ASSERT_EQ(link(reg.c_str(), (t / "reg2").c_str()), 0);
	EXPECT_EQ(onelink(reg.c_str()), 0);
	EXPECT_EQ(onelink(lreg.c_str()), 0);
	EXPECT_EQ(onelink(ro.c_str()), 1);
}

// The answer is 1 for equal sizes and equal link counts above one. Thus a and b match with 5 bytes
// and 2 links each, while e has 3 links and d has 1. Callers cannot take 1 as proof of a shared
// inode.
TEST(Hardlinked, ComparesSizeAndLinkCountOnly)
{
	TempDir t;
	write_file(t / "a", "12345");
	write_file(t / "b", "abcde");  // different file, same size
	write_file(t / "c", "xyz");
	write_file(t / "d", "12345");
	write_file(t / "e", "12345");
	link((t / "a").c_str(), (t / "a2").c_str());
	link((t / "b").c_str(), (t / "b2").c_str());
	link((t / "c").c_str(), (t / "c2").c_str());
	link((t / "e").c_str(), (t / "e2").c_str());
	link((t / "e").c_str(), (t / "e3").c_str());
	symlink((t / "a").c_str(), (t / "la").c_str());
	struct {
		const char *a, *b;
		int expect;
	} cases[] = {
		{"a", "a2", 1},      // really the same file
		{"a", "b", 1},       // two files, equal size, two links each
		{"la", "a", 1},      // links are followed
		{"a", "c", 0},       // sizes differ
		{"a", "e", 0},       // link counts differ
		{"d", "d", 0},       // a single link
		{"a", "missing", 0},
		{"missing", "a", 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(hardlinked((t / c.a).c_str(), (t / c.b).c_str()), c.expect)
		    << c.a << " " << c.b;
}

TEST(Size, SparseFileBeyondFourGigabytes)
{
	TempDir t;
	std::string big = t / "big";
	int fd = open(big.c_str(), O_RDWR | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	// Extends the file without writing data, so it needs hardly any disk space. Cut to 32 bits,
	// the size would read as 705032704.
	ASSERT_EQ(ftruncate(fd, 5000000000LL), 0);
	EXPECT_EQ(size(big.c_str()), 5000000000LL);
	EXPECT_EQ(fsize(fd), 5000000000LL);
	close(fd);
}

TEST(Fsize, RegularFilesOnly)
{
	TempDir t;
	write_file(t / "f", "0123456789");
	int fd = open((t / "f").c_str(), O_RDONLY);
	int dfd = open(t.path.c_str(), O_RDONLY);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// The three waiting bytes must not be taken for a size.
	ASSERT_EQ(write(p[1], "abc", 3), 3);
	EXPECT_EQ(fsize(fd), 10);
	EXPECT_EQ(fsize(dfd), 0);
	EXPECT_EQ(fsize(p[0]), 0);
	close(fd);
	// Nothing is opened after the close, so the number cannot already stand for another file.
	EXPECT_EQ(fsize(fd), 0);  // closed
	EXPECT_EQ(fsize(-1), 0);
	close(dfd);
	close(p[0]);
	close(p[1]);
}
