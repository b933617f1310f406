// safedir_open: the walk from the root that checks a directory and all
// its ancestors. The installer resolves links before it calls it, so the
// cases of a link or a file on the way are seen here only.

#include "testutil.h"

#include "utils/safedir.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Safedir, OpensOrSaysWhy)
{
	TempDir top;
	std::string own = top / "own", shared = top / "shared", link = top / "link";
	std::string file = top / "file";
	mkdir(own.c_str(), 0700);
	mkdir(shared.c_str(), 0700);
	chmod(shared.c_str(), 0777);
	mkdir((shared + "/inner").c_str(), 0700);
	symlink(own.c_str(), link.c_str());
	write_file(file, "f");
	struct Case {
		std::string path;
		int result;       // 0: a descriptor; -1 with errnos; -2 refused
		int err;          // for -1 (ELOOP or ENOTDIR for a link)
		std::string dir;  // for -2
	} cases[] = {
	    {own, 0, 0, ""},
	    {own + "/", 0, 0, ""},
	    {"", 0, 0, ""},
	    {"/", 0, 0, ""},
	    {shared, -2, 0, shared},
	    {shared + "/inner", -2, 0, shared},
	    {top / "missing", -1, ENOENT, ""},
	    {file, -1, ENOTDIR, ""},
	    {link, -1, ENOTDIR, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		struct safedir_refusal why;
		errno = 0;
		int fd = safedir_open(c.path.c_str(), &why);
		if (c.result == 0) {
			ASSERT_GE(fd, 0);
			struct stat a, b;
			ASSERT_EQ(0, fstat(fd, &a));
			ASSERT_EQ(0, stat(c.path.empty() ? "/" : c.path.c_str(), &b));
			EXPECT_EQ(a.st_ino, b.st_ino);
			close(fd);
		} else if (c.result == -1) {
			EXPECT_EQ(-1, fd);
			if (c.err == ENOTDIR) {
				EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << strerror(errno);
			} else {
				EXPECT_EQ(c.err, errno) << strerror(errno);
			}
		} else {
			EXPECT_EQ(-2, fd);
			EXPECT_EQ(c.dir, std::string(why.dir));
			EXPECT_EQ("is writable by others and has no sticky bit", std::string(why.reason));
		}
	}
}

}  // namespace
