#ifndef UTILS_CLEANPATH_H
#define UTILS_CLEANPATH_H

/* basenm: the last component of s, the part after its last slash.
 * Return: a pointer into s; s itself when it has no slash, the empty string
 * at its end when s ends in a slash. */
char *basenm(const char *s);

/* cleanPath: writes the lexically cleaned form of path (no ".", no ".." after
 * a component, no repeated or trailing slashes; a drive prefix such as "C:"
 * kept in front) into cleanPath, a MAXPATH buffer that may be path itself.
 * Never looks at the file system. A result longer than MAXPATH-1 bytes fails
 * an assertion. */
void cleanPath(const char *path, char *cleanPath);

#endif
