#ifndef UTILS_SPAWNVPIO_H
#define UTILS_SPAWNVPIO_H

#include <sys/types.h>

/* spawnvpio: starts av[0] without waiting; for each of fd0, fd1, fd2 that is
 * not null the child's descriptor 0, 1 or 2 is a pipe whose other end (write
 * end for fd0, read end for fd1 and fd2) is stored there for the caller to
 * close. Descriptors 0 to 2 of the caller must be open; they are back in
 * place on return.
 * Return: the child's pid; -1 (and -1 through every requested pointer) when
 * the program is not found, fork fails or a pipe cannot be made.
 * No program calls this; kept as library interface. */
pid_t spawnvpio(int *fd0, int *fd1, int *fd2, char *const av[]);

#endif
