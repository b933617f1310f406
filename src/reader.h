#ifndef READER_H
#define READER_H

/* The reader's state, owned by vesk.cpp, as the pieces of the reader in
 * other files see it. */

#include <stddef.h>
#include <sys/types.h>

#include "vesk_format.h"
#include "walker.h"

/* What the reader keeps beyond one call of a record handler. vesk_reset
 * puts every piece of it back to its start state: a new member goes into
 * both. */
struct reader {
	char ahead[VESK_LENGTH_LEN];    /* the bytes read ahead of the next length field */
	int nahead;
	mode_t cmask;                   /* permission bits the umask takes from new files */
	size_t path_len;                /* the length of the record's path as read: a
	                                 * name holding a NUL byte is still shown whole */
	struct walker walker;
};

/* keep_ahead: keeps the n bytes at p, the head of the next length field. */
void keep_ahead(struct reader *r, const char *p, int n);

#endif
