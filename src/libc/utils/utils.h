#ifndef UTILS_UTILS_H
#define UTILS_UTILS_H

/* my_perror: writes "FILE:LINE: " and then perror's text for msg to stderr.
 * file is the caller's source name without extension ("utils/dirs"). */
void my_perror(const char *file, int line, const char *msg);

/* chomp: strips every trailing newline and carriage return of s in place.
 * Return: 1 when anything was removed, else 0. */
int chomp(char *s);

#endif
