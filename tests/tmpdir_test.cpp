// The installer's base directory (TMPDIR) and everything above it must be
// beyond the reach of other users: the commands it runs are found by name
// below it. A directory another user owns, or one others may write without
// the sticky bit, is refused before anything is made; so is a ':' in the
// name, which would split PATH. The attack that the check is for runs as
// uid 65534 against both kinds of directory.

#include "scene.h"
#include "testutil.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

const int kOther = 65534;

std::string
refusal(const std::string &base, const std::string &dir, const std::string &reason)
{
	return "The temporary directory " + base + " cannot be used safely: " + dir + " " + reason +
	       ", so others could change what the installer runs.\n"
	       "Set TMPDIR to a private directory (your own, mode 0700, below directories only you "
	       "or root can change) and run the installer again.\n";
}

// Scene: the installer scene, open to the uid 65534 (an attacker there
// reaches the bases made below it), each install with a base of its own.
struct Scene : InstallerScene {
	Scene() { chmod(top.path.c_str(), 0755); }
	// dir: makes top/name with mode and owner (-1: the caller).
	std::string dir(const std::string &name, int mode, int owner = -1)
	{
		std::string p = top / name;
		mkdir(p.c_str(), 0700);
		if (owner >= 0)
			chown(p.c_str(), owner, owner);
		chmod(p.c_str(), mode);
		return p;
	}
	RunResult install(const std::string &tmpdir, const char *prog = REC_INSTALLER)
	{
		set("TMPDIR", tmpdir);
		return run(prog, {"dest"});
	}
};

TEST(Tmpdir, OnlyDirectoriesNobodyElseControls)
{
	struct Case {
		const char *what;
		int mode;
		int owner;          // -1: the user running the test
		int parent_mode;    // the directory above it, the user's own; 0: none
		int parent_owner;
		std::string fault;  // "" accepted; "BASE" or "PARENT", then the reason
	} cases[] = {
	    {"own, private", 0700, -1, 0, -1, ""},
	    {"own, shared with the sticky bit", 01777, -1, 0, -1, ""},
	    {"root's, shared with the sticky bit", 01777, 0, 0, -1, ""},
	    {"own, writable by others", 0777, -1, 0, -1,
	     "BASE is writable by others and has no sticky bit"},
	    {"own, writable by its group", 0770, -1, 0, -1,
	     "BASE is writable by its group and has no sticky bit"},
	    {"another user's, private", 0700, kOther, 0, -1,
	     "BASE is owned by another user (uid 65534)"},
	    {"another user's, shared with the sticky bit", 01777, kOther, 0, -1,
	     "BASE is owned by another user (uid 65534)"},
	    {"another user's, writable by others", 0777, kOther, 0, -1,
	     "BASE is owned by another user (uid 65534)"},
	    {"below a directory others may write", 0700, -1, 0777, -1,
	     "PARENT is writable by others and has no sticky bit"},
	    {"below another user's sticky directory", 0700, -1, 01777, kOther,
	     "PARENT is owned by another user (uid 65534)"},
	    {"below root's sticky directory", 0700, -1, 01777, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bool others = c.owner >= 0 || c.parent_owner >= 0;
		if (others && geteuid() != 0) {
			std::cout << "skipped " << c.what << ": needs root to give a directory away\n";
			continue;
		}
		Scene r;
		std::string parent = c.parent_mode ? r.dir("parent", 0700) : r.top.path;
		std::string base = r.dir(c.parent_mode ? "parent/base" : "base", 0700);
		chown(base.c_str(), c.owner >= 0 ? c.owner : geteuid(), c.owner >= 0 ? c.owner : getegid());
		chmod(base.c_str(), c.mode);
		if (c.parent_mode) {
			chown(parent.c_str(), c.parent_owner >= 0 ? c.parent_owner : geteuid(), getegid());
			chmod(parent.c_str(), c.parent_mode);
		}
		RunResult res = r.install(base);
		if (c.fault.empty()) {
			EXPECT_EQ(0, res.code) << res.err;
			EXPECT_TRUE(tmpdir_of(res.err).starts_with(base + "/vnsetup")) << res.err;
			EXPECT_TRUE(path_exists(r.record));
		} else {
			std::string at = c.fault.substr(0, c.fault.find(' '));
			std::string dir = at == "BASE" ? base : parent;
			EXPECT_EQ(1, res.code);
			EXPECT_EQ(refusal(base, dir, c.fault.substr(at.size() + 1)), res.err);
			EXPECT_FALSE(path_exists(r.record));
		}
		EXPECT_EQ(Words{}, list_tree(base));
	}
}

// A ':' would split the installer's PATH; a name through a link is used
// and checked as the directory it leads to.
TEST(Tmpdir, NamesOfTheBase)
{
	Scene r;
	std::string colon = r.dir("a:b", 0700);
	RunResult res = r.install(colon);
	EXPECT_EQ(1, res.code);
	EXPECT_EQ("The temporary directory " + colon + " cannot be used: its name holds ':', which "
	          "would split the command path.\nSet TMPDIR to a private directory whose name has "
	          "no ':' and run the installer again.\n",
	          res.err);
	EXPECT_EQ(Words{}, list_tree(colon));

	std::string real = r.dir("real", 0700), alias = r.top / "link";
	ASSERT_EQ(0, symlink(real.c_str(), alias.c_str()));
	res = r.install(alias);
	EXPECT_EQ(0, res.code) << res.err;
	EXPECT_TRUE(tmpdir_of(res.err).starts_with(real + "/vnsetup")) << res.err;
	EXPECT_EQ(Words{}, list_tree(real));

	// The link itself lies in a directory others may write: what counts is
	// where it leads, and that is the user's own.
	std::string shared = r.dir("shared", 0777);
	ASSERT_EQ(0, symlink(real.c_str(), (shared + "/link").c_str()));
	res = r.install(shared + "/link");
	EXPECT_EQ(0, res.code) << res.err;
}

volatile sig_atomic_t attacker_stops;

// attacker: the child's work as uid 65534: says "r" on standard output,
// then until SIGTERM exchanges every new "vnsetup" directory of tmp for a
// link to it under another name, and once the archive tool has made
// "varnel" there (the directory's link count grows; its inside is closed
// to the attacker), points the name at a directory of its own that holds
// a planted vn. Ends by writing the number of names it exchanged.
int
attacker(const std::string &tmp, const std::string &planted)
{
	signal(SIGTERM, [](int) { attacker_stops = 1; });
	if (write(1, "r", 1) != 1)
		return 1;
	int swaps = 0;
	while (!attacker_stops) {
		DIR *d = opendir(tmp.c_str());
		if (!d)
			continue;
		while (struct dirent *e = readdir(d)) {
			std::string name = e->d_name;
			if (name.compare(0, 7, "vnsetup") != 0)
				continue;
			std::string p = tmp + "/" + name, hidden = tmp + "/." + name;
			struct stat st;
			if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
				if (rename(p.c_str(), hidden.c_str()) == 0 &&
				    symlink(("." + name).c_str(), p.c_str()) == 0)
					swaps++;
			} else if (S_ISLNK(st.st_mode) && lstat(hidden.c_str(), &st) == 0 &&
			           st.st_nlink > 2 && link_target(p) != planted) {
				std::string next = tmp + "/.next";
				unlink(next.c_str());
				if (symlink(planted.c_str(), next.c_str()) == 0)
					rename(next.c_str(), p.c_str());
			}
		}
		closedir(d);
	}
	printf(" %d\n", swaps);
	return 0;
}

// Twenty installs as root with the attacker at work in a TMPDIR of its
// own (refused) and in a shared sticky one of root's (its renames fail):
// the planted command never runs. OLD_INSTALLER, when set, names an
// installer to try instead.
TEST(Tmpdir, AttackerOfAnotherUidNeverRunsItsCommand)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the attacker as another user";
	struct Case {
		const char *what;
		int owner;
		int mode;
		int code;
	} cases[] = {
		{"the attacker's own TMPDIR", kOther, 01777, 1},
		{"root's shared sticky TMPDIR", 0, 01777, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scene r;
		std::string tmp = r.dir("tmp", c.mode, c.owner);
		std::string planted = r.dir("planted", 0777, kOther);
		std::string ran = planted + "/ran";
		write_file(planted + "/vn", "#!/bin/sh\necho \"$0 $*\" >>" + ran + "\n", 0755);
		RunOptions as_other;
		as_other.uid = as_other.gid = kOther;
		Child a = start([&] { return attacker(tmp, planted); }, as_other);
		ASSERT_TRUE(await_output(a, "r")) << "the attacker did not start";
		int codes_as_expected = 0;
		for (int i = 0; i < 20; i++) {
			const char *other = getenv("OLD_INSTALLER");
			RunResult res = r.install(tmp, other ? other : REC_INSTALLER);
			codes_as_expected += res.code == c.code;
			rm_rf(r.home + "/dest");
		}
		kill(a.pid, SIGTERM);
		RunResult attack = finish(a);
		EXPECT_EQ(0, attack.code) << attack.err;
		int swaps = atoi(attack.out.c_str() + 1);
		EXPECT_EQ(20, codes_as_expected);
		EXPECT_FALSE(path_exists(ran));
		std::string planted_runs = path_exists(ran) ? read_file(ran) : "";
		std::cout << c.what << ": 20 installs, names exchanged by the attacker: " << swaps
		          << ", runs of the planted vn: "
		          << std::count(planted_runs.begin(), planted_runs.end(), '\n') << "\n";
	}
}

}  // namespace
