#ifndef UTILS_INTERPRETER_H
#define UTILS_INTERPRETER_H

#include <stddef.h>

/* Why a program that is there may still not start: the interpreter its
 * "#!" line names is missing, and the system then reports the program
 * itself as not found. */

/* The part of a "#!" line the system reads, and so the part read here. */
#define INTERP_LINE 256

/* missing_interpreter: whether the regular file at path begins with a
 * "#!" line whose interpreter does not exist; that interpreter's name goes
 * into interp (size bytes, cut to fit). The line is read through a
 * descriptor, at most INTERP_LINE bytes of it. Return: 1 then, else 0 (no
 * such line, an interpreter that is there, a file that cannot be read). */
int missing_interpreter(const char *path, char *interp, size_t size);

#endif
