// The archive tool against another user who may write in the directory it
// extracts into: while root extracts, uid 65534 swaps a directory being
// filled for a symbolic link to a sentinel directory it cannot write, once
// right after the directory appears or over and over with atomic exchanges.
// Whatever the timing, nothing below the sentinel may be written, replaced
// or removed: not by the files of the directory, not by the clean-up of a
// file that fails its checksum, not by the forced removal before a link.
// Each case runs 50 times, and in at least one of them the attacker must
// have swapped before the directory was full; how often it did is printed.
//
// A file that is already where a record goes belongs to that user too, who
// changes its size while the record streams in, to a sparse terabyte among
// others: the tool must take it for another file, having read no more of it
// than the record holds, and end within its deadline of a few seconds.

#include "archive.h"
#include "testutil.h"
#include "tree_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

const int kRuns = 50;
const int kFiles = 200;  // in the directory that is swapped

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

// What the attacker says when it stops: the exchanges or resizes it made
// (-1 on trouble) and, for exchanges, the entries the directory held right
// after the first.
struct Report {
	long times = -1, held = -1;
};

Report
stop_attacker(Child &a)
{
	kill(a.pid, SIGTERM);
	RunResult r = finish(a);
	Report rep;
	if (r.code == 0 && r.out.size() > 1)
		sscanf(r.out.c_str() + 1, "%ld %ld", &rep.times, &rep.held);
	return rep;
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
	for (int i = 0; i < kFiles; i++)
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
		int swapped = 0, meanwhile = 0, failed = 0;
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
			Report rep = stop_attacker(a);

			EXPECT_EQ(snapshot(sentinel), before) << "run " << run_no << ": " << r.err;
			EXPECT_TRUE(r.code == 0 || r.code == 1) << "run " << run_no << ": " << r.err;
			EXPECT_GE(rep.times, 0) << "run " << run_no;
			swapped += rep.times > 0;
			meanwhile += rep.times > 0 && rep.held >= 0 && rep.held < kFiles;
			failed += r.code != 0;
		}
		std::cout << c.what << ": the attacker swapped in " << swapped << " of " << kRuns
		          << " runs, in " << meanwhile << " before the directory was full; the tool failed "
		          << failed << " of them\n";
		EXPECT_GT(meanwhile, 0) << "the attacker never swapped while the tool filled the directory";
	}
}

const long long kTerabyte = 1LL << 40;

// head_of: the first n bytes of the file at path (fewer when it is shorter).
std::string
head_of(const std::string &path, size_t n)
{
	std::string s(n, 0);
	int fd = open(path.c_str(), O_RDONLY);
	ssize_t got = fd < 0 ? -1 : pread(fd, &s[0], n, 0);
	if (fd >= 0)
		close(fd);
	s.resize(got < 0 ? 0 : got);
	return s;
}

// drained: whether the reader took everything written to the pipe whose
// write end is fd, waiting up to ten seconds for it.
bool
drained(int fd)
{
	for (int i = 0; i < 1000; i++, usleep(10000)) {
		int n;
		if (ioctl(fd, FIONREAD, &n) == 0 && n == 0)
			return true;
	}
	return false;
}

// Work: a directory of uid 65534 with its file f, which holds data.
struct Work {
	TempDir t;
	std::string dir = t / "work", f = dir + "/f";
	explicit Work(const std::string &data)
	{
		chmod(t.path.c_str(), 0755);
		mkdir(dir.c_str(), 0755);
		write_file(f, data, 0644);
		chown(dir.c_str(), 65534, 65534);
		chown(f.c_str(), 65534, 65534);
	}
	// untouched: f still the other user's, holding data, at size.
	void untouched(const std::string &data, long long size) const
	{
		struct stat st;
		ASSERT_EQ(lstat(f.c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, 65534u);
		EXPECT_EQ(st.st_size, size);
		size_t kept = size < (long long)data.size() ? (size_t)size : data.size();
		EXPECT_TRUE(head_of(f, data.size()) == data.substr(0, kept)) << "its contents changed";
	}
};

// The size changes once, after the tool opened the file to compare it and
// before the rest of the record arrives: whatever it now is, the record
// fails as that of a file that is there already.
TEST(VeskRace, ExistingFileResizedAfterItsOpenIsAnotherFile)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to change the file as uid 65534";
	const std::string data = std::string(1 << 20, 'x') + "end";
	const long long size = data.size();
	struct {
		const char *what;
		long long to;
	} cases[] = {
	    {"grown to a sparse terabyte", kTerabyte},
	    {"grown by one byte", size + 1},
	    {"cut to half", size / 2},
	};
	signal(SIGPIPE, SIG_IGN);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Work w(data);
		std::string in = header(true) + file_record("f", data, true, 0644) + kEnd;
		// The header, the record up to its data and a little of that: the
		// tool has looked at the file before it waits for more data.
		size_t head = 10 + 4 + 1 + 10 + 1000;
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		RunOptions o;
		o.cwd = w.dir;
		o.stdin_fd = p[0];
		o.timeout = 10;
		Child vesk = start({VESK_PATH, "-iqm"}, o);
		close(p[0]);
		EXPECT_EQ(write(p[1], in.data(), head), (ssize_t)head);
		EXPECT_TRUE(drained(p[1])) << "the tool did not read its input";

		RunOptions as_other;
		as_other.uid = as_other.gid = 65534;
		const std::string f = w.f;
		const long long to = c.to;
		EXPECT_EQ(run_fn([&f, to] { return truncate(f.c_str(), to) == 0 ? 0 : 1; }, as_other).code, 0);

		for (size_t at = head; at < in.size();) {
			ssize_t n = write(p[1], in.data() + at, in.size() - at);
			if (n <= 0)
				break;
			at += n;
		}
		close(p[1]);
		RunResult r = finish(vesk);
		EXPECT_EQ(r.code, 1) << r.err;
		EXPECT_EQ(r.err, "f already exists.\n");
		w.untouched(data, c.to);
	}
}

// The other user grows the file to a sparse terabyte and back, over and
// over, while the tool extracts: each run ends within its deadline, and
// the file is found equal, or of another size when the tool opens it or
// when it has read it.
TEST(VeskRace, ExistingFileResizedMeanwhileIsNeverReadPastItsRecord)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the attacker as uid 65534";
	const std::string data = std::string(1 << 20, 'y') + "end";
	std::string in = Archive(true).file("f", data, 0644).file("g", "after", 0644).end().s;
	std::map<std::string, int> seen;
	int grown = 0;
	for (int run_no = 0; run_no < kRuns; run_no++) {
		Work w(data);
		std::string attacker = copy_program(RACE_ATTACKER_PATH, w.t.path);
		RunOptions as_other;
		as_other.uid = as_other.gid = 65534;
		Child a = start({attacker, "grow", w.dir, "f", std::to_string(kTerabyte), "20"}, as_other);
		ASSERT_TRUE(await_output(a, "r")) << "the attacker did not start";
		RunOptions o;
		o.cwd = w.dir;
		o.umask = 022;
		o.timeout = 10;
		RunResult r = run({VESK_PATH, "-iqm"}, in, o);
		long times = stop_attacker(a).times;

		EXPECT_TRUE((r.code == 0 && r.err == "") ||
		            (r.code == 1 && (r.err == "f already exists.\n" ||
		                             r.err == "../vesk:192: f: File exists\n")))
		    << "run " << run_no << ": status " << r.code << ": " << r.err;
		EXPECT_GE(times, 0) << "run " << run_no;
		w.untouched(data, data.size());
		seen["status " + std::to_string(r.code) + " " + replace_all(r.err, "\n", " ")]++;
		grown += times > 0;
	}
	std::cout << "the attacker resized the file in " << grown << " of " << kRuns << " runs\n";
	EXPECT_GT(grown, 0) << "the attacker never resized the file";
	for (auto &kv : seen)
		std::cout << kv.first << "in " << kv.second << " runs\n";
}

}  // namespace
