// The installer maker as a packager gets it: installed below a prefix of
// its own (cmake --install), found there by its own location, with no
// compiler and no source tree. Its installers are the build's, byte for
// byte, for the same tree and identity, and install under their own name.

#include "testutil.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// An installation of the build below a fresh prefix, moved once more so
// that nothing can depend on where it was installed.
struct Installed {
	// Members are initialised in the order they are declared, so top has to stay before prefix and
	// prefix before maker, each being built from the one above it.
	TempDir top;
	std::string prefix = top / "moved";
	std::string maker = prefix + "/bin/varnel-mkinstaller";
	RunOptions opt;
	Installed()
	{
		// A constructor cannot use the ASSERT macros, which return from the function, so a failed
		// install is recorded here and the test still runs on.
		RunResult r = run({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", top / "first"}, "");
		EXPECT_EQ(0, r.code) << r.out << r.err;
		EXPECT_EQ(0, rename((top / "first").c_str(), prefix.c_str()));
		// TMPDIR is top itself, so whatever the maker leaves behind shows up in a listing of top
		// next to "moved" and the output.
		opt.setenv = {{"TMPDIR", top.path}};
		opt.unsetenv = {"VARNEL_MKINSTALLER_LIB", "VARNEL_MKINSTALLER_KEEP"};
	}
	// The callers give options first, then the package tree, and the output file last.
	RunResult make(const Words &args)
	{
		Words argv{maker};
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv, "", opt);
	}
};

TEST(Maker, GivesTheBuildsInstallersByteForByte)
{
	Installed in;
	struct Case {
		const char *what;
		// The doubled backslashes put a backslash and an n into the word, so the maker is handed
		// two characters and not a newline.
		Words identity;
		std::string tree, built;
	} cases[] = {
	    {"the demo, default identity", {}, DEMO_PACKAGE_DIR, EXTRACTOR_PATH},
	    {"recpkg as Acme",
	     {"--name", "Acme \"Widgets\" 100%s", "--support-text",
	      "Call Acme on 0800 555 0100 (a\\b).\\nThanks!\\n", "--default-dir",
	      "/opt/acme widgets", "--links-text", "Links to \"widget\" go in /opt/bin 100%s.\\n"},
	     REC_PACKAGE_DIR, BRAND_INSTALLER},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string out = in.top / "out";
		Words args = c.identity;
		args.push_back(c.tree);
		args.push_back(out);
		RunResult r = in.make(args);
		ASSERT_EQ(0, r.code) << r.err;
		// Compared inside EXPECT_TRUE because EXPECT_EQ would print both binaries whole when they
		// differ.
		EXPECT_TRUE(read_file(out) == read_file(c.built)) << out << " differs from " << c.built;
		EXPECT_EQ(0755, mode_of(out));
		// Nothing of its work is left in TMPDIR.
		EXPECT_EQ(Words({"moved", "out"}), entries_of(in.top.path));
		// Both cases write to the same name; a file left from the first would hide a maker that
		// wrote nothing in the second.
		unlink(out.c_str());
	}
}

TEST(Maker, ItsInstallerInstallsTheTreeUnderItsOwnName)
{
	Installed in;
	std::string tree = in.top / "tree", out = in.top / "mytool-installer";
	mkdir(tree.c_str(), 0755);
	// The loop leaves the last argument in d, and ${0%/vn}/. is the directory the script lies in:
	// run as /t/varnel/vn, it copies /t/varnel/. into the destination. Mode 0755 is needed, as the
	// maker refuses a vn that is not executable.
	write_file(tree + "/vn",
	           "#!/bin/sh\n# install: the destination comes last\n"
	           "case $1 in install) for d; do :; done; mkdir -p \"$d\" && cp -R \"${0%/vn}/.\" \"$d\" ;; esac\n",
	           0755);
	mkdir((tree + "/lib").c_str(), 0755);
	write_file(tree + "/lib/data", "my tool's data\n");
	RunResult r = in.make({"--name", "My Tool", "--default-dir", "/opt/mytool", tree, out});
	ASSERT_EQ(0, r.code) << r.err;

	// The finished installer gets options of its own, apart from those the maker ran with.
	RunOptions opt;
	std::string tmp = in.top / "tmp", dest = in.top / "dest";
	mkdir(tmp.c_str(), 0700);
	opt.setenv = {{"TMPDIR", tmp}, {"PATH", "/usr/bin:/bin"}, {"VN_NOLINKS", "1"}};
	opt.unsetenv = {"DISPLAY"};
	opt.cwd = in.top.path;
	r = run({out, dest}, "", opt);
	ASSERT_EQ(0, r.code) << r.err;
	// The message is expected to name the resolved path, and real(dest) is taken after the run,
	// when the directory exists.
	EXPECT_NE(std::string::npos, r.err.find("\nInstalling My Tool in " + real(dest) + "\n"))
	    << r.err;
	EXPECT_EQ("my tool's data\n", read_file(dest + "/lib/data"));
	r = run({out, "--version"}, "", opt);
	EXPECT_EQ(0, r.code);
	// Position 0 means the output starts with this text; what follows it is left open.
	EXPECT_EQ(0u, r.out.find("My Tool installer 0.3.0")) << r.out;
	r = run({out, "--help"}, "", opt);
	EXPECT_NE(std::string::npos, r.out.find("new installation is written to /opt/mytool\n"))
	    << r.out;
}

TEST(Maker, RefusesATreeWithoutAnExecutableVn)
{
	Installed in;
	struct Case {
		const char *what;
		// Adds the case's vn, if it has one, to a tree that already holds a data file.
		std::function<void(const std::string &)> make;
	} cases[] = {
	    {"no vn", [](const std::string &) {}},
	    {"vn not executable", [](const std::string &t) { write_file(t + "/vn", "#!/bin/sh\n"); }},
	    {"vn a directory", [](const std::string &t) { mkdir((t + "/vn").c_str(), 0755); }},
	    {"vn a link to an executable",
	     [](const std::string &t) { symlink("/bin/true", (t + "/vn").c_str()); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string tree = in.top / "tree", out = in.top / "out";
		// Each case starts from a new tree; otherwise the vn of the case before, such as the plain
		// file, would be in the way of the mkdir or symlink.
		rm_rf(tree);
		mkdir(tree.c_str(), 0755);
		write_file(tree + "/data", "x\n");
		c.make(tree);
		RunResult r = in.make({tree, out});
		EXPECT_EQ(1, r.code);
		// The whole of stderr is compared, so a further message would fail the case too.
		EXPECT_EQ("varnel-mkinstaller: " + tree +
		              "/vn: the package tree needs an executable vn (a regular file) at its top\n",
		          r.err);
		EXPECT_FALSE(path_exists(out));
	}
}

// What the archive drops is said while the installer is made all the same.
TEST(Maker, PassesOnTheWarningsOfTheArchive)
{
	Installed in;
	std::string tree = in.top / "tree", out = in.top / "out";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	mkdir((tree + "/empty").c_str(), 0755);
	RunResult r = in.make({tree, out});
	EXPECT_EQ(0, r.code) << r.err;
	// The warning names the directory as it would be in the archive, below varnel/, and not by its
	// path in the tree given.
	EXPECT_NE(std::string::npos,
	          r.err.find("mkvesk: warning: empty directory varnel/empty is not carried"))
	    << r.err;
	EXPECT_TRUE(path_exists(out));
}

TEST(Maker, VersionsOfTheTools)
{
	Installed in;
	// mkinstaller lies in libexec, outside bin, so both places of the moved installation are
	// tried.
	std::string bin = in.prefix + "/bin/", lib = in.prefix + "/libexec/varnel-mkinstaller/";
	struct Case {
		std::string prog, want;
	} cases[] = {
	    {bin + "varnel-mkinstaller", "varnel-mkinstaller 0.3.0\n"},
	    {lib + "mkinstaller", "mkinstaller 0.3.0\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prog);
		RunResult r = run({c.prog, "--version"}, "");
		EXPECT_EQ(0, r.code);
		EXPECT_EQ(c.want, r.out);
	}
}

}  // namespace
