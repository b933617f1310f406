#ifndef FIELDS_H
#define FIELDS_H

/* The number fields of a record (vesk_format.h), as the reader takes them. */

#include <stddef.h>
#include <stdint.h>

/* The fields after a record's body as a read brought them: got bytes at p
 * (-1 before the read), and the errno of the read that ended them. */
struct trailer {
	const char *p;
	int got;
	int err;
};

/* length_field: the field that begins a record. Blanks only are the end
 * marker (0); otherwise blanks, an optional sign and digits must fill the
 * field: anything else is a damaged archive, never its end.
 * Return: 1 with *len set, 0 for a damaged field. */
int length_field(const char *field, long long *len);

/* scan_num: the number at the head of the len bytes at p, read as a
 * formatted scan reads it: blanks, an optional sign, digits of base.
 * Return: 1 with *val set, 0 when no digit follows. */
int scan_num(const char *p, int len, int base, long long *val);

/* mode_field: the mode field at p (VESK_MODE_LEN bytes), octal.
 * Return: 1 with *mode set to its permission bits, 0 for a damaged field. */
int mode_field(const char *p, unsigned *mode);

/* check_sum: checks the checksum field that begins t against sum, for the
 * record's path file of n bytes; allow_bad ignores a mismatch. A field that
 * is no unsigned 32-bit number is refused even then.
 * Return: 0 when accepted, 1 after a message. */
int check_sum(const char *file, size_t n, const struct trailer *t, uint32_t sum, int allow_bad);

#endif
