// full_name in a scratch tree with links:
//   real/sub/         directories
//   link -> real      link2 -> real/sub     dead -> nowhere
//   loop -> loop      file (regular)
// The answer is absolute and clean, the working directory is the same
// afterwards, and a name without any symbolic link on its way is only
// cleaned (and, when relative, put below the working directory). Names are
// kept short enough that the answer fits MAXPATH even after the longest
// link is resolved.

#include "harness.h"
#include "utils/cleanpath.h"
#include "utils/concat_path.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "utils/rmtree.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static std::string root;

static void
fail(const char *what, const char *in, const char *out)
{
	harness_fail("%s: [%s] -> [%s]", what, in, out);
}

// The scratch tree goes when the fuzzer ends, so that runs leave nothing
// behind in /tmp.
static void
remove_scratch(void)
{
	if (!root.empty() && chdir("/") == 0)
		rmtree(root.c_str());
}

static void
setup(void)
{
	char tmpl[] = "/tmp/fullname-fuzz.XXXXXX";
	if (!mkdtemp(tmpl) || chdir(tmpl))
		abort();
	atexit(remove_scratch);
	// The answers must not depend on PWD naming the scratch directory.
	unsetenv("PWD");
	char buf[MAXPATH];
	if (!getcwd(buf, sizeof buf))
		abort();
	root = buf;
	if (mkdir("real", 0755) || mkdir("real/sub", 0755) || symlink("real", "link") ||
	    symlink("real/sub", "link2") || symlink("nowhere", "dead") ||
	    symlink("loop", "loop"))
		abort();
	FILE *f = fopen("file", "w");
	if (!f || fclose(f))
		abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (root.empty())
		setup();

	// Room for the working directory, a slash and what a link adds.
	size_t max = MAXPATH - 1 - root.size() - 1 - 16;
	char in[MAXPATH];
	size_t n = strnlen((const char *)data, size < max ? size : max);
	memcpy(in, data, n);
	in[n] = 0;

	char *out = full_name(in);
	char cwd[MAXPATH];
	if (!getcwd(cwd, sizeof cwd) || root != cwd)
		fail("working directory changed", in, out);
	if (!IsFullPath(out))
		fail("answer not absolute", in, out);
	char clean[MAXPATH];
	// An answer such as "/:." is clean but reads as one with a drive
	// prefix "/:" when cleaned again (see cleanpath_fuzz.cpp).
	cleanPath(out, clean);
	if (strcmp(clean, out) && out[1] != ':')
		fail("answer not clean", in, out);

	char cpath[MAXPATH];
	cleanPath(in, cpath);
	if (!hasSymlink(cpath)) {
		char want[MAXPATH];
		if (IsFullPath(cpath))
			strcpy(want, cpath);
		else
			concat_path(want, root.c_str(), cpath);
		cleanPath(want, want);
		if (strcmp(want, out))
			fail("a name without links was changed", in, out);
	}
	return 0;
}
