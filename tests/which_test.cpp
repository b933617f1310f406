#include "utils/which.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// A scratch tree entered as the working directory, with PATH saved around
// each test:
//   a/prog  a/notexec (0644)  a/dirprog/  a/lnk -> ../sub (a directory)
//   b/dirprog  here (only in the working directory)  sub/
class Which : public ::testing::Test {
protected:
	TempDir tmp;
	std::string oldcwd, oldpath;
	bool hadpath = false;

	void SetUp() override
	{
		char buf[PATH_MAX];
		ASSERT_TRUE(getcwd(buf, sizeof buf));
		oldcwd = buf;
		if (const char *p = getenv("PATH")) {
			hadpath = true;
			oldpath = p;
		}
		mkdir((tmp / "a").c_str(), 0755);
		mkdir((tmp / "b").c_str(), 0755);
		mkdir((tmp / "sub").c_str(), 0755);
		mkdir((tmp / "a/dirprog").c_str(), 0755);
		write_file(tmp / "a/prog", "#!/bin/sh\n", 0755);
		write_file(tmp / "a/notexec", "#!/bin/sh\n", 0644);
		write_file(tmp / "b/dirprog", "#!/bin/sh\n", 0755);
		write_file(tmp / "here", "#!/bin/sh\n", 0755);
		ASSERT_EQ(symlink("../sub", (tmp / "a/lnk").c_str()), 0);
		ASSERT_EQ(chdir(tmp.path.c_str()), 0);
	}
	void TearDown() override
	{
		if (hadpath)
			setenv("PATH", oldpath.c_str(), 1);
		else
			unsetenv("PATH");
		ASSERT_EQ(chdir(oldcwd.c_str()), 0);
	}
	// "" stands for "not found"; '@' in either text is the scratch tree.
	std::string look(const char *path, std::string exe)
	{
		if (path)
			setenv("PATH", expand(path).c_str(), 1);
		else
			unsetenv("PATH");
		char *got = which(expand(exe).c_str());
		std::string s = got ? got : "";
		free(got);
		return s;
	}
	std::string expand(std::string s)
	{
		for (size_t at; (at = s.find('@')) != std::string::npos;)
			s.replace(at, 1, tmp.path);
		return s;
	}
};

TEST_F(Which, WalksPathElementsInOrder)
{
	struct {
		const char *path, *exe, *want;
	} cases[] = {
		{"a:b", "prog", "a/prog"},
		{"b:a", "prog", "a/prog"},
		{"@/b:@/a", "prog", "@/a/prog"},
		{"a", "notexec", ""},
		{"a:b", "dirprog", "b/dirprog"},   // a directory is passed over
		{"a", "lnk", "a/lnk"},             // a link to a directory is not
		// the working directory: only through "." or an empty element
		{"a:b", "here", ""},
		{"a:b:", "here", ""},
		{":a:b", "here", "./here"},
		{"a::b", "here", "./here"},
		{"a:.", "here", "./here"},
		{"", "here", "./here"},
		// names with a slash
		{"b", "./here", "./here"},
		{"b", "@/a/prog", "@/a/prog"},      // absolute: no search
		{"b", "@/a/notexec", ""},
		{"b", "@/sub", ""},
		{".", "a/prog", "./a/prog"},        // searched below each element
		{"b", "a/prog", ""},
		{"@", "@/sub", ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(look(c.path, c.exe), expand(c.want))
		    << "PATH=" << c.path << " exe=" << c.exe;
}

TEST_F(Which, UnrunnableDotNameIsSearchedBelowPath)
{
	mkdir((tmp / "c").c_str(), 0755);
	mkdir((tmp / "c/d").c_str(), 0755);
	write_file(tmp / "c/d/x", "", 0755);
	mkdir((tmp / "d").c_str(), 0755);
	// "./d/x" cannot be run from the working directory; "c/./d/x" can.
	EXPECT_EQ(look("c", "./d/x"), "c/./d/x");
}

TEST_F(Which, SkipsCandidatesTooLongForAPathBuffer)
{
	std::string longdir(1100, 'x');
	EXPECT_EQ(look((longdir + ":a").c_str(), "prog"), "a/prog");
}

TEST_F(Which, WithoutPathUsesTheSystemCommandPath)
{
	std::string sh = look(nullptr, "sh");
	ASSERT_FALSE(sh.empty());
	EXPECT_EQ(sh[0], '/');
	EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
	EXPECT_EQ(look(nullptr, "here"), "");
}
