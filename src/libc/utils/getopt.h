#ifndef UTILS_GETOPT_H
#define UTILS_GETOPT_H

/* Scanner state: the word being scanned (0 starts afresh), the argument of
 * the option just returned, and the letter behind the last '?' result. */
extern int myoptind;
extern char *myoptarg;
extern int myoptopt;

/* mygetopt: the next option letter of av under opts, where a letter may be
 * followed by ':' (argument attached or in the next word), ';' (attached,
 * required) or '|' (attached, optional).
 * Return: the letter, '?' for an unknown letter or a missing argument, or -1
 * at the first word that is not an option (a "--" word is consumed). */
int mygetopt(int ac, char **av, const char *opts);

/* getoptReset: makes the next mygetopt call start a new scan at word 1.
 * No program calls this; kept as library interface. */
void getoptReset(void);

#endif
