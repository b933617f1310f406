/*
 * Reports of the installer and the ends of a run that did not succeed: a
 * failed step, or a signal from outside.
 */
#include "installer/report.h"

#include "installer/tmpdir.h"
#include "installer/unpack.h"
#include "utils/utils.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

volatile sig_atomic_t caught;

void
report(int line, const char *msg)
{
	my_perror("extractor", line, msg);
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

void
fail(void)
{
	clear_progress();
	remove_tmpdir();
	exit(1);
}

static void on_signal(int sig);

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

static void
on_signal(int sig)
{
	if (!caught)
		caught = sig;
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
	clear_progress();
	if (made && !getenv("VN_SAVE_INSTALL"))
		cleanup(1);
	signal(sig, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, 0);
	raise(sig);
	_exit(128 + sig);
}
