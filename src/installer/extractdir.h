#ifndef INSTALLER_EXTRACTDIR_H
#define INSTALLER_EXTRACTDIR_H

/*
 * The directory --extract unpacks into: DIR, resolved except its last
 * part, with every directory above it beyond anyone else's reach (as
 * TMPDIR's are) and DIR itself the user's own, new or empty.
 */

/* What check_extract_dir found, for make_extract_dir. */
struct extract_dir {
	const char *shown;	/* DIR as given, for the messages */
	int fd;			/* the deepest directory opened and checked */
	char *path;		/* its resolved name, a new string; "" for the root */
	char *rest;		/* the names below it still to be made, "/" between,
				 * DIR's last; "" once fd is DIR; a new string */
};

/* check_extract_dir: resolves dir (relative ones from saved, the working
 * directory's name) into x and checks what exists of it. Exits after a
 * message, before anything is made, when a part is a symbolic link, a
 * directory above DIR is in another user's reach, or DIR exists and is not
 * a directory of the user's own that others cannot write in, or not
 * empty. */
void check_extract_dir(struct extract_dir *x, const char *dir, const char *saved);

/* make_extract_dir: makes what x lacks, one directory at a time from the
 * last one checked (mode 0755 whatever the umask), as "mkdir -p" would,
 * and checks each. Return: DIR's descriptor (readable), the caller's to
 * close. Exits after a message as check_extract_dir does, or after the
 * report when one cannot be made. */
int make_extract_dir(struct extract_dir *x);

#endif
