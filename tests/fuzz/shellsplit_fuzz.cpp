// shellSplit and shellquote. A line that the lexer refuses ends the process
// through exit(1), so the harness first decides by its own reading of the
// rules whether the line is refused and how. For such lines the lexer's
// exit(1) is intercepted (see __wrap_exit) and must come after the message
// for that refusal; all other lines must be split and returned. A wrong guess
// either way is a failure.
//
// Checks on a returned list: every token has the kind byte 0 or 1, the
// operators are the ones the lexer makes, and shellquote of every word, and
// of the whole line, splits back into exactly that one word.

#include "harness.h"
#include "utils/lines.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sanitizer/allocator_interface.h>
#include <setjmp.h>

#include <string>

static void
fail(const char *what, const std::string &line)
{
	harness_fail("%s: [%s]", what, line.c_str());
}

static bool
redirect_at(const char *p)
{
	return isdigit((unsigned char)p[0]) && (p[1] == '<' || p[1] == '>');
}

// Which refusal shellSplit makes of line, read independently of the lexer:
// 0 none, 1 an unmatched single quote, 2 an unmatched double quote, 3
// unhandled shell syntax.
static int
refusal(const char *line)
{
	const char *p = line;
	while (*p) {
		if (redirect_at(p)) {
			p += (p[2] == '&' && isdigit((unsigned char)p[3])) ? 4 : 2;
			continue;
		}
		switch (*p) {
		case '\'':
			p = strchr(p + 1, '\'');
			if (!p)
				return 1;
			p++;
			break;
		case '"':
			for (p++; *p != '"'; p++) {
				if (!*p)
					return 2;
				if (p[0] == '\\' && (p[1] == '\\' || p[1] == '"'))
					p++;
			}
			p++;
			break;
		case '\\':
			p++;
			if (*p && !redirect_at(p))
				p++;
			break;
		case '|':
			if (p[1] == '|')
				return 3;
			p++;
			break;
		case '$': case '&': case '(': case ')': case '*': case ';':
		case '[': case ']': case '`':
			return 3;
		default:
			p++;
		}
	}
	return 0;
}

// The target is linked with --wrap=exit, so the lexer's exit comes here.
// While a refused line is split, the call returns to check_refused instead
// of ending the process.
static jmp_buf refused_jmp;
static int in_split, exit_status;

extern "C" void __real_exit(int status);

extern "C" void
__wrap_exit(int status)
{
	if (!in_split)
		__real_exit(status);
	in_split = 0;
	exit_status = status;
	longjmp(refused_jmp, 1);
}

// What the lexer had allocated and not released when it gave up, kept by
// the allocator's hooks while a refused line is split, and released after
// the jump.
static const volatile void *live[16384];
static size_t nlive;
static bool live_overflow;

static void
on_malloc(const volatile void *p, size_t size)
{
	if (!in_split || !p)
		return;
	if (nlive < sizeof live / sizeof live[0])
		live[nlive++] = p;
	else
		live_overflow = true;
}

static void
on_free(const volatile void *p)
{
	if (!in_split)
		return;
	for (size_t k = nlive; k-- > 0;)
		if (live[k] == p) {
			live[k] = live[--nlive];
			return;
		}
}

// Splits a line that must be refused: the lexer must end the process with
// status 1 after exactly the message for the refusal.
static void
check_refused(const std::string &line, int kind)
{
	static const char *const msg[] = {0, "unmatched ' in (%s)\n", "unmatched \" in (%s)\n",
	    "command line (%s) contains unhandled shell expressions.\n"};
	static int hooked;
	if (!hooked)
		hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
	if (!hooked)
		fail("cannot install the allocator hooks", line);

	char *want;
	if (asprintf(&want, msg[kind], line.c_str()) < 0)
		fail("asprintf", line);
	// A fixed buffer and no stdio buffer, so that the message costs no
	// allocation while the hooks record.
	static char err[16384];
	memset(err, 0, sizeof err);
	FILE *saved = stderr;
	stderr = fmemopen(err, sizeof err - 1, "w");
	if (!stderr || setvbuf(stderr, 0, _IONBF, 0))
		fail("fmemopen", line);
	nlive = 0;
	if (setjmp(refused_jmp) == 0) {
		in_split = 1;
		shellSplit(line.c_str());
		in_split = 0;
		fail("a refused line was split", line);
	}
	for (size_t k = 0; k < nlive; k++)
		free((void *)live[k]);
	nlive = 0;
	if (live_overflow)
		fail("more allocations than the harness can follow", line);
	fclose(stderr);
	stderr = saved;
	if (exit_status != 1)
		fail("a refused line ended with another status than 1", line);
	if (strcmp(err, want))
		fail("wrong refusal message", line);
	free(want);
}

static bool
is_operator(const char *t)
{
	static const char *const fixed[] = {"|", "<", ">", ">>"};
	for (const char *f : fixed)
		if (!strcmp(t, f))
			return true;
	size_t n = strlen(t);
	if ((n == 2 || n == 4) && isdigit((unsigned char)t[0]) && (t[1] == '<' || t[1] == '>'))
		return n == 2 || (t[2] == '&' && isdigit((unsigned char)t[3]));
	return false;
}

// The quoted form of word must read back as that one word.
static void
check_quote(const char *word, const std::string &line)
{
	if (!*word || strchr(word, '`'))
		return;
	char *q = shellquote(word);
	if (refusal(q))
		fail("shellquote gave a refused line", line);
	char **back = shellSplit(q);
	if (nLines(back) != 1 || strcmp(back[1], word) || back[1][strlen(word) + 1] != 0)
		fail("shellquote does not split back into its word", line);
	freeLines(back, free);
	free(q);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line((const char *)data, strnlen((const char *)data, size));

	if (int kind = refusal(line.c_str())) {
		check_refused(line, kind);
		return 0;
	}

	char **list = shellSplit(line.c_str());
	int i;
	if (list && nLines(list) == 0)
		fail("an empty list instead of null", line);
	EACH(list) {
		const char *t = list[i];
		int kind = t[strlen(t) + 1];
		if (kind == 1 ? !is_operator(t) : kind != 0)
			fail("bad token kind", line);
		if (kind == 0)
			check_quote(t, line);
	}
	freeLines(list, free);
	check_quote(line.c_str(), line);
	return 0;
}
