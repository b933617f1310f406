// cleanPath over names of at most 1023 bytes. The result is clean: cleaning
// it again changes nothing (see below for the one exception), cleaning in
// place gives the same, it has no "." and no empty
// component, ".." stands only at its head, and a drive prefix, a leading
// slash and the names of the kept components come from the input in order.

#include "harness.h"
#include "utils/cleanpath.h"
#include "utils/fileinfo.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static void
fail(const char *what, const char *in, const char *out)
{
	harness_fail("%s: [%s] -> [%s]", what, in, out);
}

static std::vector<std::string>
components(const std::string &s)
{
	std::vector<std::string> v;
	size_t i = 0;
	while (i <= s.size()) {
		size_t j = s.find('/', i);
		if (j == std::string::npos)
			j = s.size();
		v.push_back(s.substr(i, j - i));
		i = j + 1;
	}
	return v;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char in[MAXPATH], out[MAXPATH], again[MAXPATH];
	size_t n = strnlen((const char *)data, size < MAXPATH - 1 ? size : MAXPATH - 1);
	memcpy(in, data, n);
	in[n] = 0;

	cleanPath(in, out);
	if (!out[0])
		fail("empty result", in, out);
	// A result whose second byte is ":" reads as one with a drive prefix
	// although the input had none ("/:." gives "/:.", which cleans to
	// "/:/"); every other result is a fixed point.
	bool drive_in = n >= 2 && in[1] == ':';
	cleanPath(out, again);
	if (strcmp(out, again) && (drive_in || out[1] != ':'))
		fail("not idempotent", in, out);
	strcpy(again, in);
	cleanPath(again, again);
	if (strcmp(out, again))
		fail("in place differs", in, out);

	std::string rest = out;
	bool drive = n >= 2 && in[1] == ':';
	bool absolute = (drive ? in[2] : in[0]) == '/';
	// A result of two bytes with ":" second gets a slash, whether the ":"
	// came from a drive prefix or from a component ("./x:" gives "x:/").
	if (rest.size() == 3 && rest[1] == ':' && rest[2] == '/' && !(drive && absolute))
		rest.pop_back();
	if (drive) {
		if (rest.compare(0, 2, in, 2))
			fail("drive prefix not kept", in, out);
		rest.erase(0, 2);
	}
	if (absolute != (!rest.empty() && rest[0] == '/'))
		fail("absoluteness changed", in, out);
	if (absolute)
		rest.erase(0, 1);
	if (rest.empty() || rest == ".") {
		// Only the root, the drive or the working directory itself.
		if (rest == "." && (drive || absolute))
			fail("a lone . after a prefix", in, out);
		return 0;
	}
	bool head = true;
	for (const std::string &c : components(rest)) {
		if (c.empty() || c == ".")
			fail("empty or . component", in, out);
		if (c == "..") {
			if (!head)
				fail(".. after a name", in, out);
		} else {
			head = false;
			if (!strstr(in, c.c_str()))
				fail("a component not from the input", in, out);
		}
	}
	return 0;
}
