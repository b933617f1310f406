#ifndef INSTALLER_UNPACK_H
#define INSTALLER_UNPACK_H

#include "installer/payload.h"

/*
 * The images into the temporary directory: the archive tool as "vesk.exe",
 * then the archive fed straight to it, with a progress line on a terminal.
 */

/* unpack_images: unpacks the tool and has it extract the archive in the
 * working directory, the temporary directory. A failure ends the run. */
void unpack_images(const struct payload *p);

/* unpack_tool: the archive tool as "vesk.exe" in the temporary directory.
 * A failure ends the run. */
void unpack_tool(const struct payload *p);

/* run_tool: runs the command line cmd of the unpacked tool in the working
 * directory and decompresses the archive into its standard input, with a
 * progress line on a terminal when progress is set. A failure of the tool
 * is reported and ends the run, after the advice to move TMPDIR when it
 * could not run at all; so does damaged data. */
void run_tool(const struct payload *p, const char *cmd, int progress);

/* clear_progress: blanks the progress line, so that what follows starts
 * on a clean line as it would without it. */
void clear_progress(void);

#endif
