#ifndef INSTALLER_COMMAND_H
#define INSTALLER_COMMAND_H

/*
 * Command lines for the package's vn, run through the library's runner.
 */

/* quoted: value as one double-quoted word.
 * Return: a new string. */
char *quoted(const char *value);

/* run: runs a command line through the runner and frees it.
 * Return: the combined wait status, -1 when it could not be started. */
int run(char *cmd);

/* first_line_of: the first output line of a command, without its line end
 * (a line break, the carriage returns before it, or the end of the output).
 * The line is read whole: one of more than 1023 bytes, or holding a NUL
 * byte, is no answer, and *why says so (a phrase after "the answer");
 * otherwise *why is null.
 * Return: a new string, or null when it cannot start, prints nothing or an
 * empty line, or *why is set. */
char *first_line_of(const char *cmd, const char **why);

#endif
