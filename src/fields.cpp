/* The number fields of a record: see fields.h. */

#include <ctype.h>
#include <errno.h>
#include <stdio.h>

#include "fields.h"
#include "show.h"
#include "vesk_format.h"
#include "vesk_report.h"

// Parses numbers from fixed-width text, with every scan bounded by a length rather than a
// terminator. length_field accepts only a field used to its last byte, while scan_num stops at the
// first character that is no digit; check_sum builds on scan_num and compares its result with the
// computed sum.
int
length_field(const char *field, long long *len)
{
	int i = 0;
	while (i < VESK_LENGTH_LEN && isspace((unsigned char)field[i]))
		i++;
	*len = 0;
	if (i == VESK_LENGTH_LEN)
		return 1;
	int neg = field[i] == '-';
	if (field[i] == '+' || field[i] == '-')
		i++;
	// A sign in the last column leaves no room for digits.
	if (i == VESK_LENGTH_LEN)
		return 0;
	for (; i < VESK_LENGTH_LEN; i++) {
		if (field[i] < '0' || field[i] > '9')
			return 0;
		*len = *len * 10 + (field[i] - '0');
	}
	if (neg)
		*len = -*len;
	return 1;
}

int
scan_num(const char *p, int len, int base, long long *val)
{
	int i = 0;
	int neg = 0;
	int digits = 0;
	long long v = 0;

	while (i < len && isspace((unsigned char)p[i]))
		i++;
	if (i < len && (p[i] == '+' || p[i] == '-'))
		neg = p[i++] == '-';
	// Digits run below '0' + base: in base 8, "19" gives 1.
	for (; i < len && p[i] >= '0' && p[i] < '0' + base; i++, digits++)
		v = v * base + (p[i] - '0');
	*val = neg ? -v : v;
	return digits > 0;
}

int
mode_field(const char *p, unsigned *mode)
{
	long long m;
	if (!scan_num(p, VESK_MODE_LEN, 8, &m) || m < 0)
		return 0;
	*mode = (unsigned)m & 0777;
	return 1;
}

int
check_sum(const char *file, size_t n, const struct trailer *t, uint32_t sum, int allow_bad)
{
	char show[SHOW_MAX];
	long long stored;

	if (t->got < VESK_SUM_LEN) {
		errno = t->err;
		REPORT(432, "chksum read");
		return 1;
	}
	// The range is tested before the cast, which would turn 4294967296 into 0.
	if (!scan_num(t->p, VESK_SUM_LEN, 10, &stored) || stored < 0 || stored > UINT32_MAX) {
		fprintf(stderr, "Bad checksum field for %s\n", shown(file, n, show));
		return 1;
	}
	if ((uint32_t)stored != sum && !allow_bad) {
		fprintf(stderr, "Checksum mismatch %u:%u for %s\n",
		        (unsigned)sum, (unsigned)stored, shown(file, n, show));
		return 1;
	}
	return 0;
}
