// Big packages through a pipe: the archive tool writes a body in whatever
// pieces the pipe gives, never reading past the record it is in, and
// reserves the room of a big new file before its data comes, so that a
// file system without room fails the record at once and a file cut short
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
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The reader's buffer; files of 1 MiB and more are reserved.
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

TEST(VeskReserve, NoRoomFailsTheRecordBeforeItsData)
{
	// The record's head comes and nothing of its data: the reservation
	// alone can fail it, where the writes would wait for the data.
	struct {
		const char *what;
		const char *mount;
		size_t size;
		bool modes;
	} cases[] = {
		{"4 MiB on 2 MiB", "size=2m", 4 * kReserve, true},
		{"1 MiB on 1 MiB less a file", "size=1m", kReserve, false},
	};
	signal(SIGPIPE, SIG_IGN);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tmpfs fs(c.mount);
		NEED_TMPFS(fs);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		RunOptions o;
		o.cwd = fs.path();
		o.stdin_fd = p[0];
		o.timeout = 30;
		Child vesk = start({VESK_PATH, c.modes ? "-iqm" : "-iq"}, o);
		close(p[0]);
		Archive a(c.modes);
		a.file("first", "1");
		EXPECT_TRUE(write_all(p[1], a.s + head_of("d/big", c.size)));
		RunResult r = finish(vesk);
		close(p[1]);

		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(r.err, "../vesk:209: d/big: No space left on device\n");
		EXPECT_FALSE(path_exists(fs.path() + "/d/big"));
		EXPECT_EQ(read_file(fs.path() + "/first"), "1");
	}
}

TEST(VeskReserve, BigFileIsReservedAndWhole)
{
	// Halfway through its data a reserved file holds the room of all of it
	// and the length of what was written; in the end it is the record.
	struct {
		size_t size;
		bool reserved;
	} cases[] = {
		{kReserve - 1, false}, {kReserve, true}, {4 * kReserve + 3, true},
	};
	Tmpfs fs("size=16m");
	NEED_TMPFS(fs);
	signal(SIGPIPE, SIG_IGN);
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes");
		std::string name = "f" + std::to_string(i), path = fs.path() + "/" + name;
		std::string data = data_of(c.size, i++);
		std::string rec = file_record(name, data, true, 0640);
		size_t part = 4 + name.size() + 10 + kChunk + 5;
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		RunOptions o;
		o.cwd = fs.path();
		o.umask = 022;
		o.stdin_fd = p[0];
		Child vesk = start({VESK_PATH, "-iqm"}, o);
		close(p[0]);
		ASSERT_TRUE(write_all(p[1], header(true) + rec.substr(0, part)));
		EXPECT_TRUE(reaches(path, (off_t)(kChunk + 5)));
		struct stat st;
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, (off_t)(kChunk + 5));
		EXPECT_EQ((uint64_t)st.st_blocks * 512 >= c.size, c.reserved) << st.st_blocks;
		ASSERT_TRUE(write_all(p[1], rec.substr(part) + kEnd));
		close(p[1]);
		EXPECT_EQ(finish(vesk).code, 0);

		EXPECT_EQ(read_file(path), data);
		ASSERT_EQ(lstat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, (off_t)c.size);
		EXPECT_EQ(mode_of(path), 0640);
	}
}

} // namespace
