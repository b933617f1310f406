#ifndef VESK_OPTS_H
#define VESK_OPTS_H

/* The tool's option record: one per process, zero-filled at start and
 * filled by the command line (vesk_main.cpp) or the fuzz harness. */

#include <stdint.h>

/* What a run does: opts->mode, 0 until an option chose it. */
enum vesk_mode {
	MODE_EXTRACT = 1,
	MODE_CREATE = 2,
	MODE_LIST = 3,
};

struct opts {
	unsigned quiet : 1;
	unsigned doModes : 1;
	unsigned echo : 1;
	unsigned force : 1;
	unsigned bp_tuple : 1;
	unsigned hardlinks : 1;
	unsigned key2path : 1;
	int mode;               /* an enum vesk_mode */
	char newline;
	char **more;            /* extra names, nmore of them, in order */
	int nmore;
	const char *prefix;
	void *sent;
	int recurse;
	char **missing;
	uint64_t todo;
	uint64_t done;
};

#endif
