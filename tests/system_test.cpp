#include "utils/system.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testutil.h"

// An entry counts as used while either field is set, so one that was only half cleared is reported
// too.
static bool
table_empty()
{
	for (auto &c : child)
		if (c.pids || c.pf)
			return false;
	return true;
}

// A path as one word of a command line.
static std::string
q(const std::string &path)
{
	// Nothing inside the path is escaped, so it must not contain a double quote itself.
	return "\"" + path + "\"";
}

// The count n includes the program: words(3) is "/bin/true w w".
static std::string
words(int n)
{
	std::string s = "/bin/true";
	for (int i = 1; i < n; i++)
		s += " w";
	return s;
}

// Reads until end of file, which on a popen stream comes when the last writer has closed its end.
// The stream stays open, so the caller still has to close it.
static std::string
read_all(FILE *f)
{
	std::string s;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}

// A later success does not hide an earlier failure, but a later failure replaces it: exit 2 before
// two successes gives 2 * 256 = 512, while exit 2 before exit 3 gives 3 * 256 = 768.
TEST(SafeSystem, StatusIsThatOfTheLastFailingCommand)
{
	// The two lines sit on either side of the word limit: 98 words run, 99 are refused.
	std::string w98 = words(98), w99 = words(99);
	struct {
		std::string cmd;
		// A raw wait status: the exit code times 256, or the bare signal number for a killed
		// command; -1 when the line could not be started.
		int want;
		std::string err;   // regular expression for standard error
	} cases[] = {
		{"true", 0, ""},
		{"false", 256, ""},
		{"/bin/sh -c 'exit 1' | /bin/true", 256, ""},
		{"/bin/sh -c 'exit 2' | /bin/sh -c 'exit 3'", 768, ""},
		{"/bin/true | /bin/sh -c 'exit 4'", 1024, ""},
		{"/bin/sh -c 'exit 2' | /bin/true | /bin/true", 512, ""},
		{"/bin/sh -c 'kill -9 $$'", SIGKILL, ""},
		{w98, 0, ""},
		// refused lines start nothing
		{w99, -1, "Too many words in a command of \\(" + w99 + "\\)\n"},
		{"true 0<&3", -1, "Unknown shell function \\(0<&3\\) in \\(true 0<&3\\)\n"},
		{"", -1, "Empty command in \\(\\)\n"},
		{"| true", -1, "Empty command in \\(\\| true\\)\n"},
		{"true |", -1, "Empty command in \\(true \\|\\)\n"},
		{"true <", -1, "No file name after \\(<\\) in \\(true <\\)\n"},
		{"cat < /no/such/file", -1,
		    "utils/system:[0-9]+: /no/such/file: No such file or directory\n"},
		{"no-such-program-vn", -1, ""},
		{"no-such-program-vn | true", -1, ""},
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		int st = safe_system(c.cmd.c_str());
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(st, c.want) << c.cmd;
		// regex_match has to cover the whole text, so an empty pattern demands that nothing was
		// printed.
		EXPECT_TRUE(std::regex_match(err, std::regex(c.err))) << c.cmd << ": " << err;
		// Checked after each line, so that a leftover process is blamed on the command that made
		// it.
		EXPECT_TRUE(no_children()) << c.cmd;
	}
}

TEST(SafeSystem, EarlierCommandsOfALineWithAMissingLastOneAreKilled)
{
	time_t start = time(nullptr);
	testing::internal::CaptureStderr();
	EXPECT_EQ(safe_system("/bin/sleep 30 | /bin/sleep 30 | no-such-program-vn"), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	// Waiting for the sleeps to end by themselves would take 30 seconds, so a short run shows that
	// they were stopped.
	EXPECT_LT(time(nullptr) - start, 10);
	EXPECT_TRUE(no_children());   // killed and reaped
}

// p gives a quoted path for use inside a command line; tmp / name gives the bare path that the
// file helpers need.
class Redirect : public ::testing::Test {
protected:
	TempDir tmp;
	std::string p(const char *name) { return q(tmp / name); }
	int sys(const std::string &cmd) { return safe_system(cmd.c_str()); }
};

TEST_F(Redirect, FilesOnEveryDescriptorForm)
{
	write_file(tmp / "in", "line one\nline two\n");
	EXPECT_EQ(sys("cat < " + p("in") + " > " + p("out")), 0);
	EXPECT_EQ(read_file(tmp / "out"), "line one\nline two\n");

	EXPECT_EQ(sys("cat 0< " + p("in") + " 1> " + p("out2")), 0);
	EXPECT_EQ(read_file(tmp / "out2"), "line one\nline two\n");

	// The old text is longer than the new one, so a missing truncation would leave a visible tail.
	write_file(tmp / "f", "old contents, longer\n");
	EXPECT_EQ(sys("echo one > " + p("f")), 0);   // truncates
	EXPECT_EQ(sys("echo two >> " + p("f")), 0);
	EXPECT_EQ(sys("echo three 1> " + p("g")), 0);
	EXPECT_EQ(read_file(tmp / "f"), "one\ntwo\n");
	EXPECT_EQ(read_file(tmp / "g"), "three\n");

	// 2>&1 makes both descriptors share one open file and its offset, so the second echo lands
	// behind the first instead of over it.
	EXPECT_EQ(sys("sh -c 'echo out; echo err >&2' > " + p("both") + " 2>&1"), 0);
	EXPECT_EQ(read_file(tmp / "both"), "out\nerr\n");
	EXPECT_EQ(sys("sh -c 'echo err >&2; exit 3' 2> " + p("e")), 768);
	EXPECT_EQ(read_file(tmp / "e"), "err\n");

	umask(022);
	EXPECT_EQ(sys("true > " + p("mode")), 0);
	struct stat sb;
	ASSERT_EQ(stat((tmp / "mode").c_str(), &sb), 0);
	// A new file is expected with 0666 less the mask: 0666 & ~022 = 0644.
	EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST_F(Redirect, ProgramFromTheDirectoryFirstOnPathReadsItsInput)
{
	write_file(tmp / "vesk.exe", "#!/bin/sh\necho \"$@\" > args\ncat > got\n", 0755);
	write_file(tmp / "veskball", "archive bytes\n");
	std::string oldpath = getenv("PATH");
	char cwd[4096];
	ASSERT_TRUE(getcwd(cwd, sizeof cwd));
	// The script writes args and got by relative name, and the line names veskball the same way,
	// so the working directory has to be the scratch one.
	ASSERT_EQ(chdir(tmp.path.c_str()), 0);
	setenv("PATH", (tmp.path + ":" + oldpath).c_str(), 1);
	int st = safe_system("vesk.exe -iqm < veskball");
	setenv("PATH", oldpath.c_str(), 1);
	ASSERT_EQ(chdir(cwd), 0);
	EXPECT_EQ(st, 0);
	EXPECT_EQ(read_file(tmp / "args"), "-iqm\n");
	EXPECT_EQ(read_file(tmp / "got"), "archive bytes\n");
}

TEST_F(Redirect, ErrorFileOfTheFirstCommandCollectsTheWholeLine)
{
	EXPECT_EQ(sys("sh -c 'echo e1 >&2; echo x' 2> " + p("e") +
	    " | sh -c 'cat; echo e2 >&2' > " + p("out")), 0);
	EXPECT_EQ(read_file(tmp / "out"), "x\n");
	std::string e = read_file(tmp / "e");
	// Both commands run at the same time, so the order of their messages is not fixed.
	EXPECT_TRUE(e == "e1\ne2\n" || e == "e2\ne1\n") << e;
}

// Redirections and the bar take effect from left to right, and whichever sets a descriptor last
// decides where it leads.
TEST_F(Redirect, ThePipeIsInstalledAtTheBar)
{
	// output redirected before the bar: the file is made but stays empty
	write_file(tmp / "before", "stale\n");
	// The stale text must vanish although echo writes into the pipe: the file is truncated on
	// opening, before the bar replaces descriptor 1.
	EXPECT_EQ(sys("echo hi > " + p("before") + " | cat > " + p("after")), 0);
	EXPECT_EQ(read_file(tmp / "before"), "");
	EXPECT_EQ(read_file(tmp / "after"), "hi\n");

	// input redirected after the bar wins over the pipe
	write_file(tmp / "in", "from file\n");
	EXPECT_EQ(sys("true | cat < " + p("in") + " > " + p("out")), 0);
	EXPECT_EQ(read_file(tmp / "out"), "from file\n");

	// 2>&1 before the bar copies the descriptor 1 of that moment, not the pipe
	testing::internal::CaptureStdout();
	EXPECT_EQ(sys("sh -c 'echo err >&2' 2>&1 | cat > " + p("piped")), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "err\n");
	EXPECT_EQ(read_file(tmp / "piped"), "");
}

TEST_F(Redirect, HighDescriptorsReachNoCommandAndStayTheCallers)
{
	// the caller's own descriptor 3 and 5 must survive "3>" and "5<"
	write_file(tmp / "mine", "");
	int mine = open((tmp / "mine").c_str(), O_RDONLY);
	// open takes the lowest free number, so mine may already be 3; closing it then would lose the
	// very descriptor under test.
	if (mine != 3) {
		ASSERT_EQ(dup2(mine, 3), 3);
		close(mine);
	}
	struct stat before, after;
	fstat(3, &before);
	std::set<int> fds = open_fds();

	write_file(tmp / "in", "x\n");
	testing::internal::CaptureStderr();
	// Descriptor 3 is closed in the started shell, so its own >&3 fails and it exits with 2,
	// giving 2 * 256 = 512.
	EXPECT_EQ(sys("sh -c 'echo x >&3' 3> " + p("f3") + " 5< " + p("in")), 512);
	EXPECT_NE(testing::internal::GetCapturedStderr(), "");   // sh: bad descriptor
	EXPECT_TRUE(path_exists(tmp / "f3"));
	EXPECT_EQ(read_file(tmp / "f3"), "");
	EXPECT_EQ(sys("true 4>&1"), 0);

	EXPECT_EQ(open_fds(), fds);
	// The equal sets show only that number 3 is still open; the inode shows that it still leads to
	// the same file.
	fstat(3, &after);
	EXPECT_EQ(before.st_ino, after.st_ino);
	close(3);
}

TEST(SafePopen, ReadsAndWritesTheLine)
{
	TempDir tmp;
	FILE *f = safe_popen("echo hello world | tr a-z A-Z", "r");
	ASSERT_TRUE(f);
	EXPECT_EQ(read_all(f), "HELLO WORLD\n");
	EXPECT_EQ(safe_pclose(f), 0);

	f = safe_popen(("cat > " + q(tmp / "w")).c_str(), "w");
	ASSERT_TRUE(f);
	fputs("written\n", f);
	// The close has to come before the file is read, since only then has cat seen end of file and
	// finished writing.
	EXPECT_EQ(safe_pclose(f), 0);
	EXPECT_EQ(read_file(tmp / "w"), "written\n");

	// The status follows the same rule as in safe_system: the last failure wins, 6 * 256 = 1536.
	f = safe_popen("/bin/sh -c 'exit 5' | /bin/sh -c 'exit 6'", "rb");
	ASSERT_TRUE(f);
	EXPECT_EQ(safe_pclose(f), 1536);

	// the reader goes away first: the writer ends through SIGPIPE
	signal(SIGPIPE, SIG_DFL);
	// yes never ends by itself. An ignored SIGPIPE would be inherited through exec and turn its
	// end into an ordinary exit with an error, so the default action is set first.
	f = safe_popen("yes", "r");
	ASSERT_TRUE(f);
	char line[16];
	EXPECT_TRUE(fgets(line, sizeof line, f));
	int st = safe_pclose(f);
	EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << st;
	EXPECT_TRUE(no_children());
	EXPECT_TRUE(table_empty());
}

TEST(SafePopenDeathTest, RefusedLineKeepsTheCallersBufferedOutput)
{
	TempDir tmp;
	std::string out = tmp / "out";
	// The statement runs in a child process, so neither the reopened stdout nor the exit touches
	// the test program. The four bytes are still in the buffer when the line is refused and reach
	// the file only if the process ends through exit, which flushes; _exit would drop them.
	EXPECT_EXIT({
		if (!freopen(out.c_str(), "w", stdout))
			_exit(99);
		setvbuf(stdout, nullptr, _IOFBF, 4096);
		printf("kept");
		safe_popen("echo $x", "r");
	}, testing::ExitedWithCode(1), "unhandled shell expressions");
	EXPECT_EQ(read_file(out), "kept");
}

TEST(SafePopen, RefusalsPrintTheirMessage)
{
	struct {
		const char *cmd, *type, *err;
	} cases[] = {
		{"true", "x", "popen: unknown type x\n"},
		{"true", "", "popen: unknown type \n"},
		{"no-such-program-vn", "r", "popen: can not spawn cmd \"no-such-program-vn\"\n"},
		{"true 0<&3", "w",
		    "Unknown shell function (0<&3) in (true 0<&3)\n"
		    "popen: can not spawn cmd \"true 0<&3\"\n"},
	};
	// Taken once before the loop, so a descriptor lost in one of the cases shows up in the
	// comparison after it.
	std::set<int> fds = open_fds();
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(safe_popen(c.cmd, c.type), nullptr) << c.cmd;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
	}
	EXPECT_EQ(open_fds(), fds);
	EXPECT_TRUE(no_children());
	EXPECT_TRUE(table_empty());
	errno = 0;
	EXPECT_EQ(safe_pclose(nullptr), -1);
	EXPECT_EQ(errno, EBADF);
}

TEST(SafePopen, TwentyStreamsAtOnce)
{
	NOT_EMULATED("the emulator refuses PR_SET_CHILD_SUBREAPER");
	TempDir tmp;
	std::vector<FILE *> open;
	for (int i = 0; i < MAX_POPEN; i++) {
		FILE *f = safe_popen("cat", "w");
		ASSERT_TRUE(f) << i;
		open.push_back(f);
	}
	std::set<int> fds = open_fds();
	std::set<int> kids = children_of(getpid());
	ASSERT_EQ(kids.size(), (size_t)MAX_POPEN) << "the running lines as /proc lists them";
	std::string marker = tmp / "started";
	std::string cmd = "touch " + q(marker);
	// Nothing may be started: a process made by the refused call would be
	// listed among the children, running or ended (the runner reaps only
	// in pclose), and so would one it left behind through another.
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	testing::internal::CaptureStderr();
	EXPECT_EQ(safe_popen(cmd.c_str(), "r"), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many popen()s.\n");
	EXPECT_EQ(children_of(getpid()), kids);
	prctl(PR_SET_CHILD_SUBREAPER, 0);
	EXPECT_EQ(open_fds(), fds);
	EXPECT_FALSE(path_exists(marker));

	EXPECT_EQ(safe_pclose(open[7]), 0);
	open[7] = safe_popen(cmd.c_str(), "r");
	ASSERT_TRUE(open[7]);
	for (FILE *f : open)
		EXPECT_EQ(safe_pclose(f), 0);
	EXPECT_TRUE(path_exists(marker));
	EXPECT_TRUE(no_children());
	EXPECT_TRUE(table_empty());
}

TEST(SafePopen, EachCloseReapsOnlyItsOwnLine)
{
	FILE *a = safe_popen("/bin/sh -c 'exit 3'", "r");
	FILE *b = safe_popen("/bin/sh -c 'exit 4'", "r");
	ASSERT_TRUE(a && b);
	// Either of the other two commands may already have ended here, so a wait for just any child
	// would pick up status 3 or 4 instead of 5.
	EXPECT_EQ(safe_system("/bin/sh -c 'exit 5'"), 5 << 8);
	EXPECT_EQ(safe_pclose(b), 4 << 8);
	EXPECT_EQ(safe_pclose(a), 3 << 8);
	EXPECT_TRUE(no_children());
}

TEST(Popenvp, RunsOneProgramWithoutSplitting)
{
	// The double blanks, the bar and $x have to reach echo untouched, as no command line is parsed
	// on the way.
	char *echo[] = {(char *)"echo", (char *)"a  |  b", (char *)"$x", nullptr};
	FILE *f = popenvp(echo, "r");
	ASSERT_TRUE(f);
	EXPECT_EQ(read_all(f), "a  |  b $x\n");
	EXPECT_EQ(safe_pclose(f), 0);

	char *sh[] = {(char *)"sh", (char *)"-c", (char *)"read x; exit $x", nullptr};
	f = popenvp(sh, "w");
	ASSERT_TRUE(f);
	fputs("9\n", f);
	EXPECT_EQ(safe_pclose(f), 9 << 8);

	std::set<int> fds = open_fds();
	char *missing[] = {(char *)"no-such-program-vn", nullptr};
	struct {
		const char *type, *err;
	} cases[] = {
		{"r", "popenvp: spawn failed\n"},
		{"q", "popen: unknown type q\n"},
	};
	// The program is missing in both cases, yet type q brings only the message about the type, so
	// the type is checked before anything is started.
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(popenvp(missing, c.type), nullptr);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
	}
	EXPECT_EQ(open_fds(), fds);
	EXPECT_TRUE(no_children());
	EXPECT_TRUE(table_empty());
}

TEST(SafeFclose, OrdinaryStreamsOnly)
{
	FILE *f = fopen("/dev/null", "r");
	ASSERT_TRUE(f);
	EXPECT_EQ(safe_fclose(f), 0);
	errno = 0;
	EXPECT_EQ(safe_fclose(nullptr), EOF);
	EXPECT_EQ(errno, EBADF);
}

TEST(SafeFcloseDeathTest, PopenStreamsAndStrangersAssert)
{
	// In this style the dying child runs the test program afresh up to the statement, so it opens
	// streams of its own. The patterns below are the text of assert itself: they need a build
	// without NDEBUG and change with the conditions.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	FILE *p = safe_popen("true", "r");
	ASSERT_TRUE(p);
	EXPECT_DEATH(safe_fclose(p), "utils/system.cpp.*Assertion `child\\[i\\].pf != f' failed");
	FILE *f = fopen("/dev/null", "r");
	EXPECT_DEATH(safe_pclose(f), "utils/system.cpp.*Assertion `i < MAX_POPEN' failed");
	fclose(f);
	EXPECT_EQ(safe_pclose(p), 0);
}

TEST(Shell, VnShellWinsEvenWhenEmpty)
{
	setenv("VN_SHELL", "", 1);
	EXPECT_STREQ(shell(), "");
	setenv("VN_SHELL", "/opt/my shell", 1);
	EXPECT_STREQ(shell(), "/opt/my shell");
	unsetenv("VN_SHELL");
	std::string sh = shell();
	// The fallback depends on the machine, so only its ending and its being executable are
	// checked.
	EXPECT_EQ(sh.substr(sh.size() - 2), "sh") << sh;
	EXPECT_EQ(access(sh.c_str(), X_OK), 0);
}

// Many mixed runs leave exactly the descriptors, children and table
// entries that were there before; children see 3 to 99 closed throughout.
TEST(Hygiene, TwoThousandMixedRuns)
{
	TempDir tmp;
	write_file(tmp / "in", "data\n");
	std::string redir = "cat < " + q(tmp / "in") + " 2> " + q(tmp / "err") +
	    " | cat > " + q(tmp / "out");
	std::set<int> fds = open_fds();
	testing::internal::CaptureStderr();
	// Failures are counted, so a fault that recurs in hundreds of rounds gives one report.
	int bad = 0;
	for (int i = 0; i < 2000; i++) {
		FILE *f;
		switch (i % 8) {
		case 0:
			bad += safe_system("/bin/true") != 0;
			break;
		case 1:
			bad += safe_system("/bin/false | /bin/true") != 256;
			break;
		case 2:
			f = safe_popen("echo x", "r");
			// The order matters: a null stream must stop the expression before read_all uses it.
			bad += !f || read_all(f) != "x\n" || safe_pclose(f) != 0;
			break;
		case 3:
			f = safe_popen("cat > /dev/null", "w");
			bad += !f || fputs("y\n", f) < 0 || safe_pclose(f) != 0;
			break;
		case 4:
			bad += safe_system(redir.c_str()) != 0;
			break;
		case 5:
			bad += safe_system("/bin/true | no-such-program-vn") != -1;
			break;
		case 6:
			bad += safe_popen("no-such-program-vn", "r") != nullptr;
			break;
		case 7:
			bad += safe_system("cat < /no/such/file") != -1;
			break;
		}
	}
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(read_file(tmp / "out"), "data\n");
	EXPECT_EQ(open_fds(), fds);
	EXPECT_TRUE(no_children());
	EXPECT_TRUE(table_empty());

	// with other streams open, a new line's program holds only 0 to 2 (and
	// the directory ls itself opens on the lowest free descriptor, 3)
	FILE *w = safe_popen("cat", "w");
	FILE *r = safe_popen("sh -c 'sleep 1'", "r");
	ASSERT_TRUE(w && r);
	FILE *ls = safe_popen("ls /proc/self/fd", "r");
	ASSERT_TRUE(ls);
	std::string listing = read_all(ls);
	EXPECT_EQ(safe_pclose(ls), 0);
	std::set<int> seen;
	// This relies on ls ending its last line with a newline, since npos + 1 would wrap to 0 and
	// start over.
	for (size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1)
		seen.insert(atoi(listing.c_str() + at));
	std::set<int> want = {0, 1, 2, 3};
	for (int fd : open_fds())
		if (fd > 99 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
			want.insert(fd);
	EXPECT_EQ(seen, want) << listing;
	EXPECT_EQ(safe_pclose(w), 0);
	EXPECT_EQ(safe_pclose(r), 0);
	EXPECT_TRUE(no_children());
}
