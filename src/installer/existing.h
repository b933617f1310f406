#ifndef INSTALLER_EXISTING_H
#define INSTALLER_EXISTING_H

/*
 * The installation already on PATH, and the steps that prepare the
 * unpacked tree before the package's own install command runs.
 */

#include <sys/types.h>

struct tmpdir;

/* The installation on PATH that find_installed took. */
struct installation {
	char *dir;	/* its directory, resolved, a new string; null when none
			 * is used */
	int fd;		/* open on dir from its check until its config is carried,
			 * so that the config comes from the directory checked;
			 * else -1 */
	uid_t uid;	/* dir's owner */
};

/* find_installed: asks the first vn along the absolute entries of PATH,
 * by its full name, where its installation lives, and fills in with that
 * directory, resolved (links and ".."), kept open for post_unpack. in->dir
 * is null when there is none, or after a line saying why the answer is no
 * installation: longer than 1023 bytes, not absolute, without a vn of its
 * own (a regular executable file), or, for an upgrade (upgrade set), in
 * reach of another user (the rule of TMPDIR for it and every directory
 * above it). */
void find_installed(struct installation *in, int upgrade);

/* post_unpack: prepares the unpacked tree, from and back to t's directory;
 * in is find_installed's answer, whose config it carries when that is a
 * plain file of the right owner, and whose directory it closes. Only a
 * failed change of directory, or a signal, stops the installer. */
void post_unpack(struct installation *in, const struct tmpdir *t);

#endif
