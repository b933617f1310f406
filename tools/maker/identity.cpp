/*
 * The product's identity as the maker takes it from its options.
 */
#include "maker/identity.h"

#include <stdio.h>

const char *const IDENTITY_OPTIONS[IDENTITY_FIELDS] = {
	"--name", "--support-text", "--default-dir", "--links-text",
};

/* The demo's identity, what an installer says when nothing else is given. */
static const char *const DEMO[IDENTITY_FIELDS] = {
	"Varnel",
	"If you still have trouble, please contact Varnel support by\\n"
	"telephone at +1 555-0142 or +1 555-0187 (Monday to Friday,\\n"
	"9am to 5pm Pacific time), or by e-mail at support@varnel.example.\\n"
	"Thanks!\\n",
	"/usr/libexec/varnel",
	"Normally symlinks are created in /usr/bin for 'vn' and common SCCS\\n"
	"tools.  If the user doesn't have permissions to write in /usr/bin\\n"
	"or VN_NOLINKS is set then this step will be skipped.\\n",
};

/* unescape: s with each backslash-n made a line break. */
static std::string
unescape(const char *s)
{
	std::string out;

	for (; *s; s++) {
		if (s[0] == '\\' && s[1] == 'n')
			out += '\n', s++;
		else
			out += *s;
	}
	return out;
}

/* control_byte: whether s holds a byte below 0x20 or 0x7f, which would
 * reach the user's terminal, other than a line break when lines is set. */
static bool
control_byte(const std::string &s, bool lines)
{
	for (unsigned char c : s)
		if ((c < 0x20 || c == 0x7f) && !(lines && c == '\n'))
			return true;
	return false;
}

int
maker_identity(const char *me, const char *const given[IDENTITY_FIELDS],
    std::string out[IDENTITY_FIELDS])
{
	for (int f = 0; f < IDENTITY_FIELDS; f++) {
		out[f] = unescape(given[f] ? given[f] : DEMO[f]);
		if (out[f].find('\0') != std::string::npos || out[f].size() > IDENTITY_MAX / 8) {
			fprintf(stderr, "%s: %s: too long a text\n", me, IDENTITY_OPTIONS[f]);
			return 1;
		}
		bool paragraph = f == ID_SUPPORT || f == ID_LINKS;
		if (control_byte(out[f], paragraph)) {
			fprintf(stderr, "%s: %s: the text holds a control byte (a byte "
			    "below 0x20, or 0x7f)%s\n", me, IDENTITY_OPTIONS[f], paragraph ?
			    " other than the line break" : ", which a name or directory may not hold");
			return 1;
		}
	}
	return 0;
}
