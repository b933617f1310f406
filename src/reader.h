#ifndef READER_H
#define READER_H

/* The reader's state, owned by vesk.cpp, which hands it down to the pieces
 * of the reader in other files: what they read of the run's options, the
 * descriptor the archive comes on and the bytes read ahead of the next
 * record all come from here. */

#include <stddef.h>
#include <sys/types.h>

#include "vesk_format.h"
#include "vesk_opts.h"
#include "walker.h"

/* What the reader keeps beyond one call of a record handler. vesk_reset
 * puts every piece of it back to its start state: a new member goes into
 * both. */
struct reader {
	int in = -1;                    /* the archive's descriptor */
	struct opts *opts = nullptr;    /* the run's options; the reader adds to done alone */
	char ahead[VESK_LENGTH_LEN];    /* the bytes read ahead of the next length field */
	int nahead;
	mode_t cmask;                   /* permission bits the umask takes from new files */
	size_t path_len;                /* the length of the record's path as read: a
	                                 * name holding a NUL byte is still shown whole */
	struct walker walker;
};

/* keep_ahead: keeps the n bytes at p, the head of the next length field. */
void keep_ahead(struct reader *r, const char *p, int n);

/* take_ahead: moves the bytes kept ahead into field, which has room for a
 * length field. Return: their number. */
int take_ahead(struct reader *r, char *field);

#endif
