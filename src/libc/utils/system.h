#ifndef UTILS_SYSTEM_H
#define UTILS_SYSTEM_H

#include <stdio.h>

/* Command lines here are words, quotes, "|", "<", ">", ">>", digit "<" and
 * ">" forms and digit ">&" digit, split by shellSplit and run without a
 * shell; a line shellSplit refuses ends the process with status 1. */

#define MAX_POPEN 20

/* One open popen stream: the caller's stream and its line's pid list. An
 * entry is free when pids is null. */
struct popen_child {
	FILE *pf;
	char **pids;
};
extern struct popen_child child[MAX_POPEN];

/* safe_system: runs the line and waits for all its processes.
 * Return: -1 when the line fails to start (nothing is left running);
 * otherwise the wait status of the last process, in line order, that did
 * not succeed, or 0 when all succeeded. */
int safe_system(const char *cmd);

/* safe_popen: starts the line with the returned stream reading the last
 * command's output (type "r...") or feeding the first command's input
 * ("w..."). Return: the stream, or null after a message (bad type, all
 * MAX_POPEN streams open, the line failed to start). */
FILE *safe_popen(const char *cmd, const char *type);

/* popenvp: as safe_popen for the one program av[0] with arguments av,
 * opened with the whole type text. Return: the stream, or null after a
 * message.
 * No program calls this; kept as library interface. */
FILE *popenvp(char *const av[], const char *type);

/* safe_pclose: closes a stream of safe_popen or popenvp and waits for its
 * processes. Return: their combined wait status as safe_system's; -1 with
 * errno EBADF for a null stream. Any other stream fails an assertion. */
int safe_pclose(FILE *f);

/* safe_fclose: fclose for ordinary streams; a popen stream fails an
 * assertion. Return: what fclose returns; EOF with errno EBADF for null. */
int safe_fclose(FILE *f);

/* shell: VN_SHELL when set (even empty), else the first of bash, ksh and sh
 * found on PATH; fails an assertion when there is none.
 * Return: a path the caller does not release.
 * No program calls this; kept as library interface. */
char *shell(void);

/* popensystem_main: self-test of the runner's exit statuses; with a first
 * argument, that line must also exit 7 through safe_system and safe_pclose.
 * Return: 0 when every check passes, 1 after a message.
 * No program calls this; kept as library interface. */
int popensystem_main(int ac, char **av);

#endif
