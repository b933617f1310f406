#ifndef UTILS_FILECOPY_H
#define UTILS_FILECOPY_H

/* filecopy: copies the content of from (following links) to to, creating
 * to's missing parent directories; a new to gets from's permission bits.
 * Return: 0 when the copy is complete, -1 after a report on stderr.
 * No program calls this; kept as library interface. */
int filecopy(const char *from, const char *to);

/* fdcopy: copies what is left of in to out; from and to name them in the
 * reports. Return: 0, or -1 after a report on stderr. */
int fdcopy(int in, int out, const char *from, const char *to);

#endif
