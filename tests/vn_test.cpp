// The demo package's stand-in vn command, run from inside the demo package
// the build assembles, as the installer runs it from the unpacked tree.

#include "testutil.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// real: p as an absolute path with symbolic links and dot components resolved, or "" when realpath
// fails, as it does for a missing path. The tests compare resolved paths because a temporary
// directory may itself lie behind a link.
std::string
real(const std::string &p)
{
	char buf[PATH_MAX];
	return realpath(p.c_str(), buf) ? buf : "";
}

// vn: runs prog with args behind it as argv. args is taken by value, so putting prog in front
// leaves the caller's list alone. Passing another prog runs the vn of another installation, which
// then acts as the package. Note the order: options come before input here, but after it in run().
RunResult
vn(std::vector<std::string> args, const RunOptions &opt = RunOptions(), const std::string &in = "",
   const std::string &prog = VN_PATH)
{
	args.insert(args.begin(), prog);
	return run(args, in, opt);
}

// linkdir: options that set VN_LINKDIR, so that an install with -S makes its link in a directory
// of the test's own.
RunOptions
linkdir(const std::string &dir)
{
	RunOptions o;
	o.setenv["VN_LINKDIR"] = dir;
	return o;
}

// expect_copy: dest holds the same tree as the demo package, entry by
// entry: types, permission bits, contents and link targets.
void
expect_copy(const std::string &dest, const std::string &src = DEMO_PACKAGE)
{
	// A failed ASSERT leaves only this function; the calling test goes on. With the lists equal,
	// each rel below exists on both sides.
	ASSERT_EQ(list_tree(src), list_tree(dest));
	for (auto &rel : list_tree(src)) {
		SCOPED_TRACE(rel);
		// Its presence is still checked by the lists above; its mode and contents are not, so
		// callers compare those they care about.
		if (rel == "config")  // the tests set it apart
			continue;
		struct stat a, b;
		// lstat, not stat: a link must be compared as a link, not as the file it leads to.
		ASSERT_EQ(0, lstat((src + "/" + rel).c_str(), &a));
		ASSERT_EQ(0, lstat((dest + "/" + rel).c_str(), &b));
		// st_mode holds the file type as well as the permission bits, so looking at a's type alone
		// is enough below.
		EXPECT_EQ(a.st_mode, b.st_mode);
		if (S_ISLNK(a.st_mode)) {
			EXPECT_EQ(link_target(src + "/" + rel), link_target(dest + "/" + rel));
		} else if (S_ISREG(a.st_mode)) {
			// Compared inside EXPECT_TRUE so that a mismatch doesn't print both files whole.
			EXPECT_TRUE(read_file(src + "/" + rel) == read_file(dest + "/" + rel));
		}
	}
}

TEST(Vn, Help)
{
	RunResult r = vn({"help", "-s", "vesk"});
	EXPECT_EQ(0, r.code) << r.err;
	for (const char *word : {"-i", "-p", "-o", "-q", "-m", "-e", "-f", "-r", "-B", "-H", "-K", "-l",
	                         "-a<name>", "-A<file>", "-b<n>", "-P<prefix>", "VESK vm1.4",
	                         "VN_NO_VESK_PREFIX", "_VN_VIA_REMOTE", "_VN_ALLOW_BAD_CRC"})
		EXPECT_NE(std::string::npos, r.out.find(word)) << word;

	// Each of these must exit with 1, explain itself on stderr and leave stdout empty. The entry
	// {} runs vn with no argument at all.
	struct {
		std::vector<std::string> args;
		int code;
	} bad[] = {
	    {{"help", "-s", "nosuch"}, 1},
	    {{"frobnicate"}, 1},
	    {{}, 1},
	    {{"pwd"}, 1},
	    {{"version", "extra"}, 1},
	};
	for (auto &c : bad) {
		RunResult b = vn(c.args);
		EXPECT_EQ(c.code, b.code) << testing::PrintToString(c.args);
		EXPECT_NE("", b.err) << testing::PrintToString(c.args);
		EXPECT_EQ("", b.out) << testing::PrintToString(c.args);
	}
}

TEST(Vn, BinNamesTheInstallationHoweverVnIsReached)
{
	TempDir t;
	// bin is expected to print the resolved directory, so the package's path is resolved before
	// comparing.
	const std::string pkg = real(DEMO_PACKAGE);
	ASSERT_EQ(0, mkdir((t / "bin").c_str(), 0755));
	ASSERT_EQ(0, symlink(VN_PATH, (t / "bin/vn").c_str()));

	RunOptions in_pkg;
	in_pkg.cwd = DEMO_PACKAGE;
	// The last case is the hardest: argv[0] is a bare "vn" with no directory in it, the first PATH
	// entry doesn't exist, and what the second one holds is a link, which must be followed back to
	// the package.
	struct {
		const char *how;
		std::vector<std::string> argv;
		RunOptions opt;
	} cases[] = {
	    {"absolute path", {VN_PATH, "bin"}, RunOptions()},
	    {"relative path", {"./vn", "bin"}, in_pkg},
	    {"through a link", {t / "bin/vn", "bin"}, RunOptions()},
	    // env starts it as a bare "vn" looked up along PATH.
	    {"along PATH", {"/usr/bin/env", "PATH=/nonexistent:" + t / "bin", "vn", "bin"}, RunOptions()},
	};
	for (auto &c : cases) {
		RunResult r = run(c.argv, "", c.opt);
		EXPECT_EQ(0, r.code) << c.how << ": " << r.err;
		EXPECT_EQ(pkg + "\n", r.out) << c.how;
	}
}

TEST(Vn, Pwd)
{
	TempDir t;
	ASSERT_EQ(0, mkdir((t / "d").c_str(), 0755));
	ASSERT_EQ(0, symlink("d", (t / "l").c_str()));
	write_file(t / "f", "x");
	RunOptions in_t;
	in_t.cwd = t.path;

	// l leads to d, whose parent is t, so t/l/../d comes out as t/d.
	RunResult r = vn({"pwd", t / "l/../d"});
	EXPECT_EQ(0, r.code);
	EXPECT_EQ(real(t / "d") + "\n", r.out);
	r = vn({"pwd", "l"}, in_t);
	EXPECT_EQ(real(t / "d") + "\n", r.out);

	// One name doesn't exist and the other is a regular file; both must fail with a message that
	// names the argument.
	for (const char *bad : {"missing", "f"}) {
		r = vn({"pwd", bad}, in_t);
		EXPECT_EQ(1, r.code) << bad;
		EXPECT_NE(std::string::npos, r.err.find(bad)) << r.err;
		EXPECT_EQ("", r.out);
	}
}

TEST(Vn, VersionIsFixed)
{
	RunResult a = vn({"version"}), b = vn({"version"});
	EXPECT_EQ(0, a.code);
	EXPECT_EQ("Varnel version 1.0 (demo package)\nBuilt on: 2024/01/15 12:00:00\n", a.out);
	EXPECT_EQ(a.out, b.out);
}

TEST(Vn, InstallCopiesTheTreeAndLinks)
{
	TempDir t;
	ASSERT_EQ(0, mkdir((t / "bin").c_str(), 0755));
	// Neither a nor a/b exists yet, so the install has to make the parents too.
	const std::string dest = t / "a/b/inst";

	RunResult r = vn({"install", "-S", dest}, linkdir(t / "bin"));
	ASSERT_EQ(0, r.code) << r.err;
	EXPECT_EQ("", r.err);
	expect_copy(dest);
	EXPECT_EQ(read_file(std::string(DEMO_PACKAGE) + "/config"), read_file(dest + "/config"));
	EXPECT_EQ(dest + "/vn", link_target(t / "bin/vn"));

	// The copy is an installation of its own, also when reached by the link.
	for (auto prog : {dest + "/vn", t / "bin/vn"}) {
		r = vn({"bin"}, RunOptions(), "", prog);
		EXPECT_EQ(real(dest) + "\n", r.out) << prog;
	}

	// Without -S no link is made; a link left from before is replaced by -S.
	ASSERT_EQ(0, unlink((t / "bin/vn").c_str()));
	// The old link dangles on purpose: link_target reads the link's own text, so /old/vn need not
	// exist.
	ASSERT_EQ(0, symlink("/old/vn", (t / "bin/vn").c_str()));
	r = vn({"install", dest}, linkdir(t / "bin"));
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("/old/vn", link_target(t / "bin/vn"));
	r = vn({"install", "-uS", dest}, linkdir(t / "bin"));
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ(dest + "/vn", link_target(t / "bin/vn"));
}

TEST(Vn, InstallSkipsALinkItCannotMake)
{
	TempDir t;
	write_file(t / "file", "not a directory");
	ASSERT_EQ(0, mkdir((t / "taken").c_str(), 0755));
	write_file(t / "taken/vn", "someone else's vn", 0755);
	// Link directory, and what the notice says.
	std::vector<std::pair<std::string, const char *>> cases = {
	    {t / "missing", "cannot write in"},
	    {t / "file", "cannot write in"},
	    {t / "taken", "not a symbolic link"},
	};
	// Root writes anywhere: a read-only directory only stops other users.
	const bool root = geteuid() == 0;
	if (!root) {
		ASSERT_EQ(0, mkdir((t / "readonly").c_str(), 0555));
		cases.push_back({t / "readonly", "cannot write in"});
	}
	int n = 0;
	for (auto &c : cases) {
		// A fresh destination each time (inst0, inst1, ...), so that expect_copy can't pass on the
		// tree an earlier case left.
		std::string dest = t / ("inst" + std::to_string(n++));
		RunResult r = vn({"install", "-S", dest}, linkdir(c.first));
		// A link that can't be made costs only a notice: the install still succeeds and the tree
		// is complete.
		EXPECT_EQ(0, r.code) << c.first << ": " << r.err;
		EXPECT_NE(std::string::npos, r.err.find(c.second)) << r.err;
		expect_copy(dest);
	}
	EXPECT_EQ("someone else's vn", read_file(t / "taken/vn"));
	EXPECT_FALSE(path_exists(t / "missing"));
	// Skipping comes last, so that root still runs the other three cases, and only when nothing
	// failed.
	if (root && !HasFailure())
		GTEST_SKIP() << "read-only link directory: root writes in it anyway";
}

TEST(Vn, UpgradeKeepsTheConfig)
{
	TempDir t;
	const std::string dest = t / "inst";
	ASSERT_EQ(0, vn({"install", dest}).code);
	// Three changes to tell apart: the upgrade must keep this config, but restore the edited
	// README and the deleted doc/vn.1.
	write_file(dest + "/config", "editor: mine\n", 0666);
	write_file(dest + "/README", "edited");
	ASSERT_EQ(0, unlink((dest + "/doc/vn.1").c_str()));

	RunResult r = vn({"install", "-u", dest});
	ASSERT_EQ(0, r.code) << r.err;
	expect_copy(dest);
	EXPECT_EQ("editor: mine\n", read_file(dest + "/config"));

	// A plain install takes the package's config.
	r = vn({"install", dest});
	ASSERT_EQ(0, r.code) << r.err;
	EXPECT_EQ(read_file(std::string(DEMO_PACKAGE) + "/config"), read_file(dest + "/config"));

	// The config the installer carried into the tree reaches a new
	// installation, and an upgrade of one that has none.
	write_file(dest + "/config", "carried\n", 0666);
	// Run through dest/vn, dest is the package, so the config copied is "carried" and not the demo
	// package's.
	ASSERT_EQ(0, vn({"install", t / "fresh"}, RunOptions(), "", dest + "/vn").code);
	EXPECT_EQ("carried\n", read_file(t / "fresh/config"));
	ASSERT_EQ(0, unlink((t / "fresh/config").c_str()));
	ASSERT_EQ(0, vn({"install", "-u", t / "fresh"}, RunOptions(), "", dest + "/vn").code);
	EXPECT_EQ("carried\n", read_file(t / "fresh/config"));
}

TEST(Vn, InstallFailures)
{
	TempDir t;
	const std::string copy = t / "pkg";
	// The cases run from a copy, since some of them aim an install at the package itself.
	ASSERT_EQ(0, vn({"install", copy}).code);
	write_file(t / "file", "x");
	ASSERT_EQ(0, mkdir((t / "blocked").c_str(), 0755));
	// A directory stands where the file README has to go, so this install fails partway, on that
	// entry.
	ASSERT_EQ(0, mkdir((t / "blocked/README").c_str(), 0755));
	const std::vector<std::string> before = list_tree(copy);

	struct {
		std::vector<std::string> args;
		const char *message;
	} cases[] = {
	    {{"install"}, "usage"},
	    {{"install", "-x", t / "d"}, "unknown option"},
	    {{"install", t / "d", t / "e"}, "usage"},
	    {{"install", ""}, "empty destination"},
	    {{"install", copy}, "inside the package"},
	    {{"install", copy + "/doc/sub"}, "inside the package"},
	    {{"install", t / "file"}, "file"},
	    {{"install", t / "blocked"}, "README"},
	};
	for (auto &c : cases) {
		RunResult r = vn(c.args, RunOptions(), "", copy + "/vn");
		EXPECT_EQ(1, r.code) << testing::PrintToString(c.args);
		EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
	}
	EXPECT_EQ(before, list_tree(copy)) << "the package was changed";
	expect_copy(copy);
}

TEST(Vn, InstalltoolAsksAndInstalls)
{
	TempDir t;
	ASSERT_EQ(0, mkdir((t / "bin").c_str(), 0755));
	RunOptions o = linkdir(t / "bin");
	o.cwd = t.path;

	// A relative answer counts from where installtool runs.
	RunResult r = vn({"installtool"}, o, "inst\nn\n");
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_NE(std::string::npos, r.out.find("[/usr/libexec/varnel]")) << r.out;
	expect_copy(t / "inst");
	EXPECT_FALSE(path_exists(t / "bin/vn"));

	// A directory argument is the proposed answer; an installation already
	// there is upgraded and keeps its config.
	write_file(t / "inst/config", "mine\n");
	// The empty first line accepts the proposed directory; y asks for the link.
	r = vn({"installtool", "-x", t / "inst"}, o, "\ny\n");
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_NE(std::string::npos, r.out.find("[" + t / "inst" + "]")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("Upgrading")) << r.out;
	EXPECT_EQ("mine\n", read_file(t / "inst/config"));
	EXPECT_EQ(t / "inst/vn", link_target(t / "bin/vn"));

	// Input ends before the first answer, then before the second. Either way nothing may be
	// installed, so "other" must not appear even though it was given as the destination.
	for (const char *input : {"", "other\n"}) {
		r = vn({"installtool"}, o, input);
		EXPECT_EQ(1, r.code) << input;
		EXPECT_NE(std::string::npos, r.err.find("nothing installed")) << r.err;
	}
	EXPECT_FALSE(path_exists(t / "other"));
}

}  // namespace
