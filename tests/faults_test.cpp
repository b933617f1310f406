// Fault injection: the archive tool, the tree operations and the installer
// while writes fail (a file-size limit, a full file system), while
// directories refuse access, when the tool is killed half-way and run
// again, and when the package's vn hangs up its pipe or dies by a signal.
// What must hold throughout: a failure is reported with a message that
// names what failed and why, ends with status 1, and is never taken for
// success.

#include "archive.h"
#include "scene.h"
#include "testutil.h"
#include "tree_fixture.h"

#include "utils/filecopy.h"
#include "utils/rmtree.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

const std::string kUpgradeStart = "You requested an automatic upgrade";

bool
contains(const std::string &s, const std::string &what)
{
	return s.find(what) != std::string::npos;
}

// Scratch: a TempDir that the uid 65534 can reach.
struct Scratch : TempDir {
	Scratch() { chmod(path.c_str(), 0755); }
	std::string dir(const std::string &name, int mode = 0755, bool nobody = false) const
	{
		std::string p = path + "/" + name;
		mkdir(p.c_str(), mode);
		chmod(p.c_str(), mode);
		if (nobody)
			chown(p.c_str(), 65534, 65534);
		return p;
	}
};

#define NEED_ROOT()                                                             \
	do {                                                                    \
		if (geteuid() != 0)                                             \
			GTEST_SKIP() << "needs root to give a child uid 65534"; \
	} while (0)

// names_of: the top-level names of a tree table, for mkvesk.
Words
names_of(const std::vector<Entry> &tree)
{
	Words names;
	for (auto &e : tree)
		names.push_back(e.path.substr(0, e.path.find('/')));
	std::sort(names.begin(), names.end());
	names.erase(std::unique(names.begin(), names.end()), names.end());
	return names;
}

// Source: a tree made from a table and its archive with modes.
struct Source {
	TempDir tmp;
	std::string root = tmp / "src";
	std::string archive;
	std::string archive_file = tmp / "archive";
	explicit Source(const std::vector<Entry> &tree)
	{
		mkdir(root.c_str(), 0755);
		make_tree(root, tree);
		archive = archive_of(root, names_of(tree));
		write_file(archive_file, archive);
	}
};

// ---------------------------------------------------------------------------
// The archive tool when writes fail: the failing file is named with the
// system's reason, removed again, and the run ends there with status 1;
// what came before stays as extracted.

TEST(VeskWriteFailures, FileSizeLimitAndFullFileSystem)
{
	std::string big = pattern(300000, 1), half = pattern(150000, 9), k = pattern(1000, 2);
	struct Case {
		const char *what;
		std::string mount;      // tmpfs options; "" runs in a scratch directory
		long long limit;        // RLIMIT_FSIZE in bytes, -1 for none
		std::vector<Entry> tree;
		std::string failing;    // in archive order, after the entries that succeed
		std::string reason;
	} cases[] = {
	    {"file-size limit, file read in chunks", "", 100000,
	     {{Entry::File, "a", k}, {Entry::File, "b/big", big}, {Entry::File, "c", "c"}},
	     "b/big", "File too large"},
	    {"file-size limit, file read in one piece", "", 500,
	     {{Entry::File, "a", "a"}, {Entry::File, "b", k, 0755}, {Entry::File, "c", "c"}},
	     "b", "File too large"},
	    {"file system full", "size=256k", -1,
	     {{Entry::File, "a", half}, {Entry::File, "b", half, 0600}, {Entry::File, "c", "c"}},
	     "b", "No space left on device"},
	    {"no inodes left", "size=1m,nr_inodes=4", -1,
	     {{Entry::File, "a", "a"}, {Entry::File, "b", "b"}, {Entry::File, "c", "c"},
	      {Entry::File, "d", "d"}},
	     "d", "No space left on device"},
	};
	std::string skipped;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Source src(c.tree);
		ASSERT_FALSE(src.archive.empty());
		Tmpfs fs(c.mount.empty() ? "size=1m" : c.mount);
		TempDir scratch;
		if (!c.mount.empty() && !fs.mounted) {
			skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
			continue;
		}
		std::string dir = c.mount.empty() ? scratch.path : fs.path();
		RunOptions o;
		o.cwd = dir;
		o.umask = 022;
		o.stdin_file = src.archive_file;
		o.fsize_limit = c.limit;
		o.err_file = scratch / "err";
		RunResult r = run({VESK_PATH, "-im"}, "", o);
		unlink(o.err_file.c_str());

		EXPECT_EQ(1, r.code) << r.err;
		EXPECT_TRUE(contains(r.err, c.failing + ": " + c.reason + "\n")) << r.err;
		EXPECT_FALSE(path_exists(dir + "/" + c.failing)) << "the failed file stays";
		bool before = true;
		for (auto &e : c.tree) {
			if (e.path == c.failing)
				before = false;
			else if (before)
				EXPECT_EQ(e.data, read_file(dir + "/" + e.path)) << e.path;
			else
				EXPECT_FALSE(path_exists(dir + "/" + e.path)) << e.path;
		}
	}
	// The cases that ran passed; the test as a whole did not run here.
	if (!skipped.empty() && !HasFailure())
		GTEST_SKIP() << "cannot mount a tmpfs here for: " << skipped;
}

// ---------------------------------------------------------------------------
// The installer while its unpacking fails. extractor_fault's archive holds
// varnel/big (1 MiB), varnel/vn and varnel/zlast, in that order.

// Limited: the installer scene with both outputs in files, which a run
// cut short or held by the test cannot fill up as it can a pipe.
struct Limited : InstallerScene {
	Limited()
	{
		opt.err_file = top / "err";
		opt.out_file = top / "out";
	}
};

// tmpfs_size: mount options for a tmpfs of the given bytes plus 16 KiB,
// room for the directories and the rounding of each file to whole pages.
std::string
tmpfs_size(off_t bytes)
{
	return "size=" + std::to_string(bytes / 1024 + 16) + "k";
}

// end_of_record: the offset just after the record of path in an archive
// with modes; fails the test when the archive is not one. Return: 0 when
// there is none.
size_t
end_of_record(const std::string &archive, const std::string &path)
{
	std::vector<ReadRecord> records;
	std::string why;
	EXPECT_TRUE(read_records(archive, records, why)) << why;
	for (const ReadRecord &r : records)
		if (r.path == path)
			return r.end;
	return 0;
}

// Limits that cut the unpacking at each of its steps. The tool must always
// fail visibly: status 1, a report of the installer's, vn never run.
TEST(InstallerUnpack, FileSizeLimitNeverSucceeds)
{
	std::string archive = read_file(FAULT_ARCHIVE);
	off_t tool = size_of(VESK_PATH);
	size_t in_big = tool + 4096;
	if ((size_t)tool + 8192 > end_of_record(archive, "varnel/big"))
		GTEST_SKIP() << "the tool is larger than the fixture's archive";
	struct Case {
		const char *what;
		long long limit;
		Words reports;  // one of them, with TMP for the temporary directory
	} cases[] = {
	    {"the tool", 4096, {"extractor:426: TMP/vesk.exe: "}},
	    // Noticed by the archive tool, or already when the archive is written.
	    {"the archive inside a file's data", (long long)in_big,
	     {"extractor:202: vesk: ", "extractor:426: TMP/veskball: "}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Limited l;
		l.opt.fsize_limit = c.limit;
		RunResult r = l.run(FAULT_INSTALLER, {"dest"});
		std::string tmp = tmpdir_of(r.err);
		EXPECT_EQ(1, r.code) << r.err;
		bool reported = false;
		for (auto &want : c.reports)
			reported = reported || contains(r.err, replace_all(want, "TMP", tmp));
		EXPECT_TRUE(reported) << r.err;
		EXPECT_FALSE(contains(r.err, "Installing Varnel")) << r.err;
		EXPECT_FALSE(l.vn_called());
	}
}

// A cut archive must not reach the archive tool: cut at a record boundary
// it would be a valid shorter archive, and the installer would go on with
// an incomplete package. Every write of an image is checked, and a short
// write is reported with its real cause.
TEST(InstallerUnpack, FailedWritesNameTheirCause)
{
	NOT_EMULATED("the emulator loses an inherited ignored SIGXFSZ at the second exec");
	std::string archive = read_file(FAULT_ARCHIVE);
	if ((size_t)size_of(VESK_PATH) > end_of_record(archive, "varnel/big"))
		GTEST_SKIP() << "the tool is larger than the fixture's archive";
	struct Case {
		const char *what;
		long long limit;
		bool save;             // VN_SAVE_INSTALL: a copy of the archive is kept
		std::string failure;   // what fails and why; TMP for the temporary directory
	} cases[] = {
	    {"the tool", 4096, false, "extractor:426: TMP/vesk.exe: File too large\n"},
	    // The archive goes to the tool through a pipe, never cut: the tool
	    // itself meets the limit.
	    {"a file of the package", size_of(VESK_PATH) + 4096, false,
	     "varnel/big: File too large\nextractor:202: vesk: "},
	    {"the kept copy of the archive, right after varnel/big",
	     (long long)end_of_record(archive, "varnel/big"), true,
	     "extractor:426: TMP/veskball: File too large\n"},
	    {"the kept copy of the archive, right after varnel/vn",
	     (long long)end_of_record(archive, "varnel/vn"), true,
	     "extractor:426: TMP/veskball: File too large\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Limited l;
		l.opt.fsize_limit = c.limit;
		if (c.save)
			l.set("VN_SAVE_INSTALL", "1");
		RunResult r = l.run(FAULT_INSTALLER, {"dest"});
		std::string tmp = tmpdir_of(r.err);
		EXPECT_EQ(1, r.code) << r.err;
		EXPECT_TRUE(contains(r.err, replace_all(c.failure, "TMP", tmp))) << r.err;
		// A limit of the file's size is no lack of room.
		EXPECT_FALSE(contains(r.err, "no room left")) << r.err;
		EXPECT_FALSE(l.vn_called()) << r.err;
		EXPECT_EQ(c.save ? Words{tmp.substr(tmp.rfind('/') + 1)} : Words{}, entries_of(l.tmp));
	}
}

// in_blocks: bytes rounded up to whole blocks of a tmpfs, its pages.
off_t
in_blocks(off_t bytes)
{
	const off_t page = sysconf(_SC_PAGESIZE);
	return (bytes + page - 1) / page * page;
}

// tree_blocks: the room the tree of the archive a takes on a tmpfs: each
// file in whole pages, a page for each directory its entries lie in and
// for each symbolic link.
off_t
tree_blocks(const std::string &a)
{
	std::vector<ReadRecord> records;
	std::string why;
	std::set<std::string> dirs;
	off_t room = 0;
	EXPECT_TRUE(read_records(a, records, why)) << why;
	for (const auto &r : records) {
		if (r.kind == 'f')
			room += in_blocks(r.body.size());
		else if (r.kind == 's')
			room += in_blocks(1);
		for (size_t slash = r.path.find('/'); slash != std::string::npos;
		     slash = r.path.find('/', slash + 1))
			dirs.insert(r.path.substr(0, slash));
	}
	return room + (off_t)dirs.size() * in_blocks(1);
}

// A file system too small for the demo installer, sized from its images:
// no room for the tool and the extracted package; room for those but not
// for the copy of the archive that VN_SAVE_INSTALL keeps. The room is
// counted in the file system's blocks and checked before anything is made
// there.
TEST(InstallerUnpack, NoRoomStopsBeforeUnpacking)
{
	off_t tool = in_blocks(size_of(VESK_PATH)), archive = in_blocks(size_of(DEMO_ARCHIVE));
	off_t tree = tree_blocks(read_file(DEMO_ARCHIVE));
	struct Case {
		const char *what;
		std::string size;
		bool save;
		off_t need;
	} cases[] = {
	    {"no room for the package", tmpfs_size(tool + tree / 2), false, tool + tree},
	    {"no room for the kept archive", tmpfs_size(tool + tree + archive / 2), true,
	     tool + tree + archive},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tmpfs fs(c.size);
		NEED_TMPFS(fs);
		Limited l;
		l.set("TMPDIR", fs.path());
		l.set("VN_NOLINKS", "1");
		if (c.save)
			l.set("VN_SAVE_INSTALL", "1");
		RunResult r = l.run(EXTRACTOR_PATH, {"dest"});
		EXPECT_EQ(1, r.code) << r.err;
		std::string want = "There is not enough room in " + fs.path() +
		                   " to unpack the installer: it needs " +
		                   std::to_string((c.need + 1023) / 1024) + " KB there, and ";
		EXPECT_EQ(0u, r.err.find(want)) << r.err;
		EXPECT_TRUE(r.err.ends_with(" KB are free.\nFree some room there, or set TMPDIR to a "
		                            "directory with more room.\n")) << r.err;
		EXPECT_EQ(Words{}, list_tree(fs.path()));
		EXPECT_FALSE(path_exists(l.home + "/dest"));
	}
}

// --extract into a file system too small for the package, which the room
// check of TMPDIR does not cover: the tool's report and status stay as
// they are, and a line after them names the directory and what the
// package needs there, in room or in inodes.
TEST(InstallerUnpack, ExtractOutOfRoomNamesTheDirectory)
{
	off_t archive = size_of(DEMO_ARCHIVE);
	struct Case {
		const char *what;
		std::string options;
		std::string line;  // DIR for the directory
	} cases[] = {
	    {"room", "size=64k",
	     "extractor: no room left in DIR: the package needs " +
	         std::to_string((archive + 1023) / 1024) + " KB there\n"},
	    {"inodes", "size=16m,nr_inodes=4", "extractor: no free inode left in DIR: the package needs "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tmpfs fs(c.options);
		NEED_TMPFS(fs);
		Limited l;
		std::string dir = fs.path() + "/x";
		RunResult r = l.run(EXTRACTOR_PATH, {"--extract", dir});
		std::string err = read_file(l.top / "err");
		EXPECT_EQ(1, r.code) << err;
		EXPECT_TRUE(contains(err, ": No space left on device\nextractor:202: vesk: exit status 1\n" +
		                              replace_all(c.line, "DIR", dir)))
		    << err;
	}
}

// Signals that end a run from outside, sent to the installer's process
// group as a terminal sends them: while the package's install command
// runs, and while the archive is being unpacked. The temporary directory
// goes (unless VN_SAVE_INSTALL keeps it) and the installer ends by that
// signal.
TEST(InstallerSignals, TemporaryDirectoryRemoved)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
		for (bool save : {false, true}) {
			SCOPED_TRACE(std::string(strsignal(sig)) + (save ? ", VN_SAVE_INSTALL" : ""));
			Limited l;
			std::string fifo = l.top / "fifo";
			ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
			l.set("VN_HANG", fifo);
			if (save)
				l.set("VN_SAVE_INSTALL", "1");
			Child c = start({FAULT_INSTALLER, "dest"}, l.opt);
			ASSERT_GT(c.pid, 0);
			for (int i = 0; i < 3000 && !l.vn_called(); i++)
				usleep(1000);
			ASSERT_TRUE(l.vn_called()) << "the install step did not start";
			kill(-c.pid, sig);
			RunResult r = finish(c);
			EXPECT_TRUE(WIFSIGNALED(r.status)) << r.err;
			EXPECT_EQ(sig, WTERMSIG(r.status)) << r.err;
			std::string tmp = tmpdir_of(r.err);
			std::string name = tmp.substr(tmp.rfind('/') + 1);
			if (save) {
				EXPECT_EQ(Words{name}, entries_of(l.tmp));
			} else {
				EXPECT_TRUE(r.err.ends_with("Cleaning up temp files in " + name + " ...\n"))
				    << r.err;
				EXPECT_EQ(Words{}, list_tree(l.tmp));
			}
		}
	}
}

// child_named: the pid of a child of parent whose command is name, from
// /proc; 0 when there is none.
pid_t
child_named(pid_t parent, const std::string &name)
{
	for (int kid : children_of(parent)) {
		std::string comm;
		try {
			comm = read_file("/proc/" + std::to_string(kid) + "/comm");
		} catch (...) {
			continue;
		}
		if (comm == name + "\n")
			return kid;
	}
	return 0;
}

// state_of: the state letter of process pid in /proc, or 0.
char
state_of(pid_t pid)
{
	std::string stat = "/proc/" + std::to_string(pid) + "/stat";
	if (!path_exists(stat))
		return 0;
	std::string s = read_file(stat);
	size_t close = s.rfind(')');
	return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

// writing_to: whether process pid sleeps in a write into the pipe that
// process reader reads as its standard input: its wait channel is the
// kernel's pipe_write (/proc/PID/wchan), and one of its descriptors names
// the reader's pipe (a pipe's descriptors in /proc/PID/fd all name it
// alike, "pipe:[INODE]"). The system call's number would do as well, but
// not under an emulator, where /proc/PID/syscall shows the host's.
bool
writing_to(pid_t pid, pid_t reader)
{
	std::string proc = "/proc/" + std::to_string(pid), wchan;
	try {
		wchan = read_file(proc + "/wchan");
	} catch (...) {
		return false;
	}
	if (wchan.find("pipe_write") == std::string::npos)
		return false;
	std::string input = link_target("/proc/" + std::to_string(reader) + "/fd/0");
	if (!input.starts_with("pipe:"))
		return false;
	for (const std::string &fd : entries_of(proc + "/fd"))
		if (link_target(proc + "/fd/" + fd) == input)
			return true;
	return false;
}

// await_writing: waits up to 5 s for pid to sleep in a write into reader's
// pipe. Return: false when it did not, or ended first.
bool
await_writing(pid_t pid, pid_t reader)
{
	for (int i = 0; i < 5000; i++) {
		if (writing_to(pid, reader))
			return true;
		char state = state_of(pid);
		if (state == 'Z' || state == 0)
			return false;
		usleep(1000);
	}
	return false;
}

// SIGINT to the installer's group while the archive streams into the
// tool: the tool is held stopped, and the signal comes once the installer
// waits in a write into the tool's full pipe, in the middle of the archive
// (1 MiB, more than the narrow pipe holds). That state is waited for, not a
// time: under load the installer may not have come to the write yet, and
// a pipe as wide as the archive may hold what is left of it, the installer
// then waiting for the tool's end instead. A run in which the tool was done
// before it could be stopped, or the installer never came to wait in the
// write, does not count, and is tried again.
TEST(InstallerSignals, InterruptedWhileUnpacking)
{
	int tries = 0;
	for (bool hit = false; !hit && tries < 10; tries++) {
		Limited l;
		l.set("_VN_NARROW_PIPE", "1");
		Child c = start({FAULT_INSTALLER, "dest"}, l.opt);
		ASSERT_GT(c.pid, 0);
		pid_t pid = c.pid, tool = 0;
		for (int i = 0; i < 20000 && !(tool = child_named(pid, "vesk.exe")); i++) {
			char state = state_of(pid);
			if (state == 'Z' || state == 0)
				break;
			usleep(100);
		}
		if (tool) {
			kill(tool, SIGSTOP);
			for (int i = 0; i < 1000 && state_of(tool) == 'R'; i++)
				usleep(1000);
			hit = state_of(tool) == 'T' && await_writing(pid, tool);
		}
		if (!hit) {
			if (tool)
				kill(tool, SIGCONT);
			finish(c);
			continue;
		}
		kill(-pid, SIGINT);
		kill(tool, SIGCONT);
		RunResult r = finish(c);
		EXPECT_TRUE(WIFSIGNALED(r.status)) << r.err;
		EXPECT_EQ(SIGINT, WTERMSIG(r.status)) << r.err;
		EXPECT_TRUE(r.err.ends_with(" ...\n")) << r.err;
		EXPECT_EQ(Words{}, list_tree(l.tmp));
		EXPECT_FALSE(l.vn_called());
	}
	ASSERT_LT(tries, 10) << "the installer was never caught writing into the stopped tool's pipe";
	std::cout << "runs until the installer was caught writing into the stopped tool's pipe: "
	          << tries << "\n";
}

// ---------------------------------------------------------------------------
// Directories that refuse the uid 65534. The programs run from copies in
// a scratch directory it can reach.

TEST(Unprivileged, VeskInDirectoriesItCannotWrite)
{
	NEED_ROOT();
	std::string same = pattern(500, 3);
	struct Case {
		const char *what;
		std::vector<Entry> tree;
		std::vector<std::string> reports;  // in order
		const char *cwd = "work";
		const char *made = nullptr;        // below the scratch: holds "f" after the run
	} cases[] = {
	    {"file in a directory of root's", {{Entry::File, "ro/f", "f"}},
	     {"../vesk:192: ro/f: Permission denied\n"}},
	    {"directory below one of root's", {{Entry::File, "ro/new/f", "f"}},
	     {"../vesk:413: ro/new/f: Permission denied\n", "../vesk:192: ro/new/f: "}},
	    {"file in a directory it cannot search", {{Entry::File, "secret/f", "f"}},
	     {"../vesk:192: secret/f: Permission denied\n"}},
	    {"symbolic link in a directory of root's", {{Entry::Symlink, "ro/l", "x"}},
	     {"../vesk:284: ro/l: Permission denied\n"}},
	    {"hard link in a directory of root's",
	     {{Entry::File, "a", "a"}, {Entry::Hardlink, "ro/h", "a"}},
	     {"../vesk:346: ro/h: Permission denied\n"}},
	    // Contents it cannot read are never a match: the record fails
	    // with the reason, whatever the size and the sum say.
	    {"existing file it cannot read", {{Entry::File, "same", same}},
	     {"utils/mmap:37: same: Permission denied\n"}},
	    // The sum of three NUL bytes is 0, as an unreadable file's was.
	    {"existing file it cannot read, sum 0", {{Entry::File, "zeros", std::string(3, '\0')}},
	     {"utils/mmap:37: zeros: Permission denied\n"}},
	    {"working directory of its own it cannot list", {{Entry::File, "f", "f"}}, {}, "wonly",
	     "wonly/f"},
	    // Leading directories are opened only to be searched.
	    {"directory of its own it cannot list on the way", {{Entry::File, "wsub/f", "f"}}, {},
	     "work", "work/wsub/f"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Source src(c.tree);
		Scratch s;
		std::string work = s.dir("work", 0755, true);
		std::string ro = s.dir("work/ro");
		std::string secret = s.dir("work/secret", 0700);
		std::string wonly = s.dir("wonly", 0300, true);
		s.dir("work/wsub", 0300, true);
		write_file(work + "/same", same, 0600);
		write_file(work + "/zeros", std::string(3, '\0'), 0600);
		std::string vesk = copy_program(VESK_PATH, s.path);
		RunOptions o;
		o.cwd = s / c.cwd;
		o.umask = 022;
		o.stdin_file = src.archive_file;
		o.err_file = s / "err";
		o.uid = o.gid = 65534;
		RunResult r = run({vesk, "-im"}, "", o);

		EXPECT_EQ(c.reports.empty() ? 0 : 1, r.code) << r.err;
		size_t at = 0;
		for (auto &want : c.reports) {
			at = r.err.find(want, at);
			EXPECT_NE(std::string::npos, at) << "no " << want << "in " << r.err;
		}
		EXPECT_EQ(Words{}, list_tree(ro));
		EXPECT_EQ(same, read_file(work + "/same"));
		if (c.made) {
			EXPECT_EQ("f", read_file(s / c.made));
		}
	}
}

// rmtree may open up directories of its own, but never reports success
// while anything is left, and never reaches through a link.
TEST(Unprivileged, RmtreeOfTreesItCannotRemove)
{
	NEED_ROOT();
	enum Inside { ClosedDirs, RootsDir, RootsClosedDir, LinkOut };
	struct Case {
		const char *what;
		Inside inside;        // what the tree holds, all its own but root's
		int parent_mode;      // of root's directory above the tree
		int result;
		Words reports;        // TOP for the tree's path
		Words left;           // what stays below TOP; the tree goes when empty
		bool top_stays = false;
	} cases[] = {
	    {"own tree with closed directories", ClosedDirs, 0777, 0, {}, {}},
	    {"directory of root's inside", RootsDir, 0777, 1,
	     {"Unable to unlink TOP/root/f, dir TOP/root not writable.\n",
	      "utils/rmtree:39: TOP/root/f: Permission denied\n", "rmtree(TOP) failed.\n"},
	     {"root", "root/f"}},
	    {"unreadable directory of root's inside", RootsClosedDir, 0777, 1,
	     {"utils/dirs:190: TOP/root: Permission denied\n", "rmtree(TOP) failed.\n"},
	     {"root", "root/f"}},
	    {"tree in a directory it cannot write", ClosedDirs, 0755, 1, {"rmtree(TOP) failed.\n"},
	     {}, true},
	    {"link to a directory of root's", LinkOut, 0777, 0, {}, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch s;
		s.dir("parent", c.parent_mode);
		std::string top = s.dir("parent/top", 0755, true);
		std::string outside = s.dir("outside");
		write_file(outside + "/keep", "keep");
		switch (c.inside) {
		case ClosedDirs:
			for (auto d : {"a", "a/b", "c"})
				s.dir(std::string("parent/top/") + d, 0755, true);
			for (auto f : {"a/b/f", "c/g"}) {
				write_file(top + "/" + f, f);
				chown((top + "/" + f).c_str(), 65534, 65534);
			}
			chmod((top + "/a/b").c_str(), 0);
			chmod((top + "/a").c_str(), 0500);
			chmod((top + "/c").c_str(), 0100);
			break;
		case RootsDir:
		case RootsClosedDir:
			write_file(s.dir("parent/top/root", c.inside == RootsDir ? 0755 : 0700) + "/f", "f");
			break;
		case LinkOut:
			symlink(outside.c_str(), (top + "/l").c_str());
			break;
		}
		std::string err;
		int ret = as_nobody([&] { return rmtree(top.c_str()) ? 1 : 0; }, &err);

		EXPECT_EQ(c.result, ret) << err;
		std::string want;
		for (auto &r : c.reports)
			want += replace_all(r, "TOP", top);
		EXPECT_EQ(want, err);
		bool stays = c.top_stays || !c.left.empty();
		EXPECT_EQ(stays, path_exists(top));
		if (stays) {
			EXPECT_EQ(c.left, list_tree(top));
		}
		EXPECT_EQ("keep", read_file(outside + "/keep"));
	}
}

// filecopy names the file it could not read or write and fails; a copy
// cut short by the file system stays as far as it got.
TEST(Unprivileged, FilecopyRefusedOrCutShort)
{
	NEED_ROOT();
	std::string data = pattern(100000, 4);
	struct Case {
		const char *what;
		std::string from, to;   // below the scratch directory
		std::string report;     // FROM and TO for the paths
		long long limit = -1;
		bool tmpfs = false;     // TO below a full tmpfs instead
	} cases[] = {
	    {"unreadable source", "secretfile", "own/copy", "utils/filecopy:17: FROM: Permission denied\n"},
	    {"source in a directory it cannot search", "closed/f", "own/copy",
	     "utils/filecopy:17: FROM: Permission denied\n"},
	    {"destination in a directory of root's", "own/f", "ro/copy",
	     "utils/filecopy:25: TO: Permission denied\n"},
	    {"destination's parent cannot be made", "own/f", "ro/new/copy",
	     "utils/filecopy:25: TO: No such file or directory\n"},
	    {"destination of root's, read-only", "own/f", "ro/file",
	     "utils/filecopy:25: TO: Permission denied\n"},
	    {"file-size limit", "own/f", "own/copy", "utils/filecopy:30: TO: File too large\n", 30000},
	    {"file system full", "own/f", "copy", "utils/filecopy:30: TO: No space left on device\n",
	     -1, true},
	};
	std::string skipped;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch s;
		Tmpfs fs("size=64k");
		if (c.tmpfs && !fs.mounted) {
			skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
			continue;
		}
		std::string own = s.dir("own", 0755, true);
		s.dir("ro");
		s.dir("closed", 0700);
		write_file(s / "secretfile", data, 0600);
		write_file(s / "closed/f", data);
		write_file(own + "/f", data);
		write_file(s / "ro/file", "root's", 0644);
		std::string from = s / c.from, to = c.tmpfs ? fs.path() + "/" + c.to : s / c.to;
		RunOptions o;
		o.uid = o.gid = 65534;
		o.fsize_limit = c.limit;
		RunResult r = run_fn([&] { return filecopy(from.c_str(), to.c_str()) == 0 ? 0 : 1; }, o);

		EXPECT_EQ(1, r.code);
		// TO is set aside first: a scratch name may hold "TO" (vtest.8oVTOt).
		std::string want = replace_all(c.report, "TO", "\x02");
		want = replace_all(replace_all(want, "FROM", from), "\x02", to);
		EXPECT_EQ(want, r.err);
		EXPECT_EQ("root's", read_file(s / "ro/file"));
		if (c.limit >= 0) {
			EXPECT_EQ(c.limit, size_of(to));
		}
	}
	if (!skipped.empty() && !HasFailure())
		GTEST_SKIP() << "cannot mount a tmpfs here for: " << skipped;
}

// The installer's base directory as the uid 65534 finds it.
TEST(Unprivileged, InstallerTmpdirItCannotUse)
{
	NEED_ROOT();
	struct Case {
		const char *what;
		int mode;           // of TMPDIR, root's; -1 for none at all
		std::string error;  // "" for success
	} cases[] = {
	    {"directory of root's", 0755, "Permission denied"},
	    {"not searchable", 0744, "Permission denied"},
	    {"missing", -1, "No such file or directory"},
	    {"shared, sticky, not readable", 01733, ""},
	    {"shared, sticky", 01777, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The scene as the uid 65534 reaches it: its start directory and
		// the record there its own, the rest root's.
		Limited l;
		chmod(l.top.path.c_str(), 0755);
		std::string prog = copy_program(FAULT_INSTALLER, l.top.path);
		chown(l.home.c_str(), 65534, 65534);
		l.record = l.home + "/record";
		l.set("VN_RECORD", l.record);
		if (c.mode >= 0)
			chmod(l.tmp.c_str(), c.mode);
		else
			rmdir(l.tmp.c_str());
		l.opt.uid = l.opt.gid = 65534;
		RunResult r = l.run(prog, {"dest"});
		std::string tmpdir = tmpdir_of(r.err);
		ASSERT_FALSE(tmpdir.empty()) << r.err;
		if (c.error.empty()) {
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_EQ(Words{}, list_tree(l.tmp));
			EXPECT_EQ("install -S " + l.home + "/dest\n", read_file(l.record));
		} else {
			EXPECT_EQ(1, r.code);
			EXPECT_EQ(wait_line(tmpdir) + "extractor:171: " + tmpdir + ": " + c.error + "\n",
			          r.err);
			EXPECT_FALSE(l.vn_called());
		}
	}
}

// ---------------------------------------------------------------------------
// The archive tool killed half-way and run again on the same directory.

// feed: writes the first n bytes of data into the pipe the tool pid reads,
// for at most 30 s, giving up when the tool has ended (the test holds the
// reading end too, so no write would fail). Return: the bytes written.
size_t
feed(int pipe_end, const std::string &data, size_t n, pid_t pid)
{
	fcntl(pipe_end, F_SETFL, fcntl(pipe_end, F_GETFL) | O_NONBLOCK);
	size_t sent = 0;
	for (int tries = 0; sent < n && tries < 30000; tries++) {
		ssize_t w = write(pipe_end, data.data() + sent, n - sent);
		if (w > 0) {
			sent += w;
			continue;
		}
		char state = state_of(pid);
		if (state == 'Z' || state == 0)
			break;
		struct pollfd p = {pipe_end, POLLOUT, 0};
		poll(&p, 1, 1);
	}
	return sent;
}

// state_after_read: the tool's state once nothing is left in the pipe
// it reads: 'S' when it sleeps there waiting for more, 'Z' when it ended.
// Waits up to 30 s for the pipe to empty and the tool to get there.
// Return: the state letter, 0 when it could not be read.
char
state_after_read(pid_t pid, int pipe_end)
{
	char state = 0;
	for (int tries = 0; tries < 30000; tries++) {
		int left = 0;
		ioctl(pipe_end, FIONREAD, &left);
		state = state_of(pid);
		if ((left == 0 && state == 'S') || state == 'Z' || state == 0)
			return state;
		usleep(1000);
	}
	return state;
}

// killed_after: runs vesk -im in dir on a pipe, feeds it the first n bytes
// of archive, waits until it has taken them and waits for more, and kills
// it there. Return: true when the tool was killed so; else the test has
// failed, saying where the tool was instead.
bool
killed_after(const std::string &dir, const std::string &archive, size_t n)
{
	int fds[2];
	if (pipe(fds) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return false;
	}
	RunOptions o;
	o.cwd = dir;
	o.umask = 022;
	o.stdin_fd = fds[0];
	// Not pipes: a tool blocked on a full one would look like one waiting
	// for input.
	o.out_file = o.err_file = "/dev/null";
	Child c = start({VESK_PATH, "-im"}, o);
	size_t sent = c.pid > 0 ? feed(fds[1], archive, n, c.pid) : 0;
	char state = c.pid > 0 ? state_after_read(c.pid, fds[0]) : 0;
	if (c.pid > 0)
		kill(c.pid, SIGKILL);
	RunResult r = finish(c);
	close(fds[0]);
	close(fds[1]);
	bool waiting = sent == n && state == 'S' && WIFSIGNALED(r.status);
	EXPECT_TRUE(waiting) << "the tool took " << sent << " of " << n << " bytes; its state then: '"
	                     << (state ? state : '?') << "' (S: waiting for more), its status "
	                     << r.status;
	return waiting;
}

// Larger than the reader's buffer, so that a kill can fall inside its data.
const size_t kBig = 1536 * 1024;

// The tree of the kill tests: a file larger than one chunk whose mode is
// not that of the file before it, files read in one piece, an empty one,
// nested directories and both kinds of link.
std::vector<Entry>
kill_tree()
{
	return {
	    {Entry::File, "a/big", pattern(kBig, 5), 0755},
	    {Entry::File, "a/exec", pattern(100, 6), 0700},
	    {Entry::File, "a/small", "small\n", 0640},
	    {Entry::File, "b/c/deep", pattern(5000, 7), 0644},
	    {Entry::File, "b/empty", "", 0600},
	    {Entry::Hardlink, "hard", "a/small"},
	    {Entry::Symlink, "link", "a/small"},
	};
}

// At random points: a rerun either completes the tree exactly or fails
// naming an entry; it never claims success over a wrong tree. The points
// are spread over the records alike, so that links and small files get as
// many as the large files whose data fills most of the archive. What the
// user meets is printed as a summary.
TEST(VeskKilled, RerunAfterKillAtRandomPoints)
{
	Source src(kill_tree());
	ASSERT_FALSE(src.archive.empty());
	std::vector<size_t> ends{10};
	for (auto &e : kill_tree())
		ends.push_back(end_of_record(src.archive, e.path));
	std::mt19937 gen(20240611);
	std::map<std::string, int> seen;
	int completed = 0, partial_left = 0;
	for (int i = 0; i < 40; i++) {
		size_t rec = gen() % (ends.size() - 1);
		size_t n = ends[rec] + gen() % (ends[rec + 1] - ends[rec] + 1);
		SCOPED_TRACE("killed after " + std::to_string(n) + " bytes");
		TempDir dir;
		ASSERT_TRUE(killed_after(dir.path, src.archive, n));
		for (auto &e : kill_tree()) {
			std::string p = dir / e.path;
			if (e.kind == Entry::File && path_exists(p) && size_of(p) < (off_t)e.data.size()) {
				partial_left++;
			}
		}

		RunOptions o;
		o.cwd = dir.path;
		RunResult r = run({VESK_PATH, "-im"}, src.archive, o);
		std::string diff = tree_differences(src.root, dir.path);
		if (r.code == 0) {
			EXPECT_EQ("", diff) << "a rerun took a wrong tree for complete:\n" << r.err;
			completed++;
			continue;
		}
		EXPECT_EQ(1, r.code) << r.err;
		// The last line names the entry that stopped the rerun.
		std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
		bool named = false;
		for (auto &e : kill_tree())
			named = named || contains(last, e.path + ": ") || contains(last, e.path + " ");
		EXPECT_TRUE(named) << r.err;
		for (auto &e : kill_tree())
			last = replace_all(last, e.path, "PATH");
		seen[last]++;
	}
	std::cout << "kills: 40; reruns that completed the tree: " << completed
	          << "; partial files left by the kill: " << partial_left << "\n";
	for (auto &kv : seen)
		std::cout << "rerun failed " << kv.second << " times with: " << kv.first;
}

// A kill inside a file's data leaves the part written; the rerun does not
// take it for the file but stops there and says the name is taken.
TEST(VeskKilled, PartialFileStopsRerun)
{
	Source src(kill_tree());
	size_t data = end_of_record(src.archive, "a/big") - 13 - kBig;
	TempDir dir;
	ASSERT_TRUE(killed_after(dir.path, src.archive, data + 300000));
	off_t left = size_of(dir / "a/big");
	ASSERT_GE(left, 0) << "the kill left no file";
	ASSERT_LT(left, (off_t)kBig);

	RunOptions o;
	o.cwd = dir.path;
	RunResult r = run({VESK_PATH, "-im"}, src.archive, o);
	EXPECT_EQ(1, r.code);
	EXPECT_EQ("../vesk:192: a/big: File exists\n", r.err);
	EXPECT_EQ(left, size_of(dir / "a/big"));
	EXPECT_EQ(src.archive.substr(data, left), read_file(dir / "a/big"));
}

// An existing file of equal contents is never modified, whatever its
// permission bits: the rerun after a kill between a file's last write and
// its change of mode says so ("skipped") rather than changing the file.
TEST(VeskKilled, CompleteFileWithOtherModeIsLeftAlone)
{
	std::vector<Entry> tree{{Entry::File, "big", pattern(9000, 8), 0755}};
	Source src(tree);
	TempDir dir;
	write_file(dir / "big", tree[0].data, 0644);

	RunOptions o;
	o.cwd = dir.path;
	RunResult r = run({VESK_PATH, "-im"}, src.archive, o);
	EXPECT_EQ(0, r.code);
	EXPECT_EQ("big existed but contents match, skipped.\n", r.err);
	EXPECT_EQ(0644, mode_of(dir / "big"));
}

// ---------------------------------------------------------------------------
// The package's vn misbehaving. find_installed reads "vn bin" and then
// "vn pwd DIR" from the vn on the user's PATH; whatever that does, the
// installer neither hangs nor takes a broken answer.

TEST(BrokenVn, FindInstalledReadsWhatItCan)
{
	struct Case {
		const char *what;
		std::string bin, pwd;   // the script's branches; DIR for the old installation
		bool found;
	} cases[] = {
	    {"closes its output at once", "exec >&-; exit 0", "exec >&-; exit 0", false},
	    {"dies by a signal at once", "kill -s KILL $$", "kill -s KILL $$", false},
	    {"answers, then dies by a signal", "echo DIR; kill -s KILL $$",
	     "cd \"$2\" && pwd -P; kill -s TERM $$", true},
	    {"\"pwd\" hangs up", "echo DIR", "exec >&-; exit 0", false},
	    {"keeps writing after its answer", "echo DIR; while :; do echo more; done",
	     "cd \"$2\" && pwd -P; while :; do echo more; done", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (bool upgrade : {true, false}) {
			Limited l;
			std::string old = l.top / "old";
			mkdir(old.c_str(), 0755);
			// An installation holds a vn of its own.
			write_file(old + "/vn", "#!/bin/sh\n", 0755);
			write_file(l.tools + "/vn",
			           "#!/bin/sh\ncase \"$1\" in\nbin) " + replace_all(c.bin, "DIR", old) +
			               " ;;\npwd) " + c.pwd + " ;;\nesac\n",
			           0755);
			l.opt.timeout = 10;
			RunResult r = l.run(FAULT_INSTALLER, {upgrade ? "-u" : "dest"});
			std::string record = l.vn_called() ? read_file(l.record) : "";
			if (!upgrade) {
				EXPECT_EQ(0, r.code) << r.err;
				EXPECT_EQ("install -S " + l.home + "/dest\n", record);
			} else if (c.found) {
				EXPECT_EQ(0, r.code) << r.err;
				EXPECT_EQ("install -u " + old + "\n", record);
			} else {
				EXPECT_EQ(1, r.code) << r.err;
				EXPECT_EQ(0u, r.err.find(kUpgradeStart)) << r.err;
				EXPECT_EQ("", record);
			}
		}
	}
}

// The install command dying by a signal fails the run, which still cleans
// up; the package's own silence is all the user gets about the signal.
TEST(BrokenVn, InstallDiesBySignal)
{
	for (const char *sig : {"KILL", "TERM"}) {
		for (const Words &args : {Words{"dest"}, Words{}}) {
			SCOPED_TRACE(std::string(sig) + (args.empty() ? " graphical" : " batch"));
			Limited l;
			l.set("VN_KILL", sig);
			RunResult r = l.run(FAULT_INSTALLER, args);
			std::string tmp = tmpdir_of(r.err);
			std::string pid = tmp.substr(tmp.rfind("vnsetup") + 7);
			EXPECT_EQ(1, r.code) << r.err;
			EXPECT_TRUE(r.err.ends_with("Cleaning up temp files in vnsetup" + pid + " ...\n"))
			    << r.err;
			EXPECT_FALSE(contains(r.err, "Installed version information")) << r.err;
			EXPECT_EQ(Words{}, list_tree(l.tmp));
			EXPECT_EQ(args.empty() ? "installtool\n" : "install -S " + l.home + "/dest\n",
			          read_file(l.record));
		}
	}
}

}  // namespace
