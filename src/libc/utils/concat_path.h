#ifndef UTILS_CONCAT_PATH_H
#define UTILS_CONCAT_PATH_H

/* concat_path: writes first and second joined by one slash into buf, a
 * MAXPATH buffer that may be first itself; a null or empty part gives the
 * other one alone, and a trailing "/." of first is dropped. A result longer
 * than MAXPATH-1 bytes fails an assertion. */
void concat_path(char *buf, const char *first, const char *second);

#endif
