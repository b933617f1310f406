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
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static void damaged_data(void);
static int feed(const struct payload *p, const struct tmpdir *t, const char *cmd,
    struct progress *pr, int *damaged);
static struct fed feed_alone(const struct payload *p, int tool, int ball, struct progress *pr);
static struct fed read_through(const struct payload *p, struct fed r);
static void widen_pipe(int fd);
static void show_progress(void *arg, size_t n);
static void clear_progress(void *arg);
static void tool_failed(const struct tmpdir *t, int status, int damaged);
static int cannot_execute(int status);

void
unpack_images(const struct payload *p, const struct tmpdir *t)
{
	unpack_tool(p, t);
	run_tool(p, t, "vesk.exe -iqm", 1);
}

/* The progress line is cleared by a failure while it can be up, before
 * the temporary directory goes. */
void
run_tool(const struct payload *p, const struct tmpdir *t, const char *cmd, int show)
{
	struct progress pr = {};
	int damaged = 0, status;

	pr.on = show && isatty(2);
	pr.total = p->b.archive.unpacked;
	if (pr.on)
		on_failure(clear_progress, &pr);
	status = feed(p, t, cmd, &pr, &damaged);
	if (pr.on)
		off_failure(clear_progress, &pr);
	if (status || damaged)
		tool_failed(t, status, damaged);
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
	const unsigned char *data;
	struct members m;
	size_t n;
	int fd, e = 0, whole;

	fd = openat(t->fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    0755);
	if (fd < 0)
		fatal(421, path);
	members_open(&m, p, &p->b.tool);
	/* A tool cut short by a full disk may still run: every write and the
	 * close must succeed. */
	while (!signal_caught() && (n = members_next(&m, &data)) > 0) {
		if (writeall(fd, data, n) < n) {
			e = errno;
			break;
		}
	}
	whole = members_close(&m) && m.state == 1;
	if (close(fd) && !e)
		e = errno;
	check_signal();
	if (e || !whole) {
		errno = e ? e : m.state == -2 ? ENOMEM : EIO;
		report(426, path);
		if (!e && m.state != -2)
			damaged_data();
		fail();
	}
	free(path);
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
 * the run once the tool is done. Return: as safe_system. */
static int
feed(const struct payload *p, const struct tmpdir *t, const char *cmd, struct progress *pr,
    int *damaged)
{
	char *found = which("vesk.exe");
	char *path;
	int ball = -1, status, saved_errno = errno;
	struct sigaction ign, old;
	struct workers w;
	struct fed r = {0, 1, 0, 0};
	FILE *f;

	/* Not found is the runner's silent -1. */
	if (!found)
		return -1;
	free(found);
	path = aprintf("%s/veskball", t->name);
	if (getenv("VN_SAVE_INSTALL") &&
	    (ball = openat(t->fd, "veskball", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW |
	    O_CLOEXEC, 0755)) < 0)
		fatal(421, path);
	if (!(f = safe_popen(cmd, "w"))) {
		if (ball >= 0)
			close(ball);
		free(path);
		return -1;
	}
	widen_pipe(fileno(f));
	/* A broken pipe here is the tool's: it must not end the run before
	 * the tool's status is read. */
	memset(&ign, 0, sizeof ign);
	ign.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ign, &old);
	if (ball < 0 && workers_start(&w, p, &p->b.archive, fileno(f)))
		r = workers_feed(&w, show_progress, pr);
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
	if (r.e || r.state == -2 || r.state == -3 || (r.open && r.state != 1)) {
		if (r.state != -3) {
			errno = r.e ? r.e : r.state == -2 ? ENOMEM : EIO;
			report(426, path);
			if (!r.e && r.state != -2)
				damaged_data();
		}
		fail();
	}
	free(path);
	/* A pipe the tool left is no cause of its failure. */
	errno = saved_errno;
	return status;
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

	if (!pr->on || !pr->total)
		return;
	pr->done += n;
	if (pr->done > pr->total)
		pr->done = pr->total;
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
 * when the archive read was not the one checked. */
static void
tool_failed(const struct tmpdir *t, int status, int damaged)
{
	if (cannot_execute(status))
		fprintf(stderr, "vn install failed because it was unabled to execute "
		    "vesk in %s.\nOn some systems this might be /tmp does not have "
		    "execute permissions.\nIn that case try rerunning with TMPDIR "
		    "set to a new directory.\n", t->name);
	else if (status)
		report_status(202, "vesk", status);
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
