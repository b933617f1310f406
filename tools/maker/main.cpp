/*
 * varnel-mkinstaller [IDENTITY OPTIONS] [--arch MACHINE] [--jobs N] [--level N] TREE OUT
 *
 * Makes OUT, an installer of the package tree TREE (whose top holds the
 * package's vn command): a copy of the installer stub, then the index, the
 * image of the archive tool, the image of an archive of TREE below
 * "varnel/", the product's identity and the index again
 * (installer/bundle.h). TREE is read in place through descriptors and the
 * archive goes straight into the image writer: nothing but OUT is written,
 * and memory does not grow with the tree. The stub and the tool lie in
 * ../libexec/varnel-mkinstaller beside this program, those of each machine
 * in ../lib/TRIPLET/varnel-mkinstaller (machines.h; VARNEL_MKINSTALLER_LIB
 * names another place). Equal trees and identities give equal installers,
 * whatever the number of jobs and the machine the maker runs on.
 */
#include "maker/archive_writer.h"
#include "installer/bundle.h"
#include "maker/identity.h"
#include "maker/machines.h"
#include "maker/members.h"
#include "maker/outfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef VARNEL_VERSION
#define VARNEL_VERSION "unknown"
#endif

static const char ME[] = "varnel-mkinstaller";

/* The image writer's defaults: members of 1 MiB, the strongest level, a
 * worker per online core (jobs 0). */
static const struct members_options DEFAULTS = {MAKER_MEMBER_SIZE, MAKER_LEVEL, 0};
static const int MAX_LEVEL = MEMBERS_LEVEL_MAX, MAX_JOBS = 1024;

/* The progress line on a terminal: file data archived (given to the image
 * writer, which compresses a few members behind) of the tree's. */
struct progress {
	bool on;
	uint64_t total;
	int shown;              /* the percentage on the line plus 1; 0: no line */
};

/* One run: what it was asked, what it opened and how far it got. */
struct maker {
	const char *tree = nullptr, *out = nullptr;
	const char *given[IDENTITY_FIELDS] = {};
	std::string id[IDENTITY_FIELDS];
	struct members_options mo;
	const struct machine *arch = nullptr;   /* --arch; null: not given */
	std::string lib;
	int stub = -1, tool = -1, treefd = -1;
	uint64_t stub_size = 0, tool_size = 0;
	uint64_t stub_copied = 0;   // bytes of the stub copied, summed in stub_crc
	uint32_t stub_crc = 0;
	struct outfile of;
	struct members *m = nullptr;
	uint64_t archive_at = 0;        /* where the archive image begins */
	uint64_t size = 0;              /* OUT's, once the index is written */
	struct writer w;
	struct bundle room = {};        /* the tree's room, summed per file */
	struct progress pr = {};
};

static int parse(struct maker *mk, int ac, char **av);
static int open_parts(struct maker *mk);
static int open_tree(struct maker *mk);
static void put_stub(struct maker *mk);
static void put_program(struct maker *mk, const void *p, size_t n);
static struct members_result put_tool(struct maker *mk);
static struct members_result put_archive(struct maker *mk);
static void put_index(struct maker *mk, const struct members_result &tool,
    const struct members_result &archive, const std::string &identity);
static void finished(const struct maker *mk, const struct members_result &archive);

int
main(int ac, char **av)
{
	struct maker mk;
	int status = parse(&mk, ac, av);

	if (status >= 0)
		return status;
	if ((status = maker_identity(ME, mk.given, mk.id)) != 0)
		return status;
	if (open_parts(&mk) || open_tree(&mk) || outfile_open(&mk.of, mk.out, ME))
		return 1;
	put_stub(&mk);
	struct members_result tool = put_tool(&mk);
	struct members_result archive = put_archive(&mk);
	const char *text[IDENTITY_FIELDS];
	for (int f = 0; f < IDENTITY_FIELDS; f++)
		text[f] = mk.id[f].c_str();
	std::string identity(identity_size(text), 0);
	identity_encode(text, (unsigned char *)identity.data());
	put_index(&mk, tool, archive, identity);
	writer_warn(&mk.w);
	if (outfile_commit(&mk.of, 0755, ME))
		return 1;
	finished(&mk, archive);
	return 0;
}

/* The command line. */

static void
usage_line(FILE *f)
{
	fprintf(f, "usage: %s", ME);
	for (const char *o : IDENTITY_OPTIONS)
		fprintf(f, " [%s %s]", o, strstr(o, "-dir") ? "DIR" : "TEXT");
	fprintf(f, " [--arch MACHINE] [--jobs N] [--level N] TREE OUT\n");
}

static int
usage(void)
{
	usage_line(stderr);
	fprintf(stderr, "Try '%s --help' for more information.\n", ME);
	return 2;
}

static int
help(void)
{
	usage_line(stdout);
	printf("       %s --help | --version\n"
	    "\n"
	    "Makes OUT, an installer of the package tree TREE, whose top holds the\n"
	    "package's vn command: the installer stub, the archive tool vesk, an\n"
	    "archive of TREE below varnel/ and the product's identity. TREE is read in\n"
	    "place; nothing but OUT is written (through a new file beside it, renamed\n"
	    "over it when whole). Equal trees and identities give equal installers.\n"
	    "\n"
	    "The identity options give what the installer says of the product; in\n"
	    "each text a backslash and an n start a new line (see %s(1)).\n"
	    "  --arch M   make the installer for the machine M, %s\n"
	    "             (default: the host's), of the parts for M beside the maker\n"
	    "  --jobs N   compress on N cores at a time (default: every online core)\n"
	    "  --level N  the compressor's level, 0 to %d (default %d)\n"
	    "  --help     show this text\n"
	    "  --version  show the maker's version\n"
	    "\n"
	    "The archive keeps files' permission bits, symbolic links and hard links;\n"
	    "it does not carry modification times, owners, empty directories,\n"
	    "directory modes or setuid, setgid and sticky bits, and warnings name\n"
	    "what it drops.\n"
	    "\n"
	    "Exit status: 0 when OUT was made; 1 when it could not be (OUT is then as\n"
	    "it was); 2 for a usage error.\n", ME, ME, machine_names().c_str(), MAX_LEVEL,
	    DEFAULTS.level);
	return fflush(stdout) == 0 ? 0 : 1;
}

/* number: the decimal text s as a number from lo to hi. Return: it, or -1. */
static long
number(const char *s, long lo, long hi)
{
	char *end;

	if (*s < '0' || *s > '9')
		return -1;
	errno = 0;
	long v = strtol(s, &end, 10);
	return *end || errno || v < lo || v > hi ? -1 : v;
}

/* parse: the options into mk. Return: -1 to go on making OUT, else the
 * status to exit with (after the help, the version or a usage error). */
static int
parse(struct maker *mk, int ac, char **av)
{
	int i = 1;

	mk->mo = DEFAULTS;
	for (; i < ac && av[i][0] == '-' && av[i][1]; i++) {
		const char *o = av[i];
		int f = 0;

		if (!strcmp(o, "--")) {
			i++;
			break;
		}
		if (!strcmp(o, "--help"))
			return help();
		if (!strcmp(o, "--version")) {
			printf("%s %s\n", ME, VARNEL_VERSION);
			return fflush(stdout) == 0 ? 0 : 1;
		}
		if (i + 1 >= ac)
			return usage();
		const char *v = av[++i];
		if (!strcmp(o, "--jobs") && (mk->mo.jobs = (int)number(v, 1, MAX_JOBS)) > 0)
			continue;
		if (!strcmp(o, "--level") && (mk->mo.level = (int)number(v, 0, MAX_LEVEL)) >= 0)
			continue;
		if (!strcmp(o, "--arch")) {
			if ((mk->arch = machine_named(v)))
				continue;
			fprintf(stderr, "%s: --arch %s: the machines are %s\n", ME, v,
			    machine_names().c_str());
			return usage();
		}
		while (f < IDENTITY_FIELDS && strcmp(o, IDENTITY_OPTIONS[f]))
			f++;
		if (f == IDENTITY_FIELDS)
			return usage();
		mk->given[f] = v;
	}
	if (ac - i != 2 || !av[i][0] || !av[i + 1][0])
		return usage();
	mk->tree = av[i];
	mk->out = av[i + 1];
	if (!mk->mo.jobs) {
		long n = sysconf(_SC_NPROCESSORS_ONLN);
		mk->mo.jobs = n < 1 ? 1 : n > MAX_JOBS ? MAX_JOBS : (int)n;
	}
	return -1;
}

/* The parts and the tree. */

/* bin_dir: the directory of the maker's own program. */
static std::string
bin_dir(void)
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	std::string me = n > 0 ? std::string(self, n) : "";
	size_t slash = me.rfind('/');

	return slash == std::string::npos ? "." : me.substr(0, slash);
}

/* lib_dir: the first of the directories of the machine's parts that holds
 * a stub; "" after a message naming them all when none does. */
static std::string
lib_dir(const struct machine *arch)
{
	const char *env = getenv("VARNEL_MKINSTALLER_LIB");
	std::string looked;
	struct stat st;

	if (env && *env)
		return env;
	for (const std::string &d : parts_dirs(arch, bin_dir())) {
		if (stat((d + "/extractor-stub").c_str(), &st) == 0)
			return d;
		looked += (looked.empty() ? "" : ", ") + d;
	}
	const struct machine *m = arch ? arch : host_machine();
	fprintf(stderr, "%s: no installer stub for %s: looked in %s\n", ME,
	    m ? m->name : "this machine", looked.c_str());
	return "";
}

/* open_part: the part name of the maker, for reading, and its size.
 * Return: its descriptor, or -1 after a message. */
static int
open_part(const std::string &lib, const char *name, uint64_t *size)
{
	std::string path = lib + "/" + name;
	struct stat st;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);

	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		fprintf(stderr, "%s: %s: %s: the installation is incomplete\n", ME, path.c_str(),
		    fd < 0 ? strerror(errno) : "not a file");
		if (fd >= 0)
			close(fd);
		return -1;
	}
	*size = (uint64_t)st.st_size;
	return fd;
}

static int
open_parts(struct maker *mk)
{
	struct elf_file stub, tool;

	if ((mk->lib = lib_dir(mk->arch)).empty() ||
	    (mk->stub = open_part(mk->lib, "extractor-stub", &mk->stub_size)) < 0 ||
	    (mk->tool = open_part(mk->lib, "vesk", &mk->tool_size)) < 0)
		return 1;
	if (elf_end(mk->stub) != (long long)mk->stub_size || elf_open(mk->stub, &stub)) {
		fprintf(stderr, "%s: %s/extractor-stub: not an installer program as linked\n", ME,
		    mk->lib.c_str());
		return 1;
	}
	bool tool_elf = elf_open(mk->tool, &tool) == 0;
	if (!tool_elf || tool.machine != stub.machine) {
		std::string what = tool_elf ? "for " + machine_text(tool.machine) : "no ELF program";
		fprintf(stderr, "%s: %s: the stub is for %s, vesk %s: they must be one machine's\n",
		    ME, mk->lib.c_str(), machine_text(stub.machine).c_str(), what.c_str());
		return 1;
	}
	if (mk->arch && stub.machine != mk->arch->elf) {
		fprintf(stderr, "%s: %s: the stub and vesk are for %s, not %s\n", ME,
		    mk->lib.c_str(), machine_text(stub.machine).c_str(), mk->arch->name);
		return 1;
	}
	return 0;
}

/* data_size: the bytes of file data below the directory fd (closed), each
 * inode counted once, for the progress line; what cannot be read counts
 * nothing here, the walk that archives says why. */
static uint64_t
data_size(int fd, std::set<std::pair<dev_t, ino_t>> &seen)
{
	DIR *d = fdopendir(fd);
	uint64_t sum = 0;
	struct stat st;

	if (!d) {
		close(fd);
		return 0;
	}
	while (struct dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") ||
		    fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
			    O_CLOEXEC);
			if (sub >= 0)
				sum += data_size(sub, seen);
		} else if (S_ISREG(st.st_mode) &&
		    (st.st_nlink == 1 || seen.insert({st.st_dev, st.st_ino}).second)) {
			sum += (uint64_t)st.st_size;
		}
	}
	closedir(d);
	return sum;
}

/* open_tree: TREE (a link to it followed: it is the packager's word) and
 * its vn, which must be a regular executable file. */
static int
open_tree(struct maker *mk)
{
	struct stat st;

	mk->treefd = open(mk->tree, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (mk->treefd < 0) {
		fprintf(stderr, "%s: %s: cannot open the package tree: %s\n", ME, mk->tree,
		    strerror(errno));
		return 1;
	}
	if (fstatat(mk->treefd, "vn", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
	    faccessat(mk->treefd, "vn", X_OK, AT_EACCESS) != 0) {
		fprintf(stderr, "%s: %s/vn: the package tree needs an executable vn (a regular "
		    "file) at its top\n", ME, mk->tree);
		return 1;
	}
	/* Walked once first, for the total of the progress line and the room
	 * a full file system is said to lack: cheap beside the compression. */
	std::set<std::pair<dev_t, ino_t>> seen;
	int fd = openat(mk->treefd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	mk->pr.total = fd < 0 ? 0 : data_size(fd, seen);
	mk->pr.on = isatty(2);
	return 0;
}

/* Writing OUT. */

static void clear_progress(struct maker *mk);

/* quit: the end of a failed run: the progress line cleared, the new file
 * removed, status 1. */
[[noreturn]] static void
quit(struct maker *mk)
{
	clear_progress(mk);
	outfile_remove(&mk->of);
	exit(1);
}

static void
quit_walk(void *ctx)
{
	quit((struct maker *)ctx);
}

/* written: the bytes of OUT's new file so far. */
static uint64_t
written(const struct maker *mk)
{
	struct stat st;

	return fstat(mk->of.fd, &st) == 0 ? (uint64_t)st.st_size : 0;
}

/* estimate: what OUT will take, from what is known so far: the archive's
 * data not yet written out compressed as the members written did (1:1
 * before any). The workers run ahead of what is written, so the members
 * written, not the data handed over, give the ratio. */
static uint64_t
estimate(const struct maker *mk)
{
	uint64_t head = mk->stub_size + 2 * BUNDLE_SIZE + mk->tool_size + IDENTITY_MAX;
	uint64_t now = written(mk), total = mk->pr.total > mk->w.data ? mk->pr.total : mk->w.data;
	struct members_result so = {};

	if (mk->m)
		members_sofar(mk->m, &so);
	if (!mk->archive_at || now < mk->archive_at || !so.unpacked)
		return head + total;
	double ratio = (double)so.size / (double)so.unpacked;
	uint64_t left = total > so.unpacked ? total - so.unpacked : 0;
	return now + (uint64_t)((double)left * ratio) + IDENTITY_MAX + BUNDLE_SIZE;
}

/* write_failed: the end of a run whose write to OUT failed with err. A full
 * file system names where and about how much was needed. */
[[noreturn]] static void
write_failed(struct maker *mk, int err)
{
	clear_progress(mk);
	if (err == ENOSPC || err == EDQUOT) {
		uint64_t now = written(mk), need = estimate(mk);
		fprintf(stderr, "%s: no room in %s: %llu KB more were needed for %s (%llu KB were "
		    "written when it ran full)\n", ME, mk->of.dir.c_str(),
		    (unsigned long long)((need > now ? need : now) + 1023) / 1024, mk->out,
		    (unsigned long long)(now + 1023) / 1024);
	} else {
		fprintf(stderr, "%s: %s: cannot write: %s\n", ME, mk->out, strerror(err));
	}
	quit(mk);
}

/* put: n bytes at p to OUT's new file, at its offset. */
static void
put(struct maker *mk, const void *p, size_t n)
{
	const char *c = (const char *)p;

	while (n > 0) {
		ssize_t k = write(mk->of.fd, c, n);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			write_failed(mk, k < 0 ? errno : EIO);
		c += k;
		n -= (size_t)k;
	}
}

/* copy: the part fd of the maker, named name, through to(mk, data, n). */
static void
copy(struct maker *mk, int fd, const char *name, void (*to)(struct maker *, const void *, size_t))
{
	static char buf[256 * 1024];
	ssize_t n;

	while ((n = read(fd, buf, sizeof buf)) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			fprintf(stderr, "%s: %s/%s: cannot read: %s\n", ME, mk->lib.c_str(), name,
			    strerror(errno));
			quit(mk);
		}
		to(mk, buf, (size_t)n);
	}
}

/* The stub, then the place of the first index, written last. */
static void
put_stub(struct maker *mk)
{
	static const unsigned char placeholder[BUNDLE_SIZE] = {};

	copy(mk, mk->stub, "extractor-stub", put_program);
	if (mk->stub_copied != mk->stub_size) {
		fprintf(stderr, "%s: %s/extractor-stub: changed while it was read\n", ME,
		    mk->lib.c_str());
		quit(mk);
	}
	put(mk, placeholder, sizeof placeholder);
}

/* put_program: n bytes of the stub into OUT, summed for the index, which
 * covers the program too. */
static void
put_program(struct maker *mk, const void *p, size_t n)
{
	mk->stub_crc = image_crc(mk->stub_crc, p, n);
	mk->stub_copied += n;
	put(mk, p, n);
}

static void
compress(struct maker *mk, const void *p, size_t n)
{
	if (members_write(mk->m, p, n) != 0)
		write_failed(mk, errno);
}

static void
start_image(struct maker *mk)
{
	mk->m = members_open(mk->of.fd, &mk->mo);
	if (!mk->m) {
		fprintf(stderr, "%s: cannot compress: %s\n", ME, strerror(errno));
		quit(mk);
	}
}

static struct members_result
end_image(struct maker *mk)
{
	struct members_result r;
	int failed = members_close(mk->m, &r);

	mk->m = nullptr;
	if (failed)
		write_failed(mk, errno);
	return r;
}

static struct members_result
put_tool(struct maker *mk)
{
	start_image(mk);
	copy(mk, mk->tool, "vesk", compress);
	return end_image(mk);
}

static void show_progress(struct maker *mk);

/* archived: the writer's sink, the archive into its image. */
static void
archived(void *ctx, const void *p, size_t n)
{
	struct maker *mk = (struct maker *)ctx;

	compress(mk, p, n);
	show_progress(mk);
}

/* counted: a regular file of size bytes added to the tree's room. */
static void
counted(void *ctx, uint64_t size)
{
	bundle_count_file(&((struct maker *)ctx)->room, size);
}

/* put_archive: the archive of TREE, every path below "varnel/", as the
 * image; messages name the tree's own paths. The new file itself is no
 * entry, should OUT lie in TREE. */
static struct members_result
put_archive(struct maker *mk)
{
	struct stat st;
	struct writer &w = mk->w;

	w.me = ME;
	w.modes = true;
	w.out = archived;
	w.file_put = counted;
	w.ctx = mk;
	w.quit = quit_walk;
	w.shown = mk->tree;
	w.strip = strlen("varnel");
	if (fstat(mk->of.fd, &st) == 0)
		w.skip_dev = st.st_dev, w.skip_ino = st.st_ino;
	mk->archive_at = written(mk);
	start_image(mk);
	writer_header(&w);
	writer_tree(&w, mk->treefd, "varnel");
	mk->treefd = -1;
	writer_end(&w);
	struct members_result r = end_image(mk);
	clear_progress(mk);
	return r;
}

/* put_index: the identity and the index after it, and the index again in
 * its place after the stub. */
static void
put_index(struct maker *mk, const struct members_result &tool,
    const struct members_result &archive, const std::string &identity)
{
	unsigned char index[BUNDLE_SIZE];
	struct bundle b = {};

	b.tool = {mk->stub_size + BUNDLE_SIZE, tool.size, tool.unpacked, tool.crc};
	b.archive = {b.tool.offset + tool.size, archive.size, archive.unpacked, archive.crc};
	b.identity = {b.archive.offset + archive.size, identity.size(), identity.size(),
	    image_crc(0, identity.data(), identity.size())};
	b.file_size = b.identity.offset + identity.size() + BUNDLE_SIZE;
	mk->size = b.file_size;
	b.entries = mk->w.entries;
	b.dirs = mk->w.dirs;
	b.links = mk->w.symlinks;
	memcpy(b.blocks, mk->room.blocks, sizeof b.blocks);
	b.program = {0, mk->stub_size, mk->stub_size, mk->stub_crc};
	bundle_encode(&b, index);
	put(mk, identity.data(), identity.size());
	put(mk, index, sizeof index);
	if (pwrite(mk->of.fd, index, sizeof index, (off_t)mk->stub_size) != (ssize_t)sizeof index)
		write_failed(mk, errno ? errno : EIO);
}

/* The progress line and the last line. */

static double
mb(uint64_t n)
{
	return (double)n / 1e6;
}

static void
show_progress(struct maker *mk)
{
	struct progress *pr = &mk->pr;

	if (!pr->on || !pr->total)
		return;
	uint64_t done = mk->w.data < pr->total ? mk->w.data : pr->total;
	int pct = (int)(done * 100 / pr->total);
	if (pr->shown && pct == pr->shown - 1)
		return;
	fprintf(stderr, "\rArchiving and compressing: %3d%% (%.1f of %.1f MB)", pct, mb(done),
	    mb(pr->total));
	pr->shown = pct + 1;
}

static void
clear_progress(struct maker *mk)
{
	if (!mk->pr.shown)
		return;
	fprintf(stderr, "\r%*s\r", 60, "");
	mk->pr.shown = 0;
}

/* finished: the line that says what was made. */
static void
finished(const struct maker *mk, const struct members_result &archive)
{
	uint64_t size = mk->size;

	printf("%s: %s: %llu bytes (%.1f MB), %llu %s, the archive's %.1f MB compressed "
	    "to %.1f%% on %d threads in at most %.1f MiB of buffers\n", ME, mk->out,
	    (unsigned long long)size, mb(size), (unsigned long long)mk->w.entries,
	    mk->w.entries == 1 ? "entry" : "entries", mb(archive.unpacked),
	    archive.unpacked ? 100.0 * (double)archive.size / (double)archive.unpacked : 100.0,
	    members_jobs(&mk->mo), (double)members_memory(&mk->mo) / (1 << 20));
	fflush(stdout);
}
