/*
 * peak -o FILE COMMAND [ARG...]
 *
 * Runs COMMAND and writes the peak resident set size of every process it
 * is made of to FILE, for programs that nothing can be preloaded into (the
 * installers, vesk and vn are linked statically).
 *
 * COMMAND and everything it starts run under ptrace. Each process is
 * stopped on its way out (PTRACE_EVENT_EXIT, before its memory is let go)
 * and its VmHWM read from /proc/PID/status then: the largest set of its
 * own address space since its last exec, nothing of the processes it
 * started. After a process has become a zombie that figure is gone, and
 * what wait4 reports for it is another one: the largest of the process
 * itself (before its exec too) and of every descendant it waited for, down
 * the tree. Both go to FILE, one line each:
 *
 *     own PID NAME KB     for every process, when it ends (NAME: its comm)
 *     tree PID KB         ru_maxrss of COMMAND (process PID) from wait4
 *
 * The two come from different readings of the kernel's counters: for one
 * process wait4's figure lay up to about 200 kB below VmHWM here, which
 * agreed with a walk of the page tables (smaps_rollup) to 4 kB. A process
 * started by fork counts what it holds before its exec in wait4's figure
 * (a few hundred kB of this helper), not in VmHWM.
 *
 * Standard input, output and error are COMMAND's. The exit status is
 * COMMAND's, or 128 and the signal that ended it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static FILE *out;

/* report_exit: the "own" line of the process pid, stopped at its exit.
 * Threads other than the leader share its memory and are passed over. */
static void
report_exit(pid_t pid)
{
	char path[64], line[256], name[64] = "?";
	long hwm = -1, tgid = -1;
	FILE *f;

	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	if (!(f = fopen(path, "r")))
		return;
	while (fgets(line, sizeof line, f)) {
		sscanf(line, "Name: %63s", name);
		sscanf(line, "Tgid: %ld", &tgid);
		sscanf(line, "VmHWM: %ld", &hwm);
	}
	fclose(f);
	if (tgid == pid && hwm >= 0)
		fprintf(out, "own %d %s %ld\n", (int)pid, name, hwm);
}

/* Processes seen stopped once: the first stop of a new tracee is the
 * SIGSTOP of its attachment, which it must not get. */
static pid_t *seen;
static size_t nseen, maxseen;

static int
first_stop(pid_t pid)
{
	for (size_t i = 0; i < nseen; i++)
		if (seen[i] == pid)
			return 0;
	if (nseen == maxseen) {
		maxseen = maxseen ? 2 * maxseen : 64;
		if (!(seen = realloc(seen, maxseen * sizeof *seen))) {
			perror("peak");
			exit(125);
		}
	}
	seen[nseen++] = pid;
	return 1;
}

int
main(int ac, char **av)
{
	struct rusage ru;
	int status, result = -1;
	pid_t child, pid;

	if (ac < 4 || strcmp(av[1], "-o")) {
		fprintf(stderr, "usage: peak -o FILE COMMAND [ARG...]\n");
		return 125;
	}
	if (!(out = fopen(av[2], "w"))) {
		perror(av[2]);
		return 125;
	}
	if ((child = fork()) < 0) {
		perror("peak: fork");
		return 125;
	}
	if (child == 0) {
		fclose(out);
		if (ptrace(PTRACE_TRACEME, 0, 0, 0)) {
			perror("peak: ptrace");
			_exit(125);
		}
		raise(SIGSTOP);
		execvp(av[3], av + 3);
		perror(av[3]);
		_exit(127);
	}
	for (;;) {
		pid = wait4(-1, &status, __WALL, &ru);
		if (pid < 0) {
			if (errno == EINTR)
				continue;
			break;	/* ECHILD: all have ended */
		}
		if (WIFEXITED(status) || WIFSIGNALED(status)) {
			if (pid == child) {
				fprintf(out, "tree %d %ld\n", (int)pid, ru.ru_maxrss);
				result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			}
			continue;
		}
		if (!WIFSTOPPED(status))
			continue;
		int sig = WSTOPSIG(status), event = status >> 16, give = 0;
		if (first_stop(pid) && sig == SIGSTOP) {
			if (pid == child)
				ptrace(PTRACE_SETOPTIONS, pid, 0,
				    PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
				    PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT)
			report_exit(pid);
		else if (sig == SIGTRAP && event != 0)
			;	/* fork, vfork, clone, exec: nothing to pass on */
		else
			give = sig;
		ptrace(PTRACE_CONT, pid, 0, give);
	}
	fclose(out);
	return result < 0 ? 125 : result;
}
