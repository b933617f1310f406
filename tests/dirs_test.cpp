/*
 * Checks the order of directory entries, the tree walk of walkdir and the listings of listdir and
 * listdir_path. The walk tests build a small tree and pass record as the callback; it notes every
 * path and file type in a Visits and returns the answer planned for that path, so a test can steer
 * the walk and then compare the visits with full_walk or a part of it. Error reports are compared
 * word for word, including the source line they name, so moving code in utils/dirs changes what
 * these tests must expect.
 */
#include "utils/dirs.h"
#include "utils/lines.h"

#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

// Copies a line list into a vector for comparison. The lines are numbered from 1 to nLines(list),
// not from 0.
static std::vector<std::string>
entries(char **list)
{
	std::vector<std::string> v;
	for (int i = 1; i <= nLines(list); i++) v.push_back(list[i]);
	return v;
}

// Builds a line list in the order given. The list starts as a null pointer and addLine's return
// value replaces it on each call. The strings are strdup copies because the caller releases them
// with freeLines(list, free).
static char **
make_list(const std::vector<std::string> &names)
{
	char **list = 0;
	for (auto &n : names) list = addLine(list, strdup(n.c_str()));
	return list;
}

TEST(DirentOrder, SccsThenDotlessThenDottedEachInByteOrder)
{
	struct {
		std::vector<std::string> in, out;
	} cases[] = {
		{{"x.txt", "SCCS", "lib", "Makefile"}, {"SCCS", "Makefile", "lib", "x.txt"}},
		{{"a.b", "SCCS.old", "sccs", "SCCS", "z"}, {"SCCS", "sccs", "z", "SCCS.old", "a.b"}},
		// bytes compare unsigned: 0xe9 sorts after every ASCII letter
		{{"\xe9t\xe9", "zz", ".x", "\xe9.c", "a.c"}, {"zz", "\xe9t\xe9", ".x", "a.c", "\xe9.c"}},
	};
	for (auto &c : cases) {
		char **list = make_list(c.in);
		sortLines(list, dirent_order);
		EXPECT_EQ(entries(list), c.out);
		freeLines(list, free);
	}
}

// The walk fixture:
//   Makefile  SCCS/{p.a s.a}  aaa -> lib  lib/{b sub/{c} a.txt}  x.txt
struct WalkTree : testing::Test {
	// Each test gets a fresh tree, so a test may change owners and modes without disturbing the
	// next.
	TempDir t;
	void SetUp() override
	{
		write_file(t / "Makefile", "");
		mkdir((t / "SCCS").c_str(), 0755);
		write_file(t / "SCCS/p.a", "");
		write_file(t / "SCCS/s.a", "");
		symlink("lib", (t / "aaa").c_str());
		mkdir((t / "lib").c_str(), 0755);
		write_file(t / "lib/b", "");
		mkdir((t / "lib/sub").c_str(), 0755);
		write_file(t / "lib/sub/c", "");
		write_file(t / "lib/a.txt", "");
		write_file(t / "x.txt", "");
	}
};

// What one walk is told to do and what it saw. root must be set to the path given to walkdir
// before the walk, since record cuts it off the front of each path.
struct Visits {
	std::string root;
	std::map<std::string, int> answer;  // relative path -> callback result
	std::vector<std::string> paths;
	std::vector<int> types;  // S_IFMT bits the callback saw
	bool hide_dirs = false;
};

// The callback for walkdir. The start becomes "."; for other paths the root and the slash after it
// are dropped, so /tmp/x/lib/b under /tmp/x is noted as lib/b. A path without a planned answer
// returns 0, which lets the walk go on.
static int
record(const char *path, struct stat *sb, void *data)
{
	Visits *v = (Visits *)data;
	std::string rel = path == v->root ? "." : std::string(path).substr(v->root.size() + 1);
	v->paths.push_back(rel);
	v->types.push_back(sb->st_mode & S_IFMT);
	// Done after the type was noted, so types keeps the real one while walkdir finds a regular
	// file in its own record. The start is spared.
	if (v->hide_dirs && S_ISDIR(sb->st_mode) && rel != ".") sb->st_mode = S_IFREG | 0644;
	auto it = v->answer.find(rel);
	return it == v->answer.end() ? 0 : it->second;
}

// The visits of an undisturbed walk. The entries of one directory come together in dirent_order,
// SCCS first and dotted names last, and the contents of its subdirectories follow afterwards.
static const std::vector<std::string> full_walk = {
	".", "SCCS", "Makefile", "aaa", "lib", "x.txt",
	"SCCS/p.a", "SCCS/s.a",
	"lib/b", "lib/sub", "lib/a.txt",
	"lib/sub/c",
};

TEST_F(WalkTree, EntriesComeBeforeSubdirectoriesAndLinksAreNotFollowed)
{
	Visits v;
	v.root = t.path;
	testing::internal::CaptureStderr();
	EXPECT_EQ(walkdir(t.path.c_str(), record, &v), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(v.paths, full_walk);
}

// Once a directory's link count says every subdirectory has been seen, the
// remaining entries come with mode 0: x.txt after lib, all of SCCS and
// lib/sub (link count 2), and a.txt after lib/sub.
TEST_F(WalkTree, LinkCountShortcutHandsOutModeZero)
{
	Visits v;
	v.root = t.path;
	EXPECT_EQ(walkdir(t.path.c_str(), record, &v), 0);
	// Matches full_walk index by index. The top directory has link count 4: two of its own and one
	// each for SCCS and lib. Once lib has been seen, only x.txt is left to get 0.
	std::vector<int> want = {
		S_IFDIR, S_IFDIR, S_IFREG, S_IFLNK, S_IFDIR, 0,
		0, 0,
		S_IFREG, S_IFDIR, 0,
		0,
	};
	EXPECT_EQ(v.types, want);
}

// full_walk minus the given paths, order kept. Nothing below a dropped directory goes by itself;
// such paths must be listed too.
static std::vector<std::string>
without(const std::vector<std::string> &drop)
{
	std::vector<std::string> v;
	for (auto &p : full_walk)
		if (std::find(drop.begin(), drop.end(), p) == drop.end()) v.push_back(p);
	return v;
}

TEST_F(WalkTree, CallbackResultsSteerTheWalk)
{
	// last must be in full_walk, as the range ends one past the place where it was found.
	auto upto = [](const std::string &last) {
		auto it = std::find(full_walk.begin(), full_walk.end(), last);
		return std::vector<std::string>(full_walk.begin(), it + 1);
	};
	// Here -1 keeps the walk out of that directory, and -2 on an entry drops the rest of its
	// directory, subdirectories included: after Makefile not even SCCS is entered. On the start,
	// -2 changes nothing. The other nonzero answers end the walk and become its result.
	struct {
		std::string at;
		int answer, result;
		std::vector<std::string> paths;
	} cases[] = {
		{".", -1, 0, {"."}},
		{".", -2, 0, full_walk},
		{".", -3, -3, {"."}},
		{".", 7, 7, {"."}},
		{"lib", -1, 0, without({"lib/b", "lib/sub", "lib/a.txt", "lib/sub/c"})},
		{"SCCS/p.a", -2, 0, without({"SCCS/s.a"})},
		{"lib/b", -2, 0, without({"lib/sub", "lib/a.txt", "lib/sub/c"})},
		{"Makefile", -2, 0, {".", "SCCS", "Makefile"}},
		{"SCCS/p.a", 5, 5, upto("SCCS/p.a")},
		{"x.txt", 1, 1, upto("x.txt")},
		{"lib/b", -7, -7, upto("lib/b")},
		{"lib/sub/c", -9, -9, full_walk},
	};
	for (auto &c : cases) {
		Visits v;
		v.root = t.path;
		v.answer[c.at] = c.answer;
		EXPECT_EQ(walkdir(t.path.c_str(), record, &v), c.result) << c.at << " " << c.answer;
		EXPECT_EQ(v.paths, c.paths) << c.at << " " << c.answer;
	}
}

TEST_F(WalkTree, MissingStartIsReportedAndGivesMinusOne)
{
	Visits v;
	v.root = t / "none";
	testing::internal::CaptureStderr();
	EXPECT_EQ(walkdir(v.root.c_str(), record, &v), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "utils/dirs:42: " + v.root + ": " + strerror(ENOENT) + "\n");
	EXPECT_TRUE(v.paths.empty());
}

TEST_F(WalkTree, StartThatIsNoDirectoryIsVisitedAlone)
{
	Visits v;
	// aaa links to a directory, yet the walk must see the link itself and not enter lib.
	v.root = t / "aaa";
	EXPECT_EQ(walkdir(v.root.c_str(), record, &v), 0);
	EXPECT_EQ(v.paths, std::vector<std::string>{"."});
	EXPECT_EQ(v.types, std::vector<int>{S_IFLNK});
}

// A callback that hides the subdirectories leaves the link count above what
// the entries explain: the walk ends the process.
TEST_F(WalkTree, LinkCountMismatchEndsTheProcess)
{
	// Run through run_fn, since walkdir ends its process here. All five entries look like files,
	// so dirs stays 0 against a link count of 4.
	RunResult r = run_fn([&] {
		Visits v;
		v.root = t.path;
		v.hide_dirs = true;
		walkdir(t.path.c_str(), record, &v);
		return 0;
	});
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "walkdir() hit unexpected condition:\n\tdir=" + t.path +
	                 " (links=4 files=5 dirs=0)\n");
}

TEST_F(WalkTree, UnreadableDirectoryIsWalkedAsEmpty)
{
	// The start is handed to uid 65534 while lib keeps its owner, so lib is visited but its
	// contents cannot be listed. The walk still returns 0.
	chown(t.path.c_str(), 65534, 65534);
	chmod((t / "lib").c_str(), 0700);  // root's, closed to others
	std::string err;
	int code = as_nobody([&] {
		Visits v;
		v.root = t.path;
		int ret = walkdir(t.path.c_str(), record, &v);
		return ret == 0 && v.paths == without({"lib/b", "lib/sub", "lib/a.txt", "lib/sub/c"}) ? 0 : 1;
	}, &err);
	EXPECT_EQ(code, 0);
	EXPECT_EQ(err, "utils/dirs:190: " + (t / "lib") + ": " + strerror(EACCES) + "\n");
}

TEST(Listdir, NamesInByteOrderWithoutDotEntries)
{
	struct {
		std::vector<std::string> names;
	} cases[] = {
		{{"b", "a.txt", "SCCS", "\xe9", "A", ".hidden"}},
		{{}},
	};
	for (auto &c : cases) {
		TempDir t;
		for (auto &n : c.names) write_file(t / n, "");
		std::vector<std::string> want = c.names;
		// std::string compares bytes as unsigned, so "\xe9" sorts last. The hidden file must be
		// listed; just "." and ".." are left out.
		std::sort(want.begin(), want.end());
		char **list = listdir_path(t.path.c_str());
		ASSERT_NE(list, nullptr);  // an empty directory is an empty listing
		EXPECT_EQ(entries(list), want);
		freeLines(list, free);
	}
}

TEST(Listdir, StaleRecordIsRefreshed)
{
	TempDir t;
	mkdir((t / "d").c_str(), 0755);
	write_file(t / "f", "");
	struct stat now, sb;
	ASSERT_EQ(lstat(t.path.c_str(), &now), 0);
	sb = now;
	// Both fields are made wrong; listdir must notice and write the current values back into the
	// caller's record.
	sb.st_mtime -= 100;  // as if the directory changed since
	sb.st_nlink = 99;
	char **list = listdir(t.path.c_str(), &sb);
	EXPECT_EQ(entries(list), (std::vector<std::string>{"d", "f"}));
	EXPECT_EQ(sb.st_mtime, now.st_mtime);
	EXPECT_EQ(sb.st_nlink, now.st_nlink);
	freeLines(list, free);
}

TEST(Listdir, FailuresGiveNoListAndReportAllButMissingNames)
{
	TempDir t;
	write_file(t / "file", "");
	struct stat sb;
	// A record of the directory t, passed on for other paths, so by_record calls start with a
	// record that does not describe their path.
	lstat(t.path.c_str(), &sb);
	auto by_record = [&](const std::string &p) { return listdir(p.c_str(), &sb); };
	auto by_path = [&](const std::string &p) { return listdir_path(p.c_str()); };
	struct {
		std::function<char **(const std::string &)> call;
		std::string path, err;
	} cases[] = {
		{by_path, t / "none", ""},
		{by_record, t / "none", ""},
		{by_path, t / "file/x", "utils/dirs:174: " + (t / "file/x") + ": " + strerror(ENOTDIR) + "\n"},
		{by_record, t / "file", "utils/dirs:190: " + (t / "file") + ": " + strerror(ENOTDIR) + "\n"},
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		char **list = c.call(c.path);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
		EXPECT_EQ(list, nullptr) << c.path;
	}
}

// Names that do not fit the walk's 1024-byte buffer are skipped with a report.
TEST(Walkdir, PathsBeyondTheBufferAreReportedAndSkipped)
{
	TempDir t;
	std::string d(255, 'd'), p = t.path;
	for (int i = 0; i < 4; i++) {
		// Each level adds 256 bytes, so four levels add 1024 to the length of t.path: the last one
		// is too long for the buffer, while its parent still fits.
		p += "/" + d;
		mkdir(p.c_str(), 0755);
	}
	std::string parent = p.substr(0, p.size() - d.size() - 1);
	ASSERT_LT(parent.size() + 1, 1024u);
	ASSERT_GE(p.size(), 1024u);
	Visits v;
	v.root = t.path;
	testing::internal::CaptureStderr();
	EXPECT_EQ(walkdir(t.path.c_str(), record, &v), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "walkdir(" + p + "): path too long, skipped.\n");
	EXPECT_EQ(v.paths.size(), 4u);  // the start and three levels

	testing::internal::CaptureStderr();
	// As an entry, this path was skipped and the walk returned 0; as the start, it makes the walk
	// fail.
	EXPECT_EQ(walkdir(p.c_str(), record, &v), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "utils/dirs:42: " + p + ": " + strerror(ENAMETOOLONG) + "\n");
}
