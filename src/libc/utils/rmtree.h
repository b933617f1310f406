#ifndef UTILS_RMTREE_H
#define UTILS_RMTREE_H

#include <sys/stat.h>

/* rmtree: removes dir and everything below it without following links; a
 * file or link is just removed. Return: 0 when all is gone, otherwise the
 * failing step's value (1, or -1 when dir cannot be examined) after
 * "rmtree(dir) failed." on stderr. */
int rmtree(const char *dir);

/* rmtree_visit: walk callback of rmtree; opens a directory up for its owner
 * and adds its path to the lines array *(char ***)list, removes anything
 * else. Return: 0, or 1 after a report when an entry cannot be removed. */
int rmtree_visit(const char *path, struct stat *sb, void *list);

#endif
