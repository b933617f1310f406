/*
 * Checks shellSplit, which cuts a command line into words and operators and exits with a message
 * on what it does not handle, and shellquote, which prepares an argument to pass through that
 * cutting as one word. The helper tokens turns the list of shellSplit into tagged strings that
 * compare in one step, and words builds the same form for lines without operators. For generated
 * input, sh_words asks /bin/sh for a second reading. The generators have fixed seeds, so a failing
 * line comes back on the next run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "utils/lines.h"

using testing::Eq;
using testing::ExitedWithCode;

namespace {

typedef std::vector<std::string> Strings;

// The tokens of line, each written "W:text" or "O:text" after its kind byte.
Strings tokens(const std::string &line, bool *null_list = 0)
{
	// Tokens start at index 1, and the list ends at a null entry or at LSIZ, whichever comes
	// first.
	char **list = shellSplit(line.c_str());
	Strings v;
	if (null_list) *null_list = (list == 0);
	for (int i = 1; list && i < LSIZ(list) && list[i]; i++) {
		// The kind lies one byte past the terminating NUL: for "2>" n is 2, the NUL is at index 2
		// and the kind at index 3. A value other than 0 or 1 shows as "?:" and matches no
		// expectation.
		size_t n = strlen(list[i]);
		char kind = list[i][n + 1];
		v.push_back((kind == 0 ? "W:" : kind == 1 ? "O:" : "?:") + std::string(list[i]));
	}
	freeLines(list, free);
	return v;
}

// The tag makes a comparison with this also assert that no operator came out.
Strings words(const Strings &plain)
{
	Strings v;
	for (const std::string &s : plain) v.push_back("W:" + s);
	return v;
}

// The words /bin/sh makes of line, read back NUL-separated.
Strings sh_words(const std::string &line)
{
	// The line travels as $1, so it needs no quoting for the outer script, and eval then parses it
	// once as shell source. The -- keeps words with a leading dash from being read as options of
	// set. A NUL after each word preserves newlines and empty words: '' x is read back as "" and
	// "x".
	RunResult r = run({"/bin/sh", "-c",
	                   "eval \"set -- $1\" && for a; do printf '%s\\0' \"$a\"; done", "sh",
	                   line});
	EXPECT_EQ(r.code, 0) << r.err;
	Strings v;
	size_t start = 0, nul;
	while ((nul = r.out.find('\0', start)) != std::string::npos) {
		v.push_back(r.out.substr(start, nul - start));
		start = nul + 1;
	}
	return v;
}

std::string pick(std::mt19937 &rng, const std::string &from)
{
	return std::string(1, from[rng() % from.size()]);
}

std::string bytes_except(const std::string &not_these)
{
	std::string s;
	// Starts at 1 because these bytes end up in C strings, which a NUL would cut short.
	for (int c = 1; c < 256; c++)
		if (not_these.find((char)c) == std::string::npos) s += (char)c;
	return s;
}

}  // namespace

TEST(ShellSplit, TokensAndKinds)
{
	// Some rows are easy to misread. Only the digit next to the redirection belongs to it, so 12>f
	// gives the word 1 and the operator 2>, and a backslash before that digit makes no difference.
	// 2>>f comes out as 2> and a separate >. In double quotes a backslash goes away before a quote
	// or a backslash but stays in c\d; in single quotes it stays.
	struct Case {
		const char *line;
		Strings want;
	} cases[] = {
	    {"vesk.exe -iqm < veskball", {"W:vesk.exe", "W:-iqm", "O:<", "W:veskball"}},
	    {"''", {"W:"}},
	    {"\"\"", {"W:"}},
	    {"'' \"\"", {"W:", "W:"}},
	    {"a\"\"", {"W:a"}},
	    {"foo2>bar", {"W:foo", "O:2>", "W:bar"}},
	    {"12>f", {"W:1", "O:2>", "W:f"}},
	    {"2<f", {"O:2<", "W:f"}},
	    {"x 2>&1", {"W:x", "O:2>&1"}},
	    {"x 0<&3", {"W:x", "O:0<&3"}},
	    {"x 2>>f", {"W:x", "O:2>", "O:>", "W:f"}},
	    {"\\2>f", {"O:2>", "W:f"}},
	    {"a\\2>f", {"W:a", "O:2>", "W:f"}},
	    {"a>b>>c<d", {"W:a", "O:>", "W:b", "O:>>", "W:c", "O:<", "W:d"}},
	    {">f", {"O:>", "W:f"}},
	    {"a|b", {"W:a", "O:|", "W:b"}},
	    {"a | b", {"W:a", "O:|", "W:b"}},
	    {"|", {"O:|"}},
	    {"\"|\"", {"W:|"}},
	    {"'>'", {"W:>"}},
	    {"\\|", {"W:|"}},
	    {"\\>", {"W:>"}},
	    {"a\\ b", {"W:a b"}},
	    {"a\\", {"W:a"}},
	    {"a \\", {"W:a"}},
	    {"a\"b c\"d", {"W:ab cd"}},
	    {"a'b'\"c\"\\d", {"W:abcd"}},
	    {"'a\\\"b'", {"W:a\\\"b"}},
	    {"\"a\\\\b\\\"c\\d\"", {"W:a\\b\"c\\d"}},
	    {"\"2>x $*; ( ) [ ] & `\"", {"W:2>x $*; ( ) [ ] & `"}},
	    {"'$x;*'", {"W:$x;*"}},
	    {"\\$ \\* \\; \\& \\( \\` \\' \\\"", {"W:$", "W:*", "W:;", "W:&", "W:(", "W:`", "W:'", "W:\""}},
	    {"#x ~ ? {}", {"W:#x", "W:~", "W:?", "W:{}"}},
	    {"a=b !x", {"W:a=b", "W:!x"}},
	    {" \ta\r\n b\t", {"W:a", "W:b"}},
	    {"\"a\nb\"", {"W:a\nb"}},
	    {"\x01\x7f\x80\xff", {"W:\x01\x7f\x80\xff"}},
	};
	for (const Case &c : cases) EXPECT_EQ(tokens(c.line), c.want) << c.line;
}

TEST(ShellSplit, NoTokenGivesNullList)
{
	// An empty vector alone would not tell a null list from an empty one, hence the flag. A lone
	// backslash yields no token, whereas '' yields an empty word.
	for (const char *line : {"", " ", " \t\r\n ", "\\"}) {
		bool null_list = false;
		EXPECT_EQ(tokens(line, &null_list), Strings()) << line;
		EXPECT_TRUE(null_list) << line;
	}
}

TEST(ShellSplit, LongWords)
{
	// The second word has 429 bytes, 300 from single quotes and 129 from double quotes with no
	// blank between them.
	std::string a(5000, 'a'), b(300, 'b'), c(129, 'c');
	EXPECT_EQ(tokens(a + " '" + b + "'\"" + c + "\" x"), words({a, b + c, "x"}));
}

TEST(ShellSplitDeathTest, RefusedLines)
{
	const char *refused = "command line (%s) contains unhandled shell expressions.\n";
	struct Case {
		const char *line, *fmt;
	} cases[] = {
	    {"a||b", refused},
	    {"a || b", refused},
	    {"echo $HOME", refused},
	    {"a & b", refused},
	    {"(a)", refused},
	    {"a)", refused},
	    {"ls *.c", refused},
	    {"a;b", refused},
	    {"[a", refused},
	    {"a]", refused},
	    {"echo `id`", refused},
	    {"x 2>&x", refused},
	    {"a 'b", "unmatched ' in (%s)\n"},
	    {"'", "unmatched ' in (%s)\n"},
	    {"a \"b", "unmatched \" in (%s)\n"},
	    {"a \"b\\", "unmatched \" in (%s)\n"},
	    {"a \"b\\\"", "unmatched \" in (%s)\n"},
	};
	for (const Case &c : cases) {
		// The two bytes of %s are replaced by the line, so the sum leaves two to spare: 20 + 4 + 1
		// = 25 bytes for a 'b, of which 23 are used.
		char *want = (char *)malloc(strlen(c.fmt) + strlen(c.line) + 1);
		sprintf(want, c.fmt, c.line);
		// The call runs in a child process, so its exit does not end the test. Eq demands the
		// entire stderr, not just a part of it.
		EXPECT_EXIT(shellSplit(c.line), ExitedWithCode(1), Eq(std::string(want))) << c.line;
		free(want);
	}
	// Relies on assert being active: with NDEBUG defined this expectation fails.
	EXPECT_DEATH(shellSplit(0), testing::HasSubstr("Assertion `line' failed."));
}

TEST(ShellQuote, QuotesExactlyTheEighteen)
{
	const std::string forcing(" \t\n\r'\"<>|$&;[]*()\\");
	// Catches a slip in the escapes of the literal above.
	ASSERT_EQ(forcing.size(), 18u);
	for (int c = 1; c < 256; c++) {
		std::string in = std::string("a") + (char)c + "b";
		char *q = shellquote(in.c_str());
		bool quoted = forcing.find((char)c) != std::string::npos;
		// Within the quotes only the double quote and the backslash get a backslash: a"b becomes
		// "a\"b", while a$b becomes "a$b".
		std::string esc = (c == '"' || c == '\\') ? "\\" : "";
		EXPECT_EQ(q, quoted ? "\"a" + esc + (char)c + "b\"" : in) << c;
		free(q);
	}

	struct Case {
		const char *in, *out;
	} cases[] = {
	    {"", ""},
	    {"plain-word_1.0", "plain-word_1.0"},
	    {"a b", "\"a b\""},
	    {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
	    {"$HOME `id`", "\"$HOME `id`\""},
	    {"`id`", "`id`"},
	};
	for (const Case &c : cases) {
		char *q = shellquote(c.in);
		EXPECT_STREQ(q, c.out);
		free(q);
	}

	// Unquoted, the argument falls into three words and loses its quotes and its backslash;
	// quoted, it comes back whole.
	EXPECT_EQ(tokens("say \"hi\" \\o/"), words({"say", "hi", "o/"}));
	char *q = shellquote("say \"hi\" \\o/");
	EXPECT_EQ(tokens(q), words({"say \"hi\" \\o/"}));
	free(q);

	// The empty argument is the exception to the round trip: it stays empty, and an empty line has
	// no token.
	char *empty = shellquote("");
	EXPECT_EQ(tokens(empty), Strings());
	free(empty);
}

TEST(ShellQuoteDeathTest, BackquoteStaysUnquotedAndIsRefused)
{
	char *q = shellquote("`id`");
	EXPECT_EXIT(shellSplit(q), ExitedWithCode(1),
	            Eq(std::string("command line (`id`) contains unhandled shell expressions.\n")));
	free(q);
}

// Any argument without NUL and backquote comes back as the one word it was;
// where /bin/sh would not expand it, the shell reads the same word.
TEST(ShellQuote, RandomArgumentsRoundTrip)
{
	std::mt19937 rng(20240611);
	const std::string special(" \t\n\r'\"<>|$&;[]*()\\#~?{}!=0123456789");
	const std::string any = bytes_except("`");
	int sh_checked = 0;
	for (int n = 0; n < 300; n++) {
		std::string arg;
		// At least one byte, since an empty argument would not come back as a word.
		size_t len = 1 + rng() % 16;
		while (arg.size() < len) arg += pick(rng, rng() % 2 ? special : any);

		char *q = shellquote(arg.c_str());
		EXPECT_EQ(tokens(q), words({arg})) << q;
		// The shell expands $ even in double quotes, and shellquote does not quote for #, ~ or ?
		// alone. Taking every third round limits the number of shells started to 100.
		if (arg.find_first_of("$#~?") == std::string::npos && n % 3 == 0) {
			EXPECT_EQ(sh_words(q), Strings{arg}) << q;
			sh_checked++;
		}
		free(q);
	}
	// Guards against a filter that leaves next to nothing to compare.
	EXPECT_GT(sh_checked, 20);
}

// Lines of words made of plain characters, escapes and quoted parts are split
// as /bin/sh splits them. Only what both read alike is generated: no refused
// characters, no redirections or pipes, nothing the shell would expand, and
// no unquoted newline or carriage return (which end a command or are
// ordinary to the shell).
TEST(ShellSplit, AgreesWithShell)
{
	std::mt19937 rng(7355608);
	const std::string plain =
	    "abcxyzABCXYZ0123456789-_.,:/=+@%^!{}\x01\x02\x1b\x7f\x80\xa0\xc3\xff";
	// To the shell a backslash before a newline joins two lines, so that pair is left out.
	const std::string escaped = bytes_except("\n");
	const std::string in_single = bytes_except("'");
	const std::string in_double = bytes_except("\"$`\\");
	// These keep their backslash inside double quotes, in the shell as in shellSplit.
	const std::string after_backslash = bytes_except("\"$`\\\n");

	for (int n = 0; n < 300; n++) {
		std::string line = rng() % 3 ? "" : " ";
		int nwords = rng() % 6;
		for (int w = 0; w < nwords; w++) {
			if (w) line += pick(rng, " \t") + (rng() % 4 ? "" : pick(rng, " \t"));
			// Parts follow each other without a blank, so one to four of them make a single word.
			int parts = 1 + rng() % 4;
			for (int p = 0; p < parts; p++) {
				int len = rng() % 5;
				switch (rng() % 5) {
				case 0:
					// One to five characters here, while a quoted part may have none, as empty
					// quotes still make a word.
					for (int k = 0; k <= len; k++) line += pick(rng, plain);
					break;
				case 1:
					line += "\\" + pick(rng, escaped);
					break;
				case 2:
					line += "'";
					for (int k = 0; k < len; k++) line += pick(rng, in_single);
					line += "'";
					break;
				default:
					line += "\"";
					for (int k = 0; k < len; k++) {
						// A backslash is added only together with its partner, so the closing
						// quote is never escaped by accident.
						switch (rng() % 6) {
						case 0: line += "\\" + pick(rng, "\\\""); break;
						case 1: line += "\\" + pick(rng, after_backslash); break;
						default: line += pick(rng, in_double); break;
						}
					}
					line += "\"";
					break;
				}
			}
		}
		if (rng() % 3 == 0) line += pick(rng, " \t");

		Strings ours = tokens(line);
		Strings theirs = sh_words(line);
		EXPECT_EQ(ours, words(theirs)) << "line: " << line;
	}
}
