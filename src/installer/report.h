#ifndef INSTALLER_REPORT_H
#define INSTALLER_REPORT_H

/*
 * How the installer reports and how a run ends early: every report of a
 * failed call goes through report or fatal, every run that fails ends
 * through fail (after a message of its own), and one ended by a signal
 * from outside through check_signal. What such an end must undo is
 * registered here by whoever made it (on_failure); this file knows none of
 * it by name.
 */

/* report: "extractor:LINE: msg: " and the text of errno on standard error;
 * the run goes on. LINE is part of the message: a fixed number at the call,
 * kept when the code moves. The rule for choosing one is beside my_perror
 * in utils/utils.h. */
void report(int line, const char *msg);

/* report_status: "extractor:LINE: msg: exit status N" (or "killed by
 * signal N") for a command's wait status; the run goes on. */
void report_status(int line, const char *msg, int status);

/* fatal: report, then fail. */
[[noreturn]] void fatal(int line, const char *msg);

/* fail: ends a failed run with status 1, after the failure hooks; a signal
 * caught meanwhile ends it by that signal instead. A run that ran out of
 * descriptors (out_of_descriptors) says so first, in DESCRIPTOR_LINE. */
[[noreturn]] void fail(void);

/* The line that ends a failed run that ran out of descriptors. */
#define DESCRIPTOR_LINE "extractor: too many open files: raise the limit, `ulimit -n`\n"

/* out_of_descriptors: notes that a step failed for want of descriptors when
 * err says so: EMFILE, ENFILE, or the EINVAL of a duplicate asked for at a
 * number the descriptor limit does not reach (the runners save descriptors
 * at SAVE_MIN and above). report notes its errno by itself. Return: whether
 * err was such a failure. */
int out_of_descriptors(int err);

/* short_of_descriptors: whether the run ran out of descriptors so far; no
 * other cause is then given for its failure. */
int short_of_descriptors(void);

/* A failure hook: what an early end must undo, hook(arg), registered by its
 * owner while there is something to undo. */
typedef void failure_hook(void *arg);

/* on_failure: hook(arg) runs when fail or check_signal ends the run. The
 * hooks run once each, the last registered first: what was set up last is
 * undone first (the progress line is cleared before the temporary
 * directory it is in is removed). */
void on_failure(failure_hook *hook, void *arg);

/* off_failure: hook(arg) no longer runs: its owner undid the thing itself,
 * or it is gone. */
void off_failure(failure_hook *hook, void *arg);

/* report_as_child: in a child forked for a share of the work, right after
 * the fork: the hooks are the parent's to run, not its, and a failure ends
 * it with _exit(1), leaving the parent's buffered output and exit handlers
 * to the parent. */
void report_as_child(void);

/* catch_signals: from here on the signals that end a run from outside are
 * caught, for check_signal to end the run. */
void catch_signals(void);

/* signal_caught: the first signal that ends the run, 0 while none came.
 * The long loops stop at it. */
int signal_caught(void);

/* check_signal: when a signal came, runs the failure hooks and ends the
 * process by that signal. */
void check_signal(void);

#endif
