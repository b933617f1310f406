/*
 * Reports of the installer and the ends of a run that did not succeed: a
 * failed step, or a signal from outside.
 */
#include "installer/report.h"

#include "utils/savefd.h"
#include "utils/utils.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The two owners of something to undo are the temporary directory and the
 * progress line; room for a few more. */
enum { MAX_HOOKS = 4 };

/* Besides scratch buffers, the installer's only file statics: the signal
 * handler can reach nothing but a static, and fail and check_signal are
 * called from every step, deep in routines that hold no state of the run
 * to pass on. */
static volatile sig_atomic_t caught;
static struct {
	failure_hook *hook;
	void *arg;
} hooks[MAX_HOOKS];
static int nhooks;
/* Set once a step failed for want of descriptors: the run's end then names
 * that cause, whichever step reports the failure last. */
static int out_of_fds;
static int child;	/* set in a child forked for a share of the work */

static void run_hooks(void);
static void on_signal(int sig);

void
report(int line, const char *msg)
{
	int e = errno;

	my_perror("extractor", line, msg);
	out_of_descriptors(e);
	errno = e;
}

void
report_status(int line, const char *msg, int status)
{
	if (WIFSIGNALED(status))
		fprintf(stderr, "extractor:%d: %s: killed by signal %d\n", line, msg, WTERMSIG(status));
	else
		fprintf(stderr, "extractor:%d: %s: exit status %d\n", line, msg, WEXITSTATUS(status));
}

void
fatal(int line, const char *msg)
{
	report(line, msg);
	fail();
}

int
out_of_descriptors(int err)
{
	struct rlimit rl;

	if (err == EINVAL)
		err = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur <= SAVE_MIN ? EMFILE : 0;
	if (err == EMFILE || err == ENFILE)
		out_of_fds = 1;
	return err == EMFILE || err == ENFILE;
}

int
short_of_descriptors(void)
{
	return out_of_fds;
}

void
fail(void)
{
	if (out_of_fds)
		fputs(DESCRIPTOR_LINE, stderr);
	run_hooks();
	check_signal();
	if (child)
		_exit(1);
	exit(1);
}

void
report_as_child(void)
{
	nhooks = 0;
	child = 1;
}

/* A hook that does not fit is a fault of the program, not of the run. */
void
on_failure(failure_hook *hook, void *arg)
{
	if (nhooks == MAX_HOOKS)
		abort();
	hooks[nhooks].hook = hook;
	hooks[nhooks].arg = arg;
	nhooks++;
}

void
off_failure(failure_hook *hook, void *arg)
{
	for (int i = nhooks - 1; i >= 0; i--) {
		if (hooks[i].hook != hook || hooks[i].arg != arg)
			continue;
		memmove(&hooks[i], &hooks[i + 1], (nhooks - i - 1) * sizeof hooks[0]);
		nhooks--;
		return;
	}
}

/* run_hooks: each hook is taken off before it runs, so that an end reached
 * again from inside a hook, or after it, runs none twice. */
static void
run_hooks(void)
{
	while (nhooks > 0) {
		nhooks--;
		hooks[nhooks].hook(hooks[nhooks].arg);
	}
}

/* A signal ignored at the start (nohup, a background job) stays ignored. */
void
catch_signals(void)
{
	static const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
	struct sigaction sa, old;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	/* Restarted, so that the runner's waits and the unpacking go on
	 * undisturbed until the main flow looks at the flag. */
	sa.sa_flags = SA_RESTART;
	for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; i++) {
		if (sigaction(sigs[i], 0, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		sigaction(sigs[i], &sa, 0);
	}
}

/* The handler only notes the signal: the hooks run in the main flow, where
 * check_signal finds it. */
static void
on_signal(int sig)
{
	if (!caught)
		caught = sig;
}

int
signal_caught(void)
{
	return caught;
}

/* The main flow calls it between its steps: the commands it waits for got
 * a terminal's signal too, and one sent to the installer alone takes
 * effect when the running command ends. */
void
check_signal(void)
{
	int sig = caught;
	sigset_t set;

	if (!sig)
		return;
	run_hooks();
	signal(sig, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, 0);
	raise(sig);
	_exit(128 + sig);
}
