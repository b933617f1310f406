#ifndef UTILS_APRINTF_H
#define UTILS_APRINTF_H

#include <stdarg.h>

/* aprintf: printf into a newly allocated string of the right size.
 * Return: the string, which the caller frees; null when memory runs out. */
char *aprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* vaprintf: aprintf for an argument list, which it leaves unused for the
 * caller's va_end. Return: as aprintf. */
char *vaprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

#endif
