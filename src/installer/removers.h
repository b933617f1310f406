#ifndef INSTALLER_REMOVERS_H
#define INSTALLER_REMOVERS_H

#include <stdint.h>

/*
 * The unpacked tree's files removed by a few processes side by side before
 * the temporary directory goes: on a tree of many files, or of large ones,
 * the removal is a large part of the run, and unlinks in several processes
 * overlap: a large file's pages are given back by the one that unlinks it.
 */

/* remove_shared: the files below dir (a descriptor of the temporary
 * directory) unlinked by as many processes as the cores, at most four,
 * each taking the files whose inode number falls to it, the installer one
 * of them; nothing for a tree of fewer than REMOVE_SHARED entries and
 * fewer than REMOVE_SHARED_BYTES bytes, or on one core. What is left (the
 * directories, what could not be removed so) is the usual removal's. */
void remove_shared(int dir, uint64_t entries, uint64_t bytes);

enum { REMOVE_SHARED = 500 };
#define REMOVE_SHARED_BYTES (256ull << 20)

#endif
