// How the archive tool reads its input: a record's body, checksum and mode
// come in with one read when they fit, together with the next record's
// length field. These tests hold that to what a strictly sequential reader
// does: the same files, modes and messages at every chunk boundary, not one
// byte read past the end marker, no record held back waiting for the next
// one on a pipe, and the reports of a short trailer unchanged.

#include "archive.h"
#include "child.h"
#include "testutil.h"
#include "vesk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The reader's buffer, as the tool is built with it.
const size_t kChunk = CHUNK;

// Sizes around the points where a body and its trailer (13 bytes with modes,
// 10 without) and the next length field (4) stop fitting into one buffer,
// for the only read and for the last of several.
const size_t C = kChunk;
const size_t kSizes[] = {0, 1, C - 30, C - 21, C - 17, C - 16, C - 14, C - 13, C - 12, C - 10,
                         C - 9, C - 1, C, C + 1, 2 * C - 30, 2 * C - 17, 2 * C - 13, 2 * C - 12,
                         2 * C - 9, 2 * C, 2 * C + 1, 3 * C - 13};
const int kModes[] = {0644, 0755, 0600, 0666, 0444, 0640, 0700};

TEST(VeskReads, EveryChunkBoundaryGivesTheSameTree)
{
	for (bool modes : {false, true}) {
		SCOPED_TRACE(modes ? "with modes" : "without modes");
		std::string a = header(modes), listing;
		int i = 0;
		for (size_t n : kSizes) {
			std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
			a += file_record(name, data_of(n, i), modes, kModes[i % 7]);
			listing += name + "\n";
			// Links between files, so that every kind of record ends
			// before one that is read ahead into.
			if (i % 4 == 1) {
				a += link_record(name + ".s", "f" + std::to_string(i), false, modes);
				listing += name + ".s\n";
			}
			if (i % 4 == 3) {
				a += link_record(name + ".h", name, true, modes);
				listing += name + ".h\n";
			}
			i++;
		}
		a += kEnd;

		TempDir t;
		RunOptions o;
		o.cwd = t.path;
		o.umask = 022;
		RunResult r = run({VESK_PATH, modes ? "-iqm" : "-iq"}, a, o);
		ASSERT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(r.err, "");
		i = 0;
		for (size_t n : kSizes) {
			std::string name = t / ("d" + std::to_string(i % 3) + "/f" + std::to_string(i));
			SCOPED_TRACE(name + " of " + std::to_string(n) + " bytes");
			EXPECT_EQ(read_file(name), data_of(n, i));
			EXPECT_EQ(mode_of(name), modes ? (mode_t)kModes[i % 7] : 0444);
			if (i % 4 == 1) {
				char target[64] = {0};
				readlink((name + ".s").c_str(), target, sizeof target - 1);
				EXPECT_EQ(std::string(target), "f" + std::to_string(i));
			}
			if (i % 4 == 3) {
				EXPECT_EQ(read_file(name + ".h"), data_of(n, i));
			}
			i++;
		}

		TempDir l;
		o.cwd = l.path;
		r = run({VESK_PATH, modes ? "-pm" : "-p"}, a, o);
		EXPECT_EQ(r.code, 0);
		EXPECT_EQ(r.err, listing);
		EXPECT_TRUE(list_tree(l.path).empty());
	}
}

// runs vesk with standard input on the file archive, followed by junk.
// Return: the exit code and where vesk left the shared input offset.
std::pair<int, off_t>
offset_after(const std::string &dir, const std::string &archive, const char *flags)
{
	std::string path = dir + "/in";
	write_file(path, archive + "JUNK AFTER THE ARCHIVE");
	int fd = open(path.c_str(), O_RDONLY);
	RunOptions o;
	o.cwd = dir;
	o.stdin_fd = fd;
	RunResult r = run({VESK_PATH, flags}, "", o);
	off_t at = lseek(fd, 0, SEEK_CUR);
	close(fd);
	return {r.code, at};
}

TEST(VeskReads, NothingIsReadPastTheEndMarker)
{
	struct {
		const char *what;
		bool modes;
		std::string records;
	} cases[] = {
		{"small file last", true, file_record("a", "abc", true, 0644)},
		{"large file last", true, file_record("a", data_of(kChunk + 9000, 1), true, 0644)},
		{"file without modes", false, file_record("a", data_of(kChunk - 16, 2), false, 0)},
		{"symbolic link last", true, file_record("a", "x", true, 0644) +
		                             link_record("b", "a", false, true)},
		{"hard link last", true, file_record("a", "x", true, 0644) +
		                         link_record("b", "a", true, true)},
		{"hard link without modes", false, file_record("a", "x", false, 0) +
		                                    link_record("b", "a", true, false)},
		{"continuation", true, file_record("a", "x", true, 0644) + "  -7" + header(true) +
		                           file_record("b", "y", true, 0600)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir t;
		std::string archive = header(c.modes) + c.records + kEnd;
		auto [code, at] = offset_after(t.path, archive, c.modes ? "-iqm" : "-iq");
		EXPECT_EQ(code, 0);
		EXPECT_EQ(at, (off_t)archive.size());
		// A producer's error code ends the stream as well.
		archive = header(c.modes) + c.records + "  -5";
		TempDir u;
		std::tie(code, at) = offset_after(u.path, archive, c.modes ? "-iqm" : "-iq");
		EXPECT_EQ(code, 5);
		EXPECT_EQ(at, (off_t)archive.size());
	}
}

// Waits up to ten seconds for path to hold want with mode.
bool
arrives(const std::string &path, const std::string &want, mode_t mode)
{
	for (int i = 0; i < 1000; i++) {
		if (mode_of(path) == (int)mode && read_file(path) == want)
			return true;
		usleep(10000);
	}
	return false;
}

TEST(VeskReads, ARecordOnAPipeIsNotHeldForTheNext)
{
	TempDir t;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	RunOptions o;
	o.cwd = t.path;
	o.stdin_fd = p[0];
	Child vesk = start({VESK_PATH, "-iqm"}, o);
	close(p[0]);
	signal(SIGPIPE, SIG_IGN);
	std::string small = "small", large = data_of(2 * kChunk + 10000, 3);
	std::string first = header(true) + file_record("a", small, true, 0600);
	std::string second = file_record("b", large, true, 0750);
	std::string third = link_record("c", "a", false, true);
	EXPECT_EQ(write(p[1], first.data(), first.size()), (ssize_t)first.size());
	EXPECT_TRUE(arrives(t / "a", small, 0600));
	EXPECT_EQ(write(p[1], second.data(), second.size()), (ssize_t)second.size());
	EXPECT_TRUE(arrives(t / "b", large, 0750));
	EXPECT_EQ(write(p[1], third.data(), third.size()), (ssize_t)third.size());
	bool linked = false;
	for (int i = 0; i < 1000 && !linked; i++, usleep(10000))
		linked = mode_of(t / "c") != -1;
	EXPECT_TRUE(linked);
	EXPECT_EQ(write(p[1], kEnd, 4), 4);
	close(p[1]);
	EXPECT_EQ(finish(vesk).code, 0);
}

TEST(VeskReads, ShortTrailersReportAsBefore)
{
	// Each archive ends inside one record of a file below a directory that
	// has to be made first; the report is that of the field that was short,
	// with its own number and the error of the read (none: the input ended).
	std::string small = file_record("new/dir/f", "hello", true, 0644);
	std::string large = file_record("new/dir/f", data_of(kChunk + 6000, 4), true, 0644);
	std::string link = link_record("new/dir/f", "target", false, true);
	std::string hard = link_record("new/dir/f", "first", true, true);
	size_t sl = small.size(), ll = large.size(), kl = link.size(), hl = hard.size();
	struct {
		const char *what;
		std::string cut;
		const char *err;
	} cases[] = {
		{"small file, in its data", small.substr(0, sl - 15), "^Premature EOF on new/dir/f\n$"},
		{"small file, no checksum", small.substr(0, sl - 13),
		 "^\\.\\./vesk:432: chksum read: Success\n$"},
		{"small file, half a checksum", small.substr(0, sl - 8),
		 "^\\.\\./vesk:432: chksum read: Success\n$"},
		{"small file, no mode", small.substr(0, sl - 3),
		 "^\\.\\./vesk:219: mode read: Success\n$"},
		{"large file, in its last chunk", large.substr(0, ll - 20),
		 "^Premature EOF on new/dir/f\n$"},
		{"large file, no checksum", large.substr(0, ll - 13),
		 "^\\.\\./vesk:432: chksum read: Success\n$"},
		{"large file, no mode", large.substr(0, ll - 1),
		 "^\\.\\./vesk:219: mode read: Success\n$"},
		{"symbolic link, no checksum", link.substr(0, kl - 13),
		 "^\\.\\./vesk:432: chksum read: Success\n$"},
		{"symbolic link, no mode", link.substr(0, kl - 2),
		 "^\\.\\./vesk:296: mode read: Success\n$"},
		{"hard link, no mode", hard.substr(0, hl - 1),
		 "^\\.\\./vesk:357: mode read: Success\n$"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir t;
		RunOptions o;
		o.cwd = t.path;
		RunResult r = run({VESK_PATH, "-iqm"}, header(true) + file_record("first", "1", true, 0644) +
		                                            c.cut, o);
		EXPECT_EQ(r.code, 1);
		EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
		EXPECT_FALSE(path_exists(t / "new/dir/f"));
		EXPECT_EQ(read_file(t / "first"), "1");
	}
}

TEST(VeskReads, AFailedWriteIsReportedWhereverTheDataCameFrom)
{
	// The file-size limit cuts the body in the only read, in a chunk before
	// the last, and in the last chunk, which brings the trailer along.
	struct {
		const char *what;
		size_t size;
		long long limit;
	} cases[] = {
		{"body read in one piece", 1000, 500},
		{"body cut in its first chunk", 2 * kChunk + 100, kChunk / 2},
		{"body cut in its last chunk", 2 * kChunk + 100, 2 * kChunk + 50},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir t;
		std::string in = t / "in";
		write_file(in, header(true) + file_record("first", "1", true, 0644) +
		                   file_record("d/f", data_of(c.size, 5), true, 0644) +
		                   file_record("after", "2", true, 0644) + kEnd);
		RunOptions o;
		o.cwd = t / "x";
		mkdir(o.cwd.c_str(), 0755);
		o.stdin_file = in;
		o.fsize_limit = c.limit;
		o.err_file = t / "err";
		RunResult r = run({VESK_PATH, "-iqm"}, "", o);
		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(r.err, "../vesk:209: d/f: File too large\n");
		EXPECT_EQ(read_file(o.cwd + "/first"), "1");
		EXPECT_FALSE(path_exists(o.cwd + "/d/f"));
		EXPECT_FALSE(path_exists(o.cwd + "/after"));
	}
}

} // namespace
