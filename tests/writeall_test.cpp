#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

static std::string
pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) s[i] = char((i * 7919) >> 3);
	return s;
}

// The writer's signals, counted by its handler: a signal handler has no
// other place to leave them.
static std::atomic<int> caught;

static void
on_signal(int)
{
	caught++;
}

// pipe_full: whether the pipe whose write end is fd takes nothing now.
static bool
pipe_full(int fd)
{
	struct pollfd p = {fd, POLLOUT, 0};
	return poll(&p, 1, 0) == 0;
}

// A large write into a pipe whose reader drains it only after the writer
// has filled it and caught a signal, its handler installed without
// SA_RESTART: every write the signal interrupts returns what it took so
// far, and the bytes still arrive whole and in order. The signal goes only
// to a write that has taken bytes (the pipe was drained, then filled by
// it), as one that has taken none fails with EINTR and ends writeall.
TEST(Writeall, PipeGetsEveryByteThroughShortWrites)
{
	std::string data = pattern((3 << 20) + 1000);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct sigaction sa = {}, old;
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
	caught = 0;
	std::atomic<bool> done{false};
	size_t put = 0;
	int short_writes = 0;
	std::thread writer([&] {
		put = writeall(p[1], data.data(), data.size());
		short_writes = caught;
		done = true;
	});
	std::string got;
	std::vector<char> buf(1 << 20);
	for (;;) {
		while (!done && !pipe_full(p[1]))
			usleep(1000);
		if (done)
			break;
		int before = caught;
		pthread_kill(writer.native_handle(), SIGUSR1);
		while (caught == before && !done)
			usleep(100);
		ssize_t n = read(p[0], buf.data(), buf.size());
		if (n > 0)
			got.append(buf.data(), n);
	}
	writer.join();
	close(p[1]);
	ssize_t n;
	while ((n = read(p[0], buf.data(), buf.size())) > 0)
		got.append(buf.data(), n);
	close(p[0]);
	sigaction(SIGUSR1, &old, nullptr);
	EXPECT_GT(short_writes, 0) << "no write came back short";
	EXPECT_EQ(put, data.size());
	EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

// Under a file size limit the first write is short and the next fails with
// EFBIG: the count says how far it came, errno says why it stopped.
TEST(Writeall, StopsAtTheFailingWriteWithItsReason)
{
	TempDir t;
	struct rlimit old, lim;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
	lim = old;
	lim.rlim_cur = 1000;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
	int fd = open((t / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	std::string data = pattern(5000);
	errno = 0;
	size_t n = writeall(fd, data.data(), data.size());
	int e = errno;
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, was);
	close(fd);
	EXPECT_EQ(n, 1000u);
	EXPECT_EQ(e, EFBIG);
	EXPECT_EQ(read_file(t / "f"), data.substr(0, 1000));

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	close(p[0]);
	was = signal(SIGPIPE, SIG_IGN);
	errno = 0;
	EXPECT_EQ(writeall(p[1], "x", 1), 0u);
	EXPECT_EQ(errno, EPIPE);
	signal(SIGPIPE, was);
	close(p[1]);

	EXPECT_EQ(writeall(-1, "x", 1), 0u);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(writeall(-1, "", 0), 0u);  // nothing to write asks nothing
}
