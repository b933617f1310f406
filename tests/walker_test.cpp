// The walker on its own: the names it refuses by their text, what a walk
// makes of each kind of name, the directories it keeps from one walk to the
// next, and its one retry when descriptors run short. Every walk runs in a
// child in a scene of its own, so that the directory it works in, its
// descriptors and its limit are the child's.

#include "testutil.h"
#include "tree_fixture.h"
#include "walker.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

// scene: makes in t the directory work/, where the walks run, with the
// regular files dir/file and dir/sub/old, the links dir/ln -> sub, out ->
// ../outside and dead -> nowhere; and outside/, which stands for
// everything a walk must never reach.
void
scene(const TempDir &t)
{
	mkdir((t / "outside").c_str(), 0755);
	mkdir((t / "work").c_str(), 0755);
	make_tree(t / "work", {{Entry::File, "dir/file", ""}, {Entry::File, "dir/sub/old", ""},
	                       {Entry::Symlink, "dir/ln", "sub"}, {Entry::Symlink, "out", "../outside"},
	                       {Entry::Symlink, "dead", "nowhere"}});
}

// in_work: runs fn in a child in t's work/.
RunResult
in_work(const TempDir &t, const std::function<int()> &fn)
{
	RunOptions o;
	o.cwd = t / "work";
	return run_fn(fn, o);
}

// made_at: makes the file at's base in at's directory, to show where the
// place is. Return: 0, or 1 when it cannot.
int
made_at(const struct place &at)
{
	int fd = openat(at.dir, at.base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
	if (fd < 0)
		return 1;
	close(fd);
	return 0;
}

// room: leaves the process k descriptors free below its limit.
void
room(int k)
{
	std::set<int> held = open_fds();
	int limit = 0;
	for (int free = 0; free < k; limit++)
		free += !held.count(limit);
	struct rlimit r;
	getrlimit(RLIMIT_NOFILE, &r);
	r.rlim_cur = (rlim_t)limit;
	setrlimit(RLIMIT_NOFILE, &r);
}

// levels: n directories "d/d/.../" and the file f below them.
std::string
levels(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "d/";
	return s + "f";
}

TEST(Walker, NamesRefusedByTheirText)
{
	struct {
		std::string file;       // the record's path
		const char *target;     // its hard-link target, or 0 for the path itself
		int refused;
		std::string message;
	} cases[] = {
		{"a/b/f", 0, 0, ""},
		{"a..b/..c/.", 0, 0, ""},
		{"a/../f", 0, 1, "Refusing a/../f: \"..\" component\n"},
		{"..", 0, 1, "Refusing ..: \"..\" component\n"},
		{"/etc/f", 0, 1, "Refusing /etc/f: absolute path\n"},
		{"a/", 0, 1, "Refusing a/: name ends in \"/\"\n"},
		{std::string("a\0/b", 4), 0, 1, "Refusing a\\000/b: name holds a NUL byte\n"},
		{"a\n/../b", 0, 1, "Refusing a\\012/../b: \"..\" component\n"},
		{"l", "a/b", 0, ""},
		{"l", "a/", 0, ""},
		{"l", "../x", 1, "Refusing l: link target ../x: \"..\" component\n"},
		{"l", "/x", 1, "Refusing l: link target /x: absolute path\n"},
	};
	for (const auto &c : cases) {
		RunResult r = run_fn([&] {
			const char *f = c.file.data();
			return c.target ? target_refused(f, c.file.size(), c.target)
			                : path_refused(f, c.file.size());
		});
		EXPECT_EQ(r.code, c.refused) << c.file;
		EXPECT_EQ(r.err, c.message) << c.file;
	}
}

TEST(Walker, EachKindOfName)
{
	const std::string longest(NAME_MAX + 1, 'x');
	struct {
		std::string name;       // the record's path, or with target its hard-link target
		bool target;            // walked as the target of the record "link"
		enum walk_how how;
		enum walk_result want;
		int err;                // WALK_FAILED: errno
		const char *lands;      // WALK_OK: where an entry made at the place is
		const char *absent;     // what must not be there afterwards, or 0
		std::string message;
	} cases[] = {
		{"f", false, WALK_MAKE, WALK_OK, 0, "f", 0, ""},
		{"a/b/f", false, WALK_MAKE, WALK_OK, 0, "a/b/f", 0, ""},
		{"./a//b/./f", false, WALK_MAKE_QUIET, WALK_OK, 0, "a/b/f", 0, ""},
		{"dir/sub/f", true, WALK_FIND, WALK_OK, 0, "dir/sub/f", 0, ""},
		{"missing/f", true, WALK_FIND, WALK_FAILED, ENOENT, 0, "missing", ""},
		{"missing/f", false, WALK_MAKE, WALK_OK, 0, "missing/f", 0, ""},
		{"dir/file/f", false, WALK_MAKE, WALK_FAILED, ENOTDIR, 0, 0, ""},
		{"out/f", false, WALK_MAKE, WALK_REFUSED, 0, 0, 0, "Refusing out/f: out is a symbolic link\n"},
		{"dead/f", false, WALK_MAKE, WALK_REFUSED, 0, 0, "nowhere",
		 "Refusing dead/f: dead is a symbolic link\n"},
		{"dir/ln/new/f", false, WALK_MAKE_QUIET, WALK_REFUSED, 0, 0, "dir/sub/new",
		 "Refusing dir/ln/new/f: dir/ln is a symbolic link\n"},
		{"out/f", true, WALK_FIND, WALK_REFUSED, 0, 0, 0,
		 "Refusing link: link target out/f: out is a symbolic link\n"},
		// A directory that cannot be made fails the walk as the missing
		// directory fails the creation of the entry.
		{longest + "/f", false, WALK_MAKE, WALK_FAILED, ENOENT, 0, 0,
		 "\n../vesk:413: " + longest + "/f: " + strerror(ENAMETOOLONG) + "\n"},
		{longest + "/f", false, WALK_MAKE_QUIET, WALK_FAILED, ENOENT, 0, 0, ""},
	};
	for (const auto &c : cases) {
		TempDir t;
		scene(t);
		RunResult r = in_work(t, [&] {
			struct walker w;
			struct place at;
			const char *name = c.name.c_str();
			enum walk_result got = walker_dir(&w, c.target ? "link" : name, name, c.how, &at);
			int e = errno;
			printf("%d %d", got, got == WALK_FAILED ? e : 0);
			return got == WALK_OK ? made_at(at) : 0;
		});
		EXPECT_EQ(r.out, std::to_string(c.want) + " " + std::to_string(c.err)) << c.name;
		EXPECT_EQ(r.code, 0) << c.name;
		EXPECT_EQ(r.err, c.message) << c.name;
		if (c.lands) {
			EXPECT_TRUE(path_exists(t / "work/" + c.lands)) << c.name;
		}
		if (c.absent) {
			EXPECT_FALSE(path_exists(t / "work/" + c.absent)) << c.name;
		}
		EXPECT_EQ(entries_of(t / "outside"), std::vector<std::string>{}) << c.name;
	}
}

// The directories of one walk serve the next as far as the names share
// whole directories; a hard link's target gets a descriptor of its own.
TEST(Walker, KeptDirectoriesServeTheNextWalk)
{
	TempDir t;
	scene(t);
	RunResult r = in_work(t, [] {
		struct walker w;
		struct place a, b, c, t;
		walker_dir(&w, "a/b/f1", "a/b/f1", WALK_MAKE, &a);
		std::set<int> held = open_fds();
		walker_dir(&w, "a/b/f2", "a/b/f2", WALK_MAKE, &b);
		printf("same place %d, nothing opened %d\n", a.dir == b.dir, open_fds() == held);
		walker_dir(&w, "a/bc/f", "a/bc/f", WALK_MAKE, &c);
		printf("kept levels %d, made %d\n", w.nkept, made_at(c) == 0);
		int kept = w.kept_fd[1];
		walker_dir(&w, "l", "a/bc/f", WALK_FIND, &t);
		printf("target's own %d, kept %d\n", t.dir != kept && t.dir >= 0, w.kept_fd[1] == kept);
		return 0;
	});
	EXPECT_EQ(r.out, "same place 1, nothing opened 1\nkept levels 2, made 1\n"
	                 "target's own 1, kept 1\n");
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(path_exists(t / "work/a/bc/f"));
}

// A reset closes every directory kept, those below the kept levels too,
// and walks keep them again afterwards.
TEST(Walker, ResetClosesWhatItKept)
{
	TempDir t;
	scene(t);
	RunResult r = in_work(t, [] {
		std::set<int> before = open_fds();
		struct walker w;
		struct place at;
		std::string deep = levels(KEEP_DIRS + 2);
		walker_dir(&w, deep.c_str(), deep.c_str(), WALK_MAKE, &at);
		printf("kept %d, below them %d\n", w.nkept, at.dir == w.deep_fd);
		walker_reset(&w);
		printf("all closed %d\n", open_fds() == before);
		walker_dir(&w, "a/f", "a/f", WALK_MAKE, &at);
		printf("kept again %d\n", w.nkept);
		return 0;
	});
	EXPECT_EQ(r.out, "kept " + std::to_string(KEEP_DIRS) + ", below them 1\nall closed 1\n"
	                 "kept again 1\n");
}

// A walk whose open finds no descriptor free gives up the kept directories
// and tries once more keeping none: with room for three descriptors a deep
// name is walked; with room for one, the walk that holds a directory and
// the next one down fails after its one retry.
TEST(Walker, ShortOfDescriptorsItTriesOnceMoreKeepingNone)
{
	struct {
		int room;
		enum walk_result want;
		int err;
		int keep_max;
	} cases[] = {
		{3, WALK_OK, 0, 0},
		{1, WALK_FAILED, EMFILE, 0},
		{KEEP_DIRS + 2, WALK_OK, 0, KEEP_DIRS},
	};
	for (const auto &c : cases) {
		TempDir t;
		scene(t);
		RunResult r = in_work(t, [&] {
			std::string name = levels(10);
			struct walker w;
			struct place at;
			room(c.room);
			enum walk_result got = walker_dir(&w, name.c_str(), name.c_str(), WALK_MAKE, &at);
			int e = errno;
			printf("%d %d %d %d", got, got == WALK_FAILED ? e : 0, w.keep_max,
			    got == WALK_OK ? made_at(at) : 0);
			return 0;
		});
		EXPECT_EQ(r.out, std::to_string(c.want) + " " + std::to_string(c.err) + " " +
		                 std::to_string(c.keep_max) + " 0") << c.room;
		EXPECT_EQ(r.err, "") << c.room;
		EXPECT_EQ(path_exists(t / "work/" + levels(10)), c.want == WALK_OK) << c.room;
	}
}

// Only a want of descriptors, the process's or the system's, is worth a
// second attempt, and only the first time: the retry closes the kept
// directories and ends the keeping.
TEST(Walker, OnlyWantOfDescriptorsIsTriedOnceMore)
{
	const struct {
		int err;
		int retried;
	} cases[] = {
		{EMFILE, 1}, {ENFILE, 1}, {ENOMEM, 0}, {EACCES, 0}, {ENOENT, 0}, {ENOSPC, 0}, {EEXIST, 0}, {0, 0},
	};
	for (const auto &c : cases) {
		struct walker w;
		EXPECT_EQ(walker_lean(&w, c.err), c.retried) << strerror(c.err);
		EXPECT_EQ(w.keep_max, c.retried ? 0 : KEEP_DIRS) << strerror(c.err);
		EXPECT_EQ(walker_lean(&w, c.err), 0) << strerror(c.err) << ", the second time";
	}
}

}  // namespace
