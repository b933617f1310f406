/*
 * Unpacking: the archive tool's image is decompressed into the temporary
 * directory, then the archive's image is decompressed straight into the
 * tool, which expands it there. Both are read in pieces from the
 * installer's own file by the member reader, the archive's by a few
 * decompressing children side by side where there are cores for them, so
 * memory stays flat whatever their size.
 */
#include "installer/unpack.h"

#include "installer/members.h"
#include "installer/payload.h"
#include "installer/report.h"
#include "installer/tmpdir.h"
#include "installer/workers.h"
#include "utils/aprintf.h"
#include "utils/spawn.h"
#include "utils/system.h"
#include "utils/which.h"
#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

/* The pipe into the tool where it can be widened, and the slices the
 * archive is written to it in. */
enum { WIDE_PIPE = 1024 * 1024, PIPE_SLICE = 256 * 1024 };

/* Progress on a terminal: bytes of the archive fed to the archive tool, out
 * of its length. */
struct progress {
	int on;
	unsigned long long done, total;
	int shown;		/* the percentage on the line plus 1; 0: no line */
};

static int create_tool(const struct tmpdir *t, const char *name, const char *path);
static int write_members(int fd, struct members *m);
[[noreturn]] static void image_failed(int e, int state, const char *path);
static void damaged_data(void);
static int feed(const struct payload *p, const struct tmpdir *t, const struct tool_run *run,
    struct progress *pr, int *damaged);
static FILE *start_tool(const char *cmd, struct workers *early);
static int saved_copy(const struct tmpdir *t, const char *path);
static void ignore_sigpipe(struct sigaction *old);
static struct fed feed_alone(const struct payload *p, int tool, int ball, struct progress *pr);
static struct fed read_through(const struct payload *p, struct fed r);
static void widen_pipe(int fd);
static void show_progress(void *arg, size_t n);
static void clear_progress(void *arg);
static void tool_failed(const struct tmpdir *t, const struct tool_run *r, int status, int damaged,
    unsigned long long left);
static int cannot_execute(int status);
static void cannot_start(const struct tmpdir *t, const char *word);
static int out_of_room(unsigned long long left);

/* The children start before the check so that they share it out; a copy
 * kept by VN_SAVE_INSTALL is written by the installer alone. */
void
unpack_check(const struct payload *p, struct workers *w)
{
	uint32_t sum;

	w->n = 0;
	int early = !getenv("VN_SAVE_INSTALL") && workers_start(w, p, &p->b.archive, -1);
	payload_check(p, early && workers_sum(w, &sum) ? &sum : 0);
}

void
unpack_images(const struct payload *p, const struct tmpdir *t, struct workers *w)
{
	struct tool_run r = {"vesk.exe -iqm", 0, t->name, t->need, t->names, 1, w};

	unpack_tool(p, t);
	run_tool(p, t, &r);
}

/* The progress line is cleared by a failure while it can be up, before
 * the temporary directory goes. */
void
run_tool(const struct payload *p, const struct tmpdir *t, const struct tool_run *r)
{
	struct progress pr = {};
	int damaged = 0, status;

	pr.on = r->show && isatty(2);
	pr.total = p->b.archive.unpacked;
	if (pr.on)
		on_failure(clear_progress, &pr);
	status = feed(p, t, r, &pr, &damaged);
	if (pr.on)
		off_failure(clear_progress, &pr);
	if (status || damaged)
		tool_failed(t, r, status, damaged, pr.total - pr.done);
}

/* unpack_tool: decompresses the tool's image from the installer's file
 * into "vesk.exe", member by member as the archive's. Reports name the
 * file below t's directory, and the errno of the step that failed; an
 * image that is not as built is damage. */
void
unpack_tool(const struct payload *p, const struct tmpdir *t)
{
	const char *name = "vesk.exe";
	char *path = aprintf("%s/%s", t->name, name);
	struct members m;
	int fd = create_tool(t, name, path);

	members_open(&m, p, &p->b.tool);
	/* A tool cut short by a full disk may still run: every write and the
	 * close must succeed. */
	int e = write_members(fd, &m);
	int whole = members_close(&m) && m.state == 1;
	if (close(fd) && !e)
		e = errno;
	check_signal();
	if (e || !whole)
		image_failed(e, m.state, path);
	free(path);
}

/* create_tool: the new file name in t's directory, path below it, for the
 * tool. Return: its descriptor; a failure ends the run. */
static int
create_tool(const struct tmpdir *t, const char *name, const char *path)
{
	int fd = openat(t->fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    0755);
	if (fd < 0)
		fatal(421, path);
	return fd;
}

/* write_members: m's data written to fd, until it ends, a write fails or
 * a signal comes. Return: 0, or the errno of the write that failed. */
static int
write_members(int fd, struct members *m)
{
	const unsigned char *data;
	size_t n;

	while (!signal_caught() && (n = members_next(m, &data)) > 0)
		if (writeall(fd, data, n) < n)
			return errno;
	return 0;
}

/* image_failed: the report of the image m unpacked to path, whose write
 * failed with errno e (0 when none did), ran out of memory or is damaged.
 * Return: never; the run ends. */
static void
image_failed(int e, int state, const char *path)
{
	errno = e ? e : state == -2 ? ENOMEM : EIO;
	report(426, path);
	if (!e && state != -2)
		damaged_data();
	fail();
}

/* damaged_data: the line after the report of an image that does not
 * decompress. */
static void
damaged_data(void)
{
	fprintf(stderr, "The installer's data is damaged: download the installer again.\n");
}

/* feed: runs cmd, the tool reading a pipe, and decompresses the archive
 * image straight into it: the two work side by side, and no copy of the
 * archive is written and removed again (VN_SAVE_INSTALL keeps one,
 * "veskball", for a look). The decompressing is shared out to child
 * processes where there are cores for them (installer/workers.h); the tool
 * reads the same stream either way. A tool that stops reading ends the
 * feeding and its status tells why. The image's CRC-32 is taken again on
 * the way, over all of it: *damaged is set when the bytes read are not
 * those checked at the start. Damaged data that does not decompress ends
 * the run once the tool is done. Where unpack_check had the children
 * start (run->w), those still running feed it, else none: what kept them
 * from running keeps others too. Without run->w it starts its own.
 * Return: as safe_system. */
static int
feed(const struct payload *p, const struct tmpdir *t, const struct tool_run *run,
    struct progress *pr, int *damaged)
{
	char *found = which("vesk.exe");
	int status, saved_errno = errno;
	struct sigaction old;
	struct workers own, *w = run->w && run->w->n ? run->w : 0;
	struct fed r = {0, 1, 0, 0};
	FILE *f;

	/* Not found is the runner's silent -1. */
	if (!found)
		return -1;
	free(found);
	char *path = aprintf("%s/veskball", t->name);
	int ball = saved_copy(t, path);

	/* A start that fails for want of descriptors is told by errno. */
	errno = 0;
	if (!(f = start_tool(run->cmd, w))) {
		out_of_descriptors(errno);
		if (ball >= 0)
			close(ball);
		free(path);
		return -1;
	}
	widen_pipe(fileno(f));
	ignore_sigpipe(&old);
	if (w && w->n) {
		workers_tool(w, fileno(f));
		r = workers_feed(w, show_progress, pr);
	} else if (!run->w && ball < 0 && workers_start(&own, p, &p->b.archive, fileno(f)))
		r = workers_feed(&own, show_progress, pr);
	else
		r = feed_alone(p, fileno(f), ball, pr);
	sigaction(SIGPIPE, &old, 0);
	if (ball >= 0 && close(ball) && !r.e)
		r.e = errno;
	status = safe_pclose(f);
	clear_progress(pr);
	check_signal();
	/* A tool that stopped reading, at a bad record or at an end marker
	 * before the data's end: the whole image is read and summed, so that
	 * damage is told from another failure. */
	if (!r.open && !r.e && r.state == 0)
		r = read_through(p, r);
	*damaged = !r.sum_ok || (!r.open && r.state == -1);
	/* Bad data, a wrong check value and an image cut short all mean
	 * damaged data, unless the tool stopped reading first; a child that
	 * failed otherwise is reported already. */
	if (r.state == -3)
		fail();
	if (r.e || r.state == -2 || (r.open && r.state != 1))
		image_failed(r.e, r.state, path);
	free(path);
	/* A pipe the tool left is no cause of its failure. */
	errno = saved_errno;
	return status;
}

/* start_tool: safe_popen of cmd to write to. Where it fails while the
 * children started early run, which may be for want of room for
 * processes, they are ended and it is tried once more. Return: as
 * safe_popen. */
static FILE *
start_tool(const char *cmd, struct workers *early)
{
	FILE *f = safe_popen(cmd, "w");

	if (!f && early) {
		workers_end(early);
		errno = 0;
		f = safe_popen(cmd, "w");
	}
	return f;
}

/* saved_copy: the copy of the archive that VN_SAVE_INSTALL asks for, a
 * new file path in t's directory. Return: its descriptor, or -1 when none
 * is asked for; a failure ends the run. */
static int
saved_copy(const struct tmpdir *t, const char *path)
{
	if (!getenv("VN_SAVE_INSTALL"))
		return -1;
	int ball = openat(t->fd, "veskball", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW |
	    O_CLOEXEC, 0755);
	if (ball < 0)
		fatal(421, path);
	return ball;
}

/* ignore_sigpipe: SIGPIPE ignored, its action before kept in *old. A
 * broken pipe while feeding is the tool's: it must not end the run before
 * the tool's status is read. */
static void
ignore_sigpipe(struct sigaction *old)
{
	struct sigaction ign;

	memset(&ign, 0, sizeof ign);
	ign.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ign, old);
}

/* feed_alone: the archive image decompressed here into tool, and into
 * ball too when it is open, until the tool stops reading. */
static struct fed
feed_alone(const struct payload *p, int tool, int ball, struct progress *pr)
{
	struct fed r = {0, 1, 0, 0};
	const unsigned char *data;
	struct members m;
	size_t n;

	members_open(&m, p, &p->b.archive);
	while (!signal_caught() && r.open && !r.e && (n = members_next(&m, &data)) > 0) {
		/* In slices, so that the progress line moves within a member. */
		for (size_t at = 0, k; at < n && r.open && !r.e; at += k) {
			k = n - at < PIPE_SLICE ? n - at : (size_t)PIPE_SLICE;
			if (ball >= 0 && writeall(ball, data + at, k) < k)
				r.e = errno;
			r.open = writeall(tool, data + at, k) == k;
			show_progress(pr, k);
		}
	}
	/* The rest is read through and summed too: zlib may have given out a
	 * member's data before its end showed it is not what its header
	 * says. */
	while (!r.open && !r.e && m.state == 0 && members_next(&m, &data) > 0)
		;
	r.sum_ok = members_close(&m);
	r.state = m.state;
	return r;
}

/* read_through: the archive image of p read and summed whole, for a tool
 * that stopped reading what the children unpacked: r with what that found. */
static struct fed
read_through(const struct payload *p, struct fed r)
{
	const unsigned char *data;
	struct members m;

	members_open(&m, p, &p->b.archive);
	while (m.state == 0 && members_next(&m, &data) > 0)
		;
	r.sum_ok = members_close(&m);
	r.state = m.state;
	return r;
}

/* widen_pipe: the pipe into the tool made about 1 MiB wide where the
 * system can: with 64 KiB the tool waits for the decompressor and the
 * decompressor for the tool. Left as it is when that fails, or when
 * _VN_NARROW_PIPE asks for it (for the tests of a narrow pipe). */
static void
widen_pipe(int fd)
{
#ifdef F_SETPIPE_SZ
	if (!getenv("_VN_NARROW_PIPE"))
		fcntl(fd, F_SETPIPE_SZ, WIDE_PIPE);
#else
	(void)fd;
#endif
}

/* show_progress: counts n more bytes of the archive into arg, a struct
 * progress, and rewrites the progress line when the percentage moved. */
static void
show_progress(void *arg, size_t n)
{
	struct progress *pr = (struct progress *)arg;
	int pct;

	pr->done += n;
	if (pr->done > pr->total)
		pr->done = pr->total;
	if (!pr->on || !pr->total)
		return;
	pct = (int)(pr->done * 100 / pr->total);
	if (pr->shown && pct == pr->shown - 1)
		return;
	fprintf(stderr, "\rUnpacking: %3d%%", pct);
	pr->shown = pct + 1;
}

/* clear_progress: blanks the progress line arg (a struct progress), so
 * that what follows starts on a clean line as it would without it; the
 * failure hook of the line too. */
static void
clear_progress(void *arg)
{
	struct progress *pr = (struct progress *)arg;

	if (!pr->shown)
		return;
	fprintf(stderr, "\r%*s\r", (int)sizeof "Unpacking: 100%", "");
	pr->shown = 0;
}

/* tool_failed: reports a failed run of the tool and ends the run: the tool
 * could not run at all, or its exit status, and the line of damaged data
 * when the archive read was not the one checked. left is how much of the
 * archive was not yet fed to the tool. A run short of descriptors gets no
 * other cause: fail names that one. */
static void
tool_failed(const struct tmpdir *t, const struct tool_run *r, int status, int damaged,
    unsigned long long left)
{
	if (cannot_execute(status)) {
		if (!short_of_descriptors())
			cannot_start(t, r->word);
	} else if (status) {
		report_status(202, "vesk", status);
		int room = r->into ? out_of_room(left) : 0;
		if (room == 1)
			fprintf(stderr, "extractor: no room left in %s: the package needs %llu KB "
			    "there\n", r->into, r->need / 1024 + (r->need % 1024 != 0));
		else if (room == 2)
			fprintf(stderr, "extractor: no free inode left in %s: the package needs %llu "
			    "there\n", r->into, r->names);
	}
	if (damaged)
		damaged_data();
	fail();
}

/* cannot_execute: whether a failed extraction means the tool could not run
 * at all.  The runner answers -1 when the program is not found or not
 * executable along PATH, and a child that found the program but could not
 * start it exits with SPAWN_EXEC_FAILED, a code the archive tool never uses. */
static int
cannot_execute(int status)
{
	return status == -1 ||
	    (WIFEXITED(status) && WEXITSTATUS(status) == SPAWN_EXEC_FAILED);
}

/* cannot_start: why the tool in t could not run, for the install (word
 * null) or the installer's word: where t's file system is mounted noexec,
 * the paragraph that says to move TMPDIR and a line that says it is so;
 * otherwise a line of its own. */
static void
cannot_start(const struct tmpdir *t, const char *word)
{
	static const char advice[] =
	    "On some systems this might be /tmp does not have execute permissions.\n"
	    "In that case try rerunning with TMPDIR set to a new directory.\n";
	struct statvfs vfs;

	if (t->fd >= 0 && fstatvfs(t->fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC)) {
		if (word)
			fprintf(stderr, "%s could not run the archive tool: it was unable to "
			    "execute vesk in %s.\n%s", word, t->name, advice);
		else
			fprintf(stderr, "vn install failed because it was unabled to execute "
			    "vesk in %s.\n%s", t->name, advice);
		fprintf(stderr, "extractor: %s is on a file system mounted noexec, where no "
		    "program can run\n", t->name);
		return;
	}
	fprintf(stderr, "extractor: %s could not run the archive tool vesk.exe in %s", 
	    word ? word : "the install", t->name);
	if (t->fd >= 0 && faccessat(t->fd, "vesk.exe", X_OK, AT_EACCESS))
		fprintf(stderr, ": %s", strerror(errno));
	fputc('\n', stderr);
}

/* out_of_room: whether a tool that failed has run out of room in its
 * working directory: its file system has less room than the part of the
 * archive it had not taken in yet (left, and what the pipe may hold), or
 * no free inode. The file it could not finish was removed again, so the
 * room that file took counts as free: a tree that ended in a file too big
 * for the rest may go unnoticed, never a full file system. Return: 1 for
 * room, 2 for inodes, 0 for neither or where it cannot be told. */
static int
out_of_room(unsigned long long left)
{
	struct statvfs vfs;
	unsigned long long room;

	if (statvfs(".", &vfs))
		return 0;
	if (__builtin_mul_overflow((unsigned long long)vfs.f_bavail,
	    (unsigned long long)vfs.f_frsize, &room))
		room = ULLONG_MAX;
	if (vfs.f_blocks != 0 && room < left + WIDE_PIPE + PIPE_SLICE)
		return 1;
	return vfs.f_files != 0 && vfs.f_favail == 0 ? 2 : 0;
}
