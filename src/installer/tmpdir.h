#ifndef INSTALLER_TMPDIR_H
#define INSTALLER_TMPDIR_H

#include "installer/bundle.h"
#include "utils/fileinfo.h"

#include <stddef.h>
#include <stdint.h>

/*
 * The installer's temporary directory, "vnsetup<pid>" in TMPDIR or /tmp:
 * its base checked, made, put on PATH, and removed at the end, or by the
 * failure hook it registers (installer/report.h) when the run ends early.
 */

/* Only this file's routines change it; the others read name and fd. */
struct tmpdir {
	char name[MAXPATH];	/* as printed and put on PATH */
	char tmpname[64];	/* "vnsetup<pid>", relative to base_fd */
	int fd;			/* the directory, once open; else -1 */
	int made;		/* it exists and is ours to remove */
	int base_fd;		/* the checked base directory; else -1 */
	int base_errno;		/* why base_fd could not be opened */
	unsigned long long need, names;	/* bytes and inodes the run was found
					 * to need there */
	uint64_t entries;	/* the archive's entries and directories */
};

/* setup_tmpdir: chooses and checks the base directory, says where the run
 * unpacks, makes the temporary directory into t, changes into it and sets
 * PATH for the commands to come. saved is the working directory's name; b
 * tells how much room the run needs. t must stay until remove_tmpdir.
 * Exits after a message when the base cannot be used, lacks room or the
 * directory cannot be made. */
void setup_tmpdir(struct tmpdir *t, const char *saved, const struct bundle *b);

/* full_length: the length of name once made absolute from cwd. */
size_t full_length(const char *name, const char *cwd);

/* back_to: changes into the directory open on fd (by name when fd is -1);
 * a failure is reported with name and ends the run. */
void back_to(int fd, const char *name);

/* remove_tmpdir: removes t's directory, when one was made, in up to 10
 * tries unless VN_SAVE_INSTALL keeps it; a signal during the removal ends
 * it and then the process. */
void remove_tmpdir(struct tmpdir *t);

#endif
