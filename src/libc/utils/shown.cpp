/* Texts from outside as the programs print them: see shown.h. */

#include "utils/shown.h"

/* show: s into buf, each control byte as \ooo unless it is keep. */
static const char *
show(const char *s, size_t n, int keep, char *buf)
{
	char *q = buf;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)s[i];
		if ((c < 0x20 || c == 0x7f) && c != keep) {
			*q++ = '\\';
			*q++ = (char)('0' + (c >> 6));
			*q++ = (char)('0' + ((c >> 3) & 7));
			*q++ = (char)('0' + (c & 7));
		} else {
			*q++ = (char)c;
		}
	}
	*q = 0;
	return buf;
}

const char *
shown(const char *s, size_t n, char *buf)
{
	return show(s, n, -1, buf);
}

const char *
shown_lines(const char *s, size_t n, char *buf)
{
	return show(s, n, '\n', buf);
}
