// The numbered reports of the library's process runners and of full_name,
// each by its whole text: the number is part of the message, so a report
// that moves in its file must keep it.

#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "utils/spawn.h"
#include "utils/spawnvpio.h"
#include "utils/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child.h"
#include "testutil.h"

// Fills the descriptor table of this process but for the `room` highest
// numbers, so that the next descriptors asked for run out (EMFILE). The
// limit is lowered first to keep the table small.
static void
leave_room(int room)
{
	struct rlimit rl = {64, 64};
	setrlimit(RLIMIT_NOFILE, &rl);
	int last = -1;
	for (int fd; (fd = dup(2)) >= 0;)
		last = fd;
	for (int i = 0; i < room && last >= 10; i++)
		close(last--);
}

// in_child: runs body in a child whose standard error goes to a file, so
// that the descriptor table can be filled with copies of it; body's return
// value is the exit status. Return: what it wrote there, and the status
// through status.
static std::string
in_child(const std::function<int()> &body, int *status)
{
	TempDir tmp;
	RunOptions o;
	o.err_file = tmp / "err";
	RunResult r = run_fn(body, o);
	*status = r.status;
	return r.err;
}

TEST(LibraryReports, RunnerMessagesWhenDescriptorsRunOut)
{
	struct {
		const char *what;
		std::function<int()> body;
		std::string err;
	} cases[] = {
		// 0 to 2 are saved, then the bar's pipe finds no room
		{"pipe of a line", [] {
			 leave_room(3);
			 return safe_system("/bin/true | /bin/true") == -1 ? 0 : 1;
		 }, "utils/system:146: pipe: Too many open files\n"},
		{"pipe of a popen stream", [] {
			 leave_room(0);
			 return safe_popen("/bin/true", "r") ? 1 : 0;
		 }, "utils/system:268: pipe: Too many open files\n"},
		{"pipe of spawnvpio", [] {
			 char *av[] = {(char *)"/bin/true", nullptr};
			 int fd = 7;
			 leave_room(0);
			 return spawnvpio(&fd, nullptr, nullptr, av) == -1 && fd == -1 ? 0 : 1;
		 }, "utils/spawnvpio:47: pipe: Too many open files\n"},
		// no number is free to save an open descriptor at: the line is not
		// run, and the caller keeps its standard error
		{"saving the descriptors of a line", [] {
			 leave_room(0);
			 int r = safe_system("/bin/true") == -1 ? 0 : 1;
			 return write(2, "stderr kept\n", 12) == 12 ? r : 2;
		 }, "utils/system:288: dup: Too many open files\nstderr kept\n"},
		{"saving the descriptor of a popen stream", [] {
			 leave_room(2);
			 int r = safe_popen("/bin/true", "r") ? 1 : 0;
			 return write(2, "stderr kept\n", 12) == 12 ? r : 2;
		 }, "utils/system:377: dup: Too many open files\nstderr kept\n"},
		// 0 to 2 are saved; descriptor 5 (the caller's) is redirected
		{"saving a descriptor a redirection changes", [] {
			 leave_room(3);
			 int r = safe_system("/bin/true 5>/dev/null") == -1 ? 0 : 1;
			 return fcntl(5, F_GETFD) != -1 ? r : 2;
		 }, "utils/system:288: dup: Too many open files\n"},
	};
	for (auto &c : cases) {
		int st;
		std::string err = in_child(c.body, &st);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << ": " << st;
		EXPECT_EQ(err, c.err) << c.what;
	}
}

TEST(LibraryReports, RedirectionFromAMissingFile)
{
	testing::internal::CaptureStderr();
	EXPECT_EQ(safe_system("cat < /no/such/file"), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "utils/system:101: /no/such/file: No such file or directory\n");
}

TEST(LibraryReports, ProgramThatFailsToStart)
{
	TempDir tmp;
	write_file(tmp / "noformat", "echo never\n", 0755);   // no format execv knows
	std::string nf = tmp / "noformat";
	char *av[] = {(char *)nf.c_str(), nullptr};
	testing::internal::CaptureStderr();
	EXPECT_EQ(vn_spawnvp(SPAWN_WAIT, av[0], av), 19 << 8);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    "utils/spawn:35: " + nf + ": Exec format error\n");
}

// full_name goes back by name when "." cannot be opened; a cached working
// directory whose name has gone since makes the way back fail.
TEST(LibraryReports, FullNameThatCannotGoBack)
{
	TempDir tmp;
	char buf[PATH_MAX];
	ASSERT_TRUE(realpath(tmp.path.c_str(), buf));
	std::string real = buf;
	ASSERT_EQ(mkdir((real + "/w").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((real + "/w/sub").c_str(), 0755), 0);
	ASSERT_EQ(symlink("sub", (real + "/w/ln").c_str()), 0);
	int st;
	std::string err = in_child([&] {
		if (chdir((real + "/w").c_str()))
			return 2;
		setenv("PWD", (real + "/w").c_str(), 1);
		char cwd[MAXPATH];
		fast_getcwd(cwd, sizeof cwd);   // cached with its status
		if (rename((real + "/w").c_str(), (real + "/v").c_str()))
			return 3;
		leave_room(0);
		full_name("ln/f");
		return 0;
	}, &st);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	EXPECT_EQ(err, "utils/fullname:166: " + real + "/w: No such file or directory\n");
}
