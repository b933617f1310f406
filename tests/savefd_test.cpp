#include "utils/savefd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "child.h"
#include "testutil.h"

// A saved descriptor lies out of reach of the digit operators, is not
// inherited, and brings back the very file; one that was closed is closed
// again by the restore.
TEST(SaveFd, SaveAndRestoreBringBackWhatWasThere)
{
	TempDir tmp;
	write_file(tmp / "f", "x");
	int fd = open((tmp / "f").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	int saved = save_fd(fd);
	ASSERT_GE(saved, SAVE_MIN);
	EXPECT_EQ(fcntl(saved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(dup2(p[0], fd), fd);   // pointed elsewhere for a while
	EXPECT_EQ(put_back_fd(fd, saved), fd);
	EXPECT_GE(fcntl(saved, F_GETFD), 0);   // kept for later
	ASSERT_EQ(dup2(p[1], fd), fd);
	EXPECT_EQ(restore_fd(fd, saved), fd);
	EXPECT_EQ(fcntl(saved, F_GETFD), -1);   // gone with the restore
	char c = 0;
	EXPECT_EQ(read(fd, &c, 1), 1);
	EXPECT_EQ(c, 'x');

	close(fd);
	EXPECT_EQ(save_fd(fd), -1);   // closed: nothing to save
	ASSERT_EQ(dup2(p[0], fd), fd);
	EXPECT_EQ(restore_fd(fd, -1), fd);
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
	close(p[0]);
	close(p[1]);
}

// An open descriptor with no free number left to be saved at is told from
// a closed one: restored as closed, it would be lost.
TEST(SaveFd, NoRoomIsNotClosed)
{
	RunResult r = run_fn([] {
		struct rlimit rl = {SAVE_MIN, SAVE_MIN};
		if (setrlimit(RLIMIT_NOFILE, &rl))
			return 2;
		errno = 0;
		return save_fd(2) == SAVE_NO_ROOM && errno == EINVAL && fcntl(2, F_GETFD) != -1 ? 0 : 1;
	});
	EXPECT_EQ(r.code, 0) << r.err;
}
