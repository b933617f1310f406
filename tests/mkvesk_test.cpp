// End-to-end tests of the archive writer: trees made here are archived and
// the bytes compared with records laid out by hand, and archives are read
// back with vesk to check that a tree survives the round trip.

#include "archive.h"
#include "testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

RunResult
mkvesk(const std::string &cwd, std::vector<std::string> args, const char *prog = MKVESK_PATH)
{
	args.insert(args.begin(), prog);
	RunOptions opt;
	opt.cwd = cwd;
	return run(args, "", opt);
}

void
mkdirs(const std::string &path)
{
	for (size_t i = 1; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0755);
}

TEST(MkveskTest, WritesExactRecords)
{
	TempDir t;
	mkdirs(t / "a");
	write_file(t / "a/b", "abc", 0644);
	const std::string abc =
	    "0003a/b" "0000000003" "abc" "0038404390";

	struct Case {
		const char *what;
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
	    {"the file itself", {"-m", "a/b"}, header(true) + abc + "644" + kEnd},
	    {"its directory", {"-m", "a"}, header(true) + abc + "644" + kEnd},
	    {"no double slash after a directory ending in /", {"-m", "a/"},
	     header(true) + abc + "644" + kEnd},
	    {"no mode fields without -m", {"a"}, header(false) + abc + kEnd},
	    {"-- ends the options", {"--", "a/b"}, header(false) + abc + kEnd},
	};
	for (const Case &c : cases) {
		RunResult r = mkvesk(t.path, c.args);
		EXPECT_EQ(r.out, c.out) << c.what;
		EXPECT_EQ(r.code, 0) << c.what;
		EXPECT_EQ(r.err, "") << c.what;
	}
}

TEST(MkveskTest, LinksAndEmptyFiles)
{
	TempDir t;
	mkdirs(t / "d/sub");
	write_file(t / "d/f", "data", 0640);
	write_file(t / "d/empty", "", 0600);
	ASSERT_EQ(link((t / "d/f").c_str(), (t / "d/sub/g").c_str()), 0);
	ASSERT_EQ(symlink("../f", (t / "d/sub/s").c_str()), 0);

	// A symbolic link carries its mode field in both kinds of archive; a
	// hard link only with -m.
	RunResult r = mkvesk(t.path, {"d"});
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_EQ(r.out, Archive()
	                     .raw("0007d/empty" "0000000000" "0000000000")
	                     .file("d/f", "data")
	                     .hardlink("d/sub/g", "d/f")
	                     .symlink("d/sub/s", "../f")
	                     .end()
	                     .s);

	r = mkvesk(t.path, {"-m", "d"});
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_EQ(r.out, Archive(true)
	                     .file("d/empty", "", 0600)
	                     .file("d/f", "data", 0640)
	                     .hardlink("d/sub/g", "d/f", 0640)
	                     .symlink("d/sub/s", "../f")
	                     .end()
	                     .s);

	// The first name written is the target, whichever name the tree has
	// first; a name given twice is written once.
	r = mkvesk(t.path, {"d/sub/g", "d/f", "d/sub/g"});
	EXPECT_EQ(r.out, Archive().file("d/sub/g", "data").hardlink("d/f", "d/sub/g").end().s);
}

TEST(MkveskTest, OrdersNamesBytewise)
{
	// Created in an order that readdir is unlikely to sort; "\xe9" catches a
	// signed comparison, "a.x" against "a/" a comparison of whole paths.
	TempDir t;
	const char *names[] = {"\xe9", "b", "a/z", "a.x", "B", "a-", "c/y/x", "c/b"};
	mkdirs(t / "top/a");
	mkdirs(t / "top/c/y");
	for (const char *n : names)
		write_file(t / (std::string("top/") + n), n);

	Archive want;
	for (const char *n : {"B", "a/z", "a-", "a.x", "b", "c/b", "c/y/x", "\xe9"})
		want.file(std::string("top/") + n, n);
	RunResult r = mkvesk(t.path, {"top"});
	EXPECT_EQ(r.out, want.end().s);

	// The command line keeps its own order.
	r = mkvesk(t.path, {"top/b", "top/B"});
	EXPECT_EQ(r.out, Archive().file("top/b", "b").file("top/B", "B").end().s);
}

// make_tree: the same tree whatever order its entries are created in.
void
make_tree(const std::string &top, bool reverse)
{
	std::vector<std::string> files = {"x/1", "x/2", "y/z/3", "4", "5", "x/6"};
	if (reverse)
		std::reverse(files.begin(), files.end());
	for (const std::string &f : files) {
		mkdirs(top + "/" + f.substr(0, f.rfind('/') + 1));
		write_file(top + "/" + f, "content of " + f, 0600);
	}
	symlink("x/1", (top + "/l").c_str());
	link((top + "/x/2").c_str(), (top + "/y/h").c_str());
}

TEST(MkveskTest, SameTreeSameBytes)
{
	TempDir t1, t2;
	make_tree(t1 / "t", false);
	make_tree(t2 / "t", true);
	RunResult a = mkvesk(t1.path, {"-m", "t"});
	RunResult b = mkvesk(t2.path, {"-m", "t"});
	ASSERT_EQ(a.code, 0) << a.err;
	EXPECT_EQ(a.out, mkvesk(t1.path, {"-m", "t"}).out);
	EXPECT_EQ(a.out, b.out);
}

TEST(MkveskTest, FailureEndsTheArchiveWithACode)
{
	TempDir t;
	write_file(t / "ok", "ok");
	std::string longlink(1024, 'l');
	ASSERT_EQ(symlink(longlink.c_str(), (t / "longlink").c_str()), 0);
	std::string maxlink(1023, 'l');
	ASSERT_EQ(symlink(maxlink.c_str(), (t / "maxlink").c_str()), 0);
	// Paths of any length on a shallow tree: "./" repeated.
	std::string dots;
	for (int i = 0; i < 510; i++)
		dots += "./";
	std::string p1024 = dots + "./ok", p1023 = dots + "/ok";
	ASSERT_EQ(p1024.size(), 1024u);
	ASSERT_EQ(p1023.size(), 1023u);
	int fd = open((t / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4294967296LL), 0);
	close(fd);
	fd = open((t / "maxsize").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 4294967295LL), 0);
	close(fd);

	struct Case {
		std::vector<std::string> args;
		std::string out;  // after the header and the record of "ok"
		int code;
		std::string err;  // part of the message
	} cases[] = {
	    {{"ok", "missing", "ok"}, "  -2", 1, "missing"},
	    {{"ok", "ok/x"}, "  -2", 1, "ok/x"},
	    {{"ok", "longlink"}, "  -1", 1, "longlink"},
	    {{"ok", "maxlink"}, link_record("maxlink", maxlink, false, false) + kEnd, 0, ""},
	    {{"ok", p1024}, "  -1", 1, "1024"},
	    {{"ok", p1023}, file_record(p1023, "ok", false, 0) + kEnd, 0, ""},
	    {{"ok", "huge"}, "  -1", 1, "huge"},
	};
	for (const Case &c : cases) {
		RunResult r = mkvesk(t.path, c.args);
		EXPECT_EQ(r.out, Archive().file("ok", "ok").s + c.out) << c.args[1];
		EXPECT_EQ(r.code, c.code) << c.args[1];
		EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
	}

	// The largest size the format holds is written, header first; only the
	// length field is looked at here, not the 4 GiB of data.
	RunOptions opt;
	opt.cwd = t.path;
	opt.stdin_file = "/dev/null";
	RunResult r = run({"/bin/sh", "-c", std::string(MKVESK_PATH) + " maxsize | head -c 31"}, "", opt);
	EXPECT_EQ(r.out, header(false) + "0007maxsize4294967295");
}

TEST(MkveskTest, FileThatChangesSizeWhileRead)
{
	// The kernel's status files report a size of 0 and still have bytes.
	if (!path_exists("/proc/self/status"))
		GTEST_SKIP() << "no /proc";
	RunResult r = mkvesk("/", {"proc/self/status"});
	// it grew past its stat size (0): the record is whole, the code follows
	EXPECT_EQ(r.out, header(false) + "0016proc/self/status00000000000000000000  -5");
	EXPECT_EQ(r.code, 1);
	EXPECT_NE(r.err.find("proc/self/status"), std::string::npos);
}

TEST(MkveskTest, UnreadableEntriesGiveOpenFailed)
{
	TempDir t;
	chmod(t.path.c_str(), 0755);
	write_file(t / "ok", "ok", 0644);
	write_file(t / "secret", "s", 0);
	mkdirs(t / "closed");
	write_file(t / "closed/f", "f");
	chmod((t / "closed").c_str(), 0);
	// The build tree may lie where others cannot reach it.
	write_file(t / "mkvesk", read_file(MKVESK_PATH), 0755);
	std::string prog = t / "mkvesk";

	for (const char *name : {"secret", "closed"}) {
		std::string err;
		int ok = as_nobody(
		    [&] {
			    RunResult r = mkvesk(t.path, {"ok", name}, prog.c_str());
			    fputs(r.err.c_str(), stderr);
			    return r.out == Archive().file("ok", "ok").s + "  -4" ? r.code : 100;
		    },
		    &err);
		EXPECT_EQ(ok, 1) << name;
		EXPECT_NE(err.find(name), std::string::npos) << err;
	}
}

TEST(MkveskTest, SkipsSpecialFiles)
{
	TempDir t;
	mkdirs(t / "d");
	write_file(t / "d/z", "z");
	ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	std::string sock = t / "d/sock";
	ASSERT_LT(sock.size(), sizeof sa.sun_path);
	strcpy(sa.sun_path, sock.c_str());
	ASSERT_EQ(bind(s, (struct sockaddr *)&sa, sizeof sa), 0);
	close(s);

	RunResult r = mkvesk(t.path, {"d"});
	EXPECT_EQ(r.out, Archive().file("d/z", "z").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_NE(r.err.find("d/fifo"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("d/sock"), std::string::npos) << r.err;
}

// dir_with_mode: path made a directory of mode, whatever the umask.
void
dir_with_mode(const std::string &path, mode_t mode)
{
	mkdir(path.c_str(), 0700);
	chmod(path.c_str(), mode);
}

// clean_tree: top/{f1,f2,f3} and top/d/g, readable by all, in directories
// of mode 0755: a tree the archive carries whole.
void
clean_tree(const std::string &top)
{
	dir_with_mode(top, 0755);
	dir_with_mode(top + "/d", 0755);
	for (const char *f : {"f1", "f2", "f3", "d/g"})
		write_file(top + "/" + f, f, 0644);
}

std::string
empty_warning(const std::string &path)
{
	return "mkvesk: warning: empty directory " + path + " is not carried by the archive\n";
}

std::string
mode_warning(const std::string &path, const char *mode)
{
	return "mkvesk: warning: directory " + path + " has mode " + mode +
	       "; it is installed with 0777 less the umask\n";
}

std::string
file_warning(const std::string &path, const char *mode)
{
	return "mkvesk: warning: " + path + " is not readable by others (mode " + mode +
	       "), unlike most files of the tree\n";
}

// bits_warning: of the file path with mode, whose bits (with "bit is" or
// "bits are") no archive carries.
std::string
bits_warning(const std::string &path, const char *mode, const std::string &bits)
{
	return "mkvesk: warning: " + path + " has mode " + mode +
	       "; the archive carries permission bits only, so its " + bits + " dropped\n";
}

// The warnings come on top of an archive that is what it would be without
// them: with no mode fields, the archive of the clean tree.
TEST(MkveskTest, WarnsOfWhatTheArchiveDrops)
{
	using Modes = std::vector<std::pair<std::string, int>>;
	struct Case {
		const char *what;
		Modes dirs;   // made or given this mode
		Modes files;  // of clean_tree, given this mode
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	    {"clean tree", {}, {}, {"top"}, ""},
	    {"empty directory", {{"top/d/e", 0755}}, {}, {"top"}, empty_warning("top/d/e")},
	    {"named by the path as given", {{"top/d/e", 0755}}, {}, {"top/"}, empty_warning("top/d/e")},
	    {"an empty directory's mode is moot", {{"top/e", 0700}}, {}, {"top"}, empty_warning("top/e")},
	    {"0700 directory", {{"top/d", 0700}}, {}, {"top"}, mode_warning("top/d", "0700")},
	    {"0750 directory", {{"top/d", 0750}}, {}, {"top"}, mode_warning("top/d", "0750")},
	    {"setgid directory", {{"top/d", 02755}}, {}, {"top"}, mode_warning("top/d", "2755")},
	    {"a named directory is not judged", {{"top", 0700}}, {}, {"top"}, ""},
	    {"nor one below another", {{"top", 0700}, {"top/d", 0700}}, {}, {"top/d"}, ""},
	    {"private file", {}, {{"top/f2", 0600}}, {"top"}, file_warning("top/f2", "0600")},
	    {"readable by the group only", {}, {{"top/d/g", 0640}}, {"top"}, file_warning("top/d/g", "0640")},
	    {"half the files private", {}, {{"top/f1", 0600}, {"top/f2", 0600}}, {"top"}, ""},
	    {"most files private", {}, {{"top/f1", 0600}, {"top/f2", 0600}, {"top/f3", 0600}}, {"top"}, ""},
	    {"setuid file", {}, {{"top/f1", 04755}}, {"top"}, bits_warning("top/f1", "4755", "setuid bit is")},
	    {"setgid file", {}, {{"top/d/g", 02644}}, {"top"}, bits_warning("top/d/g", "2644", "setgid bit is")},
	    {"sticky file", {}, {{"top/f2", 01644}}, {"top"}, bits_warning("top/f2", "1644", "sticky bit is")},
	    {"all three bits", {}, {{"top/f3", 07755}}, {"top"},
	     bits_warning("top/f3", "7755", "setuid, setgid and sticky bits are")},
	    {"setuid and private", {}, {{"top/f1", 04700}}, {"top"},
	     bits_warning("top/f1", "4700", "setuid bit is") + file_warning("top/f1", "4700")},
	    // Kind by kind, not in the order of the walk.
	    {"all kinds",
	     {{"top/d", 0700}, {"top/z", 0755}},
	     {{"top/d/g", 0600}, {"top/f1", 06755}},
	     {"top"},
	     empty_warning("top/z") + mode_warning("top/d", "0700") +
	         bits_warning("top/f1", "6755", "setuid and setgid bits are") +
	         file_warning("top/d/g", "0600")},
	};
	TempDir base;
	clean_tree(base / "top");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir t;
		clean_tree(t / "top");
		for (auto &[path, mode] : c.dirs)
			dir_with_mode(t / path, mode);
		for (auto &[path, mode] : c.files)
			ASSERT_EQ(chmod((t / path).c_str(), mode), 0);

		std::vector<std::string> args = c.args;
		args.insert(args.begin(), "-m");
		RunResult m = mkvesk(t.path, args);
		EXPECT_EQ(m.code, 0);
		EXPECT_EQ(m.err, c.err);
		RunResult r = mkvesk(t.path, c.args);
		EXPECT_EQ(r.code, 0);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, mkvesk(base.path, c.args).out);
	}

	// A named directory that is empty is the whole of an empty archive.
	TempDir t;
	dir_with_mode(t / "e", 0700);
	RunResult r = mkvesk(t.path, {"-m", "e"});
	EXPECT_EQ(r.out, header(true) + kEnd);
	EXPECT_EQ(r.err, "");
}

TEST(MkveskTest, TenWarningsOfAKindThenACount)
{
	enum Kind { Empty, Mode, File };
	struct Case {
		Kind kind;
		int n;
		std::string last;
	} cases[] = {
	    {Empty, 10, ""},
	    {Empty, 11, "mkvesk: and 1 more empty directory\n"},
	    {Empty, 12, "mkvesk: and 2 more empty directories\n"},
	    {Mode, 10, ""},
	    {Mode, 11, "mkvesk: and 1 more directory not of mode 0755\n"},
	    {Mode, 12, "mkvesk: and 2 more directories not of mode 0755\n"},
	    {File, 10, ""},
	    {File, 11, "mkvesk: and 1 more file not readable by others\n"},
	    {File, 12, "mkvesk: and 2 more files not readable by others\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(fmt("kind %lld", c.kind) + fmt(", %lld cases", c.n));
		TempDir t;
		dir_with_mode(t / "top", 0755);
		// Enough readable files that the private ones stand out.
		for (int i = 0; i <= 12; i++)
			write_file(t / fmt("top/r%02lld", i), "r", 0644);
		std::string want;
		for (int i = 0; i < c.n; i++) {
			std::string w = fmt("top/w%02lld", i);
			if (c.kind == File) {
				write_file(t / w, "w", 0600);
			} else {
				dir_with_mode(t / w, c.kind == Mode ? 0700 : 0755);
				if (c.kind == Mode)
					write_file(t / (w + "/f"), "f", 0644);
			}
			if (i < 10)
				want += c.kind == Empty  ? empty_warning(w)
				        : c.kind == Mode ? mode_warning(w, "0700")
				                         : file_warning(w, "0600");
		}
		RunResult r = mkvesk(t.path, {"-m", "top"});
		EXPECT_EQ(r.code, 0);
		EXPECT_EQ(r.err, want + c.last);
		EXPECT_EQ(r.out.substr(r.out.size() - 4), kEnd);
	}
}

TEST(MkveskTest, UsageErrors)
{
	TempDir t;
	for (std::vector<std::string> args : {std::vector<std::string>{}, {"-m"}, {"-x", "a"}, {"-mm", "a"}}) {
		RunResult r = mkvesk(t.path, args);
		EXPECT_EQ(r.code, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find("usage: mkvesk [-m] PATH..."), std::string::npos);
	}
}

TEST(MkveskTest, Help)
{
	TempDir t;
	for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-m", "--help"}}) {
		RunResult r = mkvesk(t.path, args);
		EXPECT_EQ(r.code, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out.rfind("usage: mkvesk [-m] PATH...\n", 0), 0u) << r.out;
		EXPECT_NE(r.out.find("  -m "), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("  --version "), std::string::npos) << r.out;
	}
}

// The version is the project's, as CMakeLists.txt declares it.
TEST(MkveskTest, Version)
{
	std::string cm = read_file(SOURCE_DIR "/CMakeLists.txt");
	const std::string decl = "project(varnel VERSION ";
	size_t at = cm.find(decl);
	ASSERT_NE(at, std::string::npos);
	at += decl.size();
	std::string version = cm.substr(at, cm.find_first_of(" )", at) - at);

	TempDir t;
	for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"-m", "--version"}}) {
		RunResult r = mkvesk(t.path, args);
		EXPECT_EQ(r.code, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "mkvesk " + version + "\n");
	}
}

// The names mkvesk refuses are the names vesk refuses to extract: each is
// tried on vesk too, in a record made by hand. Nothing is written for a
// refused name, not even with good names around it.
TEST(MkveskTest, RefusesNamesVeskRefuses)
{
	TempDir t;
	mkdirs(t / "run/d");
	write_file(t / "run/d/f", "f");
	write_file(t / "run/f", "f");
	for (const char *n : {"..x", "x..", "...", "d/..f"})
		write_file(t / (std::string("run/") + n), n);
	struct Case {
		std::string name;
		const char *why;  // "" when both take the name
	} cases[] = {
	    {t / "run/f", "absolute name"},
	    {"..", "\"..\" component"},
	    {"../run/f", "\"..\" component"},
	    {"d/..", "\"..\" component"},
	    {"d/../f", "\"..\" component"},
	    {"d//../f", "\"..\" component"},
	    {"..x", ""},
	    {"x..", ""},
	    {"...", ""},
	    {"d/..f", ""},
	    {"./d/f", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		RunResult r = mkvesk(t / "run", {"-m", "f", c.name, "d"});
		TempDir out;
		RunOptions opt;
		opt.cwd = out.path;
		if (*c.why) {
			EXPECT_EQ(r.code, 2);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, "mkvesk: " + c.name + ": " + c.why +
			                     ", which vesk refuses to extract\n");
			RunResult v = run({VESK_PATH, "-i"}, Archive().file(c.name, "f").end().s, opt);
			EXPECT_EQ(v.code, 1) << "vesk takes it";
			EXPECT_EQ(v.err.find("Refusing "), 0u) << v.err;
		} else {
			EXPECT_EQ(r.code, 0) << r.err;
			RunResult v = run({VESK_PATH, "-im"}, r.out, opt);
			EXPECT_EQ(v.code, 0) << v.err;
		}
	}
}

struct Entry {
	mode_t mode;
	std::string data;  // contents or link target
	ino_t ino;
	nlink_t nlink;
};

std::map<std::string, Entry>
snapshot(const std::string &top)
{
	std::map<std::string, Entry> m;
	for (const std::string &rel : list_tree(top)) {
		std::string p = top + "/" + rel;
		struct stat st;
		lstat(p.c_str(), &st);
		Entry e{st.st_mode & (S_IFMT | 0777), "", st.st_ino, st.st_nlink};
		if (S_ISREG(st.st_mode)) {
			e.data = read_file(p);
		} else if (S_ISLNK(st.st_mode)) {
			char buf[1024];
			ssize_t n = readlink(p.c_str(), buf, sizeof buf);
			e.data.assign(buf, n > 0 ? n : 0);
		}
		if (S_ISDIR(st.st_mode))
			e.mode = S_IFDIR;  // not carried by the archive
		m[rel] = e;
	}
	return m;
}

TEST(MkveskTest, RoundTripThroughVesk)
{
	TempDir src, dst;
	std::string top = src / "tree";
	mkdirs(top + "/deep/er/est");
	mkdirs(top + "/other");
	std::string binary;
	for (int i = 0; i < 256; i++)
		binary += (char)i;
	std::string large;
	unsigned x = 12345;
	while (large.size() < 3 * 1048576 + 17) {
		x = x * 1103515245 + 12345;
		large += (char)(x >> 16);
	}
	write_file(top + "/empty", "", 0644);
	write_file(top + "/binary", binary, 0600);
	write_file(top + "/deep/large", large, 0640);
	write_file(top + "/deep/er/est/leaf", "leaf\n", 0755);
	const int modes[] = {0444, 0555, 0600, 0640, 0644, 0700, 0711, 0755, 0777};
	for (int m : modes)
		write_file(top + "/other/mode" + fmt("%03llo", m), fmt("%llo", m), m);
	ASSERT_EQ(symlink("../binary", (top + "/deep/up").c_str()), 0);
	ASSERT_EQ(symlink("er/est", (top + "/deep/dirlink").c_str()), 0);
	ASSERT_EQ(symlink("nowhere", (top + "/dangling").c_str()), 0);
	ASSERT_EQ(link((top + "/deep/large").c_str(), (top + "/other/large2").c_str()), 0);
	ASSERT_EQ(link((top + "/deep/large").c_str(), (top + "/large3").c_str()), 0);
	ASSERT_EQ(link((top + "/other/mode444").c_str(), (top + "/deep/er/ro").c_str()), 0);

	RunResult a = mkvesk(src.path, {"-m", "tree"});
	ASSERT_EQ(a.code, 0) << a.err;
	RunOptions opt;
	opt.cwd = dst.path;
	opt.umask = 077;
	RunResult r = run({VESK_PATH, "-im"}, a.out, opt);
	ASSERT_EQ(r.code, 0) << r.err;

	std::map<std::string, Entry> before = snapshot(top), after = snapshot(dst / "tree");
	ASSERT_EQ(after.size(), before.size());
	std::map<ino_t, ino_t> same;  // original inode -> extracted inode
	for (auto &[rel, e] : before) {
		ASSERT_TRUE(after.count(rel)) << rel;
		const Entry &f = after[rel];
		EXPECT_EQ(f.mode, e.mode) << rel;
		EXPECT_EQ(f.data, e.data) << rel;
		EXPECT_EQ(f.nlink, S_ISDIR(e.mode) ? f.nlink : e.nlink) << rel;
		if (S_ISREG(e.mode) && e.nlink > 1) {
			auto [it, fresh] = same.emplace(e.ino, f.ino);
			EXPECT_EQ(it->second, f.ino) << rel << " is not linked to its other names";
		}
	}
	EXPECT_EQ(same.size(), 2u);
}

}  // namespace
