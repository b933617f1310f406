// splitLineToLines and file2Lines against the line rules they document.
// Input: the text (up to its first NUL) is split with splitLineToLines,
// appended to a list that already holds one entry; the whole input, with NUL
// bytes made into 0x01 (a NUL ends a C string, not a line), is written to a
// file and read back with file2Lines.

#include "harness.h"
#include "utils/lines.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static void
fail(const char *what)
{
	harness_fail("%s", what);
}

// Lines of s: split at newlines; the carriage returns before a newline go;
// a last segment without newline is kept as it stands; nothing after a
// final newline; the empty string is one empty line.
static std::vector<std::string>
split_model(const std::string &s)
{
	std::vector<std::string> v;
	size_t p = 0;
	for (;;) {
		size_t nl = s.find('\n', p);
		if (nl == std::string::npos) {
			v.push_back(s.substr(p));
			return v;
		}
		size_t e = nl;
		while (e > p && s[e - 1] == '\r')
			e--;
		v.push_back(s.substr(p, e - p));
		if (nl + 1 == s.size())
			return v;
		p = nl + 1;
	}
}

// Lines of a file as file2Lines reads them: pieces of at most 2047 bytes,
// each ending at a newline or at the buffer's end; a piece that ends in a
// newline loses it and the carriage returns and newlines before it; the
// bare line end left over from a cut line is no line.
static std::vector<std::string>
file_model(const std::string &s)
{
	std::vector<std::string> v;
	bool cut = false;
	size_t p = 0;
	while (p < s.size()) {
		size_t nl = s.find('\n', p);
		size_t n = nl == std::string::npos ? s.size() - p : nl + 1 - p;
		if (n > 2047)
			n = 2047;
		std::string piece = s.substr(p, n);
		p += n;
		bool ended = piece.back() == '\n';
		if (ended) {
			piece.pop_back();
			while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n'))
				piece.pop_back();
		}
		if (!(cut && ended && piece.empty()))
			v.push_back(piece);
		cut = !ended;
	}
	return v;
}

static void
compare(char **list, int from, const std::vector<std::string> &want, const char *what)
{
	if (nLines(list) != from - 1 + (int)want.size())
		fail(what);
	for (size_t k = 0; k < want.size(); k++)
		if (want[k] != list[from + k])
			fail(what);
}

// The scratch file goes when the fuzzer ends, so that runs leave nothing
// behind in /tmp.
static char path[] = "/tmp/lines-fuzz.XXXXXX";
static bool registered;

static void
remove_scratch(void)
{
	unlink(path);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int fd = -1;
	if (fd < 0 && (fd = mkstemp(path)) < 0)
		fail("mkstemp");
	if (!registered)
		registered = atexit(remove_scratch) == 0;

	std::string text((const char *)data, strnlen((const char *)data, size));
	char **list = addLine(0, strdup("first"));
	list = splitLineToLines(text.c_str(), list);
	if (strcmp(list[1], "first"))
		fail("splitLineToLines lost the entry before");
	compare(list, 2, split_model(text), "splitLineToLines");
	freeLines(list, free);

	std::string all((const char *)data, size);
	for (char &c : all)
		if (!c)
			c = 1;
	if (ftruncate(fd, 0) || pwrite(fd, all.data(), all.size(), 0) != (ssize_t)all.size())
		fail("write");
	list = file2Lines(0, path);
	compare(list, 1, file_model(all), "file2Lines");
	freeLines(list, free);
	return 0;
}
