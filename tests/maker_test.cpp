// The installer maker as a packager gets it: installed below a prefix of
// its own (cmake --install), found there by its own location, with no
// compiler and no source tree. Its installers are the build's, byte for
// byte, for the same tree and identity, and install under their own name.

#include "archive.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

namespace {

// Whether the installed maker compresses as the one that made the build's
// installers. The 32-bit build's own maker has no i386 libdeflate and
// deflates with zlib, while its installers come from the host's maker
// (whose --arch i386 the m32 stage compares byte for byte): there the bytes
// cannot be compared, and the tests that would say so are skipped.
#ifdef MAKER_OTHER_COMPRESSOR
const bool kSameCompressor = false;
#else
const bool kSameCompressor = true;
#endif
#define SKIP_UNLESS_SAME_COMPRESSOR()                                                     \
	do {                                                                             \
		if (!kSameCompressor)                                                    \
			GTEST_SKIP() << "this build's maker deflates with zlib, its "     \
			                "installers come from the host's libdeflate maker"; \
	} while (0)

using Words = std::vector<std::string>;

// An installation of the build below a fresh prefix, moved once more so
// that nothing can depend on where it was installed.
struct Installed {
	TempDir top;
	std::string prefix = top / "moved";
	std::string maker = prefix + "/bin/varnel-mkinstaller";
	RunOptions opt;
	Installed()
	{
		RunResult r = run({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", top / "first"}, "");
		EXPECT_EQ(0, r.code) << r.out << r.err;
		EXPECT_EQ(0, rename((top / "first").c_str(), prefix.c_str()));
		opt.setenv = {{"TMPDIR", top.path}};
		opt.unsetenv = {"VARNEL_MKINSTALLER_LIB"};
	}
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
		Words identity;
		std::string tree, built;
	} cases[] = {
	    {"the demo, with its identity",
	     {"--name", DEMO_NAME, "--support-text", DEMO_SUPPORT_TEXT, "--default-dir",
	      DEMO_DEFAULT_DIR, "--links-text", DEMO_LINKS_TEXT},
	     DEMO_PACKAGE_DIR, EXTRACTOR_PATH},
	    {"recpkg as Acme",
	     {"--name", "Acme \"Widgets\" 100%s", "--support-text",
	      "Call Acme on 0800 555 0100 (a\\b).\\nThanks!\\n", "--default-dir",
	      "/opt/acme widgets", "--links-text", "Links to \"widget\" go in /opt/bin 100%s.\\n",
	      "--package-version", "4.2 \"Acme\" 100%s"},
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
		if (kSameCompressor) {
			EXPECT_TRUE(read_file(out) == read_file(c.built)) << out << " differs from " << c.built;
		}
		EXPECT_EQ(0755, mode_of(out));
		// Nothing of its work is left in TMPDIR.
		EXPECT_EQ(Words({"moved", "out"}), entries_of(in.top.path));
		unlink(out.c_str());
	}
	SKIP_UNLESS_SAME_COMPRESSOR();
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

// An installer's words where it looks at nothing of the user's: --help,
// --info, --version, the usage of a wrong option and an upgrade that finds
// no installation, with the status of each.
struct Said {
	std::string all;
	std::vector<int> codes;
};
Said
words_of(const std::string &installer, const std::string &top)
{
	RunOptions opt;
	opt.setenv = {{"TMPDIR", top}, {"PATH", top + "/nothing"}};
	opt.unsetenv = {"DISPLAY"};
	Said w;
	for (const char *arg : {"--help", "--info", "--version", "-x", "-u"}) {
		RunResult r = run({installer, arg}, "", opt);
		w.all += r.out + r.err;
		w.codes.push_back(r.code);
	}
	return w;
}

// Given only a name, the installer speaks of that product and of nothing
// the demo says: the support paragraph, the links paragraph and the
// default directory are the product's own.
TEST(Maker, OnlyANameGivesNoneOfTheDemosWords)
{
	Installed in;
	std::string tree = in.top / "tree", out = in.top / "kit-installer";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	RunResult r = in.make({"--name", "My Tool", tree, out});
	ASSERT_EQ(0, r.code) << r.err;
	Said w = words_of(out, in.top.path);
	EXPECT_EQ(std::vector<int>({0, 0, 0, 1, 1}), w.codes) << w.all;
	for (const char *demo : {"Varnel", "555-0142", "555-0187", "support@", "Pacific", "SCCS",
	                         "/usr/libexec/varnel", "permissions to write"})
		EXPECT_EQ(std::string::npos, w.all.find(demo)) << demo << " in:\n" << w.all;
	for (const char *own :
	     {"new installation is written to /opt/my-tool\n\n"
	      "A batch installation into a directory also makes a symlink to its 'vn'\n"
	      "in /usr/bin, unless VN_NOLINKS is set.\n\nIf DISPLAY",
	      "Default directory: /opt/my-tool\n",
	      "and that you can run 'vn version'\n\nFor help, contact the supplier of My Tool.\n"})
		EXPECT_NE(std::string::npos, w.all.find(own)) << own << " not in:\n" << w.all;
}

// The package's version comes first in --version, the installer's after
// it; --info shows it after the product. Without one, both are as ever.
TEST(Maker, PackageVersionIsShownByVersionAndInfo)
{
	Installed in;
	std::string tree = in.top / "tree", out = in.top / "out";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	const std::string installer_line = "Kit installer 0.3.0";
	struct Case {
		Words version;
		std::string first, info;  // --version's first line, --info's first lines
	} cases[] = {
	    {{}, installer_line, "Product: Kit\nDefault directory: /opt/kit\nEntries: 1\n"},
	    {{"--package-version", "2.1.0-rc1 (build 7)"}, "Kit 2.1.0-rc1 (build 7)",
	     "Product: Kit\nPackage version: 2.1.0-rc1 (build 7)\nDefault directory: /opt/kit\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.version));
		Words args{"--name", "Kit"};
		args.insert(args.end(), c.version.begin(), c.version.end());
		args.insert(args.end(), {tree, out});
		RunResult r = in.make(args);
		ASSERT_EQ(0, r.code) << r.err;
		r = run({out, "--version"}, "");
		EXPECT_EQ(0, r.code);
		std::vector<std::string> lines;
		for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
			lines.push_back(r.out.substr(at, nl - at));
		ASSERT_EQ(c.version.empty() ? 1u : 2u, lines.size()) << r.out;
		EXPECT_EQ(c.first, lines[0].substr(0, c.first.size())) << r.out;
		EXPECT_EQ(0u, lines.back().find(installer_line)) << r.out;
		r = run({out, "--info"}, "");
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ(0u, r.out.find(c.info)) << r.out;
		unlink(out.c_str());
	}
}

// The name is the one text without a default: the maker and mkinstaller
// refuse its absence as a usage error, before anything is made.
TEST(Maker, RefusesAnInstallerWithoutAName)
{
	Installed in;
	std::string mkinstaller = MKINSTALLER_PATH;
	std::string tree = in.top / "tree", out = in.top / "out", nowhere = in.top / "none";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	const std::string why = ": --name: the installer needs the product's name, which its "
	                        "messages give\n";
	for (const Words &name : {Words{}, Words{"--name", ""}}) {
		SCOPED_TRACE(testing::PrintToString(name));
		Words args = name;
		args.insert(args.end(), {"--default-dir", "/opt/kit", tree, out});
		RunResult r = in.make(args);
		EXPECT_EQ(2, r.code);
		EXPECT_EQ("varnel-mkinstaller" + why, r.err);
		EXPECT_EQ(Words({"moved", "tree"}), entries_of(in.top.path));
		args = name;
		args.insert(args.begin(), mkinstaller);
		args.insert(args.end(), {nowhere, nowhere, nowhere, nowhere, nowhere});
		r = run(args, "");
		EXPECT_EQ(2, r.code);
		EXPECT_EQ("mkinstaller" + why, r.err);
	}
}

TEST(Maker, RefusesATreeWithoutAnExecutableVn)
{
	Installed in;
	struct Case {
		const char *what;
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
		rm_rf(tree);
		mkdir(tree.c_str(), 0755);
		write_file(tree + "/data", "x\n");
		c.make(tree);
		RunResult r = in.make({"--name", "Kit", tree, out});
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("varnel-mkinstaller: " + tree +
		              "/vn: the package tree needs an executable vn (a regular file) at its top\n",
		          r.err);
		EXPECT_FALSE(path_exists(out));
	}
}

// What the archive drops is said, naming the tree's own paths, while the
// installer is made all the same.
TEST(Maker, WarnsOfWhatTheArchiveDrops)
{
	Installed in;
	std::string tree = in.top / "tree", out = in.top / "out";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	mkdir((tree + "/empty").c_str(), 0755);
	write_file(tree + "/tool", "#!/bin/sh\n", 04755);
	ASSERT_EQ(0, chmod((tree + "/tool").c_str(), 04755));
	RunResult r = in.make({"--name", "Kit", tree, out});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("varnel-mkinstaller: warning: empty directory " + tree +
	              "/empty is not carried by the archive\n"
	              "varnel-mkinstaller: warning: " + tree +
	              "/tool has mode 4755; the archive carries permission bits only, so its "
	              "setuid bit is dropped\n",
	          r.err);
	EXPECT_TRUE(path_exists(out));
}

// identity_refusal: what prog says of a text of option that holds a control
// byte, ending in why.
std::string
identity_refusal(const std::string &prog, const std::string &option, const std::string &why)
{
	return prog + ": " + option + ": the text holds a control byte (a byte below 0x20, or 0x7f)" +
	       why + "\n";
}

// cmake_checks: runs identity.cmake as a configuration reads it, with its
// variable var set to value (read from a file byte by byte, so that any
// byte gets there; a text read whole loses the CR of a CR LF). Return:
// what cmake did.
RunResult
cmake_checks(const std::string &var, const std::string &value)
{
	TempDir d;
	write_file(d / "value", value);
	write_file(d / "check.cmake",
	           "cmake_policy(SET CMP0126 NEW)\n"
	           "file(READ \"" + d / "value" + "\" hex HEX)\n"
	           "string(REGEX MATCHALL .. bytes \"${hex}\")\n"
	           "foreach(b ${bytes})\n"
	           "  math(EXPR c 0x${b})\n"
	           "  string(ASCII ${c} byte)\n"
	           "  string(APPEND " + var + " \"${byte}\")\n"
	           "endforeach()\n"
	           "include(\"" SOURCE_DIR "/src/installer/identity.cmake\")\n");
	return run({CMAKE_PATH, "-P", d / "check.cmake"}, "");
}

// A text of the identity reaches the user's terminal: a control byte in a
// name or directory (a line break, written out as \n too, included) and
// in a paragraph (the line break excepted) is refused by each way in: the
// maker, before it makes anything, mkinstaller, the tests' tool that
// shares its checks, and the cache variables when the build is configured.
TEST(Maker, RefusesControlBytesInTheIdentity)
{
	Installed in;
	std::string mkinstaller = MKINSTALLER_PATH;
	const std::string name_why = ", which a name or directory may not hold",
	                  paragraph_why = " other than the line break";
	struct Option {
		const char *option, *variable;
		std::string why;
	} const options[] = {
	    {"--name", "VARNEL_PRODUCT_NAME", name_why},
	    {"--support-text", "VARNEL_SUPPORT_TEXT", paragraph_why},
	    {"--default-dir", "VARNEL_DEFAULT_DIR", name_why},
	    {"--links-text", "VARNEL_LINKS_TEXT", paragraph_why},
	    {"--package-version", "VARNEL_PACKAGE_VERSION", ", which a version may not hold"},
	};
	struct Case {
		int option;  // in options
		std::string text;
		bool refused;
	} cases[] = {
	    {0, "Acme\rProduct: forged", true},
	    {0, "Acme\nTool", true},
	    {0, "Acme\\nTool", true},
	    {0, "Acme\x7f", true},
	    {0, "\x1b[2JAcme", true},
	    {0, "Acm\xc3\xa9 \"Tools\" 100%", false},
	    {1, "Call us\tnow", true},
	    {1, "Call us\r\n", true},
	    {1, "\x1b]0;title\x07", true},
	    {1, "Call us.\nThanks!\n", false},
	    {1, "Call us.\\nThanks!\\n", false},
	    {2, "/opt/x\rDefault directory: /usr/bin", true},
	    {2, "/opt/\x01x", true},
	    {2, "/opt/a\\nb", true},
	    {3, "Links\x7f go here", true},
	    {3, "Links\x1f", true},
	    {3, "Links go\nhere.\n", false},
	    {4, "2.1\rProduct: forged", true},
	    {4, "2.1\n", true},
	    {4, "2.1\\n", true},
	    {4, "2.1\t(beta)", true},
	    {4, "\x1b[2J2.1", true},
	    {4, "2.1.0-rc1 (build 7) \xc3\xa9", false},
	};
	std::string tree = in.top / "tree", out = in.top / "out";
	mkdir(tree.c_str(), 0755);
	write_file(tree + "/vn", "#!/bin/sh\n", 0755);
	for (const auto &c : cases) {
		const Option &o = options[c.option];
		SCOPED_TRACE(std::string(o.option) + " " + testing::PrintToString(c.text));
		Words named;
		if (c.option != 0)
			named = {"--name", "Kit"};
		named.insert(named.end(), {o.option, c.text});
		Words args = named;
		args.insert(args.end(), {tree, out});
		RunResult r = in.make(args);
		RunResult cm = cmake_checks(o.variable, c.text);
		if (!c.refused) {
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_TRUE(path_exists(out));
			EXPECT_EQ(0, cm.code) << cm.err;
			unlink(out.c_str());
			continue;
		}
		EXPECT_EQ(1, r.code);
		EXPECT_EQ(identity_refusal("varnel-mkinstaller", o.option, o.why), r.err);
		EXPECT_EQ(Words({"moved", "tree"}), entries_of(in.top.path));
		// mkinstaller refuses before it opens a file: none of these exist.
		std::string nowhere = in.top / "none";
		named.insert(named.begin(), mkinstaller);
		named.insert(named.end(), {nowhere, nowhere, nowhere, nowhere, nowhere});
		r = run(named, "");
		EXPECT_EQ(1, r.code);
		EXPECT_EQ(identity_refusal("mkinstaller", o.option, o.why), r.err);
		EXPECT_NE(0, cm.code);
		EXPECT_NE(std::string::npos,
		          cm.err.find(std::string(o.variable) + ": the text holds a control byte"))
		    << cm.err;
	}
}

// mkinstaller counts the archive's entries for the index: anything but one
// whole archive with modes is refused with what is wrong and where, and
// PROGRAM goes, so that the build links it again instead of taking it for
// done. The whole archive shows the fixture sound.
TEST(Maker, MkinstallerRefusesAnythingButOneWholeArchive)
{
	Installed in;
	std::string lib = in.prefix + "/libexec/varnel-mkinstaller/";
	std::string records = Archive(true).file("varnel/vn", "#!/bin/sh\n", 0755).s;
	struct Case {
		const char *what;
		std::string archive;
		std::string said;  // after "mkinstaller: ARCHIVE: "; "" when taken
	} cases[] = {
	    {"whole", records + kEnd, ""},
	    {"cut between records", records,
	     "cut short between records at byte " + std::to_string(records.size()) +
	         ": no end marker"},
	    {"cut after the header", header(true), "cut short between records at byte 10: no end marker"},
	    {"cut in the end marker", records + "  ",
	     "cut short in the length field at byte " + std::to_string(records.size())},
	    {"cut in a record", records.substr(0, records.size() - 5), "cut short in the record at byte 10"},
	    {"a byte after the end marker", records + kEnd + "\n",
	     "1 bytes after the end marker at byte " + std::to_string(records.size())},
	    {"a second archive after the end marker", records + kEnd + records + kEnd,
	     std::to_string(records.size() + 4) + " bytes after the end marker at byte " +
	         std::to_string(records.size())},
	    // Its records read the same with modes: a link has its mode field
	    // either way. Only the header tells.
	    {"a header without modes", Archive(false).symlink("varnel/vn", "vn.sh").end().s,
	     "not an archive with modes: it does not begin with \"VESK vm1.4\""},
	    {"empty", "", "not an archive with modes: it does not begin with \"VESK vm1.4\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir w;
		std::string prog = w / "installer", archive = w / "archive";
		write_file(prog, read_file(lib + "extractor-stub"), 0755);
		write_file(w / "tool", "tool");
		write_file(w / "tool.gz", "tool image");
		write_file(archive, c.archive);
		write_file(w / "archive.gz", "archive image");
		RunResult r = run({MKINSTALLER_PATH, "--name", "Kit", prog, w / "tool", w / "tool.gz",
		                   archive, w / "archive.gz"}, "");
		if (c.said.empty()) {
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_GT(read_file(prog).size(), read_file(lib + "extractor-stub").size());
			continue;
		}
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("mkinstaller: " + archive + ": " + c.said + "\n", r.err);
		EXPECT_EQ(Words({"archive", "archive.gz", "tool", "tool.gz"}), entries_of(w.path));
	}
}

TEST(Maker, VersionsOfTheTools)
{
	Installed in;
	struct Case {
		std::string prog, want;
	} cases[] = {
	    {in.maker, "varnel-mkinstaller 0.3.0\n"},
	    {MKINSTALLER_PATH, "mkinstaller 0.3.0\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prog);
		RunResult r = run({c.prog, "--version"}, "");
		EXPECT_EQ(0, r.code);
		EXPECT_EQ(c.want, r.out);
	}
}

}  // namespace

// --arch: the parts of each machine lie in ../lib/TRIPLET/varnel-mkinstaller
// beside the maker's bin, as a distribution installs them side by side;
// the machine is the stub's and vesk's own ELF machine. A stub and vesk
// "for another machine" are the build's with that machine's number put in
// their ELF headers (e_machine, little-endian at byte 18): the maker reads
// no further into them.
TEST(Maker, ArchTakesThatMachinesParts)
{
#if defined(__x86_64__)
	const std::string host = "x86_64", host_triplet = "x86_64-linux-gnu";
#elif defined(__aarch64__)
	const std::string host = "aarch64", host_triplet = "aarch64-linux-gnu";
#else
	const std::string host = "i386", host_triplet = "i386-linux-gnu";
#endif
	const bool arm = host == "aarch64";
	const std::string other = arm ? "x86_64" : "aarch64";
	const std::string other_triplet = arm ? "x86_64-linux-gnu" : "aarch64-linux-gnu";
	const char other_machine = arm ? 62 : (char)183;
	auto for_other = [&](std::string program) {
		program[18] = other_machine;
		program[19] = 0;
		return program;
	};
	const Words demo{"--name", DEMO_NAME, "--support-text", DEMO_SUPPORT_TEXT, "--default-dir",
	                 DEMO_DEFAULT_DIR, "--links-text", DEMO_LINKS_TEXT, DEMO_PACKAGE_DIR};
	Installed in;
	std::string own = in.prefix + "/libexec/varnel-mkinstaller";
	std::string stub = read_file(own + "/extractor-stub"), vesk = read_file(own + "/vesk");
	std::string bin = real(in.prefix) + "/bin";
	std::string lib = in.prefix + "/lib/" + other_triplet + "/varnel-mkinstaller";
	std::string shown = bin + "/../lib/" + other_triplet + "/varnel-mkinstaller";
	struct Case {
		const char *what;
		std::string stub, vesk;  // put in lib; "" for none
		int code;
		std::string err;
	} cases[] = {
	    {"none installed", "", "", 1,
	     "varnel-mkinstaller: no installer stub for " + other + ": looked in " + shown + "\n"},
	    {"the host's parts there", stub, vesk, 1,
	     "varnel-mkinstaller: " + shown + ": the stub and vesk are for " + host + ", not " +
	         other + "\n"},
	    {"a stub and vesk of two machines", for_other(stub), vesk, 1,
	     "varnel-mkinstaller: " + shown + ": the stub is for " + other + ", vesk for " + host +
	         ": they must be one machine's\n"},
	    {"that machine's parts", for_other(stub), for_other(vesk), 0, ""},
	};
	std::string out = in.top / "out";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		rm_rf(in.prefix + "/lib");
		if (!c.stub.empty()) {
			ASSERT_EQ(0, system(("mkdir -p '" + lib + "'").c_str()));
			write_file(lib + "/extractor-stub", c.stub, 0755);
			write_file(lib + "/vesk", c.vesk, 0755);
		}
		Words args{"--arch", other};
		args.insert(args.end(), demo.begin(), demo.end());
		args.push_back(out);
		RunResult r = in.make(args);
		EXPECT_EQ(c.code, r.code) << r.err;
		if (c.code == 0) {
			std::string made = read_file(out);
			EXPECT_EQ(0u, made.rfind(c.stub, 0)) << "the installer does not start with the stub";
			EXPECT_GT(made.size(), c.stub.size() + vesk.size() / 4);
		} else {
			EXPECT_EQ(c.err, r.err);
			EXPECT_FALSE(path_exists(out));
		}
		unlink(out.c_str());
	}
	// The host's parts where a distribution puts them, and none in libexec:
	// --arch and its default find them, and give the build's installer.
	rm_rf(in.prefix + "/lib");
	std::string host_lib = in.prefix + "/lib/" + host_triplet;
	ASSERT_EQ(0, system(("mkdir -p '" + host_lib + "'").c_str()));
	ASSERT_EQ(0, rename(own.c_str(), (host_lib + "/varnel-mkinstaller").c_str()));
	for (const Words &arch : {Words{"--arch", host}, Words{}}) {
		Words args = arch;
		args.insert(args.end(), demo.begin(), demo.end());
		args.push_back(out);
		RunResult r = in.make(args);
		ASSERT_EQ(0, r.code) << r.err;
		if (kSameCompressor) {
			EXPECT_TRUE(read_file(out) == read_file(EXTRACTOR_PATH)) << joined(arch);
		}
		unlink(out.c_str());
	}
	RunResult r = in.make({"--arch", "sparc", "--name", "Kit", DEMO_PACKAGE_DIR, out});
	EXPECT_EQ(2, r.code);
	EXPECT_EQ(0u, r.err.find("varnel-mkinstaller: --arch sparc: the machines are aarch64, i386 or "
	                         "x86_64\nusage: ")) << r.err;
	SKIP_UNLESS_SAME_COMPRESSOR();
}
