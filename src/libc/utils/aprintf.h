#ifndef UTILS_APRINTF_H
#define UTILS_APRINTF_H

/* aprintf: printf into a newly allocated string of the right size.
 * Return: the string, which the caller frees. */
char *aprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
