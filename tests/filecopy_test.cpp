/*
 * Checks filecopy in scratch directories by its return value, the bytes and mode of the
 * destination, and its text on standard error. The mode and content tables make a fresh TempDir
 * per case, so no earlier copy is in the way. Failures must return -1 with the exact message that
 * report builds.
 */
#include "utils/filecopy.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// The message is compared whole, so the number, the path as passed in and the final newline must
// all match.
static std::string
report(const char *line, const std::string &path, int err)
{
	return std::string("utils/filecopy:") + line + ": " + path + ": " + strerror(err) + "\n";
}

TEST(Filecopy, NewDestinationGetsSourceModeLessUmaskAndItsParents)
{
	struct {
		int mode, mask, want;
	} cases[] = {
		{0640, 022, 0640},
		{0640, 077, 0600},
		{0755, 0, 0755},
		{04755, 0, 0755},  // only the permission bits are carried
	};
	for (auto &c : cases) {
		TempDir t;
		write_file(t / "src", "config\n", c.mode);
		chmod((t / "src").c_str(), c.mode);
		// The umask belongs to the whole process, so it is put back before the checks and the next
		// case's set-up. Mode 0640 under 077 leaves 0640 & ~077 = 0600.
		mode_t old = umask(c.mask);
		int r = filecopy((t / "src").c_str(), (t / "a/b/c/dst").c_str());
		umask(old);
		EXPECT_EQ(r, 0);
		EXPECT_EQ(mode_of(t / "a/b/c/dst"), c.want) << std::oct << c.mode << " " << c.mask;
		EXPECT_EQ(read_file(t / "a/b/c/dst"), "config\n");
	}
}

TEST(Filecopy, CopiesTheBytesExactly)
{
	std::string big;
	// Starts with a NUL and soon has high bytes (i = 1 gives 989, kept as 0xDD), which string
	// functions could cut short.
	for (int i = 0; i < 20000; i++) big += char((i * 7919) >> 3);
	for (const std::string &data : {std::string(), std::string("x"), big, big.substr(0, 8192)}) {
		TempDir t;
		write_file(t / "src", data);
		ASSERT_EQ(filecopy((t / "src").c_str(), (t / "dst").c_str()), 0);
		EXPECT_EQ(read_file(t / "dst"), data) << data.size();
	}
}

TEST(Filecopy, ExistingDestinationIsTruncatedAndKeepsItsMode)
{
	TempDir t;
	write_file(t / "src", "new", 0644);
	// 23 old bytes against 3 new ones: without truncation the old tail would remain.
	write_file(t / "dst", "much longer old content", 0600);
	EXPECT_EQ(filecopy((t / "src").c_str(), (t / "dst").c_str()), 0);
	EXPECT_EQ(read_file(t / "dst"), "new");
	EXPECT_EQ(mode_of(t / "dst"), 0600);
}

TEST(Filecopy, LinkSourceCopiesWhatItPointsTo)
{
	TempDir t;
	write_file(t / "target", "through the link", 0640);
	ASSERT_EQ(symlink("target", (t / "link").c_str()), 0);
	EXPECT_EQ(filecopy((t / "link").c_str(), (t / "dst").c_str()), 0);
	EXPECT_EQ(read_file(t / "dst"), "through the link");
	EXPECT_EQ(mode_of(t / "dst"), 0640);
}

TEST(Filecopy, FailuresAreReportedWithTheirLine)
{
	TempDir t;
	write_file(t / "src", "data");
	mkdir((t / "dir").c_str(), 0755);
	std::string longname = t.path + "/" + std::string(1100, 'n');
	struct {
		std::string from, to;
		std::string err;
	} cases[] = {
		{t / "missing", t / "dst1", report("17", t / "missing", ENOENT)},
		{t / "src", t / "dir", report("25", t / "dir", EISDIR)},
		{t / "src", "/dev/full", report("30", "/dev/full", ENOSPC)},
		// reading a directory fails: no silent empty copy
		{t / "dir", t / "dst2", report("28", t / "dir", EISDIR)},
		{t / "src", longname, report("25", longname, ENAMETOOLONG)},
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		int r = filecopy(c.from.c_str(), c.to.c_str());
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(r, -1) << c.from << " -> " << c.to;
		EXPECT_EQ(err, c.err);
	}
	// A source that cannot be opened must not leave an empty destination.
	EXPECT_FALSE(path_exists(t / "dst1"));
}
