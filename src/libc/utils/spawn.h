#ifndef UTILS_SPAWN_H
#define UTILS_SPAWN_H

#include <sys/types.h>

/* Spawn flags. With both bits set the child is detached. */
#define SPAWN_WAIT	0	/* wait for the child, return its wait status */
#define SPAWN_NOWAIT	1	/* return the child's process ID */
#define SPAWN_DETACH	2	/* as NOWAIT, in a new session (unless _NO_SETSID
				 * is set) and with 0 to 2 closed too */

/* The exit status of a child whose program was found but could not be
 * started, a code the package's programs do not use for themselves. */
#define SPAWN_EXEC_FAILED	19

/* spawn_preHook: when set, called in the parent with the flags and the
 * argument vector just before every fork of vn_spawnvp. */
extern void (*spawn_preHook)(int flags, char *const av[]);

/* vn_spawnvp: runs the program cmdname found by which() with the argument
 * vector av (passed unchanged), in a child that closes descriptors 3 to 99
 * (0 to 99 when detached) first. A child whose execv fails exits with SPAWN_EXEC_FAILED.
 * Return: -1 when the program is not found or fork fails (nothing printed);
 * the child's pid for SPAWN_NOWAIT and SPAWN_DETACH; for SPAWN_WAIT its raw
 * wait status, or -1 when the wait does not return that child. */
pid_t vn_spawnvp(int flags, const char *cmdname, char *const av[]);

#endif
