#ifndef WALKER_H
#define WALKER_H

/*
 * The way from the current directory to where an entry is made.
 *
 * Extraction stays below the current directory: a name may not be absolute,
 * may not have a ".." component, and none of its leading directories may be
 * a symbolic link, so nothing is ever written through a link.
 *
 * Every entry is made relative to a descriptor of its directory, and each
 * leading directory is opened from its parent's descriptor without following
 * a link (made first when missing). A directory that another user swaps for
 * a link while the tool runs is therefore never followed: the open refuses
 * the link, and a descriptor already open keeps naming the directory it was
 * opened on, wherever that now lies.
 *
 * The descriptors of the last name's leading directories stay open for the
 * next record, which opens only the directories beyond those it shares: in
 * a walk of a tree a record costs no open at all. At most KEEP_DIRS levels
 * are kept (32, deeper than the trees seen; a name of 1023 bytes can have
 * 511); a directory below them is opened for its record alone.
 *
 * Kept descriptors count against the process's limit, which a caller may
 * have set low. When an open a record needs fails for want of descriptors
 * (EMFILE, or ENFILE for the whole system), the kept ones are closed and
 * that step of the record is tried once more, and from then on no walk
 * keeps any: a walk then holds a directory and the next one down, a file
 * its directory and itself, a hard link its target's directory besides.
 * The step tried again is one that has made nothing yet but directories,
 * so nothing is made or printed twice.
 */

#include <stddef.h>

#include "utils/fileinfo.h"

#define KEEP_DIRS 32

/* The directories kept from the last walk. The initializers are the start
 * state, which walker_reset brings back; kept_name and kept_end count only
 * up to nkept. */
struct walker {
	char kept_name[MAXPATH];        /* the name whose directories are kept */
	size_t kept_end[KEEP_DIRS];     /* where each kept level ends in it */
	int kept_fd[KEEP_DIRS];
	int nkept = 0;
	int deep_fd = -1;               /* the last walk's directory below the kept ones */
	int keep_max = KEEP_DIRS;       /* the levels a walk may keep; 0 once short of descriptors */
};

/* What a walk is for. */
enum walk_how {
	WALK_FIND,        /* a hard link's target: nothing made, nothing kept */
	WALK_MAKE,        /* a record's path: missing directories made, a failure
	                   * to make one reported; the directories kept */
	WALK_MAKE_QUIET,  /* the same, saying nothing when one cannot be made */
};

/* How a walk ended. */
enum walk_result {
	WALK_OK,
	WALK_REFUSED,     /* a leading directory is a symbolic link: refused, with a message */
	WALK_FAILED,      /* errno set */
};

/* Where an entry is: the directory that holds it (AT_FDCWD or a
 * descriptor) and its name there. */
struct place {
	int dir;
	const char *base;
};

/* path_refused: checks the text of file, a record's path of n bytes.
 * Return: 0 when it may be walked, 1 after a message. */
int path_refused(const char *file, size_t n);

/* target_refused: checks the text of target, the hard-link target of the
 * record's path file (n bytes). Return: as path_refused. */
int target_refused(const char *file, size_t n, const char *target);

/* walker_dir: the directory that holds name and name's last component, in
 * *at; name is file, the record's path, or its hard-link target, both
 * checked by the routines above (file names the record in the messages).
 * Missing directories are made as how says; either way the walk then fails
 * with ENOENT, as the creation of the entry would. WALK_FIND leaves at->dir
 * the caller's to close (when it is not AT_FDCWD); the others keep it. An
 * open short of descriptors is tried once more as walker_lean says.
 * Return: WALK_OK with *at set, or why not. */
enum walk_result walker_dir(struct walker *w, const char *file, const char *name,
    enum walk_how how, struct place *at);

/* walker_lean: whether a step whose open failed with errno e is to be
 * tried once more with fewer descriptors: the first failure for want of
 * them closes the kept directories and ends the keeping.
 * Return: 1 then, else 0. */
int walker_lean(struct walker *w, int e);

/* walker_reset: closes the kept directories and lets walks keep them
 * again: the start state. */
void walker_reset(struct walker *w);

#endif
