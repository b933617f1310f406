#ifndef LINKS_H
#define LINKS_H

/* The link records of the reader: from their body to the link. */

#include "reader.h"

/* in_link: the body and trailer of the link record of the path file (of
 * r->path_len bytes) whose target is tlen bytes long, read from r->in, and
 * the link, hard or symbolic, when extract is set, as r->opts say. A
 * symbolic link's mode field is always there and must be octal; a hard
 * link's only with modes, and it is not looked at. Return: 0, or 1 after
 * removing the link if this record created it. */
int in_link(struct reader *r, const char *file, int tlen, int extract, int hard);

#endif
