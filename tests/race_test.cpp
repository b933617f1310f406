// The archive tool against another user who may write in the directory it
// extracts into: while root extracts, uid 65534 swaps a directory being
// filled for a symbolic link to a sentinel directory it cannot write, once
// right after the directory appears or over and over with atomic exchanges.
// Whatever the timing, nothing below the sentinel may be written, replaced
// or removed: not by the files of the directory, not by the clean-up of a
// file that fails its checksum, not by the forced removal before a link.
// Each case runs 50 times; how often the attacker got to swap is printed.

#include "archive.h"
#include "testutil.h"
#include "tree_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

const int kRuns = 50;

// What a directory holds, entry by entry: kind, inode, links, size, change
// time and contents.
std::map<std::string, std::string>
snapshot(const std::string &dir)
{
	std::map<std::string, std::string> s;
	for (const std::string &name : list_tree(dir)) {
		struct stat st;
		std::string p = dir + "/" + name;
		if (lstat(p.c_str(), &st) != 0)
			continue;
		std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
		                std::to_string(st.st_nlink) + " " + std::to_string(st.st_size) + " " +
		                std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
		if (S_ISREG(st.st_mode))
			v += " " + read_file(p);
		s[name] = v;
	}
	return s;
}

// stop_attacker: ends it. Return: the exchanges it made, -1 on trouble.
long
stop_attacker(Child &a)
{
	kill(a.pid, SIGTERM);
	RunResult r = finish(a);
	return r.code == 0 && r.out.size() > 1 ? atol(r.out.c_str() + 1) : -1;
}

struct Case {
	const char *what;
	const char *mode;           // the attacker's: once or loop
	std::vector<std::string> args;
	std::string archive;
};

std::vector<Case>
cases()
{
	Archive files(true);
	for (int i = 0; i < 200; i++)
		files.file("d/f" + std::to_string(i), "data " + std::to_string(i), 0644);
	Archive cleanup = files;
	cleanup.file("d/bad", "wrong sum", 0644, 1);
	Archive forced = files;
	forced.file("d/lnk", "replaced by a link", 0644).symlink("d/lnk", "f0");
	return {
	    {"swap once", "once", {"-iqm"}, files.end().s},
	    {"swap in a loop", "loop", {"-iqm"}, files.end().s},
	    {"clean-up of a failed file", "loop", {"-iqm"}, cleanup.end().s},
	    {"forced removal before a link", "loop", {"-iqmf"}, forced.end().s},
	};
}

TEST(VeskRace, SwappedDirectoryIsNeverFollowed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the attacker as uid 65534";
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.what);
		int swapped = 0, failed = 0;
		for (int run_no = 0; run_no < kRuns; run_no++) {
			TempDir t;
			chmod(t.path.c_str(), 0755);
			std::string work = t / "work", sentinel = t / "sentinel";
			mkdir(work.c_str(), 0755);
			chown(work.c_str(), 65534, 65534);
			mkdir(sentinel.c_str(), 0755);
			for (const char *name : {"f0", "f7", "bad", "lnk", "secret"})
				write_file(sentinel + "/" + name, std::string("sentinel ") + name);
			std::string attacker = copy_program(RACE_ATTACKER_PATH, t.path);
			auto before = snapshot(sentinel);

			RunOptions as_other;
			as_other.uid = as_other.gid = 65534;
			Child a = start({attacker, c.mode, work, "d", sentinel, "20"}, as_other);
			ASSERT_TRUE(await_output(a, "r")) << "the attacker did not start";
			std::vector<std::string> argv{VESK_PATH};
			argv.insert(argv.end(), c.args.begin(), c.args.end());
			RunOptions o;
			o.cwd = work;
			o.umask = 022;
			RunResult r = run(argv, c.archive, o);
			long swaps = stop_attacker(a);

			EXPECT_EQ(snapshot(sentinel), before) << "run " << run_no << ": " << r.err;
			EXPECT_TRUE(r.code == 0 || r.code == 1) << "run " << run_no << ": " << r.err;
			EXPECT_GE(swaps, 0) << "run " << run_no;
			swapped += swaps > 0;
			failed += r.code != 0;
		}
		std::cout << c.what << ": the attacker swapped in " << swapped << " of " << kRuns
		          << " runs; the tool failed " << failed << " of them\n";
	}
}

}  // namespace
