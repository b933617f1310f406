#ifndef UTILS_MKDIR_H
#define UTILS_MKDIR_H

/* smartMkdir, one directory unless it is one already, is in smartrename.h. */

/* mkdirp: creates dir and every missing parent with mode 0777 (less the
 * umask); an existing object of any kind under a name counts as done.
 * dir is cut and restored during the call. Return: 0, or -1 with errno.
 * No program calls this; kept as library interface. */
int mkdirp(char *dir);

/* mkdirf: creates the missing parents of the file name file (everything
 * before its last slash; none for "name" or "/name") through mkdirp; file is
 * restored afterwards. Return: 0 when nothing was needed or creation
 * succeeded, else -1 with errno.
 * No program calls this; kept as library interface. */
int mkdirf(char *file);

/* test_mkdirp: probes whether mkdirp(dir) could succeed; creates nothing.
 * Return: 0 when dir, or else its deepest existing ancestor (the root at
 * last), is writable for the caller; -1 otherwise, with ENAMETOOLONG when dir
 * (with "./" before a relative name) does not fit MAXPATH bytes.
 * No program calls this; kept as library interface. */
int test_mkdirp(const char *dir);

#endif
