#ifndef UTILS_ENVUPDATE_H
#define UTILS_ENVUPDATE_H

/* The strings handed to putenv by safe_putenv, one per variable name in the
 * order the names were first set; the list owns them and is never freed. */
extern char **putenv_list;

/* safe_putenv: sets a variable from a printf format that must give
 * "NAME=value". Nothing changes when the variable already has that value;
 * otherwise the string replaces (and frees) the one set before for NAME.
 * A text without "=" prints a message and exits with status 1. */
void safe_putenv(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
