// End-to-end tests of the installer. Each test runs a whole installer in a
// scratch directory with TMPDIR, PATH and the working directory under its
// control. Most use extractor_rec, whose package command (fixtures/recpkg/vn)
// writes down every call: its words, its working directory and the
// variables the installer hands over. VN_SAVE_INSTALL keeps the temporary
// directory for the tests that look at what was unpacked.

#include "scene.h"
#include "testutil.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kUsageHelpStart = "Installs Varnel on the system.\n\n";
const std::string kUsageHelpEnd =
    "If DISPLAY is not set in the environment, then the destination must\n"
    "be set on the command line.\n";
// The usage's help text with the defaults of the build, byte for byte.
const std::string kDemoHelp =
    "Installs Varnel on the system.\n\n"
    "With no arguments this installer will unpack itself in a temp\n"
    "directory and then start a graphical installer to walk through the\n"
    "installation.\n\n"
    "If a directory is provided on the command line then a default\n"
    "installation is written to that directory.\n\n"
    "The -u option is for batch upgrades.  The existing Varnel is\n"
    "found on your PATH and then this version is installed over the top\n"
    "of it.  If no existing version of Varnel can be found, then a\n"
    "new installation is written to /usr/libexec/varnel\n\n"
    "Normally symlinks are created in /usr/bin for 'vn' and common SCCS\n"
    "tools.  If the user doesn't have permissions to write in /usr/bin\n"
    "or VN_NOLINKS is set then this step will be skipped.\n\n"
    "If DISPLAY is not set in the environment, then the destination must\n"
    "be set on the command line.\n";
const std::string kUpgradeStart =
    "You requested an automatic upgrade, but you don't seem to have\n"
    "Varnel installed on your machine.";
// The line a run short of descriptors ends with, before its clean-up.
const std::string kNoDescriptors = "extractor: too many open files: raise the limit, `ulimit -n`\n";
// The noexec paragraph's advice, which only a noexec TMPDIR gets.
const std::string kNoexecAdvice = "On some systems this might be /tmp does not have execute";

bool
is_dir(const std::string &p)
{
	struct stat st;
	return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One call of the recording vn, as fixtures/recpkg/vn writes it down.
struct Call {
	std::vector<std::string> args;
	std::string cwd;
	std::map<std::string, std::optional<std::string>> env;
};

std::vector<Call>
read_calls(const std::string &record)
{
	std::vector<Call> calls;
	if (!path_exists(record))
		return calls;
	std::string text = read_file(record);
	size_t at = 0;
	while (at < text.size()) {
		size_t nl = text.find('\n', at);
		std::string line = text.substr(at, nl - at);
		at = nl == std::string::npos ? text.size() : nl + 1;
		if (line == "call")
			calls.emplace_back();
		else if (line.starts_with("arg "))
			calls.back().args.push_back(line.substr(4));
		else if (line.starts_with("cwd "))
			calls.back().cwd = line.substr(4);
		else if (line.starts_with("env ")) {
			size_t eq = line.find('=');
			calls.back().env[line.substr(4, eq - 4)] = line.substr(eq + 1);
		} else if (line.starts_with("unset "))
			calls.back().env[line.substr(6)] = std::nullopt;
	}
	return calls;
}

using Words = std::vector<std::string>;

struct Outcome {
	RunResult r;
	std::string tmpdir;  // from the "Please wait" line; "" when none
	std::string pid;     // the digits after "vnsetup"
};

// The installs run in the scene: TMPDIR is tmp, PATH tools (on which
// nothing can pass for an installation of the package), the start
// directory home.
class Installer : public ::testing::Test, protected InstallerScene {
protected:
	Outcome install(const std::string &prog, const Words &args)
	{
		Outcome o{run(prog, args), "", ""};
		o.tmpdir = tmpdir_of(o.r.err);
		size_t v = o.tmpdir.rfind("/vnsetup");
		if (v != std::string::npos)
			o.pid = o.tmpdir.substr(v + 8);
		return o;
	}

	std::vector<Call> calls() { return read_calls(record); }

	// An installation already on PATH: its vn, linked from top/oldbin as
	// "install -S" links it, answers "bin" with a link to the installation
	// (and a CR LF line end) and "pwd" with the physical directory.
	// Return: that directory.
	std::string old_installation(const std::string &config = "", int config_mode = 0600)
	{
		std::string dir = top / "old \"inst\" dir", link = top / "old \"link\"";
		std::string bin = top / "oldbin";
		mkdir(dir.c_str(), 0755);
		mkdir(bin.c_str(), 0755);
		symlink(dir.c_str(), link.c_str());
		if (!config.empty())
			write_file(dir + "/config", config, config_mode);
		write_file(dir + "/vn",
		           "#!/bin/sh\n"
		           "case \"$1\" in\n"
		           "bin) printf '%s\\r\\n' '" + link + "' ;;\n"
		           "pwd) cd \"$2\" && pwd -P ;;\n"
		           "*) exit 1 ;;\n"
		           "esac\n",
		           0755);
		unlink((bin + "/vn").c_str());
		symlink((dir + "/vn").c_str(), (bin + "/vn").c_str());
		set("PATH", bin + ":" + tools);
		return real(dir);
	}

	// The installer the tests of run_as start: a copy below top, since the
	// build directory may be closed to other users.
	std::string rec_installer = REC_INSTALLER;

	// run_as: the installs that follow run as uid (root only), with a
	// TMPDIR, a start directory and a record of that user's own below a
	// top it can enter, and rec_installer a copy it can run. Return: the
	// start directory.
	std::string run_as(int uid)
	{
		std::string user = top / "user";
		chmod(top.path.c_str(), 0755);
		for (auto d : {user, user + "/tmp", user + "/home"}) {
			mkdir(d.c_str(), 0755);
			chown(d.c_str(), uid, uid);
		}
		rec_installer = top / "extractor";
		write_file(rec_installer, read_file(REC_INSTALLER), 0755);
		set("TMPDIR", user + "/tmp");
		set("VN_RECORD", user + "/record");
		opt.cwd = user + "/home";
		opt.uid = opt.gid = uid;
		return opt.cwd;
	}

	// expect_upgrade: an upgrade run in the scene installs over dest when
	// said is "", else says said first and makes nothing.
	void expect_upgrade(const std::string &said, const std::string &dest)
	{
		unlink(record.c_str());
		Outcome o = install(REC_INSTALLER, {"-u"});
		auto cs = calls();
		if (said.empty()) {
			EXPECT_EQ(0, o.r.code) << o.r.err;
			ASSERT_FALSE(cs.empty());
			EXPECT_EQ((Words{"install", "-u", dest}), cs[0].args);
			return;
		}
		EXPECT_EQ(1, o.r.code);
		EXPECT_TRUE(o.r.err.starts_with(said + kUpgradeStart)) << o.r.err;
		EXPECT_TRUE(cs.empty());
		EXPECT_EQ(Words{}, list_tree(tmp));
	}

	// The lines a batch install into dest below start (home when "")
	// writes when it succeeds, with the temporary directory kept and said
	// between the first two.
	std::string kept_batch_run(const Outcome &o, const std::string &said,
	                           const std::string &start = "")
	{
		return wait_line(o.tmpdir) + said + "Installing Varnel in " +
		       real(start.empty() ? home : start) + "/dest\n" +
		       "\nInstalled version information:\n\n" + "\nInstallation directory: \n";
	}
};

// The whole run of a successful batch install, both streams byte for byte.
TEST_F(Installer, BatchInstallOfRelativeDirectory)
{
	struct Case {
		bool nolinks;
		Words install;
	} cases[] = {
	    {false, {"install", "-S", "DEST"}},
	    {true, {"install", "DEST"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.nolinks ? "VN_NOLINKS set" : "VN_NOLINKS unset");
		if (c.nolinks)
			set("VN_NOLINKS", "");
		unlink(record.c_str());
		std::string dest = real(home) + "/inst" + (c.nolinks ? "-nolinks" : "");

		Outcome o = install(REC_INSTALLER, {c.nolinks ? "inst-nolinks" : "inst"});

		EXPECT_EQ(0, o.r.code);
		ASSERT_EQ(tmp + "/vnsetup" + o.pid, o.tmpdir);
		EXPECT_EQ(wait_line(o.tmpdir) +
		              "Installing Varnel in " + dest + "\n" +
		              "\nInstalled version information:\n\n" +
		              "\nInstallation directory: \n" +
		              "Cleaning up temp files in vnsetup" + o.pid + " ...\n",
		          o.r.err);
		EXPECT_EQ("Recorder version 1.0\n" + dest + "\n", o.r.out);
		auto cs = calls();
		ASSERT_EQ(3u, cs.size());
		Words want = c.install;
		want.back() = dest;
		EXPECT_EQ(want, cs[0].args);
		EXPECT_EQ(real(home), cs[0].cwd);
		EXPECT_EQ(Words{"version"}, cs[1].args);
		EXPECT_EQ(Words{"bin"}, cs[2].args);
		EXPECT_EQ(Words{}, list_tree(tmp));
	}
}

// Words from the command line reach vn whole, whatever they hold.
TEST_F(Installer, ArgumentsReachVnAsOneWord)
{
	const std::string odd = "my \"dir\" \\x 'y' \\";
	struct Case {
		Words args;
		bool display;
		Words want;
	} cases[] = {
	    {{odd}, false, {"install", "-S", real(home) + "/" + odd}},
	    {{"-x", odd, ""}, true, {"installtool", "-x", odd, ""}},
	    // A backquote is refused unquoted by the runner: it must stay inside
	    // quotes, as must an empty word, which unquoted would vanish.
	    {{"a`b"}, false, {"install", "-S", real(home) + "/a`b"}},
	    {{"-x", "`", "", "c"}, true, {"installtool", "-x", "`", "", "c"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		unlink(record.c_str());
		if (c.display)
			set("DISPLAY", ":0");
		Outcome o = install(REC_INSTALLER, c.args);
		EXPECT_EQ(0, o.r.code) << o.r.err;
		auto cs = calls();
		ASSERT_FALSE(cs.empty());
		EXPECT_EQ(c.want, cs[0].args);
	}
}

TEST_F(Installer, UpgradeWithoutInstallationCreatesNothing)
{
	struct Case {
		const char *what;
		std::string vn;  // the vn on PATH; "" for none
	} cases[] = {
	    {"no vn on PATH", ""},
	    {"vn bin prints nothing", "#!/bin/sh\nexit 0\n"},
	    {"vn bin prints an empty line", "#!/bin/sh\necho\n"},
	    {"vn pwd prints an empty line",
	     "#!/bin/sh\ncase $1 in bin) echo /somewhere ;; *) printf '\\r\\n' ;; esac\n"},
	};
	for (const auto &c : cases) {
		for (auto flag : {"-u", "--upgrade"}) {
			SCOPED_TRACE(std::string(c.what) + " " + flag);
			if (!c.vn.empty())
				write_file(tools + "/vn", c.vn, 0755);
			Outcome o = install(REC_INSTALLER, {flag, "ignored"});
			EXPECT_EQ(1, o.r.code);
			EXPECT_TRUE(o.r.err.starts_with(kUpgradeStart)) << o.r.err;
			EXPECT_NE(std::string::npos, o.r.err.find("\n\nIf you still have trouble, "));
			EXPECT_TRUE(o.r.err.ends_with("Thanks!\n")) << o.r.err;
			EXPECT_EQ("", o.r.out);
			EXPECT_EQ(Words{}, list_tree(tmp));
			EXPECT_FALSE(path_exists(record));
		}
	}
}

// The destination of an upgrade is what "vn pwd" answers for what "vn bin"
// printed; no links are asked for even without VN_NOLINKS.
TEST_F(Installer, UpgradeOverInstallationOnPath)
{
	std::string old = old_installation();
	Outcome o = install(REC_INSTALLER, {"-u"});
	EXPECT_EQ(0, o.r.code) << o.r.err;
	EXPECT_NE(std::string::npos, o.r.err.find("Installing Varnel in " + old + "\n"));
	auto cs = calls();
	ASSERT_EQ(3u, cs.size());
	EXPECT_EQ((Words{"install", "-u", old}), cs[0].args);
	EXPECT_EQ(std::optional<std::string>("1"), cs[0].env["VN_NO_GUI_PROMPT"]);
	EXPECT_EQ("Recorder version 1.0\n" + old + "\n", o.r.out);
}

// The installation on PATH is looked up along the absolute entries only:
// an empty or relative entry means the working directory, where its owner
// may have planted a vn. The planted one never runs, also when an absolute
// entry after it holds the installation, whose vn is then run by its full
// name rather than found again along PATH.
TEST_F(Installer, RelativePathEntriesAreNotSearched)
{
	std::string trap = top / "trap", ran = top / "planted vn ran";
	ASSERT_EQ(0, mkdir(trap.c_str(), 0755));
	write_file(trap + "/vn", "#!/bin/sh\n", 0755);
	std::string planted = "#!/bin/sh\n: >'" + ran + "'\necho '" + trap + "'\n";
	ASSERT_EQ(0, mkdir((home + "/sub").c_str(), 0755));
	write_file(home + "/vn", planted, 0755);
	write_file(home + "/sub/vn", planted, 0755);
	std::string oldbin = top / "oldbin";
	struct Case {
		std::string path;
		bool found;  // the installation in oldbin is upgraded
	} cases[] = {
	    {".:" + tools, false},
	    {":" + tools, false},
	    {tools + "::" + tools, false},
	    {tools + ":", false},
	    {"sub:" + tools, false},
	    {".:" + oldbin + ":" + tools, true},
	    {"::sub:" + oldbin + ":" + tools, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("PATH " + c.path);
		unlink(record.c_str());
		rm_rf(top / "old \"inst\" dir");
		std::string old = old_installation();
		set("PATH", c.path);
		Outcome o = install(REC_INSTALLER, {"-u"});
		EXPECT_FALSE(path_exists(ran));
		unlink(ran.c_str());
		auto cs = calls();
		if (c.found) {
			EXPECT_EQ(0, o.r.code) << o.r.err;
			ASSERT_FALSE(cs.empty());
			EXPECT_EQ((Words{"install", "-u", old}), cs[0].args);
			continue;
		}
		EXPECT_EQ(1, o.r.code);
		EXPECT_TRUE(o.r.err.starts_with(kUpgradeStart)) << o.r.err;
		EXPECT_TRUE(cs.empty());
		EXPECT_EQ(Words{"vn"}, entries_of(trap));
	}
}

// What "vn pwd" answers is the installation only when it is absolute and
// holds a vn of its own, a regular executable file. A vn that answers the
// directory it was started from names that of its link, which
// "install -S" puts in /usr/bin: an upgrade would install the package
// over that directory. One line says why; then there is no installation,
// for an upgrade (nothing is made) and for a batch install (no config is
// taken from there).
TEST_F(Installer, AnswerThatIsNoInstallation)
{
	const std::string no = "The installation on PATH is not used: ";
	std::string inst = top / "inst", linkbin = top / "linkbin", answering = top / "answering";
	for (auto d : {inst, linkbin, answering, top / "empty", top / "vndir", top / "vndir/vn",
	               top / "noexec"})
		ASSERT_EQ(0, mkdir(d.c_str(), 0755));
	write_file(inst + "/vn",
	           "#!/bin/sh\ncase \"$1\" in\nbin) echo \"${0%/*}\" ;;\n"
	           "pwd) cd \"$2\" && pwd -P ;;\nesac\n",
	           0755);
	ASSERT_EQ(0, symlink((inst + "/vn").c_str(), (linkbin + "/vn").c_str()));
	write_file(answering + "/vn",
	           "#!/bin/sh\ncase \"$1\" in\nbin|pwd) printf '%s\\n' \"$VN_ANSWER\" ;;\nesac\n",
	           0755);
	write_file(top / "noexec/vn", "#!/bin/sh\n", 0644);
	write_file(top / "file", "", 0644);
	std::string rlink = real(linkbin), rtop = real(top.path);
	struct Case {
		const char *what;
		std::string path, answer;  // PATH, VN_ANSWER
		std::string said;
	} cases[] = {
	    {"the directory of a link to vn", linkbin + ":" + tools, "",
	     no + rlink + "/vn is a symbolic link.\n"},
	    {"a relative name", answering + ":" + tools, "inst",
	     no + "inst is not an absolute directory name.\n"},
	    {"a directory without vn", answering + ":" + tools, rtop + "/empty",
	     "extractor:160: " + no + rtop + "/empty/vn: No such file or directory\n"},
	    {"a file", answering + ":" + tools, rtop + "/file",
	     "extractor:156: " + no + rtop + "/file: Not a directory\n"},
	    {"a vn that is a directory", answering + ":" + tools, rtop + "/vndir",
	     no + rtop + "/vndir/vn is not a regular file.\n"},
	    {"a vn that is not executable", answering + ":" + tools, rtop + "/noexec",
	     no + rtop + "/noexec/vn is not executable.\n"},
	};
	set("VN_SAVE_INSTALL", "1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		set("PATH", c.path);
		set("VN_ANSWER", c.answer);
		for (auto d : {"empty", "vndir", "noexec"})
			write_file(top / d + "/config", "not carried\n", 0644);
		unlink(record.c_str());
		Outcome o = install(REC_INSTALLER, {"-u"});
		EXPECT_EQ(1, o.r.code);
		EXPECT_TRUE(o.r.err.starts_with(c.said + kUpgradeStart)) << o.r.err;
		EXPECT_TRUE(calls().empty());
		EXPECT_EQ(Words{}, list_tree(tmp));
		EXPECT_EQ(Words{"vn"}, entries_of(linkbin));
		EXPECT_EQ(inst + "/vn", link_target(linkbin + "/vn"));

		o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		std::string mine = tmp + "/vnsetup" + std::to_string(o.r.pid);
		EXPECT_TRUE(o.r.err.starts_with(c.said + wait_line(mine))) << o.r.err;
		Words kept = entries_of(tmp);
		ASSERT_EQ(1u, kept.size());
		EXPECT_FALSE(path_exists(tmp + "/" + kept[0] + "/varnel/config"));
		rm_rf(tmp + "/" + kept[0]);
		rm_rf(home + "/dest");
	}
}

// An upgrade installs the package into the installation by its name, so
// that name must stay the installation: what "vn pwd" answers is resolved
// first, and the resolved directory and each one above it must belong to
// root or the user and be writable by others only with the sticky bit,
// as TMPDIR is. Otherwise one line says which directory and why, and
// there is no installation to upgrade. uid 65534 stands for the other
// user; a batch install still takes such an installation's config.
TEST_F(Installer, UpgradeOnlyOfAnInstallationNobodyElseCanSwap)
{
	const std::string no = "The installation on PATH is not used: ";
	std::string rtop = real(top.path), answering = top / "answering";
	std::string shared = rtop + "/shared", sticky = rtop + "/sticky", own = rtop + "/own";
	std::string theirs = rtop + "/theirs";
	ASSERT_EQ(0, mkdir(answering.c_str(), 0755));
	write_file(answering + "/vn",
	           "#!/bin/sh\ncase \"$1\" in\nbin|pwd) printf '%s\\n' \"$VN_ANSWER\" ;;\nesac\n",
	           0755);
	for (auto d : {shared, sticky, own, theirs, shared + "/inst", sticky + "/inst", own + "/inst",
	               theirs + "/inst", own + "/theirs"}) {
		ASSERT_EQ(0, mkdir(d.c_str(), 0755));
		if (d != shared && d != sticky && d != own && d != theirs)
			write_file(d + "/vn", "#!/bin/sh\n", 0755);
	}
	ASSERT_EQ(0, chmod(shared.c_str(), 0777));
	ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
	ASSERT_EQ(0, symlink((own + "/inst").c_str(), (rtop + "/link").c_str()));
	ASSERT_EQ(0, symlink((shared + "/inst").c_str(), (rtop + "/to shared").c_str()));
	ASSERT_EQ(0, symlink((own + "/inst").c_str(), (theirs + "/link").c_str()));
	bool root = geteuid() == 0;
	if (root) {
		ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
		ASSERT_EQ(0, chown((own + "/theirs").c_str(), 65534, 65534));
	}
	const std::string others = " is writable by others and has no sticky bit, so others could "
	                           "swap it.\n";
	struct Case {
		const char *what;
		std::string answer;
		std::string said;  // "" when upgraded
		std::string dest;  // the name handed to "vn install -u"
		bool needs_root = false;
	} cases[] = {
	    {"a parent others can write", shared + "/inst",
	     no + shared + "/inst is not safe to upgrade: " + shared + others, ""},
	    {"a link to an installation whose parent others can write", rtop + "/to shared",
	     no + shared + "/inst is not safe to upgrade: " + shared + others, ""},
	    {"a parent of another user", theirs + "/inst",
	     no + theirs + "/inst is not safe to upgrade: " + theirs +
	         " is owned by another user (uid 65534), so others could swap it.\n",
	     "", true},
	    {"an installation of another user", own + "/theirs",
	     no + own + "/theirs is not safe to upgrade: " + own +
	         "/theirs is owned by another user (uid 65534), so others could swap it.\n",
	     "", true},
	    {"a sticky parent others can write", sticky + "/inst", "", sticky + "/inst"},
	    {"a link to the installation", rtop + "/link", "", own + "/inst"},
	    {"a link of another user's to root's installation", theirs + "/link", "", own + "/inst",
	     true},
	    {"a name with ..", own + "/theirs/../inst", "", own + "/inst"},
	};
	std::string not_run;
	set("PATH", answering + ":" + tools);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_root && !root) {
			not_run += std::string(not_run.empty() ? "" : "; ") + c.what + ": needs root";
			continue;
		}
		set("VN_ANSWER", c.answer);
		expect_upgrade(c.said, c.dest);
		if (c.said.empty())
			continue;
		Outcome o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_TRUE(o.r.err.starts_with(wait_line(o.tmpdir))) << o.r.err;
		rm_rf(home + "/dest");
	}
	if (!not_run.empty() && !HasFailure())
		GTEST_SKIP() << not_run;
}

// deep_dir: makes base, a resolved name, and the directory of exactly n
// bytes' name below it, in steps short enough for any file system.
// Return: its name.
std::string
deep_dir(const std::string &base, size_t n)
{
	std::string p = base;
	EXPECT_EQ(0, mkdir(p.c_str(), 0755)) << strerror(errno);
	while (p.size() < n) {
		size_t left = n - p.size(), k = std::min<size_t>(200, left - 1);
		if (left - 1 - k == 1)
			k--;
		p += "/" + std::string(k, 'd');
		EXPECT_EQ(0, mkdir(p.c_str(), 0755)) << strerror(errno);
	}
	return p;
}

// The answers of "vn bin" and "vn pwd" are read whole up to 1023 bytes,
// whatever ends them: a line break, a CR LF or the end of the output. A
// longer one is no answer, after one line saying so: its first 1023 bytes
// would name another directory, here a real installation that would be
// upgraded instead. A NUL byte would cut it too.
TEST_F(Installer, AnswersAreReadWhole)
{
	std::string rtop = real(top.path), answering = top / "answering";
	std::string inst = deep_dir(rtop + "/i", 1023);
	ASSERT_EQ(1023u, inst.size());
	write_file(inst + "/vn", "#!/bin/sh\n", 0755);
	std::string shallow = inst.substr(0, inst.find('/', rtop.size() + 3));  // also one
	write_file(shallow + "/vn", "#!/bin/sh\n", 0755);
	ASSERT_EQ(0, mkdir(answering.c_str(), 0755));
	// %b: "\0" in an answer is a NUL byte, which no variable can hold.
	write_file(answering + "/vn",
	           "#!/bin/sh\ncase \"$1\" in\nbin) printf '%b' \"$VN_BIN\" ;;\n"
	           "pwd) printf '%b' \"$VN_PWD\" ;;\nesac\n",
	           0755);
	const std::string no = "The installation on PATH is not used: the answer of ";
	const std::string longer = " is longer than 1023 bytes.\n";
	std::string bin1023 = "/" + std::string(1022, 'b');
	struct Case {
		const char *what;
		std::string bin, pwd;
		std::string said;  // "" when the installation is upgraded
	} cases[] = {
	    {"1023 bytes each", bin1023 + "\n", inst + "\n", ""},
	    {"1023 bytes each, CR LF", bin1023 + "\r\n", inst + "\r\n", ""},
	    {"1023 bytes each, no line break", bin1023, inst, ""},
	    {"a pwd of 1029 bytes", "/x\n", inst + "/sixth\n", no + "\"vn pwd\"" + longer},
	    {"a pwd of 5000 bytes", "/x\n", inst + "/" + std::string(3976, 'p') + "\n",
	     no + "\"vn pwd\"" + longer},
	    {"a pwd of 1029 bytes, no line break", "/x\n", inst + "/sixth", no + "\"vn pwd\"" + longer},
	    {"a bin of 1029 bytes", bin1023 + "/sixth\n", inst + "\n", no + "\"vn bin\"" + longer},
	    {"a bin of 5000 bytes", std::string(5000, 'b'), inst + "\n", no + "\"vn bin\"" + longer},
	    {"a pwd with a NUL byte after an installation", "/x\n", shallow + "\\0/d\n",
	     no + "\"vn pwd\" holds a NUL byte.\n"},
	};
	set("PATH", answering + ":" + tools);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		set("VN_BIN", c.bin);
		set("VN_PWD", c.pwd);
		expect_upgrade(c.said, inst);
	}
}

TEST_F(Installer, GraphicalModeAndUsage)
{
	struct Case {
		Words args;
		std::optional<std::string> display;
		Words want;  // the installtool call; empty for the usage
	} cases[] = {
	    {{}, std::nullopt, {"installtool"}},
	    {{}, ":0", {"installtool"}},
	    {{"-x", "more"}, ":0", {"installtool", "-x", "more"}},
	    {{"--bogus"}, "", {"installtool", "--bogus"}},
	    {{"-x"}, std::nullopt, {}},
	    {{"-"}, std::nullopt, {}},
	    // An empty argument is a directory left out, never the current one.
	    {{""}, std::nullopt, {}},
	    {{"", "dest"}, ":0", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + " DISPLAY " + c.display.value_or("unset"));
		unlink(record.c_str());
		if (c.display)
			set("DISPLAY", *c.display);
		else
			unset("DISPLAY");
		Outcome o = install(REC_INSTALLER, c.args);
		auto cs = calls();
		if (c.want.empty()) {
			EXPECT_EQ(1, o.r.code);
			std::string first = "usage: " REC_INSTALLER " [-u || <directory>]\n";
			EXPECT_TRUE(o.r.err.starts_with(first + kUsageHelpStart)) << o.r.err;
			EXPECT_NE(std::string::npos,
			          o.r.err.find("new installation is written to /usr/libexec/varnel\n\n"));
			EXPECT_TRUE(o.r.err.ends_with(kUsageHelpEnd)) << o.r.err;
			EXPECT_EQ(Words{}, list_tree(tmp));
			EXPECT_TRUE(cs.empty());
			continue;
		}
		EXPECT_EQ(0, o.r.code) << o.r.err;
		ASSERT_EQ(1u, cs.size());
		EXPECT_EQ(c.want, cs[0].args);
		EXPECT_EQ(real(home), cs[0].cwd);
		EXPECT_EQ(std::nullopt, cs[0].env["VN_NO_GUI_PROMPT"]);
		EXPECT_EQ(std::string::npos, o.r.err.find("Installing Varnel"));
		EXPECT_EQ(Words{}, list_tree(tmp));
	}
}

// --help keeps the usage's text, and its last section says what the
// installer really does where that text says otherwise; both claims are run here as they are
// written.
TEST_F(Installer, HelpSaysWhatTheInstallerDoes)
{
	RunResult r = run(REC_INSTALLER, {"--help"});
	EXPECT_EQ(0, r.code);
	EXPECT_TRUE(r.out.starts_with("usage: " REC_INSTALLER " [-u || <directory>]\n" + kDemoHelp +
	                              "\nThese options look into the installer"))
	    << r.out;
	EXPECT_TRUE(r.out.ends_with(
	    "\n\nWhat the installer does where the usage above says otherwise:\n"
	    "  -u, --upgrade    needs the installation that the vn on your PATH\n"
	    "                   reports: without one nothing is installed, it says\n"
	    "                   so and exits with status 1\n"
	    "  no argument      starts the package's own installer (vn installtool),\n"
	    "                   whether DISPLAY is set or not; without DISPLAY an\n"
	    "                   option it does not know prints this usage, status 1\n"))
	    << r.out;

	Outcome o = install(REC_INSTALLER, {"-u"});
	EXPECT_EQ(1, o.r.code);
	EXPECT_TRUE(o.r.err.starts_with(kUpgradeStart)) << o.r.err;
	EXPECT_FALSE(path_exists(record));
	EXPECT_EQ(Words{}, list_tree(tmp));

	unset("DISPLAY");
	o = install(REC_INSTALLER, {});
	EXPECT_EQ(0, o.r.code) << o.r.err;
	auto cs = calls();
	ASSERT_EQ(1u, cs.size());
	EXPECT_EQ(Words{"installtool"}, cs[0].args);
	unlink(record.c_str());
	o = install(REC_INSTALLER, {"-x"});
	EXPECT_EQ(1, o.r.code);
	EXPECT_TRUE(o.r.err.starts_with("usage: ")) << o.r.err;
	EXPECT_FALSE(path_exists(record));
}

// The shell vn that varnel-package(7) shows, as the page prints it, is the
// whole of a package an installer takes: it installs with its link, and an
// upgrade through that link finds the installation, not the link's
// directory.
TEST_F(Installer, ShellVnOfThePackagePage)
{
	std::string page = read_file(SOURCE_DIR "/man/varnel-package.7");
	size_t at = page.find(".EX\n#!/bin/sh\n"), end = page.find("\n.EE\n", at);
	ASSERT_NE(std::string::npos, end);
	EXPECT_EQ(read_file(SOURCE_DIR "/pkg/shell/vn"),
	          replace_all(page.substr(at + 4, end + 1 - (at + 4)), "\\-", "-"));

	for (auto t : {"dirname", "readlink", "ln"})
		ASSERT_EQ(0, symlink((std::string("/bin/") + t).c_str(), (tools + "/" + t).c_str()));
	std::string bin = top / "bin", inst = top / "inst";
	ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
	set("VN_LINKDIR", bin);
	Outcome o = install(SHELL_INSTALLER, {inst});
	ASSERT_EQ(0, o.r.code) << o.r.err;
	EXPECT_EQ("Example 1.0\n" + inst + "\n", o.r.out);
	EXPECT_EQ(Words{"vn"}, list_tree(inst));
	EXPECT_EQ(read_file(SOURCE_DIR "/pkg/shell/vn"), read_file(inst + "/vn"));
	EXPECT_EQ(inst + "/vn", link_target(bin + "/vn"));

	write_file(inst + "/vn", read_file(inst + "/vn") + "# an older copy\n", 0755);
	set("PATH", bin + ":" + tools);
	o = install(SHELL_INSTALLER, {"-u"});
	ASSERT_EQ(0, o.r.code) << o.r.err;
	EXPECT_NE(std::string::npos, o.r.err.find("Installing Varnel in " + real(inst) + "\n"))
	    << o.r.err;
	EXPECT_EQ("Example 1.0\n" + real(inst) + "\n", o.r.out);
	EXPECT_EQ(read_file(SOURCE_DIR "/pkg/shell/vn"), read_file(inst + "/vn"));
	EXPECT_EQ(Words{"vn"}, list_tree(bin));
	EXPECT_EQ(Words{}, list_tree(tmp));
}

// hide_vn_outside: without PATH the installer looks for an installation
// along the default command path, where a real installation may have
// linked its vn. As root the test moves into a mount namespace of its own
// and covers each such vn with the file empty, which cannot run.
// Return: "" when no vn is left in view, else why one is.
std::string
hide_vn_outside(const std::string &empty)
{
	char path[1024];
	size_t n = confstr(_CS_PATH, path, sizeof path);
	if (n == 0 || n > sizeof path)
		return "no default command path";
	bool unshared = false;
	std::string dirs = std::string(path) + ":";
	for (size_t at = 0, colon; (colon = dirs.find(':', at)) != std::string::npos; at = colon + 1) {
		std::string vn = dirs.substr(at, colon - at) + "/vn";
		if (access(vn.c_str(), F_OK) != 0)
			continue;
		if (geteuid() != 0)
			return vn + " exists and only root can hide it";
		if (!unshared && (unshare(CLONE_NEWNS) != 0 ||
		                  mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
			return std::string("no private mount namespace to hide ") + vn + ": " +
			       strerror(errno);
		unshared = true;
		if (mount(empty.c_str(), vn.c_str(), nullptr, MS_BIND, nullptr) != 0)
			return "cannot cover " + vn + ": " + strerror(errno);
	}
	return "";
}

// PATH puts the unpacked tool and package first; the user's PATH travels in
// _VN_ITOOL_OPATH; a stale VN_OLDPATH is emptied. Without a PATH nothing
// is added after the package's directory.
TEST_F(Installer, EnvironmentSeenByVn)
{
	struct Case {
		const char *what;
		Words args;
		bool path_set;
		std::optional<std::string> no_gui;
	} cases[] = {
	    {"batch", {"dest"}, true, "1"},
	    {"graphical", {}, true, std::nullopt},
	    // Last: where no vn outside can be hidden, it skips the rest.
	    {"graphical, PATH unset", {}, false, std::nullopt},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unlink(record.c_str());
		set("VN_OLDPATH", "/stale");
		if (!c.path_set) {
			write_file(top / "novn", "", 0644);
			std::string why = hide_vn_outside(top / "novn");
			if (!why.empty())
				GTEST_SKIP() << why;
			unset("PATH");
		}
		Outcome o = install(REC_INSTALLER, c.args);
		EXPECT_EQ(0, o.r.code) << o.r.err;
		auto cs = calls();
		ASSERT_FALSE(cs.empty());
		auto &env = cs[0].env;
		std::string front = o.tmpdir + ":" + o.tmpdir + "/varnel";
		EXPECT_EQ(c.path_set ? front + ":" + tools : front, env["PATH"]);
		EXPECT_EQ(c.path_set ? tools : "", env["_VN_ITOOL_OPATH"]);
		EXPECT_EQ(std::optional<std::string>(""), env["VN_OLDPATH"]);
		EXPECT_EQ(c.no_gui, env["VN_NO_GUI_PROMPT"]);
	}
}

TEST_F(Installer, FailingInstallCleansUp)
{
	set("VN_EXIT", "3");
	for (const Words &args : {Words{"dest"}, Words{}}) {
		SCOPED_TRACE(args.empty() ? "graphical" : "batch");
		Outcome o = install(REC_INSTALLER, args);
		EXPECT_EQ(1, o.r.code);
		EXPECT_TRUE(o.r.err.ends_with("Cleaning up temp files in vnsetup" + o.pid + " ...\n"))
		    << o.r.err;
		EXPECT_EQ(std::string::npos, o.r.err.find("Installed version information"));
		EXPECT_EQ("", o.r.out);
		EXPECT_EQ(Words{}, list_tree(tmp));
	}
	EXPECT_FALSE(path_exists(home + "/dest"));
}

// VN_SAVE_INSTALL keeps the directory exactly as the unpacking left it:
// the tool byte for byte, the archive, the tree, and no compressed copies.
TEST_F(Installer, SavedInstallHoldsWhatWasUnpacked)
{
	set("VN_SAVE_INSTALL", "1");
	Outcome o = install(REC_INSTALLER, {"dest"});
	EXPECT_EQ(0, o.r.code) << o.r.err;
	EXPECT_EQ(std::string::npos, o.r.err.find("Cleaning up"));
	ASSERT_EQ(tmp + "/vnsetup" + o.pid, o.tmpdir);
	EXPECT_EQ(Words{"vnsetup" + o.pid}, entries_of(tmp));
	EXPECT_EQ((Words{"varnel", "vesk.exe", "veskball"}), entries_of(o.tmpdir));
	EXPECT_EQ(0700, mode_of(o.tmpdir));
	EXPECT_EQ(0755, mode_of(o.tmpdir + "/vesk.exe"));
	EXPECT_EQ(0755, mode_of(o.tmpdir + "/veskball"));
	EXPECT_TRUE(read_file(o.tmpdir + "/vesk.exe") == read_file(VESK_PATH));
	EXPECT_TRUE(read_file(o.tmpdir + "/veskball").starts_with("VESK vm1.4"));
	EXPECT_EQ(0755, mode_of(o.tmpdir + "/varnel/vn"));
}

// The link list, "gnu/tmp" and a missing link list, seen in the kept tree.
// The list of recpkg reads "../lib/a|liba" CR LF, a line without a bar,
// then "b|c": only liba may come of it.
TEST_F(Installer, PostUnpackSteps)
{
	struct Case {
		const char *prog;
		Words tree;
	} cases[] = {
	    {REC_INSTALLER,
	     {"gnu", "gnu/README", "gnu/tmp", "lib", "lib/a", "liba", "symlinks", "vn"}},
	    {PLAIN_INSTALLER, {"vn"}},
	};
	set("VN_SAVE_INSTALL", "1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prog);
		Outcome o = install(c.prog, {});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_EQ(wait_line(o.tmpdir), o.r.err);
		std::string varnel = o.tmpdir + "/varnel";
		EXPECT_EQ(c.tree, list_tree(varnel));
		if (c.prog == std::string(REC_INSTALLER)) {
			EXPECT_EQ("../lib/a", link_target(varnel + "/liba"));
			EXPECT_TRUE(is_dir(varnel + "/gnu/tmp"));
			EXPECT_EQ(0755, mode_of(varnel + "/gnu/tmp"));
		}
	}
}

// Whoever can write in the old installation's directory decides what its
// config is: only a regular file with one link, of root, the user or the
// directory's owner, of at most 1 MiB, is carried. Anything else stays
// behind with one line (a failed open with its report) and the install
// goes on; none may hang, which the runs' deadline would show. As root the
// directory belongs to another user, as it would for an attack.
TEST_F(Installer, ConfigThatIsNoPlainFileStaysBehind)
{
	const std::string why = "The configuration OLD/config is not carried over: ";
	std::string secret = top / "secret";
	write_file(secret, "root only\n", 0600);
	struct Case {
		const char *what;
		std::function<int(const std::string &config)> make;
		std::string said;
		bool needs_root = false;
	} cases[] = {
	    {"a link to a root-only file", [&](auto &p) { return symlink(secret.c_str(), p.c_str()); },
	     why + "it is a symbolic link.\n"},
	    {"a link to /dev/zero", [](auto &p) { return symlink("/dev/zero", p.c_str()); },
	     why + "it is a symbolic link.\n"},
	    {"a FIFO", [](auto &p) { return mkfifo(p.c_str(), 0644); },
	     why + "it is not a regular file.\n"},
	    {"a directory", [](auto &p) { return mkdir(p.c_str(), 0755); },
	     why + "it is not a regular file.\n"},
	    {"a second link of a root-only file",
	     [&](auto &p) { return link(secret.c_str(), p.c_str()); }, why + "it has 2 links.\n"},
	    {"2 MiB", [](auto &p) { return write_file(p, std::string(2 << 20, 'x')), 0; },
	     why + "it has 2097152 bytes, more than 1048576.\n"},
	    {"1 MiB and a byte",
	     [](auto &p) { return write_file(p, std::string((1 << 20) + 1, 'x')), 0; },
	     why + "it has 1048577 bytes, more than 1048576.\n"},
	    {"a file of another user",
	     [](auto &p) { return write_file(p, "x\n"), chown(p.c_str(), 4343, 4343); },
	     why + "it belongs to user 4343, not to root, you or the installation's owner.\n", true},
	};
	bool root = geteuid() == 0;
	std::string not_run;
	set("VN_SAVE_INSTALL", "1");
	opt.timeout = 30;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_root && !root) {
			not_run += std::string(not_run.empty() ? "" : "; ") + c.what + ": needs root";
			continue;
		}
		rm_rf(top / "old \"inst\" dir");
		std::string old = old_installation();
		if (root) {
			ASSERT_EQ(0, chown(old.c_str(), 4242, 4242));
		}
		ASSERT_EQ(0, c.make(old + "/config"));
		Outcome o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_EQ(kept_batch_run(o, replace_all(c.said, "OLD", old)), o.r.err);
		EXPECT_FALSE(path_exists(o.tmpdir + "/varnel/config"));
		rm_rf(o.tmpdir);
		rm_rf(home + "/dest");
	}
	// The other cases ran; those this identity cannot run show as skipped.
	if (!not_run.empty() && !HasFailure())
		GTEST_SKIP() << not_run;
}

// A config that cannot be opened is reported and passed over: the install
// goes on without it. Root can open any file: as root the installer runs
// as another user.
TEST_F(Installer, UnreadableConfigIsReportedAndPassedOver)
{
	bool root = geteuid() == 0;
	std::string old = old_installation("x\n", root ? 0600 : 0);
	std::string start = root ? run_as(4242) : home;
	set("VN_SAVE_INSTALL", "1");
	Outcome o = install(rec_installer, {"dest"});
	EXPECT_EQ(0, o.r.code) << o.r.err;
	EXPECT_EQ(kept_batch_run(o, "extractor:753: " + old + "/config: Permission denied\n", start),
	          o.r.err);
	EXPECT_FALSE(path_exists(o.tmpdir + "/varnel/config"));
}

// A config of the right owner is carried whoever owns the directory: the
// user's own up to 1 MiB exactly, root's (for an installer that another
// user runs), and that of the directory's owner.
TEST_F(Installer, ConfigOfTheRightOwnerCarried)
{
	struct Case {
		const char *what;
		int dir_uid, file_uid, run_uid;  // -1 keeps the test's own
		size_t size;
	} cases[] = {
	    {"the user's, of 1 MiB", -1, -1, -1, 1 << 20},
	    {"root's, in a third user's directory", 4343, 0, 4242, 100},
	    {"the directory owner's", 4242, 4242, -1, 100},
	};
	bool root = geteuid() == 0;
	std::string not_run;
	set("VN_SAVE_INSTALL", "1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.dir_uid >= 0 && !root) {
			not_run += std::string(not_run.empty() ? "" : "; ") + c.what + ": needs root";
			continue;
		}
		rm_rf(top / "old \"inst\" dir");
		std::string content(c.size, 'c');
		std::string old = old_installation(content, 0644);
		if (c.dir_uid >= 0) {
			ASSERT_EQ(0, chown(old.c_str(), c.dir_uid, c.dir_uid));
			ASSERT_EQ(0, chown((old + "/config").c_str(), c.file_uid, c.file_uid));
		}
		RunOptions own = opt;
		std::string start = c.run_uid >= 0 ? run_as(c.run_uid) : home;
		Outcome o = install(rec_installer, {"dest"});
		opt = own;
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_EQ(kept_batch_run(o, "", start), o.r.err);
		EXPECT_TRUE(read_file(o.tmpdir + "/varnel/config") == content);
		EXPECT_EQ(0644, mode_of(o.tmpdir + "/varnel/config"));
		rm_rf(o.tmpdir);
		rm_rf(start + "/dest");
	}
	if (!not_run.empty() && !HasFailure())
		GTEST_SKIP() << not_run;
}

// The old installation's config goes into the new tree with its own
// permission bits, whatever the umask, but never writable by others: the
// package installs the copy as it is.
TEST_F(Installer, ConfigCarriedOver)
{
	struct Case {
		std::string config;  // "" for none
		int mode, want;
	} cases[] = {
	    {"colour = blue\n", 0600, 0600},
	    {"colour = red\n", 0640, 0640},
	    {"colour = green\n", 0664, 0664},
	    {"colour = grey\n", 0666, 0664},
	    {"", 0, 0},
	};
	set("VN_SAVE_INSTALL", "1");
	opt.umask = 077;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.config.empty() ? "no config" : c.config);
		rm_rf(top / "old \"inst\" dir");
		old_installation(c.config, c.mode);
		Outcome o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		std::string copy = o.tmpdir + "/varnel/config";
		if (c.config.empty()) {
			EXPECT_FALSE(path_exists(copy));
			continue;
		}
		ASSERT_TRUE(path_exists(copy));
		EXPECT_EQ(c.config, read_file(copy));
		EXPECT_EQ(c.want, mode_of(copy));
		rm_rf(o.tmpdir);
	}
}

// A package that ships a config of its own (the demo's is 0644) gets the
// old installation's content and mode.
TEST_F(Installer, ConfigReplacesThePackagesOwn)
{
	set("VN_SAVE_INSTALL", "1");
	set("VN_NOLINKS", "1");
	old_installation("mine\n", 0600);
	ASSERT_EQ(0644, mode_of(std::string(DEMO_PACKAGE_DIR) + "/config"));
	Outcome o = install(EXTRACTOR_PATH, {"dest"});
	EXPECT_EQ(0, o.r.code) << o.r.err;
	EXPECT_EQ("mine\n", read_file(o.tmpdir + "/varnel/config"));
	EXPECT_EQ(0600, mode_of(o.tmpdir + "/varnel/config"));
}

// The installer's pid is the child's: the entry of its temporary
// directory's name is made in the child, just before the installer runs.
TEST_F(Installer, ExistingTemporaryNameStops)
{
	for (bool as_dir : {true, false}) {
		SCOPED_TRACE(as_dir ? "directory" : "file");
		rm_rf(tmp);
		mkdir(tmp.c_str(), 0755);
		RunOptions o = opt;
		o.cwd = home;
		o.umask = 022;
		o.before_exec = [&] {
			std::string entry = tmp + "/vnsetup" + std::to_string(getpid());
			if (as_dir ? mkdir(entry.c_str(), 0755)
			           : open(entry.c_str(), O_WRONLY | O_CREAT, 0644) < 0)
				_exit(126);
		};
		RunResult r = ::run({REC_INSTALLER, "dest"}, "", o);
		std::string entry = tmp + "/vnsetup" + std::to_string(r.pid);
		EXPECT_EQ(1, r.code);
		EXPECT_EQ(wait_line(entry) + "extractor:171: " + entry + ": File exists\n", r.err);
		EXPECT_EQ("", r.out);
		EXPECT_EQ(Words{"vnsetup" + std::to_string(r.pid)}, list_tree(tmp));
		EXPECT_EQ(as_dir, is_dir(entry));
		EXPECT_FALSE(path_exists(record));
	}
}

// A working directory that is gone: its name cannot be found, and nothing
// is made.
TEST_F(Installer, RemovedWorkingDirectoryStops)
{
	std::string gone = home + "/gone";
	ASSERT_EQ(0, mkdir(gone.c_str(), 0755));
	Outcome o = install("/bin/sh", {"-c", "cd \"$1\" && /bin/rmdir \"$1\" && exec \"$0\" dest",
	                                REC_INSTALLER, gone});
	EXPECT_EQ(1, o.r.code);
	EXPECT_EQ("extractor:143: getcwd: No such file or directory\n", o.r.err);
	EXPECT_EQ(Words{}, list_tree(tmp));
	EXPECT_FALSE(path_exists(record));
}

// Too few descriptors, one more each run: every step that opens one fails
// in turn. A failed open is reported with its number, the path and the
// reason, and the run ends with status 1, the line that names the cause and
// the removal of what it made: the removal needs descriptors of its own, so
// neither the failed step nor the directory may keep theirs open.
TEST_F(Installer, DescriptorLimitReportsEachOpen)
{
	// Each must end some run; TMP for the temporary directory.
	const Words reports = {"extractor:171: TMP: ", "extractor:421: TMP/vesk.exe: "};
	const std::string why = "Too many open files\n";
	// A sanitized build's leak check at exit spins without descriptors;
	// the installer's runs are not leak-checked anyway (tests/lsan.supp).
	const char *asan = getenv("ASAN_OPTIONS");
	set("ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
	std::set<std::string> seen;
	bool succeeded = false;
	for (int n = 3; n < 64 && !succeeded; n++) {
		SCOPED_TRACE("at most " + std::to_string(n) + " descriptors");
		rm_rf(tmp);
		ASSERT_EQ(0, mkdir(tmp.c_str(), 0755));
		unlink(record.c_str());
		Outcome o = install("/bin/sh", {"-c", "ulimit -n " + std::to_string(n) +
		                                          " && exec \"$0\" dest",
		                                REC_INSTALLER});
		succeeded = o.r.code == 0;
		for (auto &want : reports) {
			std::string line = replace_all(want, "TMP", o.tmpdir);
			if (o.tmpdir.empty() || o.r.err.find(line + why) == std::string::npos)
				continue;
			seen.insert(want);
			EXPECT_EQ(1, o.r.code) << o.r.err;
			EXPECT_FALSE(path_exists(record));
			EXPECT_EQ(Words{}, list_tree(tmp)) << o.r.err;
			if (want != reports[0]) {
				EXPECT_TRUE(o.r.err.ends_with(line + why + kNoDescriptors +
				                              "Cleaning up temp files in vnsetup" + o.pid +
				                              " ...\n"))
				    << o.r.err;
			} else {
				EXPECT_TRUE(o.r.err.ends_with(line + why + kNoDescriptors)) << o.r.err;
			}
		}
	}
	EXPECT_TRUE(succeeded);
	for (auto &want : reports)
		EXPECT_TRUE(seen.count(want)) << want << why;
}

// The descriptor table of an install and of --extract: at each limit from
// 8 to 16 a run either works or ends with the line that names the missing
// descriptors, whichever step met the limit (a pipe, a duplicate at the
// runner's saved numbers, the listing of the directory): never with the
// advice about a TMPDIR that cannot run programs, nor another cause.
TEST_F(Installer, DescriptorTableEndsWithTheLimit)
{
	const char *asan = getenv("ASAN_OPTIONS");
	set("ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
	std::map<std::string, int> worked;
	for (int n = 8; n <= 16; n++) {
		for (const Words &args : {Words{"dest"}, Words{"--extract", "x"}}) {
			SCOPED_TRACE(joined(args) + " with at most " + std::to_string(n) + " descriptors");
			rm_rf(home + "/dest");
			rm_rf(home + "/x");
			Words sh = {"-c", "ulimit -n " + std::to_string(n) + " && exec \"$0\" \"$@\"",
			            REC_INSTALLER};
			sh.insert(sh.end(), args.begin(), args.end());
			Outcome o = install("/bin/sh", sh);
			EXPECT_EQ(Words{}, list_tree(tmp)) << o.r.err;
			EXPECT_EQ(std::string::npos, o.r.err.find(kNoexecAdvice)) << o.r.err;
			EXPECT_EQ(std::string::npos, o.r.err.find("could not run the archive tool"))
			    << o.r.err;
			if (o.r.code == 0) {
				worked[args[0]]++;
				EXPECT_EQ(std::string::npos, o.r.err.find(kNoDescriptors)) << o.r.err;
				continue;
			}
			EXPECT_EQ(1, o.r.code) << o.r.err;
			std::string end = kNoDescriptors;
			if (!o.pid.empty())
				end += "Cleaning up temp files in vnsetup" + o.pid + " ...\n";
			EXPECT_TRUE(o.r.err.ends_with(end)) << o.r.err;
		}
	}
	// The table reaches from runs that fail to runs that work.
	EXPECT_GT(worked["dest"], 0);
	EXPECT_LT(worked["dest"], 9);
	EXPECT_GT(worked["--extract"], 0);
	EXPECT_LT(worked["--extract"], 9);
}

// With the owner's execute bit masked, the unpacked tool cannot run: the
// installer says so, and why, and removes its directory, unless
// VN_SAVE_INSTALL keeps it for the user to look at. TMPDIR lets programs
// run, so the advice about one that does not is not given.
TEST_F(Installer, ArchiveToolThatCannotRun)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the masked directory can only be entered as root";
	opt.umask = 0111;
	for (bool save : {false, true}) {
		SCOPED_TRACE(save ? "VN_SAVE_INSTALL set" : "VN_SAVE_INSTALL unset");
		if (save)
			set("VN_SAVE_INSTALL", "1");
		Outcome o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(1, o.r.code);
		ASSERT_FALSE(o.tmpdir.empty()) << o.r.err;
		std::string said = wait_line(o.tmpdir) +
		                   "extractor: the install could not run the archive tool vesk.exe in " +
		                   o.tmpdir + ": Permission denied\n";
		EXPECT_FALSE(path_exists(record));
		if (!save) {
			EXPECT_EQ(said + "Cleaning up temp files in vnsetup" + o.pid + " ...\n", o.r.err);
			EXPECT_EQ(Words{}, list_tree(tmp));
			continue;
		}
		EXPECT_EQ(said, o.r.err);
		EXPECT_EQ(Words{"vesk.exe"}, entries_of(o.tmpdir));
		EXPECT_EQ(0644, mode_of(o.tmpdir + "/vesk.exe"));
	}
}

// A TMPDIR on a file system mounted noexec: the tool cannot run there. The
// install gives the paragraph that says to move TMPDIR, each of the words
// that run the tool says it is the one that failed, and a line says that
// the file system is mounted so.
TEST_F(Installer, NoexecTemporaryDirectoryNamesTheWord)
{
	Tmpfs fs("size=16m", MS_NOEXEC);
	NEED_TMPFS(fs);
	set("TMPDIR", fs.path());
	struct Case {
		Words args;
		std::string first;  // the paragraph's first line; TMP for the directory
	} cases[] = {
	    {{"dest"}, "vn install failed because it was unabled to execute vesk in TMP.\n"},
	    {{"--check"}, "--check could not run the archive tool: it was unable to execute vesk in TMP.\n"},
	    {{"--list"}, "--list could not run the archive tool: it was unable to execute vesk in TMP.\n"},
	    {{"--extract", "x"},
	     "--extract could not run the archive tool: it was unable to execute vesk in TMP.\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(joined(c.args));
		Outcome o = install(REC_INSTALLER, c.args);
		EXPECT_EQ(1, o.r.code);
		ASSERT_FALSE(o.tmpdir.empty()) << o.r.err;
		EXPECT_EQ(wait_line(o.tmpdir) + replace_all(c.first, "TMP", o.tmpdir) +
		              "On some systems this might be /tmp does not have execute permissions.\n"
		              "In that case try rerunning with TMPDIR set to a new directory.\n"
		              "extractor: " + o.tmpdir +
		              " is on a file system mounted noexec, where no program can run\n"
		              "Cleaning up temp files in vnsetup" + o.pid + " ...\n",
		          o.r.err);
		EXPECT_EQ("", o.r.out);
		EXPECT_FALSE(path_exists(record));
		EXPECT_EQ(Words{}, list_tree(fs.path()));
	}
}

// A package command that is there but whose "#!" line names an interpreter
// that is not: the child's report calls the program itself missing, and the
// line after it names the interpreter. Both the vn of an installation on
// PATH (its answer is then none) and the package's own.
TEST_F(Installer, MissingInterpreterIsNamed)
{
	std::string vn = tools + "/vn";
	write_file(vn, "#!/nonexistent/bin/sh -e\necho /somewhere\n", 0755);
	Outcome o = install(REC_INSTALLER, {"-u"});
	EXPECT_EQ(1, o.r.code);
	EXPECT_TRUE(o.r.err.starts_with("utils/spawn:35: " + vn + ": No such file or directory\n"
	                                "extractor: cannot run " + vn +
	                                ": its interpreter /nonexistent/bin/sh is not on this machine\n" +
	                                kUpgradeStart))
	    << o.r.err;
	unlink(vn.c_str());

	o = install(NOINTERP_INSTALLER, {"dest"});
	EXPECT_EQ(1, o.r.code);
	std::string pkg = o.tmpdir + "/varnel/vn";
	EXPECT_NE(std::string::npos,
	          o.r.err.find("utils/spawn:35: " + pkg + ": No such file or directory\n"
	                       "extractor: cannot run " + pkg +
	                       ": its interpreter /nonexistent/interpreter is not on this machine\n"
	                       "Cleaning up temp files in vnsetup" + o.pid + " ...\n"))
	    << o.r.err;
	EXPECT_FALSE(path_exists(home + "/dest"));
}

// Where the temporary directory goes for the other values of TMPDIR; each
// run must leave nothing behind there.
TEST_F(Installer, TemporaryDirectoryBase)
{
	std::string rel = home + "/t";
	ASSERT_EQ(0, mkdir(rel.c_str(), 0755));
	struct Case {
		const char *what;
		std::optional<std::string> tmpdir;
		std::string base;
	} cases[] = {
	    {"unset", std::nullopt, "/tmp"},
	    {"empty", "", ""},
	    {"relative", "t", real(rel)},
	};
	std::string not_run;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.tmpdir && c.tmpdir->empty() && access("/", W_OK) != 0) {
			not_run = "TMPDIR empty: the root is not writable";
			continue;
		}
		unlink(record.c_str());
		if (c.tmpdir)
			set("TMPDIR", *c.tmpdir);
		else
			unset("TMPDIR");
		Outcome o = install(REC_INSTALLER, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_EQ(c.base + "/vnsetup" + o.pid, o.tmpdir);
		EXPECT_TRUE(o.r.err.ends_with("Cleaning up temp files in vnsetup" + o.pid + " ...\n"))
		    << o.r.err;
		EXPECT_FALSE(path_exists(c.base + "/vnsetup" + o.pid));
		if (!o.pid.empty())
			rm_rf(c.base + "/vnsetup" + o.pid);
		auto cs = calls();
		ASSERT_FALSE(cs.empty());
		EXPECT_TRUE(cs[0].env["PATH"]->starts_with(o.tmpdir + ":" + o.tmpdir + "/varnel:"));
	}
	EXPECT_EQ(Words{}, list_tree(rel));
	// The other cases ran; the one this machine cannot run shows as skipped.
	if (!not_run.empty() && !HasFailure())
		GTEST_SKIP() << not_run;
}

// Names that do not fit the installer's 1024-byte buffers: a clear message
// and status 1 before anything is made, never an assertion.
TEST_F(Installer, LongNamesRefusedBeforeAnythingIsMade)
{
	std::string segment(200, 'd');
	std::string deep = home;
	while (deep.size() < 1100) {
		deep += "/" + segment;
		ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
	}
	std::string mid = home;
	while (mid.size() + 201 < 800)
		mid += "/" + segment;
	std::string almost = mid + "/" + std::string(1005 - mid.size() - 1, 'e');
	std::string long_rel = segment + "/" + segment + "/" + segment + "/" + segment + "/" +
	                       segment + "/" + segment;
	struct Case {
		const char *what;
		Words args;
		std::string tmpdir;  // "" keeps the fixture's
		std::string cwd;     // "" keeps home
		std::string said;    // the start of the message
	} cases[] = {
	    {"absolute destination", {"/" + long_rel}, "", "", "The destination /" + segment},
	    {"relative destination", {long_rel}, "", "", "The destination " + segment},
	    {"absolute TMPDIR", {"dest"}, deep, "", "TMPDIR " + deep + " is too long"},
	    {"relative TMPDIR", {"dest"}, long_rel, "", "TMPDIR " + long_rel + " is too long"},
	    {"TMPDIR whose temporary directory would not fit", {"dest"},
	     almost, "",
	     "The temporary directory "},
	    {"working directory", {"dest"}, "", deep, "The name of the current directory is longer"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		unlink(record.c_str());
		set("TMPDIR", c.tmpdir.empty() ? tmp : c.tmpdir);
		opt.cwd = c.cwd.empty() ? home : c.cwd;
		Outcome o = install(REC_INSTALLER, c.args);
		EXPECT_EQ(1, o.r.code) << o.r.err;
		EXPECT_TRUE(o.r.err.starts_with(c.said)) << o.r.err;
		EXPECT_TRUE(o.r.err.ends_with(" shorter name.\n")) << o.r.err;
		EXPECT_EQ(Words{}, list_tree(tmp));
		EXPECT_FALSE(path_exists(record));
	}
}

// The product's identity comes from the build: the demo's texts byte for
// byte by default, another product's name, support paragraph, default
// directory, paragraph on links and package version when the installer is
// built with them.
TEST_F(Installer, ProductIdentityFromTheBuild)
{
	const std::string demo_support =
	    "If you still have trouble, please contact Varnel support by\n"
	    "telephone at +1 555-0142 or +1 555-0187 (Monday to Friday,\n"
	    "9am to 5pm Pacific time), or by e-mail at support@varnel.example.\n"
	    "Thanks!\n";
	const std::string acme = "Acme \"Widgets\" 100%s";
	struct Case {
		const char *prog;
		std::string name, support, dir, links, version;
	} cases[] = {
	    {REC_INSTALLER, "Varnel", demo_support, "/usr/libexec/varnel",
	     "Normally symlinks are created in /usr/bin for 'vn' and common SCCS\n"
	     "tools.  If the user doesn't have permissions to write in /usr/bin\n"
	     "or VN_NOLINKS is set then this step will be skipped.\n", ""},
	    {BRAND_INSTALLER, acme, "Call Acme on 0800 555 0100 (a\\b).\nThanks!\n",
	     "/opt/acme widgets", "Links to \"widget\" go in /opt/bin 100%s.\n",
	     "4.2 \"Acme\" 100%s"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prog);
		unset("DISPLAY");
		Outcome o = install(c.prog, {"-u"});
		EXPECT_EQ(1, o.r.code);
		EXPECT_EQ("You requested an automatic upgrade, but you don't seem to have\n" + c.name +
		              " installed on your machine. Make sure that the directory\n"
		              "where you installed " + c.name + " is in your PATH environment variable\n"
		              "and that you can run 'vn version'\n\n" + c.support,
		          o.r.err);

		o = install(c.prog, {"-x"});
		EXPECT_EQ(1, o.r.code);
		std::string first = "usage: " + std::string(c.prog) + " [-u || <directory>]\n";
		if (c.name == "Varnel") {
			EXPECT_EQ(first + kDemoHelp, o.r.err);
		}
		EXPECT_TRUE(o.r.err.starts_with(first + "Installs " + c.name + " on the system.\n\n"))
		    << o.r.err;
		EXPECT_NE(std::string::npos,
		          o.r.err.find("The -u option is for batch upgrades.  The existing " + c.name +
		                       " is\n"))
		    << o.r.err;
		EXPECT_NE(std::string::npos,
		          o.r.err.find("If no existing version of " + c.name + " can be found, then a\n"
		                       "new installation is written to " + c.dir + "\n\n" + c.links +
		                       "\nIf DISPLAY is not set"))
		    << o.r.err;

		o = install(c.prog, {"dest"});
		EXPECT_EQ(0, o.r.code) << o.r.err;
		EXPECT_NE(std::string::npos,
		          o.r.err.find("\nInstalling " + c.name + " in " + real(home) + "/dest\n"))
		    << o.r.err;
		rm_rf(home + "/dest");

		o = install(c.prog, {"--version"});
		EXPECT_EQ(0, o.r.code);
		EXPECT_TRUE(o.r.out.starts_with((c.version.empty() ? "" : c.name + " " + c.version + "\n") +
		                                c.name + " installer "))
		    << o.r.out;
	}
}

// On a terminal the unpacking shows how far it got: one line rewritten in
// place, percentages that only grow up to 100, cleared before the next
// message. Without the line the output is what it is elsewhere.
TEST_F(Installer, ProgressOnATerminal)
{
	set("VN_NOLINKS", "1");
	RunResult r = run_on_terminal({EXTRACTOR_PATH, "dest"}, opt);
	ASSERT_NE(-1, r.pid);
	const std::string &text = r.out;
	EXPECT_EQ(0, r.code) << text;

	const std::string clear = "\r" + std::string(16, ' ') + "\r";
	size_t start = text.find("\rUnpacking: "), end = text.find(clear);
	ASSERT_NE(std::string::npos, start) << text;
	ASSERT_NE(std::string::npos, end) << text;
	std::vector<int> shown;
	for (size_t at = start; at < end; at = text.find("\rUnpacking: ", at + 1)) {
		shown.push_back(atoi(text.c_str() + at + 12));
		if (text.find("\rUnpacking: ", at + 1) > end)
			break;
	}
	EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << testing::PrintToString(shown);
	EXPECT_EQ(100, shown.back());
	EXPECT_GT(shown.size(), 2u);
	std::string plain = text.substr(0, start) + text.substr(end + clear.size());
	EXPECT_EQ(std::string::npos, plain.find('\r')) << plain;
	std::string unpacked_in = tmpdir_of(plain);
	ASSERT_NE("", unpacked_in) << plain;
	EXPECT_TRUE(plain.substr(wait_line(unpacked_in).size()).starts_with("Installing Varnel in "))
	    << plain;
	EXPECT_EQ(Words{}, list_tree(tmp));
}

// Compares two trees entry by entry: type, permission bits, and the content
// of files or the target of links.
void
expect_same_tree(const std::string &want, const std::string &got, const Words &extra)
{
	Words names = list_tree(want);
	names.insert(names.end(), extra.begin(), extra.end());
	std::sort(names.begin(), names.end());
	ASSERT_EQ(names, list_tree(got));
	for (auto &n : list_tree(want)) {
		SCOPED_TRACE(n);
		struct stat a, b;
		ASSERT_EQ(0, lstat((want + "/" + n).c_str(), &a));
		ASSERT_EQ(0, lstat((got + "/" + n).c_str(), &b));
		EXPECT_EQ(a.st_mode & S_IFMT, b.st_mode & S_IFMT);
		if (S_ISLNK(a.st_mode)) {
			EXPECT_EQ(link_target(want + "/" + n), link_target(got + "/" + n));
		} else {
			EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777);
		}
		if (S_ISREG(a.st_mode)) {
			EXPECT_TRUE(read_file(want + "/" + n) == read_file(got + "/" + n));
		}
	}
}

// The demo installer as the README runs it. The installed tree is the demo
// package plus what the unpacked tree gained: the listed link and gnu/tmp.
TEST_F(Installer, DemoInstallerInstallsDemoPackage)
{
	set("VN_NOLINKS", "1");
	Outcome o = install(EXTRACTOR_PATH, {"demo-install"});
	ASSERT_EQ(0, o.r.code) << o.r.err;
	std::string dest = real(home) + "/demo-install";
	expect_same_tree(DEMO_PACKAGE_DIR, dest, {"HELP", "gnu/tmp"});
	EXPECT_EQ("doc/vn.txt", link_target(dest + "/HELP"));

	RunResult version = ::run({dest + "/vn", "version"}, "", opt);
	RunResult bin = ::run({dest + "/vn", "bin"}, "", opt);
	EXPECT_EQ(0, version.code);
	EXPECT_TRUE(version.out.starts_with("Varnel version ")) << version.out;
	EXPECT_EQ(0, bin.code);
	EXPECT_EQ(dest + "\n", bin.out);
	EXPECT_EQ(version.out + bin.out, o.r.out);
	EXPECT_NE(std::string::npos, o.r.err.find("Installing Varnel in " + dest + "\n"));
	EXPECT_TRUE(o.r.err.ends_with("Cleaning up temp files in vnsetup" + o.pid + " ...\n"))
	    << o.r.err;
	EXPECT_EQ(Words{}, list_tree(tmp));
}

}  // namespace
