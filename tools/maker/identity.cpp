/*
 * The product's identity as the maker takes it from its options.
 */
#include "maker/identity.h"

#include <stdio.h>

const char *const IDENTITY_OPTIONS[IDENTITY_FIELDS] = {
	"--name", "--support-text", "--default-dir", "--links-text", "--package-version",
};

/* The usage's paragraph on links when the packager gives none: only what
 * the installer itself asks of the package (vn install -S). */
static const char NEUTRAL_LINKS[] =
    "A batch installation into a directory also makes a symlink to its 'vn'\n"
    "in /usr/bin, unless VN_NOLINKS is set.\n";

/* Every text given is at most IDENTITY_MAX / 8 bytes; the defaults made of
 * the name add a few words to it: the whole stays readable. */
static_assert(IDENTITY_FIELDS * (4 + IDENTITY_MAX / 8) + 64 <= IDENTITY_MAX,
    "an identity of the longest texts is too long for the installer");

static std::string unescape(const char *s);
static int refused(const char *me, int f, const std::string &text);
static bool control_byte(const std::string &s, bool lines);
static std::string default_dir(const std::string &name);

int
maker_identity(const char *me, const char *const given[IDENTITY_FIELDS],
    std::string out[IDENTITY_FIELDS])
{
	for (int f = 0; f < IDENTITY_FIELDS; f++) {
		out[f] = given[f] ? unescape(given[f]) : "";
		if (given[f] && refused(me, f, out[f]))
			return 1;
	}
	const std::string &name = out[ID_NAME];
	if (name.empty()) {
		fprintf(stderr, "%s: --name: the installer needs the product's name, "
		    "which its messages give\n", me);
		return 2;
	}
	if (!given[ID_SUPPORT])
		out[ID_SUPPORT] = "For help, contact the supplier of " + name + ".\n";
	if (!given[ID_LINKS])
		out[ID_LINKS] = NEUTRAL_LINKS;
	if (!given[ID_DEFAULT_DIR] && (out[ID_DEFAULT_DIR] = default_dir(name)).empty()) {
		fprintf(stderr, "%s: --name: \"%s\" gives no directory name below /opt (only "
		    "a-z, 0-9, '.', '_' and '-' are kept): give --default-dir\n", me, name.c_str());
		return 1;
	}
	return 0;
}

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

/* refused: whether text, given for field f, is too long to be read back
 * or holds a control byte (the paragraphs may break lines).
 * Return: 0, or 1 after the message that begins with me and names the
 * option. */
static int
refused(const char *me, int f, const std::string &text)
{
	if (text.size() > IDENTITY_MAX / 8) {
		fprintf(stderr, "%s: %s: too long a text\n", me, IDENTITY_OPTIONS[f]);
		return 1;
	}
	bool paragraph = f == ID_SUPPORT || f == ID_LINKS;
	if (!control_byte(text, paragraph))
		return 0;
	fprintf(stderr, "%s: %s: the text holds a control byte (a byte below 0x20, or 0x7f)%s\n",
	    me, IDENTITY_OPTIONS[f], paragraph ? " other than the line break" :
	    f == ID_PACKAGE_VERSION ? ", which a version may not hold" :
	    ", which a name or directory may not hold");
	return 1;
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

/* default_dir: "/opt/" and the name in lower case (ASCII letters only),
 * each run of bytes other than a-z 0-9 . _ - made one '-', with no '-' at
 * either end: a directory name that begins with one reads as an option.
 * Return: that, or "" when nothing, "." or ".." is left, which would name
 * no directory of the product's own but /opt or / itself. */
static std::string
default_dir(const std::string &name)
{
	std::string dir;
	bool in_run = false;

	for (unsigned char c : name) {
		if (c >= 'A' && c <= 'Z')
			c += 'a' - 'A';
		bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
		    c == '_' || c == '-';
		if (kept)
			dir += (char)c;
		else if (!in_run)
			dir += '-';
		in_run = !kept;
	}
	size_t first = dir.find_first_not_of('-'), last = dir.find_last_not_of('-');
	dir = first == std::string::npos ? "" : dir.substr(first, last - first + 1);
	if (dir.empty() || dir == "." || dir == "..")
		return "";
	return "/opt/" + dir;
}
