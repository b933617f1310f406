#ifndef INSTALLER_REPORT_H
#define INSTALLER_REPORT_H

#include <signal.h>

/*
 * How the installer reports and how a run ends early: every report of a
 * failed call goes through report or fatal, every run that fails ends
 * through fail (after a message of its own), and one ended by a signal
 * from outside through check_signal.
 */

/* The first signal that ends the run, 0 while none came. */
extern volatile sig_atomic_t caught;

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

/* fail: ends a failed run with status 1, after clearing the progress line
 * and removing the temporary directory, when one was made, unless
 * VN_SAVE_INSTALL keeps it for a look. */
[[noreturn]] void fail(void);

/* catch_signals: from here on the signals that end a run from outside
 * remove the temporary directory first. */
void catch_signals(void);

/* check_signal: when a signal came, removes the temporary directory
 * (unless VN_SAVE_INSTALL is set) and ends the process by that signal. */
void check_signal(void);

#endif
