#include "utils/envupdate.h"
#include "utils/lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

// Slot of the list entry for name, or 0.
static int
slot(const char *name)
{
	size_t n = strlen(name);
	int i;

	EACH(putenv_list)
		if (!strncmp(putenv_list[i], name, n) && putenv_list[i][n] == '=')
			return i;
	return 0;
}

TEST(SafePutenv, ReplacesItsOwnStringInPlace)
{
	safe_putenv("RPL_A=%d", 1);
	safe_putenv("RPL_B=%s", "b");
	int a = slot("RPL_A"), n = nLines(putenv_list);
	ASSERT_NE(a, 0);
	const char *first = getenv("RPL_A");
	EXPECT_STREQ(first, "1");
	// The environment points into the list's string itself.
	EXPECT_EQ(first, putenv_list[a] + strlen("RPL_A="));

	safe_putenv("RPL_A=%d", 1);
	EXPECT_EQ(getenv("RPL_A"), first);

	safe_putenv("RPL_A=%d", 2);
	EXPECT_STREQ(getenv("RPL_A"), "2");
	EXPECT_EQ(slot("RPL_A"), a);
	EXPECT_EQ(getenv("RPL_A"), putenv_list[a] + strlen("RPL_A="));
	EXPECT_EQ(nLines(putenv_list), n);
	EXPECT_STREQ(getenv("RPL_B"), "b");
}

TEST(SafePutenv, NamesMatchUpToTheEqualsSign)
{
	safe_putenv("PFX=1");
	safe_putenv("PFXLONG=2");
	safe_putenv("PFX=3");
	EXPECT_STREQ(getenv("PFX"), "3");
	EXPECT_STREQ(getenv("PFXLONG"), "2");
	EXPECT_STREQ(putenv_list[slot("PFXLONG")], "PFXLONG=2");
}

TEST(SafePutenv, LeavesAnOutsideValueThatIsAlreadyRight)
{
	setenv("OUT_C", "3", 1);
	const char *before = getenv("OUT_C");
	safe_putenv("OUT_C=%d", 3);
	EXPECT_EQ(getenv("OUT_C"), before);
	EXPECT_EQ(slot("OUT_C"), 0);
	safe_putenv("OUT_C=%d", 4);
	EXPECT_STREQ(getenv("OUT_C"), "4");
	EXPECT_NE(slot("OUT_C"), 0);
}

TEST(SafePutenv, EmptyValue)
{
	unsetenv("EMPTY_B");
	safe_putenv("EMPTY_B=");
	const char *v = getenv("EMPTY_B");
	ASSERT_NE(v, nullptr);
	EXPECT_STREQ(v, "");
	int n = nLines(putenv_list);
	safe_putenv("EMPTY_B=");
	EXPECT_EQ(getenv("EMPTY_B"), v);
	EXPECT_EQ(nLines(putenv_list), n);
}

TEST(SafePutenvDeathTest, TextWithoutEqualsSignEndsTheProcess)
{
	EXPECT_EXIT(safe_putenv("%s", "NO_VALUE"), testing::ExitedWithCode(1),
	            "^putenv: can't remove var 'NO_VALUE'\n$");
}

// A text that cannot be held ends the process too: the programs started
// later would miss the variable. The child may grow by 32 MiB only, so 64
// MiB of padding cannot fit. AddressSanitizer has reserved its shadow
// memory by then, so a limit would fail every mapping; there its allocator
// refuses what is above 768 MiB instead (tests/sanitizer_options.cpp).
TEST(SafePutenvDeathTest, OutOfMemoryEndsTheProcess)
{
	NOT_EMULATED("the emulator does not enforce RLIMIT_AS");
	auto huge = [] {
#ifdef __SANITIZE_ADDRESS__
		int width = 800 << 20;
#else
		int width = 64 << 20;
		long pages = 0;
		if (FILE *f = fopen("/proc/self/statm", "r")) {
			if (fscanf(f, "%ld", &pages) != 1)
				pages = 0;
			fclose(f);
		}
		rlim_t room = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (32UL << 20);
		struct rlimit r = {room, room};
		if (pages <= 0 || setrlimit(RLIMIT_AS, &r))
			exit(99);
#endif
		safe_putenv("HUGE=%0*d", width, 1);
	};
	// AddressSanitizer warns of the refused allocation on a line of its own.
	EXPECT_EXIT(huge(), testing::ExitedWithCode(1), "(^|\n)putenv: Cannot allocate memory\n$");
}
