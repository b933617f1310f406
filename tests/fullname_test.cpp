/*
 * Checks how path names are made absolute and how the working directory is found, using a small
 * tree of directories and links. PathTree moves the process into that tree and clears PWD; both
 * are process-wide, so TearDown restores them. Several tests also compare the inode of "." before
 * and after full_name, which must come back to where it started. The fast_getcwd tests depend on
 * call order, because its cache lives on between calls.
 */
#include "utils/fullname.h"
#include "utils/fileinfo.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// real/a/b/file, real/ln -> a/b, real/ln2 -> a, real/lnfile -> a/b/file;
// the test runs in real, the link-free name of the scratch directory.
struct PathTree : testing::Test {
	TempDir t;
	std::string real, start, oldpwd;
	// Keeps an unset PWD apart from an empty one for TearDown.
	bool hadpwd = false;

	void SetUp() override
	{
		char buf[PATH_MAX];
		ASSERT_TRUE(getcwd(buf, sizeof buf));
		start = buf;
		if (const char *p = getenv("PWD"))
			hadpwd = true, oldpwd = p;
		// The scratch path may itself lead through a link; unresolved, it would turn the expected
		// 0 answers of hasSymlink into 1.
		ASSERT_TRUE(realpath(t.path.c_str(), buf));
		real = buf;
		// Other users need search permission here for the as_nobody call in the locked directory
		// test.
		ASSERT_EQ(chmod(real.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((real + "/a").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((real + "/a/b").c_str(), 0755), 0);
		write_file(real + "/a/b/file", "x");
		ASSERT_EQ(symlink("a/b", (real + "/ln").c_str()), 0);
		ASSERT_EQ(symlink("a", (real + "/ln2").c_str()), 0);
		ASSERT_EQ(symlink("a/b/file", (real + "/lnfile").c_str()), 0);
		ASSERT_EQ(chdir(real.c_str()), 0);
		unsetenv("PWD");
	}
	void TearDown() override
	{
		// Runs before the TempDir member is destroyed, so the process is out of the tree by then.
		ASSERT_EQ(chdir(start.c_str()), 0);
		if (hadpwd)
			setenv("PWD", oldpwd.c_str(), 1);
		else
			unsetenv("PWD");
	}
	// Asks the system directly, as a reference that neither PWD nor the cache of fast_getcwd can
	// affect.
	std::string cwd()
	{
		char buf[PATH_MAX];
		return getcwd(buf, sizeof buf) ? buf : "";
	}
	std::string fast()
	{
		char buf[MAXPATH];
		return fast_getcwd(buf, sizeof buf);
	}
	// Has to return void, because a failing ASSERT_EQ leaves the function without a value.
	void cd(const std::string &dir) { ASSERT_EQ(chdir(dir.c_str()), 0); }
};

TEST_F(PathTree, HasSymlinkLooksAtEveryLeadingPart)
{
	struct {
		std::string name;
		int answer;
	} cases[] = {
		{real + "/a/b/file", 0},
		{real + "/ln/file", 1},
		{real + "/ln", 1},
		{real + "/lnfile", 1},
		{real + "/ln2/b/file", 1},
		{real + "/ln/missing/deeper", 1},
		{real + "/missing/ln", 0},
		{"ln/file", 1},
		{"a/b", 0},
		{"/", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(hasSymlink(c.name.c_str()), c.answer);
	}
	// For a path that exists in full and has no link, errno must be 0 as well as the answer.
	hasSymlink((real + "/a/b").c_str());
	EXPECT_EQ(errno, 0);
}

TEST_F(PathTree, FullNameOfRelativeNameWithoutLinks)
{
	struct {
		const char *in;
		std::string out;
	} cases[] = {
		{"x/../y/./z/", real + "/y/z"},
		{"a/b/file", real + "/a/b/file"},
		{"", real},
		{".", real},
		{"a/..//c", real + "/c"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(full_name(c.in), c.out);
	}
}

TEST_F(PathTree, FullNameResolvesLinksOfTheDirectoryPart)
{
	// In "ln/m1/m2/f" the nearest existing directory is ln, which resolves to a/b; m1/m2/f is then
	// put back behind it.
	struct {
		std::string in, out;
	} cases[] = {
		{"ln/f", real + "/a/b/f"},
		{real + "/ln/f", real + "/a/b/f"},
		{real + "/ln2/b/file", real + "/a/b/file"},
		// the last component stays as it is, even when it is a link
		{"ln", real + "/ln"},
		{"lnfile", real + "/lnfile"},
		{real + "/ln2", real + "/ln2"},
		// ".." goes before any link is looked at
		{"ln/../x", real + "/x"},
		// below the link, directories that do not exist are kept in order
		{"ln/m1/m2/f", real + "/a/b/m1/m2/f"},
		{real + "/ln2/b/m1/f", real + "/a/b/m1/f"},
	};
	struct stat before, after;
	ASSERT_EQ(lstat(".", &before), 0);
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(full_name(c.in.c_str()), c.out);
		EXPECT_EQ(cwd(), real);
	}
	ASSERT_EQ(lstat(".", &after), 0);
	EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(PathTree, FullNameWalksUpPastDirectoriesItCannotEnter)
{
	// Mode 0 does not stop root, so the names are resolved through as_nobody.
	ASSERT_EQ(mkdir((real + "/a/b/locked").c_str(), 0), 0);
	ASSERT_EQ(symlink("a/b/locked", (real + "/lk").c_str()), 0);
	struct {
		const char *in;
		std::string out;
	} cases[] = {
		{"ln/locked/x/f", real + "/a/b/locked/x/f"},
		// no ancestor can be entered: the clean name, made absolute
		{"lk/x/f", real + "/lk/x/f"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		std::string err;
		// The lambda's int reports whether the directory stayed the same, so the name itself
		// travels through standard error.
		int r = as_nobody([&] {
			fprintf(stderr, "%s\n", full_name(c.in));
			return cwd() == real ? 0 : 1;
		}, &err);
		EXPECT_EQ(r, 0) << "working directory changed";
		EXPECT_EQ(err, c.out + "\n");
	}
}

TEST_F(PathTree, FullNameReturnsToADirectoryWithoutName)
{
	std::string gone = real + "/gone";
	struct stat before, after;
	ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
	cd(gone);
	ASSERT_EQ(lstat(".", &before), 0);
	// The directory loses its name but stays alive as the working directory, so "." can still be
	// examined. Going back by a saved path would fail here.
	ASSERT_EQ(rmdir(gone.c_str()), 0);

	EXPECT_EQ(fast(), "");
	EXPECT_EQ(std::string(full_name((real + "/ln/f").c_str())), real + "/a/b/f");
	ASSERT_EQ(lstat(".", &after), 0);
	EXPECT_EQ(before.st_ino, after.st_ino);
	// With no working directory a relative name cannot be made absolute.
	EXPECT_STREQ(full_name("x/./y"), "x/y");
}

TEST_F(PathTree, FastGetcwdNeverAnswersThroughALink)
{
	// Fills the cache with real, so a stale answer would show after the change of directory.
	EXPECT_EQ(fast(), real);  // the cache now holds another directory
	cd(real + "/a/b");
	struct {
		std::string pwd;
	} cases[] = {
		{real + "/ln"},       // the directory is itself a link
		{real + "/ln2/b"},    // a link further up
		{"."},                // names "." but is not absolute
		{"a/b"},
		{real + "/a/b" + std::string(MAXPATH, '/') + "/./././."},  // longer than MAXPATH
	};
	// PWD keeps its unusable value while the directory changes twice, so each answer must follow
	// the real location and not the previous one.
	for (auto &c : cases) {
		SCOPED_TRACE(c.pwd);
		setenv("PWD", c.pwd.c_str(), 1);
		EXPECT_EQ(fast(), real + "/a/b");
		cd(real);
		EXPECT_EQ(fast(), real);
		cd(real + "/a/b");
	}
}

TEST_F(PathTree, FastGetcwdTrustsPwdAndThenItsCache)
{
	// Repeated slashes tell the environment's text from the system's.
	std::string pwd = real + "//a//b";
	cd(real + "/a/b");
	setenv("PWD", pwd.c_str(), 1);
	EXPECT_EQ(fast(), pwd);
	unsetenv("PWD");
	// With PWD gone, the doubled slashes can come only from the cache.
	EXPECT_EQ(fast(), pwd);
	cd(real + "/a");
	EXPECT_EQ(fast(), real + "/a");
}

TEST_F(PathTree, FastGetcwdRefusesATooSmallBuffer)
{
	char buf[4];
	// The death test runs the call in a child process. It needs assertions compiled in, and its
	// pattern fixes the text of the asserted expression.
	EXPECT_DEATH(fast_getcwd(buf, sizeof buf), "Assertion `len > strlen\\(pwd\\)' failed");
}

TEST(Samefile, ComparesByDeviceAndInode)
{
	TempDir t;
	std::string f = t / "f", g = t / "g", h = t / "h";
	write_file(f, "1");
	write_file(g, "2");
	ASSERT_EQ(link(f.c_str(), h.c_str()), 0);
	// Zeroed buffers keep the comparison defined when a name cannot be examined.
	struct stat sf = {}, sg = {}, sh = {}, sm = {};
	EXPECT_EQ(samefile(f.c_str(), &sf, h.c_str(), &sh), 1);
	EXPECT_EQ(samefile(f.c_str(), &sf, g.c_str(), &sg), 0);
	EXPECT_EQ(samefile(f.c_str(), &sf, (t / "missing").c_str(), &sm), 0);
	EXPECT_DEATH(samefile(f.c_str(), &sf, g.c_str(), nullptr), "Assertion `sb' failed");
}
