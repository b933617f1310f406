#ifndef INSTALLER_UNPACK_H
#define INSTALLER_UNPACK_H

#include "installer/payload.h"

/*
 * The images into the temporary directory: the archive tool as "vesk.exe",
 * then the archive fed straight to it, with a progress line on a terminal.
 */

struct tmpdir;
struct workers;

/* unpack_check: checks p whole, as payload_check. Where children are to
 * decompress the archive image, they are started into w now and share its
 * check out; w->n is 0 where they are not. Exits as payload_check. */
void unpack_check(const struct payload *p, struct workers *w);

/* unpack_images: unpacks the tool into t and has it extract the archive in
 * the working directory, t's directory, by the children w started by
 * unpack_check when they run. A failure ends the run. */
void unpack_images(const struct payload *p, const struct tmpdir *t, struct workers *w);

/* unpack_tool: the archive tool as "vesk.exe" in t's directory. A failure
 * ends the run. */
void unpack_tool(const struct payload *p, const struct tmpdir *t);

/* One run of the archive tool: its command line, what it is run for and
 * where it unpacks, for the messages of its failures. */
struct tool_run {
	const char *cmd;
	const char *word;	/* the installer's word it runs for; 0: the install */
	const char *into;	/* the working directory it unpacks into, as named;
				 * 0 when it unpacks nothing */
	unsigned long long need, names;	/* bytes and inodes that directory
					 * was found to need */
	int show;		/* a progress line on a terminal */
	struct workers *w;	/* children started already; 0: none */
};

/* run_tool: runs r's command line of the tool unpacked into t in the
 * working directory and decompresses the archive into its standard input.
 * A failure of the tool is reported and ends the run, with one line more
 * that says why where that can be told: the temporary directory's file
 * system does not let programs run (the advice to move TMPDIR), the tool
 * could not start otherwise, the run ran out of descriptors, or the
 * directory it unpacked into ran out of room; so does damaged data. */
void run_tool(const struct payload *p, const struct tmpdir *t, const struct tool_run *r);

#endif
