// mygetopt over random argument vectors. Input: NUL-separated words; the
// first is the option string, the others are av[1] onwards. The scan is
// started afresh with getoptReset and run until -1, or until the '?' of a
// ':' option without its argument (which keeps its place, so the scan would
// go on returning it). Checks: the scan ends within one call per letter and word; every
// letter returned is in the option string; an argument points into a word
// of av; myoptind stays within 1..ac, and where the scan ends the word is no
// option (or "--" came before it).

#include "harness.h"
#include "utils/getopt.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static void
fail(const char *what)
{
	harness_fail("%s", what);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> words;
	size_t p = 0;
	while (p <= size) {
		const void *z = memchr(data + p, 0, size - p);
		size_t e = z ? (const uint8_t *)z - data : size;
		words.push_back(std::string((const char *)data + p, e - p));
		p = e + 1;
	}
	std::string optstr = words[0];
	std::vector<char *> av;
	av.push_back(strdup("prog"));
	size_t letters = 0;
	for (size_t k = 1; k < words.size(); k++) {
		av.push_back(strdup(words[k].c_str()));
		letters += words[k].size();
	}
	int ac = (int)av.size();
	av.push_back(0);

	getoptReset();
	size_t calls = 0;
	char *last_arg = 0;
	bool ended = false;
	for (;;) {
		int c = mygetopt(ac, av.data(), optstr.c_str());
		if (++calls > letters + (size_t)ac + 2)
			fail("the scan does not end");
		if (myoptind < 1 || myoptind > ac)
			fail("myoptind outside 1..ac");
		if (c == -1) {
			ended = true;
			break;
		}
		if (c == '?') {
			const char *o = myoptopt ? strchr(optstr.c_str(), myoptopt) : 0;
			if (o && o[1] == ':')
				break;
		} else if (!c || !strchr(optstr.c_str(), c)) {
			fail("a letter not in the option string");
		}
		if (myoptarg && myoptarg != last_arg) {
			bool inside = false;
			for (int k = 1; k < ac; k++)
				if (myoptarg >= av[k] && myoptarg <= av[k] + strlen(av[k]))
					inside = true;
			if (!inside)
				fail("myoptarg outside the words");
			last_arg = myoptarg;
		}
	}
	if (ended && myoptind < ac) {
		const char *w = av[myoptind];
		bool option = w[0] == '-' && w[1] && strcmp(w, "--");
		bool after_dashes = myoptind > 1 && !strcmp(av[myoptind - 1], "--");
		if (option && !after_dashes)
			fail("the scan ended at an option");
	}
	for (char *w : av)
		free(w);
	return 0;
}
