// The tests' child runner: what a child gets, what comes back, and that a
// child past its deadline fails the test instead of hanging it.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

namespace {

TEST(Child, ProgramGetsWhatTheOptionsSay)
{
	TempDir t;
	write_file(t / "in", "from a file\n");
	RunOptions o;
	o.cwd = t.path;
	o.setenv = {{"CHILD_SET", "set"}};
	o.unsetenv = {"HOME"};
	o.umask = 027;
	std::string script = "pwd; echo \"$CHILD_SET ${HOME-unset}\"; umask; cat; echo err >&2; exit 3";
	struct {
		const char *what;
		std::string input, stdin_file, in_out;
	} cases[] = {
	    {"input fed", std::string(200000, 'x') + "\n", "", std::string(200000, 'x') + "\n"},
	    {"no input", "", "", ""},
	    {"input from a file", "", t / "in", "from a file\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		o.stdin_file = c.stdin_file;
		RunResult r = run({"/bin/sh", "-c", script}, c.input, o);
		EXPECT_EQ(r.code, 3);
		EXPECT_EQ(r.out, t.path + "\nset unset\n0027\n" + c.in_out);
		EXPECT_EQ(r.err, "err\n");
		EXPECT_GT(r.pid, 0);
	}
}

TEST(Child, SetupAndExecFailuresHaveTheirCodes)
{
	RunOptions o;
	o.cwd = "/nonexistent-dir-of-the-runner-test";
	EXPECT_EQ(run({"/bin/true"}, "", o).code, 126);
	EXPECT_EQ(run({"/nonexistent-program-of-the-runner-test"}).code, 127);
}

TEST(Child, FunctionRunsAsTheIdentityGiven)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to change identity";
	RunOptions o;
	o.uid = o.gid = 65534;
	RunResult r = run_fn([] {
		printf("%d %d\n", (int)getuid(), (int)getgid());
		fprintf(stderr, "to err\n");
		return 5;
	}, o);
	EXPECT_EQ(r.code, 5);
	EXPECT_EQ(r.out, "65534 65534\n");
	EXPECT_EQ(r.err, "to err\n");
	EXPECT_EQ(as_nobody([] { return getuid() == 65534 ? 7 : 8; }), 7);
}

TEST(Child, AwaitOutputSeesTextWhileTheChildRuns)
{
	Child c = start({"/bin/sh", "-c", "echo ready; exec sleep 30"}, RunOptions());
	ASSERT_TRUE(await_output(c, "ready\n"));
	kill(c.pid, SIGTERM);
	RunResult r = finish(c);
	EXPECT_TRUE(WIFSIGNALED(r.status));
	EXPECT_EQ(r.out, "ready\n");
	Child quiet = start({"/bin/true"}, RunOptions());
	EXPECT_FALSE(await_output(quiet, "never"));
	EXPECT_EQ(finish(quiet).code, 0);
}

// runs: pid is there and has not ended (an ended one that nobody reaped
// stays in the table).
bool
runs(pid_t pid)
{
	std::string stat = "/proc/" + std::to_string(pid) + "/stat";
	std::string s;
	try {
		s = read_file(stat);
	} catch (...) {
		return false;
	}
	size_t paren = s.rfind(')');
	return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] != 'Z';
}

// The run that outlives its deadline fails the test; it and what it
// started are killed, so that the run comes back at once.
TEST(Child, DeadlinePassedFailsTheTestAndKillsTheGroup)
{
	TempDir t;
	std::string pidfile = t / "pid";
	RunOptions o;
	o.timeout = 1;
	RunResult r;
	EXPECT_NONFATAL_FAILURE(
	    r = run({"/bin/sh", "-c", "sleep 60 & echo $! >" + pidfile + "; wait"}, "", o),
	    "still ran at its deadline");
	EXPECT_EQ(r.code, -1);
	ASSERT_TRUE(path_exists(pidfile));
	pid_t grandchild = atoi(read_file(pidfile).c_str());
	for (int i = 0; i < 1000 && runs(grandchild); i++)
		usleep(1000);
	EXPECT_FALSE(runs(grandchild)) << "the child's own child still runs";
	EXPECT_NONFATAL_FAILURE(r = run_fn([] { return pause(); }, o), "still ran at its deadline");
}

}  // namespace
