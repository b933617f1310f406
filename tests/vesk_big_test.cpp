// Big packages through a pipe: the archive tool writes a body in whatever
// pieces the pipe gives, never reading past the record it is in, and on a
// disk reserves the room of a big new file a step ahead of its data, so
// that a file system without room fails the record at once, a record that
// claims more than it brings pins at most a step, and a file cut short
// keeps its real length.

#include "archive.h"
#include "child.h"
#include "testutil.h"
#include "vesk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The reader's buffer; files of 1 MiB and more are reserved on a disk.
const size_t kChunk = CHUNK;
const size_t kReserve = 1024 * 1024;

// head_of: a file record up to its data: path and data length.
std::string
head_of(const std::string &path, size_t size)
{
	return fmt("%04lld", (long long)path.size()) + path + fmt("%010lld", (long long)size);
}

bool
write_all(int fd, const std::string &s)
{
	for (size_t at = 0; at < s.size();) {
		ssize_t w = write(fd, s.data() + at, s.size() - at);
		if (w <= 0)
			return false;
		at += w;
	}
	return true;
}

// feed_bytewise: writes s to the pipe fd one byte a write, each once the
// byte before has been taken, so that every read at the other end gets
// exactly one byte. Return: 0, or 1 when the reading side went away.
int
feed_bytewise(int fd, const std::string &s)
{
	for (char c : s) {
		if (write(fd, &c, 1) != 1)
			return 1;
		int n;
		while (ioctl(fd, FIONREAD, &n) == 0 && n > 0) {
			struct pollfd pf = {fd, 0, 0};
			if (poll(&pf, 1, 0) > 0 && (pf.revents & POLLERR))
				return 1;
			sched_yield();
		}
	}
	return 0;
}

// Waits up to ten seconds for path to be size bytes long.
bool
reaches(const std::string &path, off_t size)
{
	struct stat st;
	for (int i = 0; i < 1000; i++, usleep(10000))
		if (lstat(path.c_str(), &st) == 0 && st.st_size == size)
			return true;
	return false;
}

// extract: runs vesk -iqm in dir on in, then cat on what it left unread:
// in from a pipe one byte a read (bytewise), or else from a file, where a
// read gets all it asks for. Return: what the two did.
RunResult
extract(const std::string &dir, const std::string &in, bool bytewise)
{
	RunOptions o;
	o.cwd = dir;
	o.umask = 0;
	const std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" -iqm && cat", VESK_PATH};
	if (!bytewise) {
		o.stdin_file = dir + "/../in";
		write_file(o.stdin_file, in);
		return run(argv, "", o);
	}
	int p[2];
	if (pipe(p) != 0)
		return RunResult{-1, -1, "", "no pipe"};
	o.stdin_fd = p[0];
	Child vesk = start(argv, o);
	close(p[0]);
	Child writer = start([&] { return feed_bytewise(p[1], in); }, RunOptions());
	close(p[1]);
	EXPECT_EQ(finish(writer).code, 0);
	return finish(vesk);
}

TEST(VeskPipe, WhateverEachReadGivesTheTreeIsTheSame)
{
	// Bodies larger than the buffer, of exactly its size, one byte too
	// large to come with their trailer (its last read but one asks for
	// less than a buffer), and small ones; links between them; after the
	// end marker bytes that belong to the next reader.
	const struct {
		const char *name;
		size_t size;
		int mode;
	} files[] = {
		{"a", 5, 0644}, {"d/empty", 0, 0600}, {"d/big", kChunk + 3000, 0755},
		{"d/exact", kChunk, 0640}, {"past", kChunk - 12, 0700}, {"d/e/small", 1000, 0444},
	};
	Archive a(true);
	int i = 0;
	for (const auto &f : files) {
		a.file(f.name, data_of(f.size, i++), f.mode);
		if (i == 2)
			a.symlink("s", "a");
		if (i == 4)
			a.hardlink("d/h", "d/big");
	}
	std::string in = a.end().s + "AFTER THE END";

	for (bool bytewise : {true, false}) {
		SCOPED_TRACE(bytewise ? "a pipe, one byte a read" : "a file, read whole");
		TempDir top;
		std::string dir = top / "x";
		mkdir(dir.c_str(), 0755);
		RunResult r = extract(dir, in, bytewise);
		EXPECT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, "AFTER THE END");
		i = 0;
		for (const auto &f : files) {
			SCOPED_TRACE(f.name);
			EXPECT_EQ(read_file(dir + "/" + f.name), data_of(f.size, i++));
			EXPECT_EQ(mode_of(dir + "/" + f.name), f.mode);
		}
		EXPECT_EQ(link_target(dir + "/s"), "a");
		EXPECT_EQ(read_file(dir + "/d/h"), data_of(kChunk + 3000, 2));
	}
}

TEST(VeskPipe, DataIsWrittenAsItComes)
{
	// Each piece reaches the file before the next is sent, however little
	// of a buffer it fills: a buffer and five bytes, one byte, a buffer
	// less seven.
	std::string data = data_of(3 * kChunk + 100, 1);
	TempDir t;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	signal(SIGPIPE, SIG_IGN);
	RunOptions o;
	o.cwd = t.path;
	o.stdin_fd = p[0];
	Child vesk = start({VESK_PATH, "-iqm"}, o);
	close(p[0]);
	size_t sent = 0;
	for (size_t piece : {kChunk + 5, (size_t)1, kChunk - 7}) {
		std::string s = data.substr(sent, piece);
		if (sent == 0)
			s = header(true) + head_of("f", data.size()) + s;
		ASSERT_TRUE(write_all(p[1], s));
		sent += piece;
		EXPECT_TRUE(reaches(t / "f", (off_t)sent)) << "after " << sent << " bytes";
	}
	ASSERT_TRUE(write_all(p[1], file_record("f", data, true, 0644).substr(15 + sent) + kEnd));
	close(p[1]);
	EXPECT_EQ(finish(vesk).code, 0);
	EXPECT_EQ(read_file(t / "f"), data);
}

// on_pipe: vesk -iqm started in dir, reading a pipe whose other end goes
// to *in.
Child
on_pipe(const std::string &dir, int timeout, int *in)
{
	signal(SIGPIPE, SIG_IGN);
	int p[2];
	if (pipe(p) != 0)
		return Child();
	RunOptions o;
	o.cwd = dir;
	o.umask = 022;
	o.stdin_fd = p[0];
	o.timeout = timeout;
	Child c = start({VESK_PATH, "-iqm"}, o);
	close(p[0]);
	*in = p[1];
	return c;
}

// A paused stream: vesk -iqm in dir, fed by the test piece by piece, so
// that the test can look at the files between pieces.
struct Paused {
	int in = -1;
	Child vesk;
	explicit Paused(const std::string &dir, int timeout = 120) : vesk(on_pipe(dir, timeout, &in)) {}
	bool send(const std::string &s) { return write_all(in, s); }
	RunResult done()
	{
		close(in);
		in = -1;
		return finish(vesk);
	}
	~Paused()
	{
		if (in >= 0)
			close(in);
	}
};

// The room a file holds beyond its end, and in all.
off_t
past_end(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? (off_t)st.st_blocks * 512 - st.st_size : -1;
}

off_t
allocated(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? (off_t)st.st_blocks * 512 : -1;
}

// A directory below the build tree, which lies on a disk unless the build
// does not: then the test is skipped.
#define NEED_DISK(dir)                                                                   \
	do {                                                                             \
		struct statfs fs_;                                                       \
		ASSERT_EQ(statfs((dir).c_str(), &fs_), 0);                               \
		if (fs_.f_type == TMPFS_MAGIC || fs_.f_type == RAMFS_MAGIC)              \
			GTEST_SKIP() << "the build tree is on a file system in memory";  \
	} while (0)

TEST(VeskReserve, NoRoomFailsTheRecordAndRemovesTheFile)
{
	// On a disk the record's head alone fails it: its first step of room
	// cannot be had, where the writes would wait for the data. A file
	// system in memory reserves nothing, so there the writes fail as the
	// data comes. Either way: the report of a failed write, the file gone,
	// the record before it kept.
	struct {
		const char *what;
		bool disk;
		const char *mount;
		size_t size;
		bool modes;
		bool data;              // the data is sent, and the end
	} cases[] = {
		{"4 MiB on a 2 MiB disk", true, 0, 4 * kReserve, true, false},
		{"100 MiB on an 8 MiB disk", true, 0, 100 * kReserve, false, false},
		{"4 MiB on a 2 MiB tmpfs", false, "size=2m", 4 * kReserve, true, true},
		{"1 MiB on 1 MiB of tmpfs less a file", false, "size=1m", kReserve, false, true},
	};
	std::string skipped;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::unique_ptr<Diskfs> disk(c.disk ? new Diskfs(c.size > 4 * kReserve ? 8 : 2) : nullptr);
		std::unique_ptr<Tmpfs> mem(c.disk ? nullptr : new Tmpfs(c.mount));
		if (c.disk ? !disk->mounted : !mem->mounted) {
			skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
			continue;
		}
		const std::string &dir = c.disk ? disk->path() : mem->path();
		RunOptions o;
		o.cwd = dir;
		o.timeout = 30;
		o.err_file = dir + "/../err";
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		o.stdin_fd = p[0];
		signal(SIGPIPE, SIG_IGN);
		Child vesk = start({VESK_PATH, c.modes ? "-iqm" : "-iq"}, o);
		close(p[0]);
		Archive a(c.modes);
		a.file("first", "1");
		std::string head = head_of("d/big", c.size);
		if (c.data)
			a.file("d/big", data_of(c.size, 3)).end();
		write_all(p[1], c.data ? a.s : a.s + head);
		close(p[1]);
		RunResult r = finish(vesk);

		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(read_file(o.err_file), "../vesk:209: d/big: No space left on device\n");
		EXPECT_FALSE(path_exists(dir + "/d/big"));
		EXPECT_EQ(read_file(dir + "/first"), "1");
	}
	if (!skipped.empty() && !HasFailure())
		GTEST_SKIP() << "cannot mount a small file system here for: " << skipped;
}

TEST(VeskReserve, BigFileIsReservedOnDiskAndWhole)
{
	// Halfway through its data a big file on a disk holds the room of all
	// of it (it is less than a step) and the length of what was written;
	// in memory it holds only what was written. In the end it is the
	// record.
	TempDir disk(BUILD_DIR);
	NEED_DISK(disk.path);
	Tmpfs mem("size=16m");
	const struct {
		size_t size;
		bool reserved;          // on a disk
	} cases[] = {
		{kReserve - 1, false}, {kReserve, true}, {4 * kReserve + 3, true},
	};
	int i = 0;
	for (bool on_disk : {true, false}) {
		if (!on_disk && !mem.mounted) {
			ADD_FAILURE() << "not run in memory: cannot mount a tmpfs here";
			continue;
		}
		const std::string &dir = on_disk ? disk.path : mem.path();
		for (const auto &c : cases) {
			SCOPED_TRACE(std::to_string(c.size) + " bytes " + (on_disk ? "on a disk" : "in memory"));
			std::string name = "f" + std::to_string(i), path = dir + "/" + name;
			std::string data = data_of(c.size, i++);
			std::string rec = file_record(name, data, true, 0640);
			size_t part = 4 + name.size() + 10 + kChunk + 5;
			Paused run(dir);
			ASSERT_TRUE(run.send(header(true) + rec.substr(0, part)));
			EXPECT_TRUE(reaches(path, (off_t)(kChunk + 5)));
			EXPECT_EQ(allocated(path) >= (off_t)c.size, on_disk && c.reserved) << allocated(path);
			ASSERT_TRUE(run.send(rec.substr(part) + kEnd));
			EXPECT_EQ(run.done().code, 0);

			EXPECT_EQ(read_file(path), data);
			struct stat st;
			ASSERT_EQ(lstat(path.c_str(), &st), 0);
			EXPECT_EQ(st.st_size, (off_t)c.size);
			EXPECT_EQ(mode_of(path), 0640);
			unlink(path.c_str());
		}
	}
}

// A record that claims 4 GiB and sends a little: it pins no more than a
// step of room, in memory nothing.
const size_t kLie = 0xffffffffu;
const off_t kStep = 64 << 20;

TEST(VeskReserve, ALyingRecordPinsNothingInMemory)
{
	// The file system has room for more than a step, so that a step
	// reserved there would show.
	Tmpfs fs("size=96m");
	NEED_TMPFS(fs);
	std::string path = fs.path() + "/lie";
	Paused run(fs.path(), 30);
	ASSERT_TRUE(run.send(header(true) + head_of("lie", kLie) + data_of(kChunk + 5, 1)));
	ASSERT_TRUE(reaches(path, (off_t)(kChunk + 5)));
	EXPECT_LE(allocated(path), (off_t)(2 * kChunk)) << "allocated while paused";
	RunResult r = run.done();
	EXPECT_EQ(r.code, 1);
	EXPECT_FALSE(path_exists(path));
}

TEST(VeskReserve, AKilledRunLeavesAtMostAStepPastTheEnd)
{
	// On a disk the room grows a step ahead of the data: one step once the
	// record begins, the next once the data has reached it; killed, the
	// file keeps what was written and at most a step beyond.
	TempDir t(BUILD_DIR);
	NEED_DISK(t.path);
	std::string path = t / "lie";
	Paused run(t.path, 60);
	ASSERT_TRUE(run.send(header(true) + head_of("lie", kLie) + data_of(kChunk + 5, 1)));
	ASSERT_TRUE(reaches(path, (off_t)(kChunk + 5)));
	EXPECT_GE(allocated(path), kStep);
	EXPECT_LE(past_end(path), kStep);

	ASSERT_TRUE(run.send(data_of(kStep, 2)));
	ASSERT_TRUE(reaches(path, kStep + (off_t)(kChunk + 5)));
	EXPECT_GE(allocated(path), 2 * kStep) << "the room grew with the data";
	EXPECT_LE(past_end(path), kStep);

	kill(run.vesk.pid, SIGKILL);
	RunResult r = run.done();
	EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
	struct stat st;
	ASSERT_EQ(lstat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, kStep + (off_t)(kChunk + 5));
	EXPECT_LE(past_end(path), kStep) << "past the end after the kill";
}

} // namespace
