#ifndef UTILS_WHICH_H
#define UTILS_WHICH_H

/* which: looks exe up along PATH (the system's default command path when
 * PATH is not set); an executable absolute, "./" or "../" name is taken as it
 * stands. Prints nothing.
 * Return: a newly allocated path, relative when the PATH element it came
 * from is, which the caller frees; null when nothing executable is found. */
char *which(const char *exe);

#endif
