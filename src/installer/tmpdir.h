#ifndef INSTALLER_TMPDIR_H
#define INSTALLER_TMPDIR_H

#include "installer/bundle.h"
#include "utils/fileinfo.h"

#include <stddef.h>

/*
 * The installer's temporary directory, "vnsetup<pid>" in TMPDIR or /tmp:
 * its base checked, made, put on PATH, and removed at the end. The state
 * below is what the clean-up needs wherever the run ends.
 */

extern char tmpdir[MAXPATH];	/* as printed and put on PATH */
extern int made;		/* the temporary directory exists */
extern int tmp_fd;		/* the temporary directory, once open */

/* setup_tmpdir: chooses and checks the base directory, says where the run
 * unpacks, makes the temporary directory, changes into it and sets PATH
 * for the commands to come. saved is the working directory's name; b tells
 * how much room the run needs. Exits after a message when the base cannot
 * be used, lacks room or the directory cannot be made. */
void setup_tmpdir(const char *saved, const struct bundle *b);

/* full_length: the length of name once made absolute from cwd. */
size_t full_length(const char *name, const char *cwd);

/* back_to: changes into the directory open on fd (by name when fd is -1);
 * a failure is reported with name and ends the run. */
void back_to(int fd, const char *name);

/* remove_tmpdir: removes the temporary directory, when one was made, in up
 * to 10 tries unless VN_SAVE_INSTALL keeps it; a signal during the removal
 * ends it and then the process. */
void remove_tmpdir(void);

/* cleanup: removes the temporary directory from the base directory in up
 * to attempts tries, waiting n seconds after the n-th failed one of
 * several. */
void cleanup(int attempts);

#endif
