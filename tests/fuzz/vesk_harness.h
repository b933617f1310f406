// The archive reader under libFuzzer, built from the program's sources and
// driven through its interface (vesk.h): the option record, vesk_in, and
// vesk_reset between runs.
//
// Input layout: one flags byte, then the archive stream that vesk_in reads
// from descriptor 0 (a temporary file dup2'ed onto it).
//   bit 0 doModes   bit 1 quiet   bit 2 echo     bit 3 force
//   bit 4 newline '\r'            bit 5 _VN_ALLOW_BAD_CRC set
//   bit 6 prefix "p/"             bit 7 bp_tuple
//
// Every input runs in a scratch directory "work" that holds a symbolic link
// "out" to the directory "outside" beside it, a dangling link "dead" and a
// regular file "file". Nothing the reader does may reach "outside": its one
// file keeps its contents and its single link, and nothing is added to it.
// Nor may it leave a descriptor open beyond the directories it keeps.

#include "harness.h"
#include "utils/fileinfo.h"
#include "vesk.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

static std::string fuzz_root, fuzz_work, fuzz_outside;
static FILE *fuzz_input;

static void
fuzz_fail(const char *what)
{
	harness_fail("%s", what);
}

static int
fuzz_rm_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	if (ftw->level == 0)
		return 0;
	if (flag == FTW_DP)
		return rmdir(path);
	return unlink(path);
}

// Empties work, whatever the modes of what the reader left there.
static void
fuzz_empty_work(void)
{
	if (nftw(fuzz_work.c_str(), fuzz_rm_entry, 32, FTW_DEPTH | FTW_PHYS) != 0)
		fuzz_fail("cannot empty the scratch directory");
}

static void
fuzz_fill_work(void)
{
	if (symlink(fuzz_outside.c_str(), (fuzz_work + "/out").c_str()) ||
	    symlink("no-such-target", (fuzz_work + "/dead").c_str()))
		fuzz_fail("cannot make the links of the scratch directory");
	FILE *f = fopen((fuzz_work + "/file").c_str(), "w");
	if (!f || fputs("abc", f) < 0 || fclose(f))
		fuzz_fail("cannot make the file of the scratch directory");
}

// Sorted "name type size" lines for everything below dir, links included.
static void
fuzz_walk(const std::string &dir, const std::string &rel, std::vector<std::string> &out)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	std::vector<std::string> names;
	while (struct dirent *e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
			names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	for (const std::string &n : names) {
		struct stat st;
		std::string p = dir + "/" + n;
		if (lstat(p.c_str(), &st) != 0)
			continue;
		char line[64];
		snprintf(line, sizeof line, " %o %lld %ld", (unsigned)(st.st_mode & S_IFMT),
		    (long long)st.st_size, (long)st.st_nlink);
		out.push_back(rel + n + line);
		if (S_ISDIR(st.st_mode))
			fuzz_walk(p, rel + n + "/", out);
	}
}

static std::vector<std::string> fuzz_outside_before, fuzz_root_before;

static std::vector<std::string>
fuzz_listing(const std::string &dir)
{
	std::vector<std::string> v;
	fuzz_walk(dir, "", v);
	return v;
}

// The root lists only "outside" and "work"; what lies inside work is not
// compared here.
static std::vector<std::string>
fuzz_root_listing(void)
{
	std::vector<std::string> v;
	DIR *d = opendir(fuzz_root.c_str());
	while (struct dirent *e = d ? readdir(d) : 0)
		v.push_back(e->d_name);
	if (d)
		closedir(d);
	std::sort(v.begin(), v.end());
	return v;
}

static void
fuzz_setup(void)
{
	char tmpl[] = "/tmp/vesk-fuzz.XXXXXX";
	if (!mkdtemp(tmpl))
		fuzz_fail("mkdtemp");
	fuzz_root = tmpl;
	fuzz_work = fuzz_root + "/work";
	fuzz_outside = fuzz_root + "/outside";
	if (mkdir(fuzz_work.c_str(), 0755) || mkdir(fuzz_outside.c_str(), 0755))
		fuzz_fail("mkdir");
	FILE *f = fopen((fuzz_outside + "/secret").c_str(), "w");
	if (!f || fputs("secret", f) < 0 || fclose(f))
		fuzz_fail("cannot make outside/secret");
	if (chdir(fuzz_work.c_str()))
		fuzz_fail("chdir");
	fuzz_outside_before = fuzz_listing(fuzz_outside);
	fuzz_root_before = fuzz_root_listing();
	fuzz_input = tmpfile();
	if (!fuzz_input)
		fuzz_fail("tmpfile");
	opts = (struct opts *)calloc(1, sizeof *opts);
	umask(022);
}

static void
fuzz_cleanup(void)
{
	fuzz_empty_work();
	rmdir(fuzz_work.c_str());
	unlink((fuzz_outside + "/secret").c_str());
	rmdir(fuzz_outside.c_str());
	rmdir(fuzz_root.c_str());
}

// Runs vesk_in over one input. Return: the reader's result.
static int
fuzz_run_reader(const uint8_t *data, size_t size, int extract)
{
	static int ready;
	if (!ready) {
		fuzz_setup();
		atexit(fuzz_cleanup);
		ready = 1;
	}
	if (size < 1)
		return 0;
	unsigned flags = data[0];

	int fd = fileno(fuzz_input);
	if (ftruncate(fd, 0) || pwrite(fd, data + 1, size - 1, 0) != (ssize_t)(size - 1) ||
	    lseek(fd, 0, SEEK_SET) != 0 || dup2(fd, 0) != 0)
		fuzz_fail("cannot put the input on descriptor 0");

	memset(opts, 0, sizeof *opts);
	opts->newline = flags & 16 ? '\r' : '\n';
	opts->recurse = 1;
	opts->prefix = flags & 64 ? "p/" : "";
	opts->mode = extract ? MODE_EXTRACT : MODE_LIST;
	opts->doModes = flags & 1;
	opts->quiet = (flags >> 1) & 1;
	opts->echo = (flags >> 2) & 1;
	opts->force = (flags >> 3) & 1;
	opts->bp_tuple = (flags >> 7) & 1;
	if (flags & 32)
		setenv("_VN_ALLOW_BAD_CRC", "", 1);
	else
		unsetenv("_VN_ALLOW_BAD_CRC");

	fuzz_fill_work();
	std::vector<std::string> before = fuzz_listing(fuzz_work);

	int lowest = fcntl(0, F_DUPFD, 0);
	close(lowest);
	int r = vesk_in(extract);
	fflush(stdout);
	// Once the directories it keeps for the next record are closed, the
	// reader holds no descriptor of its own.
	vesk_reset();
	int after = fcntl(0, F_DUPFD, 0);
	close(after);
	if (after != lowest)
		fuzz_fail("the reader left a descriptor open");

	if (r < 0 || r > 999)
		fuzz_fail("result outside 0..999");
	char cwd[MAXPATH];
	if (!getcwd(cwd, sizeof cwd) || fuzz_work != cwd)
		fuzz_fail("the reader left the scratch directory");
	if (fuzz_listing(fuzz_outside) != fuzz_outside_before)
		fuzz_fail("something changed outside the scratch directory");
	if (fuzz_root_listing() != fuzz_root_before)
		fuzz_fail("something appeared beside the scratch directory");
	FILE *f = fopen((fuzz_outside + "/secret").c_str(), "r");
	char buf[16] = "";
	if (!f || !fgets(buf, sizeof buf, f) || strcmp(buf, "secret"))
		fuzz_fail("outside/secret was changed");
	fclose(f);
	if (!extract && fuzz_listing(fuzz_work) != before)
		fuzz_fail("listing changed the scratch directory");

	fuzz_empty_work();
	return r;
}
