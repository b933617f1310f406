// The maker writes nothing but OUT: it needs no TMPDIR and cannot be led by
// one, it makes OUT through a new file beside it that a failure or a signal
// removes, and it refuses an OUT it cannot make a file of. Its output does
// not depend on the number of jobs, and its command line keeps the usual
// conventions.

#include "testutil.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// noise: n bytes that no compressor shrinks, from seed.
std::string
noise(size_t n, uint64_t seed)
{
	std::string s(n, 0);
	uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
	for (size_t i = 0; i < n; i++) {
		x ^= x << 13, x ^= x >> 7, x ^= x << 17;
		s[i] = (char)(x >> 24);
	}
	return s;
}

// A package tree of its own below a scratch top that others may enter
// (for the runs as another user), and the maker's runs on it.
struct Maker {
	TempDir top;
	std::string tree = top / "tree";
	RunOptions opt;
	explicit Maker(size_t noise_bytes = 0)
	{
		chmod(top.path.c_str(), 0755);
		mkdir(tree.c_str(), 0755);
		write_file(tree + "/vn", "#!/bin/sh\nexit 0\n", 0755);
		mkdir((tree + "/lib").c_str(), 0755);
		write_file(tree + "/lib/text", data_of(300000, 1));
		symlink("text", (tree + "/lib/link").c_str());
		if (noise_bytes)
			write_file(tree + "/lib/noise", noise(noise_bytes, 7));
		opt.unsetenv = {"VARNEL_MKINSTALLER_LIB"};
	}
	std::string maker = MAKER_PATH;
	// reachable: the maker's layout (bin and libexec) copied below top, so
	// that another user can run it wherever the build lies.
	void reachable()
	{
		std::string layout = MAKER_PATH;
		layout = layout.substr(0, layout.rfind('/'));
		layout = layout.substr(0, layout.rfind('/'));
		RunResult r = run({"/bin/cp", "-a", layout, top / "maker"}, "");
		ASSERT_EQ(0, r.code) << r.err;
		maker = top / "maker/bin/varnel-mkinstaller";
	}
	RunResult make(const Words &args) const { return make(args, opt); }
	RunResult make(const Words &args, const RunOptions &o) const
	{
		Words argv{maker, "--name", "Kit"};
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv, "", o);
	}
	// reference: the installer of the tree made in an ordinary run.
	std::string reference(const Words &options = {}) const
	{
		TempDir d;
		Words args = options;
		args.insert(args.end(), {tree, d / "out"});
		RunResult r = make(args);
		EXPECT_EQ(0, r.code) << r.err;
		return read_file(d / "out");
	}
};

struct Stat {
	std::string data;
	int mode;
	struct timespec mtime;
};

Stat
stat_of(const std::string &path)
{
	struct stat st = {};
	lstat(path.c_str(), &st);
	return {read_file(path), (int)(st.st_mode & 07777), st.st_mtim};
}

bool
same(const Stat &a, const Stat &b)
{
	return a.data == b.data && a.mode == b.mode && a.mtime.tv_sec == b.mtime.tv_sec &&
	       a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The maker's own TMPDIR is no concern of it: unset, missing, read-only
// or pointing at a file, the installer is the same.
TEST(MakerOut, NeedsNoTmpdir)
{
	Maker m;
	std::string want = m.reference();
	Tmpfs ro("size=64k");
	bool readonly = ro.mounted &&
	                mount(nullptr, ro.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
	write_file(m.top / "file", "x");
	struct Case {
		const char *what;
		std::string tmpdir;  // "-": unset
	} cases[] = {
	    {"unset", "-"},
	    {"missing", m.top / "none"},
	    {"a file", m.top / "file"},
	    {"empty", ""},
	    {"a read-only file system", readonly ? ro.path() : ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		RunOptions o = m.opt;
		if (c.tmpdir == "-")
			o.unsetenv.push_back("TMPDIR");
		else
			o.setenv["TMPDIR"] = c.tmpdir;
		std::string out = m.top / "out";
		RunResult r = m.make({m.tree, out}, o);
		ASSERT_EQ(0, r.code) << r.err;
		EXPECT_TRUE(read_file(out) == want);
		unlink(out.c_str());
	}
	if (!readonly)
		GTEST_SKIP() << "no read-only file system could be mounted here";
}

// swap_all: the attacker: what it finds in dir that is not its own,
// each renamed away and replaced by a link to victim. Ends when stop
// exists. Return: how many it found (0 for a maker that never used dir).
int
swap_all(const std::string &dir, const std::string &victim, const std::string &stop)
{
	int found = 0;
	for (const char *n : {"veskball", "installer", "tool.gz", "archive.gz", "varnel", "out"})
		symlink(victim.c_str(), (dir + "/" + n).c_str());
	while (access(stop.c_str(), F_OK) != 0) {
		DIR *d = opendir(dir.c_str());
		if (!d)
			return 100;
		while (struct dirent *e = readdir(d)) {
			struct stat st;
			std::string p = dir + "/" + e->d_name;
			if (e->d_name[0] == '.' && (!e->d_name[1] || !strcmp(e->d_name, "..")))
				continue;
			if (lstat(p.c_str(), &st) == 0 && st.st_uid != getuid()) {
				found++;
				rename(p.c_str(), (p + ".moved").c_str());
				symlink(victim.c_str(), p.c_str());
			}
		}
		closedir(d);
	}
	return found;
}

// Another user owning a TMPDIR that everyone may write, without the sticky
// bit, who swaps whatever appears there for links to a file of root's,
// gets nothing: the maker makes nothing there, root's file stays as it
// was, and the installer is the tree's.
TEST(MakerOut, AHostileTmpdirChangesNothing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to run the attacker as uid 65534";
	Maker m;
	std::string want = m.reference();
	std::string shared = m.top / "shared", victim = m.top / "secret", stop = m.top / "stop";
	mkdir(shared.c_str(), 0777);
	chmod(shared.c_str(), 0777);
	chown(shared.c_str(), 65534, 65534);
	write_file(victim, "root's own\n", 0600);
	Stat before = stat_of(victim);

	RunOptions nobody;
	nobody.uid = nobody.gid = 65534;
	Child attacker = start([&] { return swap_all(shared, victim, stop); }, nobody);
	RunOptions o = m.opt;
	o.setenv["TMPDIR"] = shared;
	for (int i = 0; i < 3; i++) {
		std::string out = m.top / "out";
		RunResult r = m.make({m.tree, out}, o);
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_TRUE(read_file(out) == want) << "run " << i;
		unlink(out.c_str());
	}
	write_file(stop, "");
	RunResult a = finish(attacker);
	EXPECT_EQ(0, a.code) << "entries of another user found in TMPDIR";
	EXPECT_TRUE(same(before, stat_of(victim)));
	for (const std::string &n : entries_of(shared)) {
		struct stat st;
		ASSERT_EQ(0, lstat((shared + "/" + n).c_str(), &st));
		EXPECT_EQ(65534u, st.st_uid) << n;
	}
}

// An OUT that is a directory is refused, whatever it holds, and nothing is
// made in it or beside it.
TEST(MakerOut, RefusesAnOutThatIsADirectory)
{
	Maker m;
	std::string dir = m.top / "dir";
	mkdir(dir.c_str(), 0755);
	for (const std::string &out : {dir, dir + "/", m.top / "none/", std::string(".")}) {
		SCOPED_TRACE(out);
		RunOptions o = m.opt;
		o.cwd = dir;
		RunResult r = m.make({m.tree, out}, o);
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("varnel-mkinstaller: " + out + ": is a directory; name the installer file to make\n",
		          r.err);
		EXPECT_EQ(Words{}, entries_of(dir));
		EXPECT_EQ((Words{"dir", "tree"}), entries_of(m.top.path));
	}
}

// An OUT that is a symbolic link is replaced by the installer; what the
// link leads to is never touched nor made.
TEST(MakerOut, ReplacesAnOutThatIsALink)
{
	Maker m;
	std::string want = m.reference();
	std::string file = m.top / "file", dir = m.top / "dir", out = m.top / "out";
	write_file(file, "not to be written\n");
	mkdir(dir.c_str(), 0755);
	struct Case {
		const char *what;
		std::string target;
	} cases[] = {
	    {"a link to a file", file},
	    {"a dangling link", m.top / "missing"},
	    {"a link to a directory", dir},
	};
	Stat was = stat_of(file);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(0, symlink(c.target.c_str(), out.c_str()));
		RunResult r = m.make({m.tree, out});
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ("", link_target(out));
		EXPECT_TRUE(read_file(out) == want);
		EXPECT_EQ(0755, mode_of(out));
		EXPECT_TRUE(same(was, stat_of(file)));
		EXPECT_FALSE(path_exists(m.top / "missing"));
		EXPECT_EQ(Words{}, entries_of(dir));
		unlink(out.c_str());
	}
}

// Where no file can be made beside OUT, the maker says where and why, exits
// with 1 and leaves everything as it was.
TEST(MakerOut, OutInADirectoryThatCannotBeWritten)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for uid 65534 and a read-only mount";
	Maker m;
	m.reachable();
	std::string dir = m.top / "dir";
	mkdir(dir.c_str(), 0755);
	write_file(dir + "/out", "old\n");
	Tmpfs ro("size=64k");
	bool readonly = ro.mounted &&
	                mount(nullptr, ro.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
	RunOptions nobody = m.opt;
	nobody.uid = nobody.gid = 65534;
	struct Case {
		const char *what;
		std::string dir;
		const RunOptions &opt;
		const char *why;
	} cases[] = {
	    {"another user's directory", dir, nobody, "Permission denied"},
	    {"a read-only file system", ro.path(), m.opt, "Read-only file system"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.dir == ro.path() && !readonly)
			continue;
		Words before = entries_of(c.dir);
		std::string out = c.dir + "/out";
		RunResult r = m.make({m.tree, out}, c.opt);
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("varnel-mkinstaller: " + c.dir + ": cannot make a new file there for " + out +
		              ": " + c.why + "\n",
		          r.err);
		EXPECT_EQ(before, entries_of(c.dir));
	}
	EXPECT_EQ("old\n", read_file(dir + "/out"));
}

// A full file system names the directory and about how much the installer
// needed, and leaves nothing.
TEST(MakerOut, NoRoomSaysWhereAndHowMuch)
{
	Maker m(4 << 20);
	size_t want = m.reference().size();
	Tmpfs fs("size=2m");
	NEED_TMPFS(fs);
	std::string out = fs.path() + "/out";
	RunResult r = m.make({m.tree, out});
	EXPECT_EQ(1, r.code);
	std::string head = "varnel-mkinstaller: no room in " + fs.path() + ": ";
	ASSERT_EQ(0u, r.err.find(head)) << r.err;
	unsigned long need = strtoul(r.err.c_str() + head.size(), nullptr, 10);
	EXPECT_NE(std::string::npos,
	          r.err.find(" KB more were needed for " + out + " (") ) << r.err;
	EXPECT_GE(need * 1024, want * 9 / 10) << r.err;
	EXPECT_LE(need * 1024, want * 2) << r.err;
	EXPECT_EQ(Words{}, entries_of(fs.path()));
}

// new_file_size: the size of the maker's new file in dir, -1 while none.
long long
new_file_size(const std::string &dir)
{
	for (const std::string &n : entries_of(dir)) {
		struct stat st;
		if (n.starts_with(".varnel-mkinstaller.") && lstat((dir + "/" + n).c_str(), &st) == 0)
			return st.st_size;
	}
	return -1;
}

// A run ended by a signal while it compresses the archive leaves OUT as it
// was, or absent, and nothing beside it, and ends by that signal. SIGKILL
// cannot be caught, so nothing can remove the new file then: OUT is still
// untouched, and the new file is the one thing left (a name of the
// maker's own, never OUT).
TEST(MakerOut, ASignalLeavesOutAsItWas)
{
	Maker m(64 << 20);
	std::string dir = m.top / "dir", out = dir + "/out";
	mkdir(dir.c_str(), 0755);
	long long past_stub = (long long)read_file(BUILD_DIR "/maker/libexec/varnel-mkinstaller/"
	                                           "extractor-stub").size() + (2 << 20);
	struct Case {
		int sig;
		bool old_out;
	} cases[] = {
	    {SIGTERM, false}, {SIGTERM, true}, {SIGINT, false}, {SIGHUP, true},
	    {SIGPIPE, false}, {SIGKILL, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(strsignal(c.sig) + std::string(c.old_out ? ", OUT there" : ", no OUT"));
		rm_rf(dir);
		mkdir(dir.c_str(), 0755);
		if (c.old_out)
			write_file(out, "the old installer\n", 0755);
		Words before = entries_of(dir);
		Child ch = start({MAKER_PATH, "--name", "Kit", "--jobs", "1", m.tree, out}, m.opt);
		while (new_file_size(dir) < past_stub && waitpid(ch.pid, nullptr, WNOHANG) == 0)
			usleep(1000);
		kill(ch.pid, c.sig);
		RunResult r = finish(ch);
		ASSERT_TRUE(WIFSIGNALED(r.status)) << "the run ended first: " << r.err;
		EXPECT_EQ(c.sig, WTERMSIG(r.status));
		if (c.old_out) {
			EXPECT_EQ("the old installer\n", read_file(out));
		}
		Words now = entries_of(dir);
		if (c.sig == SIGKILL) {
			ASSERT_EQ(before.size() + 1, now.size());
			now.erase(std::remove_if(now.begin(), now.end(), [](const std::string &n) {
				          return n.starts_with(".varnel-mkinstaller.");
			          }),
			          now.end());
		}
		EXPECT_EQ(before, now);
	}
}

// The images do not depend on how many members are compressed at a time;
// the level is the packager's. The last line names OUT, its size, the
// entries and how well the archive compressed.
TEST(MakerOut, TheJobsDoNotChangeTheOutput)
{
	Maker m(3 << 20);
	std::string want = m.reference({"--jobs", "1"});
	struct Case {
		Words options;
		bool same;
	} cases[] = {
	    {{"--jobs", "8"}, true},
	    {{"--jobs", "3"}, true},
	    {{}, true},
	    {{"--level", "1"}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(joined(c.options));
		std::string out = m.top / "out";
		Words args = c.options;
		args.insert(args.end(), {m.tree, out});
		RunResult r = m.make(args);
		ASSERT_EQ(0, r.code) << r.err;
		std::string got = read_file(out);
		EXPECT_EQ(c.same, got == want);
		EXPECT_EQ(0u, r.out.find("varnel-mkinstaller: " + out + ": " +
		                         std::to_string(got.size()) + " bytes (")) << r.out;
		EXPECT_NE(std::string::npos, r.out.find(" MB), 4 entries, the archive's ")) << r.out;
		EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
		unlink(out.c_str());
	}
}

TEST(MakerOut, CommandLine)
{
	Maker m;
	std::string out = m.top / "out";
	RunResult r = m.make({"--help"});
	EXPECT_EQ(0, r.code);
	EXPECT_EQ("", r.err);
	EXPECT_EQ(0u, r.out.find("usage: varnel-mkinstaller [--name TEXT]")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("  --jobs N ")) << r.out;
	EXPECT_NE(std::string::npos, r.out.find("modification times, owners, empty directories"))
	    << r.out;
	r = m.make({"--version"});
	EXPECT_EQ(0, r.code);
	EXPECT_EQ("varnel-mkinstaller 0.3.0\n", r.out);

	const Words usage_errors[] = {
	    {},
	    {m.tree},
	    {m.tree, out, "more"},
	    {"--frobnicate", m.tree, out},
	    {"-x", m.tree, out},
	    {m.tree, out, "--name"},
	    {"--jobs", "0", m.tree, out},
	    {"--jobs", "two", m.tree, out},
	    {"--jobs", "4x", m.tree, out},
	    {"--jobs", "-1", m.tree, out},
	    {"--jobs", "99999999999999999999", m.tree, out},
	    {"--level", "13", m.tree, out},
	    {"--level", "", m.tree, out},
	    {"--level", "-1", m.tree, out},
	    {"", out},
	    {m.tree, ""},
	};
	for (const Words &args : usage_errors) {
		SCOPED_TRACE(joined(args));
		r = m.make(args);
		EXPECT_EQ(2, r.code);
		EXPECT_EQ("", r.out);
		EXPECT_EQ(0u, r.err.find("usage: varnel-mkinstaller ")) << r.err;
		EXPECT_FALSE(path_exists(out));
	}
}

// On a terminal one line, rewritten in place, shows how much of the tree is
// archived and compressed, up to all of it, and is cleared before the last
// line.
TEST(MakerOut, ProgressOnATerminal)
{
	Maker m(8 << 20);
	std::string out = m.top / "out";
	RunResult r = run_on_terminal({MAKER_PATH, "--name", "Kit", m.tree, out}, m.opt);
	ASSERT_NE(-1, r.pid);
	const std::string &text = r.out;
	EXPECT_EQ(0, r.code) << text;

	const std::string line = "\rArchiving and compressing: ", clear = "\r" + std::string(60, ' ') + "\r";
	size_t end = text.find(clear);
	ASSERT_NE(std::string::npos, end) << text;
	std::vector<int> shown;
	for (size_t at = text.find(line); at < end; at = text.find(line, at + 1))
		shown.push_back(atoi(text.c_str() + at + line.size()));
	EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << testing::PrintToString(shown);
	ASSERT_GT(shown.size(), 2u);
	EXPECT_EQ(100, shown.back());
	std::string rest = text.substr(end + clear.size());
	EXPECT_EQ(0u, rest.find("varnel-mkinstaller: " + out + ": ")) << rest;
	EXPECT_EQ(std::string::npos, rest.find('\r')) << rest;
}

}  // namespace
