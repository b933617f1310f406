/*
 * Checks the directory-making routines mkdirp, mkdirf and test_mkdirp against real trees on disk.
 * Each InTempDir test starts inside an empty scratch directory, so relative names and full paths
 * built with t / "..." reach the same entries. mkdirp and mkdirf take a writable char pointer, so
 * names are copied into a std::string first and, in several tests, compared afterwards to show
 * that the caller's text comes back unchanged. test_mkdirp takes a const name and must leave the
 * tree as it was.
 */
#include "utils/fileinfo.h"
#include "utils/mkdir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"

using Tree = std::vector<std::string>;

// The routines are mostly given relative names; each test runs inside a
// scratch directory.
struct InTempDir : testing::Test {
	TempDir t;
	std::string back;
	void SetUp() override
	{
		char buf[MAXPATH];
		ASSERT_TRUE(getcwd(buf, sizeof(buf)));
		back = buf;
		ASSERT_EQ(chdir(t.path.c_str()), 0);
	}
	// Runs before t is destroyed, so the process has left the scratch directory by then.
	void TearDown() override { ASSERT_EQ(chdir(back.c_str()), 0); }
};

TEST_F(InTempDir, MkdirpCreatesEveryMissingParent)
{
	struct {
		const char *name;
		Tree tree;
	} cases[] = {
		{"a/b/c", {"a", "a/b", "a/b/c"}},
		{"a/b/", {"a", "a/b"}},
		{"a//b///c", {"a", "a/b", "a/b/c"}},
		{"a", {"a"}},
		{"./a/b", {"a", "a/b"}},
	};
	for (auto &c : cases) {
		// Every row builds only below "a", so removing it gives the next row an empty tree for the
		// exact comparison.
		rm_rf(t / "a");
		std::string name = c.name;
		errno = 0;
		EXPECT_EQ(mkdirp(name.data()), 0) << c.name << ": " << strerror(errno);
		EXPECT_EQ(name, c.name);
		EXPECT_EQ(list_tree(t.path), c.tree) << c.name;
	}
}

TEST_F(InTempDir, MkdirpAcceptsWhateverHoldsTheName)
{
	write_file(t / "file", "");
	mkdir("dir", 0755);
	symlink("dir", "link");
	// Order matters: "link/sub" is made through the symbolic link, which is why "dir/sub" is
	// looked for below.
	for (const char *n : {"file", "dir", "link", "link/sub", "dir/x/y"}) {
		std::string name = n;
		EXPECT_EQ(mkdirp(name.data()), 0) << n;
	}
	EXPECT_TRUE(isdir("dir/sub"));
	EXPECT_TRUE(isdir("dir/x/y"));
	EXPECT_TRUE(isreg("file"));
}

TEST_F(InTempDir, MkdirpFailsBelowARegularFile)
{
	write_file(t / "a", "");
	for (const char *n : {"a/b", "a/b/c", "a/b/"}) {
		std::string name = n;
		errno = 0;
		EXPECT_EQ(mkdirp(name.data()), -1) << n;
		EXPECT_EQ(errno, ENOTDIR) << n;
		EXPECT_EQ(name, n);
	}
	EXPECT_EQ(list_tree(t.path), Tree{"a"});
}

TEST_F(InTempDir, MkdirpAbsoluteNameAndUmask)
{
	std::string name = t / "p/q";
	// With umask 027, 0777 becomes 0750, for the parent as well as the last directory.
	mode_t old = umask(027);
	EXPECT_EQ(mkdirp(name.data()), 0);
	umask(old);
	struct stat sb;
	ASSERT_EQ(stat(name.c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0750u);
	ASSERT_EQ(stat((t / "p").c_str(), &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0750u);
}

TEST_F(InTempDir, MkdirfCreatesTheParentsOnly)
{
	// What follows the last slash is never made: "d/e/name" and "d/e/" both leave d and d/e.
	struct {
		const char *name;
		int result;
		Tree tree;
	} cases[] = {
		{"name", 0, {}},
		{"d/e/name", 0, {"d", "d/e"}},
		{"d/e/", 0, {"d", "d/e"}},
		{"d//name", 0, {"d"}},
		{"/name", 0, {}},  // the root is there already
	};
	for (auto &c : cases) {
		rm_rf(t / "d");
		std::string name = c.name;
		EXPECT_EQ(mkdirf(name.data()), c.result) << c.name;
		EXPECT_EQ(name, c.name);
		EXPECT_EQ(list_tree(t.path), c.tree) << c.name;
	}
}

TEST_F(InTempDir, MkdirfThroughLinksAndBelowFiles)
{
	mkdir("real", 0755);
	symlink("real", "link");
	std::string name = "link/x/f";
	EXPECT_EQ(mkdirf(name.data()), 0);
	EXPECT_TRUE(isdir("real/x"));
	write_file(t / "plain", "");
	name = "plain/x/f";
	errno = 0;
	EXPECT_EQ(mkdirf(name.data()), -1);
	EXPECT_EQ(errno, ENOTDIR);
	EXPECT_EQ(name, "plain/x/f");
}

TEST_F(InTempDir, TestMkdirpFindsTheDeepestAncestor)
{
	mkdir("w", 0755);
	write_file(t / "f", "");
	// The last row needs a user who may write to the root directory; the next test expects -1 for
	// the same name as nobody.
	struct {
		std::string name;
		int result;
	} cases[] = {
		{"w", 0},
		{"w/x/y/z", 0},
		{"nothing/here", 0},  // "." is writable
		{t / "w/new", 0},
		{"f/x", -1},          // ENOTDIR ends the search
		{"/no-such-top-dir-vtest/x", 0},  // the root is the last ancestor
	};
	for (auto &c : cases)
		EXPECT_EQ(test_mkdirp(c.name.c_str()), c.result) << c.name;
	EXPECT_EQ(list_tree(t.path), (Tree{"f", "w"}));
}

TEST_F(InTempDir, TestMkdirpRefusesWhatTheCallerMayNotWrite)
{
	ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
	mkdir("ro", 0555);
	mkdir("rw", 0777);
	// mkdir's mode is cut by the umask, so the write bit for others has to be set separately.
	chmod("rw", 0777);
	struct {
		const char *name;
		int result;
	} cases[] = {
		{"ro", -1},
		{"ro/x/y", -1},
		{"rw/x/y", 0},
		{"/no-such-top-dir-vtest/x", -1},
	};
	// Adding 1 to both sides keeps the value handed through as_nobody from being negative: -1
	// becomes 0 and 0 becomes 1.
	for (auto &c : cases)
		EXPECT_EQ(as_nobody([&] { return test_mkdirp(c.name) + 1; }), c.result + 1)
		    << c.name;
}

TEST(TestMkdirp, NameTooLongForTheBuffer)
{
	// The terminating NUL counts too: MAXPATH - 3 characters, "./" and the NUL make exactly
	// MAXPATH bytes.
	struct {
		size_t len;
		const char *prefix;
		int result, err;
	} cases[] = {
		{MAXPATH - 1, "/", 0, 0},  // fits exactly; the root answers
		{MAXPATH, "/", -1, ENAMETOOLONG},
		{MAXPATH - 3, "", 0, 0},  // with "./" in front it fits exactly
		{MAXPATH - 2, "", -1, ENAMETOOLONG},
		{5000, "", -1, ENAMETOOLONG},
	};
	for (auto &c : cases) {
		// short components, so that only the whole length is too long
		std::string name = c.prefix;
		// A slash goes at indexes 7, 15, 23 and so on, so no component exceeds seven characters.
		while (name.size() < c.len)
			name += name.size() % 8 == 7 ? '/' : 'y';
		errno = 0;
		EXPECT_EQ(test_mkdirp(name.c_str()), c.result) << c.len;
		if (c.result) {
			EXPECT_EQ(errno, c.err) << c.len;
		}
	}
}
