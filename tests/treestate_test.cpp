// The package tree check of the build: treestate refuses a tree without an
// executable vn at its top, and its state file changes with every change
// that changes the archive, a change of mode among them, and with no other.

#include "testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

RunResult
treestate(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{TREESTATE_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	return run(argv);
}

struct Tree {
	TempDir t;
	std::string pkg = t / "pkg", state = t / "state";
	Tree()
	{
		mkdir(pkg.c_str(), 0755);
		mkdir((pkg + "/lib").c_str(), 0755);
		write_file(pkg + "/vn", "#!/bin/sh\n", 0755);
		write_file(pkg + "/lib/data", "data", 0644);
		symlink("data", (pkg + "/lib/link").c_str());
	}
};

TEST(TreeState, RefusesATreeWithoutExecutableVn)
{
	struct Case {
		const char *what;
		std::function<void(const std::string &)> spoil;
		std::string why;
	} cases[] = {
	    {"no vn", [](const std::string &p) { unlink((p + "/vn").c_str()); }, "missing"},
	    {"vn not executable", [](const std::string &p) { chmod((p + "/vn").c_str(), 0644); },
	     "not executable"},
	    {"vn a directory",
	     [](const std::string &p) {
		     unlink((p + "/vn").c_str());
		     mkdir((p + "/vn").c_str(), 0755);
	     },
	     "not a regular file"},
	    {"vn a dangling link",
	     [](const std::string &p) {
		     unlink((p + "/vn").c_str());
		     symlink("nowhere", (p + "/vn").c_str());
	     },
	     "missing"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tree t;
		c.spoil(t.pkg);
		RunResult r = treestate({"-x", "vn", t.pkg, t.state});
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("treestate: " + t.pkg + "/vn: " + c.why +
		              ": the package tree needs an executable vn at its top\n",
		          r.err);
		EXPECT_FALSE(path_exists(t.state));
	}

	// A link to an executable file in the tree is the command itself.
	Tree t;
	unlink((t.pkg + "/vn").c_str());
	write_file(t.pkg + "/lib/vn", "#!/bin/sh\n", 0755);
	symlink("lib/vn", (t.pkg + "/vn").c_str());
	RunResult r = treestate({"-x", "vn", t.pkg, t.state});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("", r.err);

	EXPECT_EQ(2, treestate({t.pkg}).code);
	r = treestate({t.t / "none", t.state});
	EXPECT_EQ("treestate: " + t.t.path + "/none: no such package directory\n", r.err);
	EXPECT_EQ(1, r.code);
}

TEST(TreeState, ChangesWithEveryChangeTheArchiveCarries)
{
	struct Case {
		const char *what;
		std::function<void(const std::string &)> change;
	} cases[] = {
	    {"mode of a file", [](const std::string &p) { chmod((p + "/lib/data").c_str(), 0600); }},
	    {"contents, same size", [](const std::string &p) {
		     struct stat st;
		     stat((p + "/lib/data").c_str(), &st);
		     write_file(p + "/lib/data", "DATA", 0644);
		     // The same second on a coarse clock still moves the
		     // nanoseconds; make sure of a change here.
		     struct timespec ts[2] = {st.st_atim, st.st_mtim};
		     ts[1].tv_nsec = (ts[1].tv_nsec + 1) % 1000000000;
		     utimensat(AT_FDCWD, (p + "/lib/data").c_str(), ts, 0);
	     }},
	    {"a file added", [](const std::string &p) { write_file(p + "/new", ""); }},
	    {"a file renamed",
	     [](const std::string &p) { rename((p + "/lib/data").c_str(), (p + "/lib/datb").c_str()); }},
	    {"a link's target", [](const std::string &p) {
		     unlink((p + "/lib/link").c_str());
		     symlink("../vn", (p + "/lib/link").c_str());
	     }},
	    {"a second name for a file",
	     [](const std::string &p) { link((p + "/lib/data").c_str(), (p + "/hard").c_str()); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tree t;
		ASSERT_EQ(0, treestate({"-x", "vn", t.pkg, t.state}).code);
		std::string before = read_file(t.state);
		c.change(t.pkg);
		RunResult r = treestate({"-x", "vn", t.pkg, t.state});
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_NE(before, read_file(t.state));
	}
}

// An unchanged tree leaves the state file as it was, so that the build
// finds nothing newer to archive again.
TEST(TreeState, UnchangedTreeLeavesTheFileAlone)
{
	Tree t;
	ASSERT_EQ(0, treestate({t.pkg, t.state}).code);
	struct timespec old[2] = {{0, 0}, {1000, 0}};
	ASSERT_EQ(0, utimensat(AT_FDCWD, t.state.c_str(), old, 0));
	struct stat a, b;
	ASSERT_EQ(0, stat(t.state.c_str(), &a));
	ASSERT_EQ(0, treestate({t.pkg, t.state}).code);
	ASSERT_EQ(0, stat(t.state.c_str(), &b));
	EXPECT_EQ(a.st_ino, b.st_ino);
	EXPECT_EQ(1000, b.st_mtim.tv_sec);
	EXPECT_FALSE(path_exists(t.state + ".new"));
}

// The demo tree is staged with the repository's modes, whatever the umask
// of the checkout took away: 0755 for a file its owner may execute, else
// 0644. Links stay links.
TEST(StageTree, RepositoryModesWhateverTheCheckout)
{
	TempDir t;
	std::string src = t / "src", dest = t / "dest";
	mkdir(src.c_str(), 0700);
	mkdir((src + "/bin").c_str(), 0700);
	struct {
		const char *name;
		int mode, want;
	} files[] = {
	    {"README", 0600, 0644}, {"bin/tool", 0700, 0755}, {"script", 0744, 0755},
	    {"odd", 0666, 0644},    {"private", 0400, 0644},  {"groupx", 0610, 0644},
	};
	for (const auto &f : files)
		write_file(src + "/" + f.name, f.name, f.mode);
	symlink("README", (src + "/link").c_str());

	RunResult r = run({CMAKE_PATH, "-DSOURCE=" + src, "-DDEST=" + dest, "-DREPO_MODES=ON", "-P",
	                   STAGE_SCRIPT});
	ASSERT_EQ(0, r.code) << r.out << r.err;
	for (const auto &f : files)
		EXPECT_EQ(f.want, mode_of(dest + "/" + f.name)) << f.name;
	EXPECT_EQ("README", link_target(dest + "/link"));
}

}  // namespace
