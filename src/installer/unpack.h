#ifndef INSTALLER_UNPACK_H
#define INSTALLER_UNPACK_H

#include "installer/payload.h"

/*
 * The images into the temporary directory: the archive tool as "vesk.exe",
 * then the archive fed straight to it, with a progress line on a terminal.
 */

struct tmpdir;

/* unpack_images: unpacks the tool into t and has it extract the archive in
 * the working directory, t's directory. A failure ends the run. */
void unpack_images(const struct payload *p, const struct tmpdir *t);

/* unpack_tool: the archive tool as "vesk.exe" in t's directory. A failure
 * ends the run. */
void unpack_tool(const struct payload *p, const struct tmpdir *t);

/* run_tool: runs the command line cmd of the tool unpacked into t in the
 * working directory and decompresses the archive into its standard input,
 * with a progress line on a terminal when show is set. A failure of the
 * tool is reported and ends the run, after the advice to move TMPDIR when
 * it could not run at all; so does damaged data. */
void run_tool(const struct payload *p, const struct tmpdir *t, const char *cmd, int show);

#endif
