/*
 * OUT through a new file beside it.
 */
#include "maker/outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

/* The new file as the signal handler removes it: a handler can reach
 * nothing but statics, and it may only make async-signal-safe calls. */
static volatile sig_atomic_t pending_dirfd = -1;
static char pending_name[32];

static void
on_signal(int sig)
{
	if (pending_dirfd >= 0)
		unlinkat(pending_dirfd, pending_name, 0);
	signal(sig, SIG_DFL);
	raise(sig);
}

/* guard: the signals blocked (on) or let through again, so that the new
 * file is never made or renamed unseen by the handler. */
static void
guard(bool on)
{
	sigset_t set;

	sigemptyset(&set);
	for (int s : SIGNALS)
		sigaddset(&set, s);
	sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

/* catch_signals: the handler for each signal that was not ignored when the
 * maker started; an ignored one stays ignored. */
static void
catch_signals(void)
{
	for (int s : SIGNALS) {
		struct sigaction old, sa = {};

		if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		sa.sa_handler = on_signal;
		sigemptyset(&sa.sa_mask);
		sigaction(s, &sa, nullptr);
	}
}

/* split: OUT's directory and last name; a name ending in "/" has none. */
static void
split(struct outfile *o)
{
	size_t slash = o->out.rfind('/');

	o->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : o->out.substr(0, slash);
	o->base = slash == std::string::npos ? o->out : o->out.substr(slash + 1);
}

/* unique: a fresh name for the new file in buf. */
static void
unique(char buf[32])
{
	static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char r[8] = {};

	if (getrandom(r, sizeof r, 0) != (ssize_t)sizeof r)
		for (size_t i = 0; i < sizeof r; i++)
			r[i] = (unsigned char)(getpid() >> i ^ i * 37);
	strcpy(buf, ".varnel-mkinstaller.");
	size_t n = strlen(buf);
	for (size_t i = 0; i < sizeof r; i++)
		buf[n + i] = chars[r[i] % (sizeof chars - 1)];
	buf[n + sizeof r] = 0;
}

/* create: the new file, exclusively, under a name no entry has. Return:
 * its descriptor, or -1 with errno set. */
static int
create(struct outfile *o)
{
	int fd = -1, tries = 100;

	guard(true);
	do {
		unique(o->tmp);
		fd = openat(o->dirfd, o->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
		    0600);
	} while (fd < 0 && errno == EEXIST && --tries);
	int err = errno;
	if (fd >= 0) {
		memcpy(pending_name, o->tmp, sizeof pending_name);
		pending_dirfd = o->dirfd;
	} else {
		o->tmp[0] = 0;
	}
	guard(false);
	errno = err;
	return fd;
}

int
outfile_open(struct outfile *o, const char *out, const char *me)
{
	struct stat st;

	o->out = out;
	split(o);
	if (!o->base.empty())
		o->dirfd = open(o->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (!o->base.empty() && o->dirfd < 0) {
		fprintf(stderr, "%s: %s: cannot open the directory of %s: %s\n", me, o->dir.c_str(),
		    out, strerror(errno));
		return 1;
	}
	if (o->base.empty() || (fstatat(o->dirfd, o->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
	    S_ISDIR(st.st_mode))) {
		fprintf(stderr, "%s: %s: is a directory; name the installer file to make\n", me, out);
		return 1;
	}
	catch_signals();
	o->fd = create(o);
	if (o->fd < 0) {
		fprintf(stderr, "%s: %s: cannot make a new file there for %s: %s\n", me,
		    o->dir.c_str(), out, strerror(errno));
		return 1;
	}
	return 0;
}

int
outfile_commit(struct outfile *o, int mode, const char *me)
{
	const char *step = "cannot write";

	if (fchmod(o->fd, mode) != 0 || fsync(o->fd) != 0 || close(o->fd) != 0) {
		o->fd = -1;
		goto failed;
	}
	o->fd = -1;
	guard(true);
	if (renameat(o->dirfd, o->tmp, o->dirfd, o->base.c_str()) != 0) {
		int err = errno;
		guard(false);
		errno = err;
		step = "cannot replace";
		goto failed;
	}
	pending_dirfd = -1;
	o->tmp[0] = 0;
	guard(false);
	return 0;
failed:
	fprintf(stderr, "%s: %s: %s: %s\n", me, o->out.c_str(), step, strerror(errno));
	outfile_remove(o);
	return 1;
}

void
outfile_remove(struct outfile *o)
{
	guard(true);
	if (o->tmp[0])
		unlinkat(o->dirfd, o->tmp, 0);
	o->tmp[0] = 0;
	pending_dirfd = -1;
	guard(false);
}
