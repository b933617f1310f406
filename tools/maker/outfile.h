#ifndef MAKER_OUTFILE_H
#define MAKER_OUTFILE_H

#include <string>

/*
 * The maker's one output: OUT is made as a new file in OUT's own directory,
 * created exclusively under a name of its own, and renamed over OUT when it
 * is whole. Until then a failure or SIGINT, SIGTERM, SIGHUP or SIGPIPE
 * removes it, so OUT is either as it was or the whole installer, and
 * nothing else is left anywhere.
 */
struct outfile {
	std::string out;   // OUT as given
	std::string dir;   // its directory, as messages name it
	std::string base;  // its last name there
	int dirfd = -1;
	int fd = -1;       // the new file, for writing
	char tmp[32] = ""; // its name in dir; "" once renamed or removed
};

/* outfile_open: the new file of OUT in o, after OUT is found to be no
 * directory. Return: 0, or 1 after a message beginning with me that names
 * the path and why. */
int outfile_open(struct outfile *o, const char *out, const char *me);

/* outfile_commit: the new file with mode, synced, closed and renamed over
 * OUT (a link there is replaced, not followed). Return: 0, or 1 after a
 * message, the new file removed. */
int outfile_commit(struct outfile *o, int mode, const char *me);

/* outfile_remove: the new file gone, when there is one; for any failure. */
void outfile_remove(struct outfile *o);

#endif
