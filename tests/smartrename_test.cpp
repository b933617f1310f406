/*
 * Exercises smartMkdir, smartUnlink and smartRename from inside a scratch directory, so that
 * relative names can be checked against the absolute ones in the messages. A failure is judged by
 * the return value, by errno, by the exact stderr text and by the modes left behind, since the
 * retry after a failed attempt changes them. Where platforms differ in the error they give, a
 * plain unlink or rename is tried first and its errno becomes the expected one. Cases that need a
 * caller without root's rights run in as_nobody.
 */
#include "utils/fileinfo.h"
#include "utils/smartrename.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

// The working-directory cache behind full_name trusts the status of the
// directory it answered last, and a removed scratch directory's inode can
// come back as the next one's: the scratch directories stay until exit, so
// that each test sees only its own names.
static TempDir &
lasting_tempdir()
{
	// Holding pointers keeps the returned references valid when the vector grows.
	static std::vector<std::unique_ptr<TempDir>> all;
	all.push_back(std::make_unique<TempDir>());
	return *all.back();
}

// A scratch directory that is also the working directory; real is its name
// without symbolic links, as the messages print it.
struct Scratch : testing::Test {
	// Each test gets a new fixture object and with it a new directory, made before SetUp runs.
	TempDir &t = lasting_tempdir();
	std::string back, real;
	void SetUp() override
	{
		char buf[PATH_MAX];
		// The old directory has to be noted before the chdir, as TearDown returns there.
		ASSERT_TRUE(getcwd(buf, sizeof(buf)));
		back = buf;
		ASSERT_TRUE(realpath(t.path.c_str(), buf));
		real = buf;
		ASSERT_EQ(chdir(t.path.c_str()), 0);
		ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);  // reachable for the child
	}
	void TearDown() override { ASSERT_EQ(chdir(back.c_str()), 0); }
};

static mode_t
mode_of(const char *name)
{
	// lstat reports a link itself, not its target. The value for a missing name lies outside
	// 07777, so it equals no expected mode.
	struct stat sb;
	return lstat(name, &sb) ? (mode_t)-1 : sb.st_mode & 07777;
}

// The error a removal or rename gives on this platform, for the messages.
static int
unlink_errno(const char *name)
{
	// errno is read only after a failure. For a directory Linux gives EISDIR where POSIX names
	// EPERM.
	return unlink(name) ? errno : 0;
}

TEST_F(Scratch, SmartMkdir)
{
	mkdir("dir", 0755);
	write_file(t / "file", "");
	symlink("dir", "link");
	struct {
		const char *name;
		int result, err;
	} cases[] = {
		{"dir", 0, 0},
		{"new", 0, 0},
		{"new", 0, 0},  // made by the previous line
		{"link", -1, EEXIST},  // a link to a directory is not one
		{"file", -1, EEXIST},
		{"missing/x", -1, ENOENT},
	};
	// The umask would otherwise cut the requested mode: under 077, 0701 would arrive as 0700. It
	// belongs to the whole process, so it is put back after the loop.
	mode_t old = umask(0);
	for (auto &c : cases) {
		// Cleared so that a value left by an earlier call cannot pass for this one's.
		errno = 0;
		EXPECT_EQ(smartMkdir(c.name, 0701), c.result) << c.name;
		if (c.result) {
			EXPECT_EQ(errno, c.err) << c.name;
		}
	}
	umask(old);
	EXPECT_EQ(mode_of("new"), 0701u);
	EXPECT_EQ(mode_of("dir"), 0755u);  // left alone
}

TEST_F(Scratch, SmartUnlinkRemovesQuietly)
{
	write_file(t / "f", "x");
	// Removing a name takes write permission on its directory, not on the file, so mode 0444 is no
	// obstacle.
	write_file(t / "ro", "x", 0444);
	write_file(t / "target", "x");
	symlink("target", "link");
	symlink("nowhere", "dangling");
	mkdir("d", 0755);
	write_file(t / "d/g", "x");
	testing::internal::CaptureStderr();
	for (const char *n : {"f", "ro", "link", "dangling", "d/g"})
		EXPECT_EQ(smartUnlink(n), 0) << n;
	std::string abs = real + "/target";
	EXPECT_EQ(smartUnlink(abs.c_str()), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(list_tree(t.path), std::vector<std::string>{"d"});
}

TEST_F(Scratch, SmartUnlinkMissingNameIsSilent)
{
	// A missing name in the working directory, one in a missing directory, and an absolute one.
	// All of them stay silent, unlike a missing name in a directory without write permission,
	// which a later test covers.
	for (const char *n : {"missing", "nodir/missing", "/no-such-dir-vtest/x"}) {
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(smartUnlink(n), -1) << n;
		EXPECT_EQ(errno, ENOENT) << n;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << n;
	}
}

TEST_F(Scratch, SmartUnlinkOfADirectoryReportsTheFirstError)
{
	mkdir("probe", 0755);
	// An empty directory serves as the probe, and the same errno is then expected for sub, which
	// is not empty.
	int first = unlink_errno("probe");
	ASSERT_NE(first, 0);
	mkdir("sub", 0755);
	mkdir("sub/deeper", 0750);
	// The message shows the cleaned absolute name: dot parts are resolved and a trailing slash is
	// dropped.
	struct {
		std::string name, shown;
	} cases[] = {
		{"sub", real + "/sub"},
		{"./sub/../sub/deeper", real + "/sub/deeper"},
		{real + "/sub/", real + "/sub"},
	};
	for (auto &c : cases) {
		// A failed call leaves mode 0700 behind. Without the reset the third case, which is sub
		// again, would find the first one's result and prove nothing.
		chmod("sub", 0755);
		chmod("sub/deeper", 0750);
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(smartUnlink(c.name.c_str()), -1) << c.name;
		EXPECT_EQ(errno, first) << c.name;
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		          "unlink: cannot unlink " + c.shown + ", errno = " + std::to_string(first) + "\n");
		EXPECT_TRUE(isdir(c.name.c_str()));
		EXPECT_EQ(mode_of(c.name.c_str()), 0700u) << c.name;  // the retry's mode stays
	}
}

TEST_F(Scratch, SmartUnlinkInADirectoryTheCallerMayNotWrite)
{
	mkdir("ro", 0755);
	write_file(t / "ro/f", "x", 0644);
	// Others may still list and search the directory but not change its entries.
	chmod("ro", 0555);
	struct {
		const char *cwd, *name;
		std::string shown;
	} cases[] = {
		{".", "ro/f", real + "/ro"},
		{"ro", "f", real + "/ro"},
		{".", "ro/missing", real + "/ro"},  // the directory is what counts
	};
	for (auto &c : cases) {
		std::string err;
		int ok = as_nobody(
		    [&] {
			    // 2 marks a failed setup; here 1 is the code for success.
			    if (chdir(c.cwd))
				    return 2;
			    errno = 0;
			    int ret = smartUnlink(c.name);
			    // Either error will do, because one case names a file that does not exist.
			    return (int)(ret == -1 && (errno == EACCES || errno == ENOENT));
		    },
		    &err);
		EXPECT_EQ(ok, 1) << c.name;
		EXPECT_EQ(err, std::string("Unable to unlink ") + c.name + ", dir " + c.shown +
		                   " not writable.\n");
	}
	// The file is still there, and its mode was not touched on the way.
	EXPECT_EQ(mode_of("ro/f"), 0644u);
}

TEST_F(Scratch, SmartUnlinkNeverChangesTheTargetOfALink)
{
	// A link that the caller may not remove from a sticky directory: the
	// retry must not hand the link's target mode 0700.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs a second identity";
	mkdir("sticky", 0755);
	// In a sticky directory that all may write, an entry can be removed only by its owner, the
	// directory's owner or root. The directory is therefore writable for the caller, and the
	// unlink itself fails with EPERM.
	chmod("sticky", 01777);
	write_file(t / "target", "x", 0644);
	// The caller owns the target, so a chmod through the link would succeed and show in the final
	// check.
	ASSERT_EQ(chown("target", 65534, 65534), 0);
	ASSERT_EQ(symlink((real + "/target").c_str(), "sticky/link"), 0);
	std::string err;
	EXPECT_EQ(as_nobody([] { return smartUnlink("sticky/link") == -1 && errno == EPERM; }, &err),
	          1);
	EXPECT_EQ(err, "unlink: cannot unlink " + real + "/sticky/link, errno = " +
	                   std::to_string(EPERM) + "\n");
	EXPECT_TRUE(isSymlnk("sticky/link"));
	EXPECT_EQ(mode_of("target"), 0644u);
}

TEST_F(Scratch, SmartUnlinkOfANameTooLongForItsBuffer)
{
	std::string name;
	// A slash after every seven letters keeps each component short, so only the total length is
	// too much. The loop stops at exactly MAXPATH bytes, which with the NUL no longer fit an array
	// of that size.
	while (name.size() < MAXPATH)
		name += name.size() % 8 == 7 ? '/' : 'y';
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(smartUnlink(name.c_str()), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Scratch, SmartRenameSucceedsAndSameNames)
{
	write_file(t / "a", "A");
	mkdir("d", 0755);
	write_file(t / "d/x", "");
	testing::internal::CaptureStderr();
	EXPECT_EQ(smartRename("a", "b"), 0);
	EXPECT_EQ(read_file(t / "b"), "A");
	EXPECT_FALSE(exists("a"));
	EXPECT_EQ(smartRename("missing", "missing"), 0);  // same string: nothing to do
	EXPECT_EQ(smartRename("d", "d/."), 0);  // fails twice, but the names denote one file
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_TRUE(isdir("d"));
}

TEST_F(Scratch, SmartRenameOntoAMissingDestinationIsSilent)
{
	testing::internal::CaptureStderr();
	errno = 0;
	// First only the source is missing, then the destination's directory as well; both give
	// ENOENT.
	EXPECT_EQ(smartRename("missing", "other"), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(smartRename("missing", "nodir/other"), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Scratch, SmartRenameReportsBothAbsoluteNames)
{
	mkdir("src", 0755);
	write_file(t / "file", "F");
	mkdir("full", 0750);
	write_file(t / "full/x", "");
	mkdir("probe", 0755);
	write_file(t / "probe/x", "");
	mkdir("probe2", 0755);
	// POSIX allows ENOTEMPTY or EEXIST for a destination directory that is not empty, so the value
	// is taken from the system. A file renamed onto a directory fails with a different error and
	// gets its own probe.
	int dir_err = rename("probe2", "probe") ? errno : 0;
	int file_err = rename("file", "probe") ? errno : 0;
	ASSERT_NE(dir_err, 0);
	ASSERT_NE(file_err, 0);
	struct {
		const char *from, *to, *shown;
		int err;
	} cases[] = {
		{"src", "full", "src", dir_err},
		{"./src", "full/", "src", dir_err},
		{"file", "full", "file", file_err},
	};
	for (auto &c : cases) {
		// Each failed round leaves full at 0700, so the mode is reset to let the check below see
		// this round's change.
		chmod("full", 0750);
		testing::internal::CaptureStderr();
		errno = 0;
		EXPECT_EQ(smartRename(c.from, c.to), -1) << c.from;
		EXPECT_EQ(errno, c.err) << c.from;
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
		          "rename: cannot rename from " + real + "/" + c.shown + " to " + real + "/full, errno=" + std::to_string(c.err) + "\n");
		EXPECT_EQ(mode_of("full"), 0700u);
	}
	EXPECT_EQ(read_file(t / "file"), "F");
}

TEST_F(Scratch, SmartRenameNeverChangesTheTargetOfALink)
{
	mkdir("src", 0755);
	write_file(t / "target", "x", 0644);
	symlink("target", "link");
	// Trying the very names is harmless as long as it fails, because a failed rename changes
	// nothing.
	int first = rename("src", "link") ? errno : 0;
	ASSERT_NE(first, 0);
	testing::internal::CaptureStderr();
	errno = 0;
	EXPECT_EQ(smartRename("src", "link"), -1);
	EXPECT_EQ(errno, first);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "rename: cannot rename from " + real + "/src to " + real + "/link, errno=" +
	              std::to_string(first) + "\n");
	// chmod follows links, so a retry that applied it to the destination's name would have left
	// 0700 here.
	EXPECT_EQ(mode_of("target"), 0644u);
	EXPECT_TRUE(isSymlnk("link"));
}
