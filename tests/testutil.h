#ifndef TESTS_TESTUTIL_H
#define TESTS_TESTUTIL_H

// The test toolkit, a library every test program links: scratch
// directories, whole-file reads and writes, and (child.h) the one way of
// running a program or a function in a child. It uses only the system
// library, so that a fault in the code under test cannot hide here.

#include <stdlib.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "child.h"

// TempDir: a fresh directory below $TMPDIR or /tmp (or below the directory
// given), removed with everything in it (whatever the modes) when the
// object goes.
struct TempDir {
	std::string path;
	TempDir();
	explicit TempDir(const std::string &below);
	~TempDir();
	std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void rm_rf(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data, int mode = 0644);
bool path_exists(const std::string &path);  // lstat succeeds
// replace_all: s with every what replaced by with, left to right.
std::string replace_all(std::string s, const std::string &what, const std::string &with);
std::vector<std::string> list_tree(const std::string &dir);  // sorted relative paths
std::vector<std::string> entries_of(const std::string &dir);  // sorted names directly in dir
int mode_of(const std::string &path);           // permission bits (lstat), -1 when missing
std::string link_target(const std::string &path);  // a symbolic link's text, "" when none
std::set<int> open_fds();                       // descriptors 0..1023 held, probed with fcntl
bool no_children();                             // wait finds no child left (ECHILD)
std::string data_of(size_t n, int seed);     // n bytes of a pattern that differs by seed
std::string joined(const std::vector<std::string> &w);  // the words, blank between
// tree_mismatch: what first tells the tree got from the tree want (which
// got may hold extra names besides): names, types, files' permission bits
// and contents, link targets. "" when they agree.
std::string tree_mismatch(const std::string &want, const std::string &got,
                          const std::vector<std::string> &extra = {});
std::string real(const std::string &p);      // realpath of p, or p when it has none
off_t size_of(const std::string &p);         // lstat's size of p, or -1 when it has none
std::set<int> children_of(int pid);             // its children, ended ones too (/proc)

// Tmpfs: a small file system of its own, a tmpfs mounted with options
// ("size=256k", "size=64m,nr_inodes=20") and mount flags (MS_NOEXEC) on a
// TempDir for the object's life. mounted is false where that cannot be
// done (not root, no mounts allowed here): see NEED_TMPFS.
struct Tmpfs {
	TempDir dir;
	bool mounted = false;
	explicit Tmpfs(const std::string &options, unsigned long flags = 0);
	~Tmpfs();
	const std::string &path() const { return dir.path; }
};

// Diskfs: a small disk file system of its own, an ext4 of mib MiB in an
// image mounted through a loop device on a TempDir for the object's life.
// mounted is false where that cannot be done (not root, no loop device or
// no mkfs.ext4 here).
struct Diskfs {
	TempDir image;
	TempDir dir;
	bool mounted = false;
	explicit Diskfs(int mib);
	~Diskfs();
	const std::string &path() const { return dir.path; }
};

// NEED_TMPFS: skips the running test, saying why, when fs is not mounted.
#define NEED_TMPFS(fs)                                                          \
	do {                                                                    \
		if (!(fs).mounted)                                              \
			GTEST_SKIP() << "cannot mount a tmpfs here";            \
	} while (0)

// NOT_EMULATED: skips the running test, saying why, when it runs under a
// user-mode emulator (VARNEL_EMULATED names it: the arm64 stage of
// tools/test-all) that lacks what the test needs from the kernel.
#define NOT_EMULATED(why)                                                       \
	do {                                                                    \
		if (const char *emulator = getenv("VARNEL_EMULATED"); emulator && *emulator) \
			GTEST_SKIP() << "under " << emulator << ": " << (why);  \
	} while (0)

#endif
