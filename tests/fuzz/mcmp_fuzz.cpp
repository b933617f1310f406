// mcmp over mrange views. Input: one byte that gives the length of the
// line sf, then sf, then the data. The data sits in a heap block of its own
// size, so that reading past the view is caught. The lines of the data are
// compared with sf one after the other until a result other than 1.
//
// Every result is 1 to 6, the position moves only for 1 and 2, and when sf
// is one line (text, carriage returns, newline) and the data has no NUL the
// result is the one the line meaning gives: 1 when the data's line without
// its carriage returns before the newline is sf's text, 2 when the data ends
// without newline on a prefix of sf that only line-end bytes follow.

#include "harness.h"
#include "utils/mmap.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void
fail(const char *what)
{
	harness_fail("%s", what);
}

// Whether s is \r* \n.
static bool
line_end(const std::string &s)
{
	size_t i = 0;
	while (i < s.size() && s[i] == '\r')
		i++;
	return i + 1 == s.size() && s[i] == '\n';
}

static int
expected(const std::string &rest, const std::string &sf)
{
	if (rest.empty())
		return sf.empty() ? 4 : 6;
	if (sf.empty())
		return 5;
	size_t nl = rest.find('\n');
	size_t t = sf.find_first_of("\r\n");
	std::string text = sf.substr(0, t);
	if (nl != std::string::npos) {
		size_t e = nl;
		while (e > 0 && rest[e - 1] == '\r')
			e--;
		return rest.substr(0, e) == text ? 1 : 3;
	}
	if (sf.compare(0, rest.size(), rest) == 0 && rest.size() < sf.size() &&
	    line_end(sf.substr(rest.size())))
		return 2;
	return 3;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t sl = data[0] < size - 1 ? data[0] : size - 1;
	std::string sf((const char *)data + 1, sl);
	sf.resize(strlen(sf.c_str()));
	size_t dl = size - 1 - sl;
	char *bytes = (char *)malloc(dl ? dl : 1);
	memcpy(bytes, data + 1 + sl, dl);

	size_t t = sf.find_first_of("\r\n");
	bool one_line = t != std::string::npos && line_end(sf.substr(t));
	bool no_nul = memchr(bytes, 0, dl) == 0;

	struct mmap *m = mrange(bytes, bytes + dl, "b");
	if (!m || msize(m) != dl)
		fail("mrange");
	for (size_t round = 0; round <= dl + 1; round++) {
		char *before = m->where;
		size_t off = dl ? (size_t)(before - bytes) : 0;
		int r = mcmp(m, sf.c_str());
		if (r < 1 || r > 6)
			fail("result outside 1..6");
		if (r >= 3 && m->where != before)
			fail("position moved without a match");
		if (r == 2 && m->where != m->end)
			fail("result 2 not at the end");
		if (r == 1 && (m->where <= before || m->where > m->end || m->where[-1] != '\n'))
			fail("result 1 not just past a newline");
		if (one_line && no_nul) {
			std::string rest(bytes + off, dl - off);
			if (r != expected(rest, sf))
				fail("result differs from the line meaning");
		}
		if (r != 1)
			break;
	}
	mclose(m);
	free(bytes);
	return 0;
}
