// The directories the archive tool keeps open from one record to the next.
// A name shares only whole directories with the name before it, however
// many of their first bytes agree; and a run under a low limit of
// descriptors extracts a tree of any depth, giving up the directories it
// keeps when an open finds no descriptor free, without making or printing
// anything twice.

#include "archive.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// extract: vesk with flags in dir on archive, under a limit of limit
// descriptors when one is given.
RunResult
extract(const std::string &dir, const char *flags, const std::string &archive, int limit = 0)
{
	RunOptions o;
	o.cwd = dir;
	o.umask = 022;
	if (limit > 0)
		o.before_exec = [limit] {
			struct rlimit r = {(rlim_t)limit, (rlim_t)limit};
			setrlimit(RLIMIT_NOFILE, &r);
		};
	return run({VESK_PATH, flags}, archive, o);
}

// tree_of: what list_tree shows of a tree that holds exactly these names
// and the directories above them.
std::vector<std::string>
tree_of(const std::vector<std::string> &names)
{
	std::set<std::string> s;
	for (const std::string &n : names) {
		for (size_t at = n.find('/'); at != std::string::npos; at = n.find('/', at + 1))
			s.insert(n.substr(0, at));
		s.insert(n);
	}
	return {s.begin(), s.end()};
}

// levels: n directories "d/d/.../".
std::string
levels(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "d/";
	return s;
}

ino_t
inode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Each second name begins with the bytes of a directory kept from the first
// one; taking that directory for its own would put the file below it
// ("d1/0/f" for "d10/f"), or a hard link's target would not be found.
TEST(VeskKeptDirs, ANameSharesOnlyWholeDirectories)
{
	struct {
		const char *what;
		std::vector<std::string> files;  // in the archive's order
		std::string link_to;             // a hard link "h" to this one last
	} cases[] = {
	    {"longer last directory", {"d1/x", "d10/f"}, ""},
	    {"longer inner directory", {"a/b/x", "a/bc/y"}, ""},
	    {"shorter directory after a longer one", {"p/qq/x", "p/q/y"}, ""},
	    {"longer directory after a shorter one", {"p/q/x", "p/qq/y"}, ""},
	    {"back from 40 levels to 2", {levels(40) + "x", "d/dd/f"}, ""},
	    {"back from 40 levels into one of them", {levels(40) + "x", "d/d/g"}, ""},
	    {"hard link's target beside the kept directory", {"d10/f", "d1/x"}, "d10/f"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Archive a;
		std::vector<std::string> made = c.files;
		for (size_t i = 0; i < c.files.size(); i++)
			a.file(c.files[i], "data " + std::to_string(i));
		if (!c.link_to.empty()) {
			a.hardlink("h", c.link_to);
			made.push_back("h");
		}
		TempDir t;
		RunResult r = extract(t.path, "-iq", a.end().s);
		EXPECT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(list_tree(t.path), tree_of(made));
		if (list_tree(t.path) != tree_of(made))
			continue;
		for (size_t i = 0; i < c.files.size(); i++)
			EXPECT_EQ(read_file(t / c.files[i]), "data " + std::to_string(i)) << c.files[i];
		if (!c.link_to.empty()) {
			EXPECT_EQ(inode_of(t / "h"), inode_of(t / c.link_to));
		}
	}
}

// Trees of every depth under limits that leave the tool three descriptors
// and more beside its standard ones: each entry is made, its progress line
// written once, and a second run finds each one and compares it. Limit 5
// leaves two, enough for files and symbolic links but not for a hard link,
// which holds its target's directory besides. The first file, where the
// tool runs short, is larger than its buffer under limits 6 and 10, so that
// its data comes after the second attempt, and under the others is read
// whole before its file is made.
TEST(VeskKeptDirs, AnyDepthUnderALowDescriptorLimit)
{
	const int depths[] = {1, 2, 3, 5, 7, 13, 33, 100, 500};
	const int limits[] = {5, 6, 8, 10, 16};
	std::string big(300 * 1024, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 4096);
	for (int depth : depths) {
		std::string deep = levels(depth), side = levels(depth - 1) + "e/";
		for (int limit : limits) {
			SCOPED_TRACE(std::to_string(depth) + " levels, limit " + std::to_string(limit));
			bool hard = limit > 5;
			std::string first = limit == 6 || limit == 10 ? big : "1";
			Archive a;
			a.file(deep + "f", first).file(deep + "g", "2").file(side + "x", "3").symlink(deep + "s", "f");
			std::vector<std::string> names{deep + "f", deep + "g", side + "x", deep + "s"};
			if (hard) {
				a.hardlink(side + "h", deep + "f");
				names.push_back(side + "h");
			}
			a.file("top", "4");
			names.push_back("top");
			std::string made, skipped;
			for (const std::string &n : names) {
				made += n + "\n";
				skipped += n + " existed but contents match, skipped.\n";
			}

			TempDir t;
			RunResult r = extract(t.path, "-i", a.end().s, limit);
			EXPECT_EQ(r.code, 0) << r.err;
			EXPECT_EQ(r.err, made);
			EXPECT_EQ(list_tree(t.path), tree_of(names));
			if (list_tree(t.path) != tree_of(names))
				continue;
			EXPECT_TRUE(read_file(t / (deep + "f")) == first) << "the first file's contents differ";
			EXPECT_EQ(read_file(t / (deep + "g")), "2");
			EXPECT_EQ(read_file(t / (side + "x")), "3");
			EXPECT_EQ(link_target(t / (deep + "s")), "f");
			if (hard) {
				EXPECT_EQ(inode_of(t / (side + "h")), inode_of(t / (deep + "f")));
			}
			EXPECT_EQ(read_file(t / "top"), "4");

			r = extract(t.path, "-i", a.s, limit);
			EXPECT_EQ(r.code, 0) << r.err;
			EXPECT_EQ(r.err, skipped);
			EXPECT_EQ(list_tree(t.path), tree_of(names));
		}
	}
}

// With a single descriptor free no directory below the top can be walked:
// the record fails once, with the error of the open, after the records
// before it, and leaves no file half made.
TEST(VeskKeptDirs, TooFewDescriptorsFailTheRecordOnce)
{
	std::string in = Archive().file("top", "1").file("a/b/f", "2").file("after", "3").end().s;
	TempDir t;
	RunResult r = extract(t.path, "-i", in, 4);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "top\n../vesk:192: a/b/f: Too many open files\n");
	EXPECT_EQ(list_tree(t.path), (std::vector<std::string>{"a", "a/b", "top"}));
}
