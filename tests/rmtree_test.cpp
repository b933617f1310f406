/*
 * Builds small trees in a scratch directory, calls rmtree on them and checks three things
 * together: the return value, the text on stderr and what is left on disk. Calls under the test's
 * own identity go through rm_captured. Permission bits do not hold root back, so the tests about
 * them give directories to uid 65534 and call rmtree inside as_nobody, which hands back a code and
 * the error text.
 */
#include "utils/rmtree.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testutil.h"

static std::string
rm_captured(const std::string &path, int *ret)
{
	// The capture has to begin before the call and be fetched after it. Fetching also ends it, so
	// a later call can start a fresh one.
	testing::internal::CaptureStderr();
	*ret = rmtree(path.c_str());
	return testing::internal::GetCapturedStderr();
}

TEST(Rmtree, SingleEntriesAreJustRemoved)
{
	TempDir t;
	mkdir((t / "dir").c_str(), 0755);
	write_file(t / "dir/keep", "x");
	write_file(t / "file", "x");
	symlink("dir", (t / "dirlink").c_str());
	symlink("gone", (t / "dangling").c_str());
	// dirlink leads to a directory with an entry in it: a removal that followed the link would
	// take dir/keep along, and the list after the loop would show it missing.
	for (const char *name : {"file", "dirlink", "dangling"}) {
		int ret;
		EXPECT_EQ(rm_captured(t / name, &ret), "") << name;
		EXPECT_EQ(ret, 0) << name;
		EXPECT_FALSE(path_exists(t / name)) << name;
	}
	EXPECT_EQ(list_tree(t.path), (std::vector<std::string>{"dir", "dir/keep"}));
}

TEST(Rmtree, MissingPathFailsWithBothReports)
{
	TempDir t;
	int ret;
	std::string err = rm_captured(t / "none", &ret);
	EXPECT_EQ(ret, -1);
	// The whole text is compared, the number in the prefix included, so a change in utils/dirs
	// that shifts it has to be matched here.
	EXPECT_EQ(err, "utils/dirs:42: " + (t / "none") + ": " + strerror(ENOENT) + "\n" +
	               "rmtree(" + (t / "none") + ") failed.\n");
}

// Links inside the tree are removed as links: what they point to stays.
TEST(Rmtree, TreeGoesAndLinkTargetsOutsideStay)
{
	TempDir t;
	mkdir((t / "outside").c_str(), 0755);
	write_file(t / "outside/f", "x");
	std::string top = t / "top";
	// The empty string makes top itself. Parents come before their children, as mkdir makes one
	// level at a time.
	for (const char *d : {"", "/SCCS", "/a", "/a/b.d", "/a/b.d/c", "/e.x"})
		mkdir((top + d).c_str(), 0755);
	for (const char *f : {"/f", "/g.c", "/SCCS/s.f", "/a/b.d/c/deep", "/e.x/h"})
		write_file(top + f, "data");
	symlink((t / "outside").c_str(), (top + "/a/out").c_str());
	symlink("../outside/f", (top + "/e.x/out.f").c_str());
	int ret;
	EXPECT_EQ(rm_captured(top, &ret), "");
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(list_tree(t.path), (std::vector<std::string>{"outside", "outside/f"}));
}

TEST(Rmtree, OwnerPermissionsAreAddedToClosedDirectories)
{
	TempDir t;
	// Creating top and removing it both need write permission in the directory that holds it.
	chown(t.path.c_str(), 65534, 65534);
	std::string top = t / "top";
	std::string err;
	// 2 means the tree could not be made, 1 that rmtree failed, so a broken setup is not taken for
	// a failed removal.
	int code = as_nobody([&] {
		for (const char *d : {"", "/a", "/a/b", "/c", "/c/d.e"})
			if (mkdir((top + d).c_str(), 0755)) return 2;
		for (const char *f : {"/a/b/f", "/c/g", "/c/d.e/h", "/i"})
			write_file(top + f, "x");
		for (const char *d : {"/a/b", "/a", "/c/d.e", "/c", ""})
			chmod((top + d).c_str(), 0500);
		// Mode 0 takes away listing and search as well, where 0500 only forbids changing entries.
		// It comes last because d.e is reached through c.
		chmod((top + "/c").c_str(), 0);
		return rmtree(top.c_str()) == 0 ? 0 : 1;
	}, &err);
	EXPECT_EQ(code, 0);
	EXPECT_EQ(err, "");
	EXPECT_FALSE(path_exists(top));
}

// Root's own directory can be neither opened up nor emptied by another user.
TEST(Rmtree, UnremovableEntriesMakeItFail)
{
	struct {
		int mode;         // of the root-owned directory "own"
		std::string err;  // reports before the final one
		bool walk_stops;  // so that "p", walked after "own", stays
	} cases[] = {
		{0755, "utils/rmtree:39: %s/own/f: " + std::string(strerror(EACCES)) + "\n", true},
		{0700, "utils/dirs:190: %s/own: " + std::string(strerror(EACCES)) + "\n", false},
	};
	// With 0755 the other user can list own, so the walk reaches f and fails at the unlink. With
	// 0700 the directory itself cannot be read, which is reported, and the walk goes on to p.
	for (auto &c : cases) {
		TempDir t;
		chown(t.path.c_str(), 65534, 65534);
		std::string top = t / "top";
		mkdir(top.c_str(), 0755);
		chown(top.c_str(), 65534, 65534);
		mkdir((top + "/own").c_str(), c.mode);
		write_file(top + "/own/f", "x");
		mkdir((top + "/p").c_str(), 0755);
		chown((top + "/p").c_str(), 65534, 65534);
		write_file(top + "/p/q", "x");
		chown((top + "/p/q").c_str(), 65534, 65534);
		RunResult r;
		r.code = as_nobody([&] { return rmtree(top.c_str()); }, &r.err);
		EXPECT_EQ(r.code, 1);
		std::string want = c.err;
		want.replace(want.find("%s"), 2, top);
		// a failed unlink also brings the removal's own line before ours
		EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
		// The smaller size keeps the start from wrapping below zero: output shorter than the tail
		// is compared whole and fails as a plain mismatch instead of making substr throw.
		std::string tail = "rmtree(" + top + ") failed.\n";
		EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail);
		EXPECT_TRUE(path_exists(top + "/own/f"));
		EXPECT_EQ(path_exists(top + "/p/q"), c.walk_stops);
	}
}

TEST(Rmtree, HundredThousandEntries)
{
	TempDir t;
	std::string top = t / "big";
	mkdir(top.c_str(), 0755);
	int made = 0;
	char path[256];
	for (int i = 0; i < 10; i++) {
		snprintf(path, sizeof(path), "%s/d%d", top.c_str(), i);
		mkdir(path, 0755);
		for (int j = 0; j < 10; j++) {
			snprintf(path, sizeof(path), "%s/d%d/s%d.d", top.c_str(), i, j);
			mkdir(path, 0755);
			for (int k = 0; k < 1000; k++) {
				snprintf(path, sizeof(path), "%s/d%d/s%d.d/%s%d", top.c_str(), i, j,
				         k % 2 ? "f.c" : "f", k);
				// O_EXCL refuses a name that exists, so made counts distinct files: 10 * 10 * 1000
				// = 100000, besides 111 directories. Even k gives names such as f0, odd k such as
				// f.c1.
				int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
				ASSERT_GE(fd, 0) << path;
				close(fd);
				made++;
			}
		}
	}
	ASSERT_EQ(made, 100000);
	int ret;
	EXPECT_EQ(rm_captured(top, &ret), "");
	EXPECT_EQ(ret, 0);
	EXPECT_FALSE(path_exists(top));
}
