#include "utils/spawn.h"
#include "utils/spawnvpio.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testutil.h"

static std::string
drain(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	return s;
}

struct Argv {
	std::vector<std::string> words;
	std::vector<char *> ptrs;
	Argv(std::initializer_list<const char *> w) : words(w.begin(), w.end())
	{
		for (auto &s : words)
			ptrs.push_back(s.data());
		ptrs.push_back(nullptr);
	}
	char **av() { return ptrs.data(); }
};

TEST(SpawnWait, ReturnsTheRawWaitStatus)
{
	TempDir tmp;
	// executable, but no format execv knows: found, then fails to start
	write_file(tmp / "noformat", "echo never\n", 0755);
	std::string nf = tmp / "noformat";
	struct {
		Argv av;
		int want;
	} cases[] = {
		{{"/bin/true"}, 0},
		{{"/bin/false"}, 256},
		{{"/bin/sh", "-c", "exit 3"}, 768},
		{{"/bin/sh", "-c", "kill -9 $$"}, SIGKILL},
		{{nf.c_str()}, 19 << 8},
		{{"sh", "-c", "exit 4"}, 1024},   // looked up along PATH
	};
	for (auto &c : cases) {
		testing::internal::CaptureStderr();
		int st = vn_spawnvp(SPAWN_WAIT, c.av.av()[0], c.av.av());
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(st, c.want) << c.av.words[0];
		if (c.want == 19 << 8)
			EXPECT_TRUE(err.find("utils/spawn:") == 0 &&
			    err.find(": " + nf + ": ") != std::string::npos) << err;
		else
			EXPECT_EQ(err, "");
	}
	EXPECT_TRUE(no_children());
}

TEST(SpawnWait, MissingProgramMakesNoProcessAndPrintsNothing)
{
	Argv av{"no-such-program-vn"};
	testing::internal::CaptureStderr();
	EXPECT_EQ(vn_spawnvp(SPAWN_WAIT, av.av()[0], av.av()), -1);
	EXPECT_EQ(vn_spawnvp(SPAWN_NOWAIT, av.av()[0], av.av()), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_TRUE(no_children());
}

TEST(SpawnWait, FailedExecDoesNotFlushTheParentsBuffers)
{
	TempDir tmp;
	write_file(tmp / "noformat", "", 0755);
	std::string out = tmp / "out";
	Argv av{"x"};
	RunResult r = run_fn([&] {
		FILE *f = freopen(out.c_str(), "w", stdout);
		if (!f)
			return 99;
		setvbuf(stdout, nullptr, _IOFBF, 4096);
		printf("buffered\n");
		std::string nf = tmp / "noformat";
		int st = vn_spawnvp(SPAWN_WAIT, nf.c_str(), av.av());
		fflush(stdout);
		return st == 19 << 8 ? 0 : 98;
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(out), "buffered\n");
}

static std::vector<std::pair<int, char **>> hook_calls;
static void
record_hook(int flags, char *const av[])
{
	hook_calls.push_back({flags, (char **)av});
}

TEST(SpawnPreHook, SeesFlagsAndVectorOfEveryStart)
{
	Argv t{"/bin/true"}, missing{"no-such-program-vn"};
	hook_calls.clear();
	spawn_preHook = record_hook;
	EXPECT_EQ(vn_spawnvp(SPAWN_WAIT, "/bin/true", t.av()), 0);
	pid_t pid = vn_spawnvp(SPAWN_NOWAIT, "/bin/true", t.av());
	EXPECT_EQ(vn_spawnvp(SPAWN_WAIT, missing.av()[0], missing.av()), -1);
	spawn_preHook = nullptr;
	ASSERT_GT(pid, 0);
	int st;
	EXPECT_EQ(waitpid(pid, &st, 0), pid);
	ASSERT_EQ(hook_calls.size(), 2u);   // not for a program never found
	EXPECT_EQ(hook_calls[0].first, SPAWN_WAIT);
	EXPECT_EQ(hook_calls[1].first, SPAWN_NOWAIT);
	EXPECT_EQ(hook_calls[1].second, t.av());
}

// Parks /dev/null on the given descriptors (inheritable) for one test.
struct ParkedFds {
	std::vector<int> fds;
	ParkedFds(std::initializer_list<int> want) : fds(want)
	{
		// kept out of the way first, since open may land on a wanted one
		int null = open("/dev/null", O_RDONLY);
		int hold = fcntl(null, F_DUPFD, 500);
		close(null);
		for (int fd : fds)
			EXPECT_EQ(dup2(hold, fd), fd);
		close(hold);
	}
	~ParkedFds()
	{
		for (int fd : fds)
			close(fd);
	}
};

// What any child inherits regardless: this process's descriptors above 99
// that are not close-on-exec.
static std::set<int>
inherited_above_99()
{
	std::set<int> fds;
	for (int fd : open_fds())
		if (fd > 99 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
			fds.insert(fd);
	return fds;
}

// ls lists its own descriptors; it opens the directory on the lowest free
// one, which is 3 exactly when 3 to 99 were closed for it.
static std::set<int>
child_fds()
{
	Argv av{"ls", "/proc/self/fd"};
	int out = -1;
	pid_t pid = spawnvpio(nullptr, &out, nullptr, av.av());
	EXPECT_GT(pid, 0);
	std::string text = drain(out);
	close(out);
	int st;
	waitpid(pid, &st, 0);
	std::set<int> fds;
	for (size_t at = 0; at < text.size();) {
		size_t nl = text.find('\n', at);
		fds.insert(atoi(text.substr(at, nl - at).c_str()));
		at = nl + 1;
	}
	return fds;
}

TEST(SpawnNowait, ChildKeeps0To2AndLosesEverythingUpTo99)
{
	ParkedFds parked{3, 7, 50, 99, 100};
	std::set<int> want = inherited_above_99();
	want.insert({0, 1, 2, 3});
	EXPECT_EQ(child_fds(), want);
}

// Waits until pid runs prog, then answers its descriptor list; a child
// that does not run prog within 5 s fails the test, since the child before
// its exec could hold the same descriptors.
static std::set<int>
fds_of(pid_t pid, const std::string &prog, const std::set<int> &want)
{
	std::string exe = "/proc/" + std::to_string(pid) + "/exe";
	bool running = false;
	for (int i = 0; i < 500 && !running; i++) {
		char buf[4096];
		ssize_t n = readlink(exe.c_str(), buf, sizeof buf - 1);
		running = n > 0 && std::string(buf, n) == prog;
		if (!running)
			usleep(10000);
	}
	EXPECT_TRUE(running) << "process " << pid << " never ran " << prog;
	// The new program's own start-up may hold a descriptor for a moment
	// (its loader and locale files land on the lowest free number), so the
	// set is read until it settles on what is wanted or time runs out.
	std::set<int> fds;
	for (int i = 0; i < 200; i++) {
		fds.clear();
		for (auto &name : list_tree("/proc/" + std::to_string(pid) + "/fd"))
			fds.insert(atoi(name.c_str()));
		if (fds == want)
			break;
		usleep(10000);
	}
	return fds;
}

TEST(SpawnDetach, NewSessionAndNoDescriptors)
{
	char sleep_path[] = "/bin/sleep";
	Argv av{"sleep", "30"};
	ParkedFds parked{3, 50};
	char *rp = realpath(sleep_path, nullptr);
	std::string real = rp;
	free(rp);
	struct {
		const char *nosetsid;   // null: unset
		bool newsession;
	} cases[] = {{nullptr, true}, {"", false}, {"1", false}};
	for (auto &c : cases) {
		if (c.nosetsid)
			setenv("_NO_SETSID", c.nosetsid, 1);
		else
			unsetenv("_NO_SETSID");
		pid_t pid = vn_spawnvp(SPAWN_DETACH, sleep_path, av.av());
		unsetenv("_NO_SETSID");
		ASSERT_GT(pid, 0);
		EXPECT_EQ(fds_of(pid, real, inherited_above_99()), inherited_above_99());
		EXPECT_EQ(getsid(pid) == pid, c.newsession);
		kill(pid, SIGKILL);
		int st;
		EXPECT_EQ(waitpid(pid, &st, 0), pid);
	}
	// both bits set is a detached start too
	pid_t pid = vn_spawnvp(SPAWN_DETACH | SPAWN_NOWAIT, sleep_path, av.av());
	ASSERT_GT(pid, 0);
	EXPECT_EQ(fds_of(pid, real, inherited_above_99()), inherited_above_99());
	EXPECT_EQ(getsid(pid), pid);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

static std::vector<std::pair<dev_t, ino_t>>
std_fds()
{
	std::vector<std::pair<dev_t, ino_t>> ids;
	for (int fd = 0; fd < 3; fd++) {
		struct stat sb;
		fstat(fd, &sb);
		ids.push_back({sb.st_dev, sb.st_ino});
	}
	return ids;
}

TEST(Spawnvpio, PipesToTheChildAndRestoresTheCaller)
{
	auto before = std_fds();
	std::set<int> fds = open_fds();
	Argv av{"sh", "-c", "read x; echo out:$x; echo err:$x >&2; exit 3"};
	int in = -1, out = -1, err = -1;
	pid_t pid = spawnvpio(&in, &out, &err, av.av());
	ASSERT_GT(pid, 0);
	EXPECT_EQ(std_fds(), before);
	for (int fd : {in, out, err})
		EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
	ASSERT_EQ(write(in, "hi\n", 3), 3);
	close(in);
	EXPECT_EQ(drain(out), "out:hi\n");
	EXPECT_EQ(drain(err), "err:hi\n");
	close(out);
	close(err);
	int st;
	EXPECT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_EQ(st, 768);
	EXPECT_EQ(open_fds(), fds);
}

TEST(Spawnvpio, OnlyTheRequestedDescriptorIsAPipe)
{
	Argv av{"sh", "-c", "echo e >&2"};
	int err = -1;
	testing::internal::CaptureStdout();
	auto before = std_fds();
	pid_t pid = spawnvpio(nullptr, nullptr, &err, av.av());
	ASSERT_GT(pid, 0);
	EXPECT_EQ(std_fds(), before);
	EXPECT_EQ(drain(err), "e\n");
	close(err);
	waitpid(pid, nullptr, 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Spawnvpio, NoPointersIsAPlainNowaitStart)
{
	std::set<int> fds = open_fds();
	Argv av{"/bin/sh", "-c", "exit 5"};
	pid_t pid = spawnvpio(nullptr, nullptr, nullptr, av.av());
	ASSERT_GT(pid, 0);
	int st;
	EXPECT_EQ(waitpid(pid, &st, 0), pid);
	EXPECT_EQ(st, 5 << 8);
	EXPECT_EQ(open_fds(), fds);
}

TEST(Spawnvpio, MissingProgramLeavesNothingBehind)
{
	auto before = std_fds();
	std::set<int> fds = open_fds();
	Argv av{"no-such-program-vn"};
	int in = 0, out = 0, err = 0;
	testing::internal::CaptureStderr();
	EXPECT_EQ(spawnvpio(&in, &out, &err, av.av()), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(in, -1);
	EXPECT_EQ(out, -1);
	EXPECT_EQ(err, -1);
	EXPECT_EQ(std_fds(), before);
	EXPECT_EQ(open_fds(), fds);
	EXPECT_TRUE(no_children());
}
