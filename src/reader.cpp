/* The bytes the reader reads ahead of the next length field: see
 * reader.h. */

#include <string.h>

#include "reader.h"

void
keep_ahead(struct reader *r, const char *p, int n)
{
	memcpy(r->ahead, p, n);
	r->nahead = n;
}

int
take_ahead(struct reader *r, char *field)
{
	int n = r->nahead;
	memcpy(field, r->ahead, n);
	r->nahead = 0;
	return n;
}
