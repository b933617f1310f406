#ifndef TESTS_TREE_FIXTURE_H
#define TESTS_TREE_FIXTURE_H

// Small package trees for the fault and load tests: made from a table,
// archived with mkvesk, and compared entry by entry with what the archive
// tool or an installer made of them.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "testutil.h"

struct Entry {
	enum Kind { File, Symlink, Hardlink } kind;
	std::string path;
	std::string data;   // a file's contents, a link's target
	int mode = 0644;    // files only
};

// pattern: n bytes that differ from one seed to the next.
inline std::string
pattern(size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::string s(n, 0);
	for (auto &c : s)
		c = (char)gen();
	return s;
}

// mkparents: makes the directories above path below top, mode 0755.
inline void
mkparents(const std::string &top, const std::string &path)
{
	for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
		mkdir((top + "/" + path.substr(0, at)).c_str(), 0755);
}

inline void
make_tree(const std::string &top, const std::vector<Entry> &entries)
{
	for (auto &e : entries) {
		std::string p = top + "/" + e.path;
		mkparents(top, e.path);
		switch (e.kind) {
		case Entry::File: write_file(p, e.data, e.mode); break;
		case Entry::Symlink: symlink(e.data.c_str(), p.c_str()); break;
		case Entry::Hardlink: link((top + "/" + e.data).c_str(), p.c_str()); break;
		}
	}
}

// archive_of: the archive with modes mkvesk writes of the names in dir.
inline std::string
archive_of(const std::string &dir, const std::vector<std::string> &names)
{
	RunOptions o;
	o.cwd = dir;
	std::vector<std::string> argv{MKVESK_PATH, "-m"};
	argv.insert(argv.end(), names.begin(), names.end());
	RunResult r = run(argv, "", o);
	return r.code == 0 ? r.out : "";
}

// tree_differences: what tells got from want: names, types, permission
// bits, contents, link targets and link counts. Return: "" when they agree.
inline std::string
tree_differences(const std::string &want, const std::string &got)
{
	std::vector<std::string> a = list_tree(want), b = list_tree(got);
	if (a != b) {
		std::string s = "names differ:";
		for (auto &n : a)
			s += " " + n;
		s += " <>";
		for (auto &n : b)
			s += " " + n;
		return s;
	}
	for (auto &n : a) {
		struct stat x, y;
		std::string p = want + "/" + n, q = got + "/" + n;
		if (lstat(p.c_str(), &x) || lstat(q.c_str(), &y))
			return n + ": cannot examine";
		if ((x.st_mode & S_IFMT) != (y.st_mode & S_IFMT))
			return n + ": type differs";
		if (S_ISLNK(x.st_mode)) {
			char t[PATH_MAX], u[PATH_MAX];
			ssize_t i = readlink(p.c_str(), t, sizeof t), j = readlink(q.c_str(), u, sizeof u);
			if (i < 0 || j < 0 || std::string(t, i) != std::string(u, j))
				return n + ": link target differs";
			continue;
		}
		if (S_ISDIR(x.st_mode))
			continue;
		if ((x.st_mode & 07777) != (y.st_mode & 07777))
			return n + ": mode " + std::to_string(y.st_mode & 07777) + " instead of " +
			       std::to_string(x.st_mode & 07777) + " (decimal)";
		if (x.st_nlink != y.st_nlink)
			return n + ": link count differs";
		if (read_file(p) != read_file(q))
			return n + ": contents differ";
	}
	return "";
}

// copy_program: a copy of the program at from, mode 0755, in dir, for
// children that may not reach the build tree. Return: the copy's path.
inline std::string
copy_program(const std::string &from, const std::string &dir)
{
	std::string to = dir + "/" + from.substr(from.rfind('/') + 1);
	write_file(to, read_file(from), 0755);
	return to;
}

#endif
