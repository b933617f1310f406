/*
 * The decompressing children, and the moving of what they unpack into the
 * tool's pipe in member order. The installer waits on the pipes with poll,
 * which no signal restarts, so a caught signal stops the moving at once and
 * every child is ended and reaped before the failure hooks remove what the
 * run made.
 */
#include "installer/workers.h"

#include "installer/members.h"
#include "installer/report.h"
#include "utils/writeall.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

int
workers_cores(void)
{
	long n;
#if defined(__linux__)
	cpu_set_t set;

	if (sched_getaffinity(0, sizeof set, &set) == 0)
		return CPU_COUNT(&set);
#endif
	n = sysconf(_SC_NPROCESSORS_ONLN);
	return n > 0 ? (int)n : 1;
}

#ifndef VESK_LIBDEFLATE

/* zlib inflates an image as one stream: there are no members to share. */
int
workers_start(struct workers *w, const struct payload *p, const struct image *im, int tool)
{
	memset(w, 0, sizeof *w);
	(void)p, (void)im, (void)tool;
	return 0;
}

int
workers_sum(struct workers *w, uint32_t *crc)
{
	(void)w, (void)crc;
	return 0;
}

void
workers_tool(struct workers *w, int tool)
{
	(void)w, (void)tool;
}

struct fed
workers_feed(struct workers *w, void (*moved)(void *arg, size_t n), void *arg)
{
	(void)w, (void)moved, (void)arg;
	return {-1, 1, 0, 0};
}

void
workers_end(struct workers *w)
{
	w->n = 0;
}

#else

/* The memory of all the installer's processes together; what the
 * installer and the tool take of it besides the children; what a child
 * takes besides the members it holds (its program's pages, its stack, the
 * decompressor's tables). An image of fewer members than MIN_MEMBERS is
 * decompressed alone: there is too little to share. */
enum {
	MEMORY = 16 << 20,
	OTHERS = 4 << 20,
	CHILD_OWN = 1 << 20,
	MIN_MEMBERS = 4,
};

/* How a child ends: CHILD_REPORTED is fail's, after its own report (a
 * read of the installer's file failed). */
enum { CHILD_WHOLE = 0, CHILD_REPORTED = 1, CHILD_DAMAGED = 2, CHILD_NO_MEMORY = 3 };

/* What a child writes in front of every member it unpacked. */
struct frame {
	uint32_t stored;	/* the member's bytes in the image */
	uint32_t size;		/* its unpacked bytes, which follow */
	uint32_t crc;		/* the CRC-32 of its stored bytes */
};

/* The pieces of the copy where there is no splice, and of a slice's sum.
 * A child's pipe is made as wide as a member where the system can: with
 * 64 KiB the installer takes a member from it in many small steps, each
 * waiting for the child. */
enum { COPY_PIECE = 64 * 1024, SUM_PIECE = 128 * 1024, CHILD_PIPE = 1024 * 1024 };

static int wanted(const struct payload *p, const struct image *im, uint64_t *members);
static int scan(const struct payload *p, const struct image *im, uint64_t *members,
    uint64_t *hold);
static void take_tool(struct workers *w, int tool);
static int start_one(struct workers *w, int i, int n);
static int room_for_one(void);
static void child_setup(const struct workers *w, pid_t parent);
static int child_work(const struct payload *p, const struct image *im, int me, int n, int out);
static int child_sum(const struct payload *p, const struct image *im, int me, int n, int out);
static void slice(const struct image *im, int i, int n, uint64_t *from, uint64_t *to);
static int move(int from, int to, size_t n, int *copy, void (*moved)(void *arg, size_t n),
    void *arg);
static ssize_t copy_some(int from, int to, size_t n);
static ssize_t read_full(int fd, void *buf, size_t n);
static void wait_both(int from, int to);
static void wait_for(int fd, short events);
static int all_ended(struct workers *w);
static int child_ended(struct workers *w, int i);
static int ended_early(struct workers *w, int i);
static int reap(struct workers *w, int i);
static void end_hook(void *arg);

int
workers_start(struct workers *w, const struct payload *p, const struct image *im, int tool)
{
	int n;

	memset(w, 0, sizeof *w);
	w->p = p;
	w->im = im;
	w->tool = tool;
	if ((n = wanted(p, im, &w->members)) == 0)
		return 0;
	/* What the tool's unpacking left in the reader's buffers would count
	 * again in every child. */
	members_drop();
	for (int i = 0; i < n; i++) {
		if (!start_one(w, i, n)) {
			workers_end(w);
			return 0;
		}
	}
	/* Started before the tool, they must leave it room: under a process
	 * limit that holds them and not one more, the installer checks and
	 * decompresses alone. */
	if (tool < 0 && !room_for_one()) {
		workers_end(w);
		return 0;
	}
	if (tool >= 0)
		take_tool(w, tool);
	on_failure(end_hook, w);
	return 1;
}

/* The children started before the tool was unpacked: what that left in
 * the reader's buffers is the installer's alone, and given back too. */
void
workers_tool(struct workers *w, int tool)
{
	members_drop();
	take_tool(w, tool);
}

/* take_tool: tool, the tool's pipe, made w's, written without waiting. */
static void
take_tool(struct workers *w, int tool)
{
	w->tool = tool;
	w->tool_flags = fcntl(tool, F_GETFL);
	fcntl(tool, F_SETFL, w->tool_flags | O_NONBLOCK);
}

int
workers_sum(struct workers *w, uint32_t *crc)
{
	*crc = 0;
	for (int i = 0; i < w->n; i++) {
		uint64_t from, to;
		uint32_t part;

		if (read_full(w->fd[i], &part, sizeof part) != (ssize_t)sizeof part) {
			workers_end(w);
			return 0;
		}
		slice(w->im, i, w->n, &from, &to);
		*crc = (uint32_t)crc32_combine(*crc, part, (z_off_t)(to - from));
	}
	return 1;
}

/* slice: the bytes [*from, *to) of im that child i of n sums, in whole
 * pages but the last. */
static void
slice(const struct image *im, int i, int n, uint64_t *from, uint64_t *to)
{
	uint64_t step = (im->size / (uint64_t)n + 4095) & ~(uint64_t)4095;

	*from = step * (uint64_t)i;
	*to = step * (uint64_t)(i + 1);
	if (*from > im->size)
		*from = im->size;
	if (*to > im->size || i == n - 1)
		*to = im->size;
}

/* wanted: the number of children for im. */
static int
wanted(const struct payload *p, const struct image *im, uint64_t *members)
{
	const char *set = getenv("_VN_WORKERS");
	uint64_t hold, room;
	int n;

	if (scan(p, im, members, &hold))
		return 0;
	if (set) {
		n = atoi(set);
		n = n < 0 ? 0 : n > WORKERS_MAX ? WORKERS_MAX : n;
		return (uint64_t)n > *members ? (int)*members : n;
	}
	if (*members < MIN_MEMBERS)
		return 0;
	n = workers_cores() - 1;
	room = (MEMORY - OTHERS) / (CHILD_OWN + hold);
	if ((uint64_t)n > room)
		n = (int)room;
	/* One child decompresses no faster than the installer alone, and its
	 * output takes one step more: on two cores it is slower. */
	if (n < 2)
		return 0;
	return n > WORKERS_MAX ? WORKERS_MAX : n;
}

/* scan: walks the members of im by the lengths in their headers: their
 * number, and in *hold the most a child holds, the largest stored member
 * and the largest unpacked size of a trailer. Return: 0, or -1 when im
 * does not read as members: the single reader then says what is wrong. */
static int
scan(const struct payload *p, const struct image *im, uint64_t *members, uint64_t *hold)
{
	unsigned char head[MEMBER_HEAD], tail[4];
	uint64_t pos = 0, stored = 0, data = 0;

	*members = 0;
	while (pos < im->size) {
		uint32_t size, n;

		if (payload_read(p, im, pos, head, MEMBER_HEAD) < MEMBER_HEAD ||
		    (size = member_size(head)) < MEMBER_HEAD + 8 || size > im->size - pos ||
		    payload_read(p, im, pos + size - 4, tail, 4) < 4)
			return -1;
		n = (uint32_t)tail[0] | (uint32_t)tail[1] << 8 | (uint32_t)tail[2] << 16 |
		    (uint32_t)tail[3] << 24;
		if (n > MEMBER_DATA)
			return -1;
		stored = size > stored ? size : stored;
		data = n > data ? n : data;
		pos += size;
		++*members;
	}
	*hold = stored + data;
	return 0;
}


/* start_one: forks child i of n, with its pipe. Return: 1, or 0 when the
 * pipe or the fork failed. */
static int
start_one(struct workers *w, int i, int n)
{
	pid_t parent = getpid(), pid;
	int fds[2];

	if (pipe(fds))
		return 0;
#ifdef F_SETPIPE_SZ
	fcntl(fds[1], F_SETPIPE_SZ, CHILD_PIPE);
#endif
	pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return 0;
	}
	if (pid == 0) {
		close(fds[0]);
		child_setup(w, parent);
		if (w->tool < 0 && child_sum(w->p, w->im, i, n, fds[1]))
			_exit(CHILD_WHOLE);
		_exit(child_work(w->p, w->im, i, n, fds[1]));
	}
	close(fds[1]);
	fcntl(fds[0], F_SETFD, FD_CLOEXEC);
	fcntl(fds[0], F_SETFL, O_NONBLOCK);
	w->pid[i] = pid;
	w->fd[i] = fds[0];
	w->n = i + 1;
	return 1;
}

/* room_for_one: whether one more process can be started now. Only a
 * process limit can say no, and none holds root: elsewhere one that ends
 * at once is started to see. */
static int
room_for_one(void)
{
	struct rlimit lim;
	pid_t pid;

	if (geteuid() == 0 || (getrlimit(RLIMIT_NPROC, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY))
		return 1;
	if ((pid = fork()) < 0)
		return 0;
	if (pid == 0)
		_exit(0);
	while (waitpid(pid, 0, 0) < 0 && errno == EINTR)
		;
	return 1;
}

/* child_setup: a child's first steps: nothing of the parent's to undo, the
 * signals as the system sets them, its end when the installer ends, and
 * no pipe of the others' or the tool's held open. */
static void
child_setup(const struct workers *w, pid_t parent)
{
	static const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

	report_as_child();
	for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; i++)
		signal(sigs[i], SIG_DFL);
#if defined(PR_SET_PDEATHSIG)
	prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
	if (getppid() != parent)
		_exit(CHILD_DAMAGED);
	if (w->tool >= 0)
		close(w->tool);
	for (int j = 0; j < w->n; j++)
		close(w->fd[j]);
}

/* child_sum: the CRC-32 of child me's slice of n of im into out. A read
 * that fails is not reported here: the installer then sums the image
 * alone and says what failed. Return: 0, or -1 when it could not. */
static int
child_sum(const struct payload *p, const struct image *im, int me, int n, int out)
{
	static unsigned char buf[SUM_PIECE];
	uint64_t pos, to;
	uint32_t crc = 0;

	slice(im, me, n, &pos, &to);
	while (pos < to) {
		size_t want = to - pos < sizeof buf ? (size_t)(to - pos) : sizeof buf;
		ssize_t got = pread(p->fd, buf, want, (off_t)(im->offset + pos));

		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return -1;
		crc = image_crc(crc, buf, (size_t)got);
		pos += (uint64_t)got;
	}
	return writeall(out, &crc, sizeof crc) == sizeof crc ? 0 : -1;
}

/* child_work: child me of n: its members of im, each with its frame, into
 * out. Return: its exit status. */
static int
child_work(const struct payload *p, const struct image *im, int me, int n, int out)
{
	const unsigned char *data;
	struct members m;

	members_open(&m, p, im);
	if (m.state == -2)
		return CHILD_NO_MEMORY;
	for (uint64_t k = 0; m.pos < im->size; k++) {
		uint64_t at = m.pos;
		int mine = k % (uint64_t)n == (uint64_t)me;
		long size = members_one(&m, !mine, &data);
		struct frame f;

		if (size < 0)
			return CHILD_DAMAGED;
		if (!mine)
			continue;
		f.stored = (uint32_t)(m.pos - at);
		f.size = (uint32_t)size;
		f.crc = m.crc;
		/* The installer stopped reading: it ends this process. */
		if (writeall(out, &f, sizeof f) < sizeof f || writeall(out, data, f.size) < f.size)
			return CHILD_WHOLE;
	}
	return CHILD_WHOLE;
}

struct fed
workers_feed(struct workers *w, void (*moved)(void *arg, size_t n), void *arg)
{
	struct fed r = {0, 1, 0, 0};
	uint64_t pos = 0, given = 0, k;
	uint32_t crc = 0;
	int copy = getenv("_VN_NO_SPLICE") != 0;

	for (k = 0; k < w->members && r.state == 0; k++) {
		int i = (int)(k % (uint64_t)w->n), got;
		struct frame f;
		ssize_t n = read_full(w->fd[i], &f, sizeof f);

		if (n < 0)
			break;
		if (n < (ssize_t)sizeof f) {
			r.state = ended_early(w, i);
			break;
		}
		if (f.size > MEMBER_DATA || f.size > w->im->unpacked - given ||
		    f.stored > w->im->size - pos) {
			r.state = -1;
			break;
		}
		crc = (uint32_t)crc32_combine(crc, f.crc, (z_off_t)f.stored);
		pos += f.stored;
		given += f.size;
		got = move(w->fd[i], w->tool, f.size, &copy, moved, arg);
		if (got == 0)
			break;
		if (got == -1)
			r.open = 0;
		else if (got == -2)
			r.state = ended_early(w, i);
		if (got != 1)
			break;
	}
	if (k == w->members && r.state == 0 && r.open && !signal_caught()) {
		r.state = all_ended(w);
		if (r.state == 1 && (pos != w->im->size || given != w->im->unpacked))
			r.state = -1;
		r.sum_ok = r.state == 1 && crc == w->im->crc;
	}
	workers_end(w);
	fcntl(w->tool, F_SETFL, w->tool_flags);
	return r;
}

/* move: n bytes from the pipe from into the tool's pipe to as they come,
 * moved(arg, k) after every k; *copy set: by read and write, as after a
 * splice that the system refused. Return: 1 when all are moved, 0 at a
 * signal, -1 when the tool stopped reading, -2 when from ended first. */
static int
move(int from, int to, size_t n, int *copy, void (*moved)(void *arg, size_t n), void *arg)
{
	while (n > 0) {
		ssize_t k;

		if (signal_caught())
			return 0;
#if defined(SPLICE_F_NONBLOCK)
		if (!*copy) {
			k = splice(from, 0, to, 0, n, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
			if (k < 0 && (errno == EINVAL || errno == ENOSYS)) {
				*copy = 1;
				continue;
			}
		} else
#endif
			k = copy_some(from, to, n);
		if (k > 0) {
			n -= (size_t)k;
			moved(arg, (size_t)k);
		} else if (k == 0) {
			return -2;
		} else if (errno == EAGAIN) {
			wait_both(from, to);
		} else if (errno != EINTR) {
			return -1;
		}
	}
	return 1;
}

/* copy_some: up to n bytes read from from and written whole to to.
 * Return: as read, and -1 with errno EINTR at a signal. */
static ssize_t
copy_some(int from, int to, size_t n)
{
	static unsigned char piece[COPY_PIECE];
	ssize_t k = read(from, piece, n < sizeof piece ? n : sizeof piece);

	for (ssize_t at = 0, put; k > 0 && at < k; at += put) {
		while ((put = write(to, piece + at, (size_t)(k - at))) < 0 &&
		    (errno == EAGAIN || errno == EINTR)) {
			if (signal_caught()) {
				errno = EINTR;
				return -1;
			}
			wait_for(to, POLLOUT);
		}
		if (put < 0)
			return -1;
	}
	return k;
}

/* read_full: n bytes from the pipe fd, waiting for them. Return: the
 * bytes read, fewer at its end; -1 at a signal. */
static ssize_t
read_full(int fd, void *buf, size_t n)
{
	size_t got = 0;

	while (got < n) {
		ssize_t k;

		if (signal_caught())
			return -1;
		k = read(fd, (char *)buf + got, n - got);
		if (k > 0)
			got += (size_t)k;
		else if (k == 0 || (errno != EAGAIN && errno != EINTR))
			break;
		else if (errno == EAGAIN)
			wait_for(fd, POLLIN);
	}
	return (ssize_t)got;
}

/* wait_both: waits until from can be read and to written (or either has
 * ended), or a signal comes. Whichever is ready first is not polled again,
 * so that the wait does not spin on it. */
static void
wait_both(int from, int to)
{
	struct pollfd pf[2] = {{from, POLLIN, 0}, {to, POLLOUT, 0}};

	if (poll(pf, 2, -1) <= 0)
		return;
	if (!pf[0].revents)
		wait_for(from, POLLIN);
	else if (!pf[1].revents)
		wait_for(to, POLLOUT);
}

static void
wait_for(int fd, short events)
{
	struct pollfd pf = {fd, events, 0};

	poll(&pf, 1, -1);
}

/* all_ended: after the last member, each child's pipe must end and the
 * child exit whole. Return: 1 then, else as child_ended (0 at a signal). */
static int
all_ended(struct workers *w)
{
	for (int i = 0; i < w->n; i++) {
		unsigned char more;
		ssize_t n = read_full(w->fd[i], &more, 1);
		int state;

		if (n < 0)
			return 0;
		/* More than its share: the image is not the one scanned. */
		if (n > 0)
			return -1;
		if ((state = child_ended(w, i)) != 1)
			return state;
	}
	return 1;
}

/* child_ended: reaps child i, whose pipe ended. Return: 1 when it exited
 * whole; 0 when a signal came meanwhile (the run ends by it); -1 for
 * damage, -2 for memory; -3 when it failed otherwise, reported here or by
 * itself. */
static int
child_ended(struct workers *w, int i)
{
	int status = reap(w, i);

	if (signal_caught())
		return 0;
	if (WIFEXITED(status)) {
		switch (WEXITSTATUS(status)) {
		case CHILD_WHOLE:
			return 1;
		case CHILD_DAMAGED:
			return -1;
		case CHILD_NO_MEMORY:
			return -2;
		case CHILD_REPORTED:
			return -3;
		}
	}
	report_status(347, "the decompressing process", status);
	return -3;
}

/* ended_early: child_ended of child i, whose pipe ended inside its share:
 * one that exited whole read another image than the one scanned. */
static int
ended_early(struct workers *w, int i)
{
	int state = child_ended(w, i);

	return state == 1 ? -1 : state;
}

/* reap: waits for child i and closes its pipe. Return: its wait status. */
static int
reap(struct workers *w, int i)
{
	int status = 0;

	if (w->fd[i] >= 0)
		close(w->fd[i]);
	w->fd[i] = -1;
	if (w->pid[i] > 0)
		while (waitpid(w->pid[i], &status, 0) < 0 && errno == EINTR)
			;
	w->pid[i] = 0;
	return status;
}

void
workers_end(struct workers *w)
{
	for (int i = 0; i < w->n; i++) {
		if (w->pid[i] > 0)
			kill(w->pid[i], SIGKILL);
		reap(w, i);
	}
	w->n = 0;
	off_failure(end_hook, w);
}

/* end_hook: workers_end of arg, a struct workers, when the run fails. */
static void
end_hook(void *arg)
{
	workers_end((struct workers *)arg);
}

#endif
