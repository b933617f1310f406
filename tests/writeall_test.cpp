#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "testutil.h"

static std::string
pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) s[i] = char((i * 7919) >> 3);
	return s;
}

// A large write through a pipe with a slow reader arrives whole and in
// order.
TEST(Writeall, PipeGetsEveryByteThroughShortWrites)
{
	std::string data = pattern(3 << 20);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	std::string got;
	std::thread reader([&] {
		char buf[1000];
		ssize_t n;
		while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, n);
	});
	EXPECT_EQ(writeall(p[1], data.data(), data.size()), data.size());
	close(p[1]);
	reader.join();
	close(p[0]);
	EXPECT_TRUE(got == data) << got.size();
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
