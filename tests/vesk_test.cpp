// End-to-end tests of the archive tool: archives are built byte by byte here,
// run through the program in a scratch directory, and the tree, both output
// streams and the exit status are compared.

#include "archive.h"
#include "testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

// A scratch tree: the tool runs in x/, and out/ with its one file stands for
// everything outside that the tool must never touch.
struct Tree {
	// Has to stay the first member: members are initialised in the order they are declared, and x
	// and out are both built from it.
	TempDir tmp;
	std::string x = tmp / "x";
	std::string out = tmp / "out";
	Tree()
	{
		mkdir(x.c_str(), 0755);
		mkdir(out.c_str(), 0755);
		write_file(out + "/secret", "keep");
	}
	// Gives a path inside x, where the tool runs. A path beside it, such as an input file or the
	// fake bin directory, has to be built from tmp instead.
	std::string operator/(const std::string &name) const { return x + "/" + name; }
	std::vector<std::string> files() const { return list_tree(x); }
	// Each check catches something the others miss: the list shows a new or removed entry, the
	// contents show an overwrite, and the link count shows a hard link to secret made from inside
	// x, which changes neither name nor contents in out. The ASSERT leaves only this function when
	// it fails, not the calling test.
	void outside_untouched() const
	{
		EXPECT_EQ(list_tree(out), std::vector<std::string>{"secret"});
		EXPECT_EQ(read_file(out + "/secret"), "keep");
		struct stat st;
		ASSERT_EQ(stat((out + "/secret").c_str(), &st), 0);
		EXPECT_EQ(st.st_nlink, 1u);
	}
};

RunResult
vesk(const Tree &t, std::vector<std::string> args, const std::string &input,
     RunOptions opt = RunOptions())
{
	// args is taken by value, so the program's path can be put in front without changing the
	// caller's list; several tests loop over their cases and print the arguments afterwards.
	args.insert(args.begin(), VESK_PATH);
	opt.cwd = t.x;
	// These variables change what the tool accepts or prints, so one inherited from the
	// environment of the test run would alter the results. A variable that the test itself sets in
	// opt.setenv is left alone.
	for (const char *v : {"_VN_ALLOW_BAD_CRC", "VN_NO_VESK_PREFIX", "_VN_VIA_REMOTE"})
		if (!opt.setenv.count(v))
			opt.unsetenv.push_back(v);
	// A negative umask means the test gave none. Zero is a real value that some tests pass, so it
	// must not be replaced here.
	if (opt.umask < 0)
		opt.umask = 022;
	return run(args, input, opt);
}

// Uses lstat, so a link whose target is missing still counts as a link, and a path that does not
// exist gives false.
bool
is_link(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A report of a failed system call from the tool: source, its number (any
// when none is given), word.
std::string
report(const std::string &word, const std::string &error, const std::string &line = "[0-9]+")
{
	// Only word is escaped, so that a dot in a file name matches just a dot: "a.b" becomes "a\.b".
	// The error and the line go in as patterns, which lets callers pass ".*" for an error text
	// they leave open or "91" for one exact number.
	return "\\.\\./vesk:" + line + ": " + std::regex_replace(word, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
	       ": " + error + "\n";
}

bool
matches(const std::string &text, const std::string &re)
{
	// regex_match has to cover the whole text, so an extra line of output fails the test. A dot
	// does not match a newline, so ".*" in a report cannot swallow a second message either.
	return std::regex_match(text, std::regex(re));
}

}  // namespace

// ---- the stream --------------------------------------------------------

TEST(VeskStream, EmptyArchiveNeedsTheHeaderOfItsKind)
{
	Tree t;
	for (const char *mode : {"-i", "-p"}) {
		// No record comes between header and end marker, so the run has nothing to print or
		// create; only the header has to agree with the presence of -m.
		auto r = vesk(t, {mode}, Archive(false).end().s);
		EXPECT_EQ(r.code, 0) << mode;
		EXPECT_EQ(r.err, "");
		r = vesk(t, {mode, "-m"}, Archive(true).end().s);
		EXPECT_EQ(r.code, 0) << mode;
		EXPECT_EQ(r.err, "");
	}
	// In the message the header found in the input comes first and the one that the options call
	// for second; the reverse case below swaps the two.
	auto r = vesk(t, {"-im"}, Archive(false).end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Version mismatch [VESK v 1.4]<>[VESK vm1.4]\n");
	r = vesk(t, {"-i"}, Archive(true).end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Version mismatch [VESK vm1.4]<>[VESK v 1.4]\n");
	// One input is empty and the other is "VESK v 1.", nine bytes of a ten-byte header. A read
	// that meets the end of input sets no errno, so the error text is left open and only the
	// report's number is fixed.
	for (const char *in : {"", "VESK v 1."}) {
		r = vesk(t, {"-i"}, in);
		EXPECT_EQ(r.code, 1);
		EXPECT_TRUE(matches(r.err, report("read", ".*", "91"))) << r.err;
	}
	EXPECT_TRUE(t.files().empty());
}

TEST(VeskStream, WhereTheStreamMayEnd)
{
	// The input may stop only between records, with or without the blank marker. The other tails
	// stop within a field: two of four bytes of a length, two of the five path bytes announced by
	// "0005", and five of the ten bytes that follow the path. The report's number tells which
	// field was short.
	struct {
		const char *name;
		std::string tail;
		int code;
		const char *read_report;  // its number; 0 for none
	} cases[] = {
		{"after a record", "", 0, 0},
		{"four blanks", "    ", 0, 0},
		{"inside a length field", "  ", 1, "105"},
		{"inside a path", "0005ab", 1, "130"},
		{"inside a type field", "0001z00000", 1, "136"},
	};
	for (auto &c : cases) {
		Tree t;
		auto r = vesk(t, {"-iq"}, Archive().file("a", "1").s + c.tail);
		EXPECT_EQ(r.code, c.code) << c.name;
		if (c.read_report)
			EXPECT_TRUE(matches(r.err, report("read", ".*", c.read_report))) << c.name << ": " << r.err;
		else
			EXPECT_EQ(r.err, "") << c.name;
		// File a was complete before the tail began, so it stays in every case, including those
		// that exit with 1.
		EXPECT_EQ(t.files(), std::vector<std::string>{"a"}) << c.name;
		EXPECT_EQ(read_file(t / "a"), "1");
	}
}

TEST(VeskStream, NothingIsReadPastTheEndMarker)
{
	Tree t;
	write_file(t.tmp / "in", Archive().file("a", "1").end().s + "TRAILER");
	RunOptions o;
	o.stdin_file = t.tmp / "in";
	o.cwd = t.x;
	// The tool and cat inherit the same open file and so share its offset: cat prints exactly what
	// the tool has left unread. If the tool read ahead past the marker, the start of TRAILER would
	// be missing. The path of the tool is handed to the shell as $0, which avoids quoting it
	// inside the script.
	auto r = run({"/bin/sh", "-c", "\"$0\" -iq && cat", VESK_PATH}, "", o);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.out, "TRAILER");
	EXPECT_EQ(read_file(t / "a"), "1");
}

TEST(VeskStream, PathLengthLimit)
{
	// 1023 bytes in components short enough for any file system
	std::string dir(200, 'd'), path;
	// Each pass adds 201 bytes, and the loop stops while there is still room for a file name. Five
	// passes give 1005 bytes (804 + 201 is below 1023, 1005 + 201 is not), and the last component
	// then gets the remaining 18.
	while (path.size() + 201 < 1023)
		path += dir + "/";
	path += std::string(1023 - path.size(), 'f');
	ASSERT_EQ(path.size(), 1023u);
	Tree t;
	auto r = vesk(t, {"-iq"}, Archive().file(path, "x").end().s);
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_EQ(read_file(t / path), "x");

	// One byte more than the longest name is refused because of the length field, even though all
	// 1024 bytes of the name are there.
	r = vesk(t, {"-iq"}, Archive().raw("1024" + std::string(1024, 'p')).end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Bad length in vesk\n");
}

TEST(VeskStream, DeepNamesKeepFewDescriptors)
{
	// 300 levels, more than the directories the reader keeps open: under a
	// limit of 48 descriptors every record still finds its directory, also
	// a hard link from one deep directory to another
	std::string deep;
	for (int i = 0; i < 300; i++)
		deep += "d/";
	// The cut at 200 characters falls after 100 of the "d/" pairs, so this directory branches off
	// the deep chain at level 100. The reader has to go back up from level 300 for it and then
	// down again for the symbolic link.
	std::string other = deep.substr(0, 200) + "e/";
	std::string in = Archive().file(deep + "f", "1").file(deep + "g", "2").file(other + "h", "3")
	                     .hardlink(other + "l", deep + "f").symlink(deep + "s", "f").file("top", "4").end().s;
	Tree t;
	RunOptions o;
	o.cwd = t.x;
	// The shell lowers its own limit and then replaces itself with the tool, so the limit holds
	// for the tool and the exit status is the tool's own.
	auto r = run({"/bin/sh", "-c", "ulimit -n 48 && exec \"$0\" -iq", VESK_PATH}, in, o);
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_EQ(read_file(t / (deep + "g")), "2");
	EXPECT_EQ(read_file(t / (other + "h")), "3");
	EXPECT_EQ(read_file(t / (other + "l")), "1");
	EXPECT_EQ(link_target(t / (deep + "s")), "f");
	EXPECT_EQ(read_file(t / "top"), "4");
}

TEST(VeskStream, ProducerErrorCodes)
{
	// The exit status is the code with its sign removed, also for codes that have no text of their
	// own: -42 gives status 42 and "unknown error 42".
	struct {
		int code;
		const char *reason;
	} cases[] = {
		{-2, "lstat failed\n"},   {-3, "readlink failed\n"}, {-4, "open failed\n"},
		{-5, "file changed size\n"}, {-6, "NEB lookup failed\n"}, {-1, "unknown error 1\n"},
		{-42, "unknown error 42\n"},
	};
	for (auto &c : cases) {
		Tree t;
		auto r = vesk(t, {"-i"}, Archive().file("a", "1").code(c.code).s);
		EXPECT_EQ(r.code, -c.code);
		EXPECT_EQ(r.err, std::string("a\nIncomplete archive: ") + c.reason);
		EXPECT_EQ(read_file(t / "a"), "1");  // what came before stays
		// A symbolic link is used here because -r prints no line for a regular file. The name ends
		// in a carriage return, so a newline is expected before the message to keep it from
		// overwriting the name, and one more newline after it.
		r = vesk(t, {"-pr"}, Archive().symlink("l", "a").code(c.code).s);
		EXPECT_EQ(r.code, -c.code);
		EXPECT_EQ(r.err, std::string("l\r\nIncomplete archive: ") + c.reason + "\n");
	}
}

TEST(VeskStream, ContinuationArchives)
{
	Tree t;
	// The second continuation holds no record at all: an empty archive in the chain is accepted
	// like an empty archive on its own.
	auto r = vesk(t, {"-i"}, Archive().file("a", "1").next(false).file("b", "2").next(false).end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "a\nb\n");
	EXPECT_EQ(t.files(), (std::vector<std::string>{"a", "b"}));

	Tree u;
	// The header of a continuation is checked against the options just as the first one is. By
	// then file a has been extracted, and it stays.
	r = vesk(u, {"-iq"}, Archive().file("a", "1").next(true).file("b", "2").end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Version mismatch [VESK vm1.4]<>[VESK v 1.4]\n");
	EXPECT_EQ(u.files(), std::vector<std::string>{"a"});

	// a long chain costs no stack
	Archive many;
	// A reader that called itself once for each continuation would use up its stack here. File c
	// and the status 4 at the far end show that the whole chain was walked, not given up halfway.
	for (int i = 0; i < 200000; i++)
		many.next(false);
	r = vesk(u, {"-iq"}, many.file("c", "3").code(-4).s);
	EXPECT_EQ(r.code, 4);
	EXPECT_EQ(r.err, "Incomplete archive: open failed\n");
	EXPECT_EQ(read_file(u / "c"), "3");
}

// ---- regular files -----------------------------------------------------

TEST(VeskFiles, ContentsAndModesWhateverTheUmask)
{
	std::string big;
	// Multiplying by 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one
	// more than the last, so all 40 blocks differ and a lost, doubled or swapped block changes the
	// contents.
	for (int i = 0; i < 10000; i++)
		big += (char)(i * 7 + i / 256);
	// A umask of 077 would turn 0644 into 0600 if the mode were only passed when the file is
	// created; a umask of 0 would show bits that the archive did not ask for. Both have to give
	// the same modes.
	for (int umask : {0, 077}) {
		Tree t;
		RunOptions o;
		o.umask = umask;
		auto r = vesk(t, {"-im"},
		              Archive(true).file("a/b", "abc", 0644).file("rw", "", 0666).file("x/big", big, 0750)
		                  .end().s, o);
		EXPECT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(r.err, "a/b\nrw\nx/big\n");
		EXPECT_EQ(read_file(t / "a/b"), "abc");
		EXPECT_EQ(read_file(t / "x/big"), big);
		EXPECT_EQ(mode_of(t / "a/b"), 0644) << umask;
		EXPECT_EQ(mode_of(t / "rw"), 0666) << umask;
		EXPECT_EQ(mode_of(t / "x/big"), 0750) << umask;

		Tree u;
		r = vesk(u, {"-iq"}, Archive().file("e", "").file("d/f", "abc").end().s, o);
		EXPECT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(read_file(u / "e"), "");
		// An archive without modes gives its files 0444, again whatever the umask is.
		EXPECT_EQ(mode_of(u / "e"), 0444) << umask;
		EXPECT_EQ(mode_of(u / "d/f"), 0444) << umask;
	}
}

TEST(VeskFiles, ExampleRecordBytes)
{
	// one file a/b holding abc, mode 0644, in an archive with modes
	Tree t;
	// After the ten-byte header come 0003 and a/b, then 0000000003 and abc, the checksum
	// 0038404390, the mode 644 and the end marker "   0". The checksum is an Adler-32 that starts
	// from 0: the bytes add up to 97+98+99 = 294, the running sums to 97+195+294 = 586, and
	// 586*65536+294 = 38404390.
	auto r = vesk(t, {"-im"}, std::string("VESK vm1.40003a/b0000000003abc0038404390644   0"));
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(read_file(t / "a/b"), "abc");
	EXPECT_EQ(mode_of(t / "a/b"), 0644);
}

TEST(VeskFiles, FailedRecordIsRemovedEarlierOnesStay)
{
	std::string good = Archive().file("first", "1").s;
	// Dropping the ten header bytes leaves a bare record that can be cut anywhere and appended to
	// the good archive.
	std::string rec = Archive().file("d/bad", "hello").s.substr(10);
	// The record is 4+5+10+5+10 = 34 bytes long, so the data starts at 34-10-5 = 19. The cases cut
	// from there: data + 3 leaves "hel", data + 5 + 4 leaves the whole body and four of the ten
	// checksum digits.
	size_t data = rec.size() - 10 - 5;  // where the data begins
	struct {
		const char *name;
		std::string input;
		std::string err;  // a regular expression
	} cases[] = {
		{"data ends early", good + rec.substr(0, data + 3), "Premature EOF on d/bad\n"},
		{"no data at all", good + rec.substr(0, data), "Premature EOF on d/bad\n"},
		{"checksum short", good + rec.substr(0, data + 5 + 4), report("chksum read", ".*")},
		{"checksum wrong", Archive().file("first", "1").file("d/bad", "hello", 0, 1).end().s,
		 "Checksum mismatch " + std::to_string(sum0("hello")) + ":1 for d/bad\n"},
		{"checksum not a number", good + rec.substr(0, data + 5) + "zzzzzzzzzz", "Bad checksum field for d/bad\n"},
	};
	for (auto &c : cases) {
		Tree t;
		auto r = vesk(t, {"-iq"}, c.input);
		EXPECT_EQ(r.code, 1) << c.name;
		EXPECT_TRUE(matches(r.err, c.err)) << c.name << ": " << r.err;
		// The file of the failed record is gone, but the directory d that was made for it remains.
		EXPECT_EQ(t.files(), (std::vector<std::string>{"d", "first"})) << c.name;
	}

	// The last three bytes are the mode field. Cutting one makes it short; replacing all three by
	// "9zz" keeps the length right but starts with a digit that octal does not have.
	std::string mrec = Archive(true).file("m", "hi", 0600).s;
	struct {
		const char *name;
		std::string input;
		std::string err;
	} mcases[] = {
		{"mode short", mrec.substr(0, mrec.size() - 1), report("mode read", ".*")},
		{"mode not octal", mrec.substr(0, mrec.size() - 3) + "9zz", "Bad mode field for m\n"},
	};
	for (auto &c : mcases) {
		Tree t;
		auto r = vesk(t, {"-iqm"}, c.input);
		EXPECT_EQ(r.code, 1) << c.name;
		EXPECT_TRUE(matches(r.err, c.err)) << c.name << ": " << r.err;
		EXPECT_TRUE(t.files().empty()) << c.name;
	}
}

TEST(VeskFiles, ShortWriteRemovesTheFile)
{
	// a file size limit of one 512-byte block makes the write fall short
	Tree t;
	RunOptions o;
	o.cwd = t.x;
	// Going over the limit normally kills a process with SIGXFSZ. An ignored signal stays ignored
	// across exec, so the tool's write fails with "File too large" instead, and the tool gets the
	// chance to report it and clean up.
	auto r = run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" -iq", VESK_PATH},
	             Archive().file("small", "1").file("big", std::string(5000, 'b')).end().s, o);
	EXPECT_EQ(r.code, 1);
	EXPECT_TRUE(matches(r.err, report("big", "File too large"))) << r.err;
	EXPECT_EQ(t.files(), std::vector<std::string>{"small"});
}

TEST(VeskFiles, AllowBadCrcKeepsFilesButNotLinks)
{
	Tree t;
	RunOptions o;
	// With this variable set a wrong sum no longer stops a regular file: a carries 5 as its sum
	// and is still kept, and the run goes on to b.
	o.setenv["_VN_ALLOW_BAD_CRC"] = "";
	auto r = vesk(t, {"-iq"}, Archive().file("a", "abc", 0, 5).file("b", "2").end().s, o);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(read_file(t / "a"), "abc");
	EXPECT_EQ(read_file(t / "b"), "2");

	// The variable does not extend to links. In the message the sum that was computed comes first
	// and the one from the archive second, and the link made for the record is taken away while
	// its target t stays.
	for (bool hard : {false, true}) {
		Tree u;
		write_file(u / "t", "t");
		Archive a;
		if (hard)
			a.hardlink("l", "t", 0644, 9);
		else
			a.symlink("l", "t", 9);
		r = vesk(u, {"-iq"}, a.end().s, o);
		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(r.err, "Checksum mismatch " + std::to_string(sum0("t")) + ":9 for l\n");
		EXPECT_EQ(u.files(), std::vector<std::string>{"t"});  // the link made is gone
	}
}

TEST(VeskFiles, ExistingFilesAreNeverModified)
{
	// There are three outcomes. The same contents are skipped with status 0; the same size with
	// other contents ("same" and "diff", four bytes each) ends in the tool's own "already exists";
	// another size ends in the system's "File exists". The -f option changes none of them for a
	// regular file.
	struct {
		const char *name;
		std::string have, record;
		std::vector<std::string> args;
		int code;
		std::string err;  // a regular expression
	} cases[] = {
		{"equal", "same", "same", {"-i"}, 0, "f existed but contents match, skipped\\.\n"},
		{"equal, forced", "same", "same", {"-if"}, 0, "f existed but contents match, skipped\\.\n"},
		{"equal, quiet", "same", "same", {"-iq"}, 0, ""},
		{"equal, empty", "", "", {"-i"}, 0, "f existed but contents match, skipped\\.\n"},
		{"same size", "same", "diff", {"-iq"}, 1, "f already exists\\.\n"},
		{"same size, forced", "same", "diff", {"-iqf"}, 1, "f already exists\\.\n"},
		{"other size", "same", "longer", {"-iq"}, 1, report("f", "File exists")},
	};
	for (auto &c : cases) {
		Tree t;
		write_file(t / "f", c.have, 0640);
		struct stat before, after;
		stat((t / "f").c_str(), &before);
		auto r = vesk(t, c.args, Archive().file("f", c.record).end().s);
		EXPECT_EQ(r.code, c.code) << c.name;
		EXPECT_TRUE(matches(r.err, c.err)) << c.name << ": " << r.err;
		stat((t / "f").c_str(), &after);
		EXPECT_EQ(read_file(t / "f"), c.have) << c.name;
		// Equal contents alone would not prove that the file was left alone: a new inode would
		// give away a replacement, a changed mode or time a change in place.
		EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
		EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
		EXPECT_EQ(after.st_mtime, before.st_mtime) << c.name;
	}
}

TEST(VeskFiles, OnlyARegularFileCountsAsExisting)
{
	// a record meets a directory, a FIFO that nobody writes to and a link
	// to a file: the FIFO is opened without waiting for a writer, or the
	// run outlives its deadline
	Tree t;
	mkdir((t / "dir").c_str(), 0755);
	mkfifo((t / "fifo").c_str(), 0644);
	symlink("../out/secret", (t / "link").c_str());
	RunOptions o;
	o.timeout = 10;
	for (const char *name : {"dir", "fifo", "link"}) {
		// The empty body matters: a FIFO usually reports size 0, so a comparison of sizes alone
		// could take it for an equal, empty file. The link leads to a real file, which must not be
		// read through it.
		for (const char *data : {"", "x"}) {
			auto r = vesk(t, {"-iq"}, Archive().file(name, data).end().s, o);
			EXPECT_EQ(r.code, 1) << name;
			EXPECT_TRUE(matches(r.err, report(name, "File exists"))) << name << ": " << r.err;
		}
	}
	// The entries themselves must survive as well: the FIFO is still a FIFO and the link still has
	// its old target after all the failed records.
	struct stat st;
	EXPECT_TRUE(lstat((t / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
	EXPECT_EQ(link_target(t / "link"), "../out/secret");
	t.outside_untouched();
}

TEST(VeskFiles, CannotCreateBelowAFile)
{
	Tree t;
	write_file(t / "f", "");
	auto r = vesk(t, {"-iq"}, Archive().file("f/x", "1").end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_TRUE(matches(r.err, report("f/x", "Not a directory"))) << r.err;
	EXPECT_EQ(t.files(), std::vector<std::string>{"f"});
}

TEST(VeskFiles, FieldsThatHoldNoNumber)
{
	// The field after the name is ten bytes wide: either a data length, or a type of four letters
	// with six digits of link length. The largest data length is 4294967295, so 9999999999 is too
	// big, and a link target of 1024 bytes is one more than a name may have. For a symbolic link a
	// length of zero has its own message, and a blank field counts as zero.
	struct {
		const char *name;
		std::string record;
		const char *err;
	} cases[] = {
		{"data length", "0001zabcdefghij", "Bad data length for z\n"},
		{"negative data length", "0001z-000000001", "Bad data length for z\n"},
		{"data length beyond 32 bits", "0001z9999999999", "Bad data length for z\n"},
		{"hard-link length", "0001zHLNK00abcd", "Bad link length for z\n"},
		{"hard-link length 0", "0001zHLNK000000", "Bad link length for z\n"},
		{"hard-link length negative", "0001zHLNK00-001", "Bad link length for z\n"},
		{"symlink length too big", "0001zSLNK001024" + std::string(1024, 't'), "Bad link length for z\n"},
		{"symlink length negative", "0001zSLNK00-001", "Bad link length for z\n"},
		{"symlink length 0", "0001zSLNK000000", "symlink with 0 length?\n"},
		{"symlink length blank", "0001zSLNK00    ", "symlink with 0 length?\n"},
	};
	for (auto &c : cases) {
		// Listing has to judge these fields exactly as extracting does, with the same status and
		// message.
		for (const char *mode : {"-i", "-p"}) {
			Tree t;
			auto r = vesk(t, {mode}, Archive().raw(c.record).end().s);
			EXPECT_EQ(r.code, 1) << c.name;
			EXPECT_EQ(r.err, c.err) << c.name;
			EXPECT_TRUE(t.files().empty()) << c.name;
		}
	}
}

// ---- links -------------------------------------------------------------

TEST(VeskLinks, SymbolicAndHardLinks)
{
	for (bool modes : {false, true}) {
		Tree t;
		auto r = vesk(t, {modes ? "-im" : "-i"},
		              Archive(modes).file("d/f", "data").symlink("d/s", "f").symlink("up", "../share/x")
		                  .hardlink("e/h", "d/f").file("z", "z").end().s);
		EXPECT_EQ(r.code, 0) << r.err;
		EXPECT_EQ(r.err, "d/f\nd/s\nup\ne/h\nz\n");
		EXPECT_EQ(link_target(t / "d/s"), "f");
		// The target of a symbolic link is stored as it stands: it may lead upwards and need not
		// exist. The limits on names apply to where entries are made and to the targets of hard
		// links.
		EXPECT_EQ(link_target(t / "up"), "../share/x");
		struct stat a, b;
		// Equal inode numbers show that e/h is a second name of the file and not a copy of its
		// data.
		stat((t / "d/f").c_str(), &a);
		lstat((t / "e/h").c_str(), &b);
		EXPECT_EQ(a.st_ino, b.st_ino);
		EXPECT_EQ(read_file(t / "z"), "z");  // every field was consumed
	}
}

TEST(VeskLinks, ExistingEntriesAndForce)
{
	Tree t;
	write_file(t / "s", "mine");
	write_file(t / "t", "target");
	for (bool hard : {false, true}) {
		Archive a;
		if (hard)
			a.hardlink("s", "t");
		else
			a.symlink("s", "t");
		auto r = vesk(t, {"-iq"}, a.end().s);
		EXPECT_EQ(r.code, 1);
		EXPECT_TRUE(matches(r.err, report("s", "File exists"))) << r.err;
		EXPECT_EQ(read_file(t / "s"), "mine");
	}
	// With -f a link record may replace a regular file. The next run replaces that symbolic link
	// in turn, and afterwards s must no longer be a link: reading "target" through it would not
	// prove that, since the old link led to t too.
	auto r = vesk(t, {"-iqf"}, Archive().symlink("s", "t").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(link_target(t / "s"), "t");
	r = vesk(t, {"-iqf"}, Archive().hardlink("s", "t").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_FALSE(is_link(t / "s"));
	EXPECT_EQ(read_file(t / "s"), "target");

	r = vesk(t, {"-iq"}, Archive().hardlink("h", "missing").end().s);
	EXPECT_EQ(r.code, 1);
	// The report names the link that could not be made, not the target that is missing.
	EXPECT_TRUE(matches(r.err, report("h", "No such file or directory"))) << r.err;
}

TEST(VeskLinks, ShortRecordRemovesOnlyWhatItMade)
{
	Tree t;
	write_file(t / "keep", "mine");
	std::string rec = Archive().symlink("keep", "abcdef").s;
	// the target ends early: nothing was made, so the file stays
	auto r = vesk(t, {"-iqf"}, rec.substr(0, 10 + 4 + 4 + 10 + 3));
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(read_file(t / "keep"), "mine");
	// the checksum ends early: the new link goes again
	rec = Archive().symlink("new", "abcdef").s;
	// A symbolic link has its three mode bytes even in an archive without modes, so the trailer is
	// 13 bytes. Dropping five of them leaves eight of the ten checksum digits; dropping one,
	// further down, leaves the checksum whole and the mode short.
	r = vesk(t, {"-iq"}, rec.substr(0, rec.size() - 5));
	EXPECT_EQ(r.code, 1);
	EXPECT_TRUE(matches(r.err, report("chksum read", ".*"))) << r.err;
	EXPECT_FALSE(path_exists(t / "new"));
	rec = Archive().symlink("new", "abcdef").s;
	r = vesk(t, {"-iq"}, rec.substr(0, rec.size() - 1));
	EXPECT_TRUE(matches(r.err, report("mode read", ".*"))) << r.err;
	EXPECT_FALSE(path_exists(t / "new"));
	EXPECT_EQ(t.files(), std::vector<std::string>{"keep"});
}

// A symbolic link's mode field is an octal number, not negative: anything
// else is damage, and the link made for the record goes again.
TEST(VeskLinks, ModeFieldOutsideOctalIsDamage)
{
	// Blanks are allowed in front of the digits but not instead of them, so "  7" is taken and "
	// " is not. A sign is refused wherever it stands in the field.
	const struct {
		const char *mode;
		bool taken;
	} cases[] = {
		{"777", true}, {"  7", true}, {"999", false}, {"8  ", false},
		{"-01", false}, {"-77", false}, {" -7", false}, {"   ", false},
	};
	for (bool modes : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string("[") + c.mode + "]" + (modes ? " with modes" : ""));
			Tree t;
			std::string in = header(modes) + record("l", "SLNK000001", "t", -1, c.mode) + kEnd;
			auto r = vesk(t, {modes ? "-iqm" : "-iq"}, in);
			EXPECT_EQ(r.code, c.taken ? 0 : 1);
			EXPECT_EQ(r.err, c.taken ? "" : "Bad mode field for l\n");
			EXPECT_EQ(is_link(t / "l"), c.taken);
		}
	}
}

// ---- hostile archives --------------------------------------------------

TEST(VeskHostile, NamesOutsideTheDirectoryAreRefused)
{
	Tree t;
	// Lies beside x and not in it, so that a file made through an absolute name can be seen and
	// still goes away with the scratch directory.
	std::string abs = t.tmp / "abs";
	// Names are refused for an absolute path, for a ".." anywhere in them, and for a directory on
	// the way that is a symbolic link, even one that the same archive has just made. The target of
	// a hard link is held to the same rules, with its own wording. The message quotes the path as
	// the archive spelled it, up to the link, hence ".//l" in the last case.
	struct {
		const char *name;
		Archive a;
		std::string err;
	} cases[] = {
		{"absolute file", Archive().file(abs, "x"), "Refusing " + abs + ": absolute path\n"},
		{"absolute symlink", Archive().symlink(abs, "x"), "Refusing " + abs + ": absolute path\n"},
		{"absolute hard link", Archive().hardlink(abs, "f"), "Refusing " + abs + ": absolute path\n"},
		{"dot-dot file", Archive().file("../out/new", "x"), "Refusing ../out/new: \"..\" component\n"},
		{"dot-dot inside", Archive().file("a/../../out/n", "x"), "Refusing a/../../out/n: \"..\" component\n"},
		{"dot-dot last", Archive().symlink("a/..", "x"), "Refusing a/..: \"..\" component\n"},
		{"hard link to absolute", Archive().hardlink("h", t.out + "/secret"),
		 "Refusing h: link target " + t.out + "/secret: absolute path\n"},
		{"hard link up", Archive().hardlink("h", "../out/secret"),
		 "Refusing h: link target ../out/secret: \"..\" component\n"},
		{"file below a link", Archive().symlink("l", "../out").file("l/new", "x"),
		 "Refusing l/new: l is a symbolic link\n"},
		{"deep below a link", Archive().file("a/f", "1").symlink("a/l", "../../out").file("a/l/x/y", "x"),
		 "Refusing a/l/x/y: a/l is a symbolic link\n"},
		{"symlink below a link", Archive().symlink("l", "../out").symlink("l/s", "x"),
		 "Refusing l/s: l is a symbolic link\n"},
		{"hard link below a link", Archive().file("f", "f").symlink("l", "../out").hardlink("l/h", "f"),
		 "Refusing l/h: l is a symbolic link\n"},
		{"hard link through a link", Archive().symlink("l", "../out").hardlink("h", "l/secret"),
		 "Refusing h: link target l/secret: l is a symbolic link\n"},
		{"dot and slashes", Archive().symlink("l", "../out").file(".//l//new", "x"),
		 "Refusing .//l//new: .//l is a symbolic link\n"},
	};
	for (auto &c : cases) {
		auto r = vesk(t, {"-iq"}, c.a.end().s);
		EXPECT_EQ(r.code, 1) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
		EXPECT_FALSE(path_exists(abs)) << c.name;
		t.outside_untouched();
		// The tree is emptied and not made anew, because the cases already contain the paths of
		// this one. Without this step the link l from one case would still be there when the next
		// one starts.
		rm_rf(t.x);
		mkdir(t.x.c_str(), 0755);
	}
}

TEST(VeskHostile, LinksThatWereThereBeforeAreNotFollowed)
{
	Tree t;
	symlink("../out", (t / "old").c_str());
	mkdir((t / "d").c_str(), 0755);
	symlink("../../out", (t / "d/old").c_str());
	// d/ok comes first in each archive, so that d has already been passed as a real directory when
	// the link below it is reached.
	const char *names[] = {"old/new", "d/old/new", "d/old/x/y"};
	for (const char *name : names) {
		auto r = vesk(t, {"-iqf"}, Archive().file("d/ok", "1").file(name, "x").end().s);
		EXPECT_EQ(r.code, 1) << name;
		// Cuts the name just after "old", the component that is the link: "d/old/x/y" has it at
		// position 2, and 2 + 3 leaves "d/old".
		std::string dir = std::string(name).substr(0, std::string(name).find("old") + 3);
		EXPECT_EQ(r.err, std::string("Refusing ") + name + ": " + dir + " is a symbolic link\n");
		unlink((t / "d/ok").c_str());
	}
	t.outside_untouched();
}

TEST(VeskHostile, LinkOverACheckedDirectoryFails)
{
	// d is known to be free of links after d/f; making d a link must fail,
	// or d/g would land outside
	Tree t;
	// -f is given because it lets a link replace an existing file; it must not do the same to a
	// directory.
	auto r = vesk(t, {"-iqf"}, Archive().file("d/f", "1").symlink("d", "../out").file("d/g", "x").end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_FALSE(is_link(t / "d"));
	t.outside_untouched();
}

TEST(VeskHostile, HardLinkToALinkStaysALink)
{
	// the link's own target text is free; its second name must not become
	// a name of the file outside
	Tree t;
	auto r = vesk(t, {"-iq"}, Archive().symlink("l", "../out/secret").hardlink("h", "l").end().s);
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_TRUE(is_link(t / "h"));
	// The link count is what matters here: had h been linked to the file behind l, secret would
	// now have two names.
	t.outside_untouched();
}

TEST(VeskHostile, ListingIsUnchanged)
{
	Tree t;
	// The same kinds of names that extraction refuses are printed without complaint, since listing
	// creates nothing that they could misplace.
	auto r = vesk(t, {"-p"}, Archive().file("/abs/f", "x").file("../up", "y").symlink("l", "/").file("l/f", "z")
	                             .hardlink("h", "../out/secret").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "/abs/f\n../up\nl\nl/f\nh\n");
	EXPECT_TRUE(t.files().empty());
}

// ---- listing -----------------------------------------------------------

TEST(VeskList, TouchesNothing)
{
	Tree t;
	write_file(t / "f", "other", 0600);
	write_file(t / "same", "same", 0600);
	symlink("f", (t / "l").c_str());
	auto before = t.files();
	// -f is given as well, to show that it does not make a listing replace the entries of the same
	// names.
	auto r = vesk(t, {"-pf"}, Archive().file("f", "new").file("same", "same").file("d/n", "x").symlink("l", "zz")
	                              .symlink("d/m", "y").hardlink("h", "f").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "f\nsame\nd/n\nl\nd/m\nh\n");
	EXPECT_EQ(t.files(), before);
	EXPECT_EQ(read_file(t / "f"), "other");
	EXPECT_EQ(mode_of(t / "f"), 0600);
	EXPECT_EQ(link_target(t / "l"), "f");

	// the checks of the records are the same as when extracting
	r = vesk(t, {"-p"}, Archive().file("a", "x", 0, 1).s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Checksum mismatch " + std::to_string(sum0("x")) + ":1 for a\n");
	// 26 bytes are the header (10), the length field (4), the name (1), the data length (10) and a
	// single byte of "abc".
	r = vesk(t, {"-p"}, Archive().file("a", "abc").s.substr(0, 26));
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Premature EOF on a\n");
	// When extracting, a link with a wrong sum is removed again. Here l and f were there before as
	// a link and as a file, and a listing that fails in the same way must leave both.
	for (const char *name : {"l", "f"}) {
		r = vesk(t, {"-p"}, Archive().symlink(name, "zz", 1).s);
		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(r.err, "Checksum mismatch " + std::to_string(sum0("zz")) + ":1 for " + name + "\n");
	}
	EXPECT_EQ(t.files(), before);
}

// ---- progress and echo -------------------------------------------------

TEST(VeskProgress, LinesByOptions)
{
	std::string in = Archive().file("f", "1").symlink("s", "f").hardlink("h", "f").end().s;
	// Names go to the error stream and -q silences them; -e repeats only the links on standard
	// output, and -q does not affect that. With -r only links are shown, each ended by a carriage
	// return, with one newline at the very end. The -P prefix appears on the error stream alone
	// and is dropped when VN_NO_VESK_PREFIX is set.
	struct {
		std::vector<std::string> args;
		std::map<std::string, std::string> env;
		const char *err, *out;
	} cases[] = {
		{{"-i"}, {}, "f\ns\nh\n", ""},
		{{"-iq"}, {}, "", ""},
		{{"-ie"}, {}, "f\ns\nh\n", "s\nh\n"},
		{{"-iqe"}, {}, "", "s\nh\n"},
		{{"-ir"}, {}, "s\rh\r\n", ""},
		{{"-iqr"}, {}, "", ""},
		{{"-i", "-Ppre/"}, {}, "pre/f\npre/s\npre/h\n", ""},
		{{"-i", "-Ppre/"}, {{"VN_NO_VESK_PREFIX", ""}}, "f\ns\nh\n", ""},
		{{"-ire", "-P>"}, {}, ">s\r>h\r\n", "s\nh\n"},
		{{"-p", "-Px:"}, {}, "x:f\nx:s\nx:h\n", ""},
		{{"-pe"}, {}, "f\ns\nh\n", "s\nh\n"},
	};
	for (auto &c : cases) {
		Tree t;
		RunOptions o;
		o.setenv = c.env;
		auto r = vesk(t, c.args, in, o);
		EXPECT_EQ(r.code, 0) << c.args[0];
		EXPECT_EQ(r.err, c.err) << c.args[0];
		EXPECT_EQ(r.out, c.out) << c.args[0];
	}
	Tree t;
	// With -r a regular file is normally not shown, but one that is skipped gets its full line,
	// without the prefix.
	write_file(t / "f", "1");
	auto r = vesk(t, {"-ir", "-Pp/"}, in);
	EXPECT_EQ(r.err, "f existed but contents match, skipped.\np/s\rp/h\r\n");
}

// ---- command line ------------------------------------------------------

struct FakeVn : Tree {
	RunOptions o;
	FakeVn()
	{
		mkdir((tmp / "bin").c_str(), 0755);
		write_file(tmp / "bin/vn", "#!/bin/sh\necho \"vn called: $*\"\n", 0755);
		// The operator only puts a slash between its two sides, so the whole string ends up as the
		// scratch bin directory followed by the two system ones. The scratch one comes first and
		// wins over an installed vn.
		o.setenv["PATH"] = tmp / "bin:/usr/bin:/bin";
	}
};

TEST(VeskCommandLine, UsageErrorsRunTheHelpCommand)
{
	FakeVn t;
	// A name list given with -A is a usage error together with -i as soon as it holds a name. The
	// blank line stands between two real names, and the file "last" shows that a line without a
	// newline at its end counts as well.
	write_file(t.tmp / "names", "n1\n\nn3\n");
	write_file(t.tmp / "last", "unterminated");
	std::vector<std::vector<std::string>> cases = {
		{},
		{"-ip"},
		{"-ii"},
		{"-io"},
		{"-q"},
		{"-i", "-", "-"},
		{"-i", "-", "-q"},
		{"-i", "word"},
		{"-i", "-afoo"},
		{"-i", "-A" + t.tmp / "names"},
		{"-i", "-A" + t.tmp / "last"},
		{"-iK"},
		{"-b", "-i"},
		{"-i", "-P", "foo"},
		{"-i", "-a"},
		{"-i", "--", "-q"},
		{"-iz"},
		{"-i:"},
	};
	for (auto &args : cases) {
		std::string shown;
		for (auto &a : args)
			shown += a + " ";
		// A good archive is supplied every time, so an empty tree proves that the options were
		// rejected before any record was extracted.
		auto r = vesk(t, args, Archive().file("f", "1").end().s, t.o);
		EXPECT_EQ(r.code, 1) << shown;
		EXPECT_EQ(r.out, "vn called: help -s vesk\n") << shown;
		EXPECT_EQ(r.err, "") << shown;
		EXPECT_TRUE(t.files().empty()) << shown;
	}
}

TEST(VeskCommandLine, AcceptedForms)
{
	FakeVn t;
	write_file(t.tmp / "empty", "");
	std::string longline(5000, 'n');
	write_file(t.tmp / "long", longline + "\n" + longline);
	std::string in = Archive(true).file("f", "1").end().s;
	// A name list that is empty or missing does not stop -i, unlike one with names in it. With -o
	// names are accepted, also lines of 5000 bytes and a last line without a newline, but nothing
	// is extracted.
	struct {
		std::vector<std::string> args;
		bool extracts;
	} cases[] = {
		{{"-iqm"}, true},
		{{"-iqm", "-"}, true},
		{{"-b5", "-iqm"}, true},
		{{"-iqmlH"}, true},
		{{"-iqm", "-A" + t.tmp / "missing"}, true},
		{{"-iqm", "-A" + t.tmp / "empty"}, true},
		{{"-o"}, false},
		{{"-o", "-afoo", "-K"}, false},
		{{"-o", "-A" + t.tmp / "long"}, false},
	};
	for (auto &c : cases) {
		std::string shown;
		for (auto &a : c.args)
			shown += a + " ";
		auto r = vesk(t, c.args, in, t.o);
		EXPECT_EQ(r.code, 0) << shown << r.err;
		EXPECT_EQ(r.out, "") << shown;
		EXPECT_EQ(r.err, "") << shown;
		EXPECT_EQ(path_exists(t / "f"), c.extracts) << shown;
		// All cases share one tree, so f has to go: otherwise the -o cases would find the file
		// left by an earlier one.
		unlink((t / "f").c_str());
	}

	// -o reads nothing at all
	write_file(t.tmp / "in", "REST");
	RunOptions o = t.o;
	o.stdin_file = t.tmp / "in";
	auto r = run({"/bin/sh", "-c", "\"$0\" -o && cat", VESK_PATH}, "", o);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.out, "REST");
}

TEST(VeskCommandLine, RemoteIsLimitedToKeys)
{
	FakeVn t;
	// Set in t.o, so vesk() leaves it in place. Plain -i is then refused, while -B and -K get past
	// this check.
	t.o.setenv["_VN_VIA_REMOTE"] = "";
	std::string in = Archive().file("f", "1").end().s;
	auto r = vesk(t, {"-i"}, in, t.o);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Remote is limited to keys.\n");
	EXPECT_EQ(r.out, "");
	r = vesk(t, {"-iB"}, in, t.o);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Unsupported.\n");
	r = vesk(t, {"-oK"}, in, t.o);
	EXPECT_EQ(r.code, 0);
	r = vesk(t, {"-ix"}, in, t.o);  // the options are judged first
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.out, "vn called: help -s vesk\n");
	EXPECT_TRUE(t.files().empty());

	// Once it is gone from setenv, vesk() removes the variable from the tool's environment too, so
	// the remaining runs are local ones.
	t.o.setenv.erase("_VN_VIA_REMOTE");
	r = vesk(t, {"-pB"}, in, t.o);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "Unsupported.\n");
	// An archive without records passes with -B, while the one with a file above was refused: it
	// is the record that is unsupported, not the option by itself.
	r = vesk(t, {"-iB"}, Archive().end().s, t.o);
	EXPECT_EQ(r.code, 0);
}

// ---- damaged and misleading archives -----------------------------------

TEST(VeskDamaged, LengthFieldsThatHoldNoNumber)
{
	// only blanks end the archive; anything else that is no number is
	// damage, reported with the field, and what came before stays
	struct {
		// The bytes go in as a std::string, with an explicit length for the last case, because
		// that field starts with a NUL byte. The message shows such bytes as three octal digits.
		std::string field;
		const char *err;
	} cases[] = {
		{"abcd", "Bad length field [abcd]\n"},
		{"0x09", "Bad length field [0x09]\n"},
		{"0 08", "Bad length field [0 08]\n"},
		{"12ab", "Bad length field [12ab]\n"},
		{"  - ", "Bad length field [  - ]\n"},
		{"+   ", "Bad length field [+   ]\n"},
		{std::string("\0\r\n\033", 4), "Bad length field [\\000\\015\\012\\033]\n"},
	};
	for (auto &c : cases) {
		for (const char *mode : {"-iq", "-pq"}) {
			Tree t;
			// The bad field stands between two good records: a stays, and b must not be reached by
			// skipping over the damage.
			auto r = vesk(t, {mode}, Archive().file("a", "1").raw(c.field).file("b", "2").end().s);
			EXPECT_EQ(r.code, 1) << c.err << mode;
			EXPECT_EQ(r.err, c.err) << mode;
			EXPECT_EQ(t.files(), mode[1] == 'i' ? std::vector<std::string>{"a"}
			                                     : std::vector<std::string>{});
		}
	}
	Tree t;
	// " +12" is read as 12, the length of the name abcdefghijkl. The data length 1, the byte b and
	// its checksum follow, which makes a complete record built by hand.
	auto r = vesk(t, {"-iq"}, Archive().file("a", "1").raw(" +12").raw("abcdefghijkl0000000001b")
	                              .raw(fmt("%010lld", sum0("b"))).end().s);
	EXPECT_EQ(r.code, 0) << r.err;  // a sign is a number still
	EXPECT_EQ(read_file(t / "abcdefghijkl"), "b");
}

// A checksum field holds an unsigned 32-bit number: the record's sum plus
// 2^32 is damage, not that sum, for every kind of record and also where a
// wrong sum is let through.
TEST(VeskDamaged, ChecksumFieldBeyond32Bits)
{
	// Cut down to 32 bits, the sum plus 2^32 is the right sum again, so a reader that narrowed the
	// number before checking its range would accept the record.
	const long long wrap = 1LL << 32;
	const struct {
		const char *what;
		std::string in;
	} cases[] = {
		{"file", Archive().file("a", "1").file("z", "hello", 0644, sum0("hello") + wrap).end().s},
		{"symbolic link", Archive().file("a", "1").symlink("z", "a", sum0("a") + wrap).end().s},
		{"hard link", Archive().file("a", "1").hardlink("z", "a", 0644, sum0("a") + wrap).end().s},
	};
	// Letting wrong sums through covers a number that does not match, not a field that holds no
	// valid number, so both settings give the same result.
	for (bool allow : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.what) + (allow ? ", bad sums allowed" : ""));
			Tree t;
			RunOptions o;
			if (allow)
				o.setenv["_VN_ALLOW_BAD_CRC"] = "";
			auto r = vesk(t, {"-iq"}, c.in, o);
			EXPECT_EQ(r.code, 1);
			EXPECT_EQ(r.err, "Bad checksum field for z\n");
			EXPECT_EQ(t.files(), std::vector<std::string>{"a"});
		}
	}
}

TEST(VeskDamaged, DataLengthsNearTheTopOf32Bits)
{
	// the length and the trailer after it must not wrap: the data simply
	// ends early
	for (long long len : {4294967283LL, 4294967284LL, 4294967290LL, 4294967295LL}) {
		// In 32 bits a length plus its trailer would come out tiny: 4294967283 + 13 gives 0 with
		// modes, and 4294967290 + 10 gives 4 without. The record would then seem to fit into the
		// few bytes that follow.
		for (bool modes : {true, false}) {
			for (const char *mode : {"-iq", "-pq"}) {
				Tree t;
				// Header, length field, name and data length take 10 + 4 + 1 + 10 = 25 bytes; 26
				// bytes of x bring the input to 51.
				std::string in = header(modes) + "0001z" + fmt("%010lld", len) +
				                 std::string(51 - 25, 'x');
				ASSERT_EQ(in.size(), 51u);
				auto r = vesk(t, {modes ? std::string(mode) + "m" : mode}, in);
				EXPECT_EQ(r.code, 1) << len;
				EXPECT_EQ(r.err, "Premature EOF on z\n") << len;
				EXPECT_TRUE(t.files().empty()) << len;
			}
		}
	}
}

TEST(VeskHostile, NamesThatAreNotWhatTheySeem)
{
	// a NUL byte would cut the name, a trailing slash would make its
	// directories and then fail: neither record creates anything
	std::string nul("ok\0/../../x", 11);
	// The NUL is reported even though the same name holds ".." further on, and the message shows
	// the full name with the byte escaped. A reader that stopped at the NUL would see only "ok".
	struct {
		const char *name;
		Archive a;
		std::string err;
	} cases[] = {
		{"NUL in a file's name", Archive().file(nul, "x"), "Refusing ok\\000/../../x: name holds a NUL byte\n"},
		{"NUL in a link's name", Archive().symlink(nul, "x"), "Refusing ok\\000/../../x: name holds a NUL byte\n"},
		{"NUL in a hard link's target", Archive().file("f", "f").hardlink("h", std::string("f\0/x", 4)),
		 "Refusing h: link target holds a NUL byte\n"},
		{"NUL in a symbolic link's target", Archive().symlink("l", std::string("f\0x", 3)),
		 "Refusing l: link target holds a NUL byte\n"},
		{"file ending in a slash", Archive().file("a/b/", "x"), "Refusing a/b/: name ends in \"/\"\n"},
		{"symlink ending in a slash", Archive().symlink("a/", "x"), "Refusing a/: name ends in \"/\"\n"},
		{"hard link ending in a slash", Archive().file("f", "f").hardlink("d/e/", "f"),
		 "Refusing d/e/: name ends in \"/\"\n"},
	};
	for (auto &c : cases) {
		Tree t;
		auto r = vesk(t, {"-iq"}, c.a.end().s);
		EXPECT_EQ(r.code, 1) << c.name;
		EXPECT_EQ(r.err, c.err) << c.name;
		auto left = t.files();
		// f is there only in the cases that need it as the target of a hard link. No directory
		// such as a or d may be left behind, since the name is refused before its directories are
		// made.
		EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"f"}) << c.name;
		t.outside_untouched();
	}
	// listed, the whole name is shown
	Tree t;
	auto r = vesk(t, {"-p"}, Archive().file(nul, "x").end().s);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "ok\\000/../../x\n");
}

TEST(VeskProgress, ControlBytesInNamesAreShownEscaped)
{
	// each byte below 0x20 and 0x7f as a backslash and three octal digits;
	// the entries keep their real names
	std::string esc = "a\033[2Kb", cr = "x\ry", nl = "fake\nline", del = "d\177\001";
	// The hard link has control bytes in its own name and in its target, so the lookup of the
	// target has to use the real bytes and not the escaped form.
	std::string in = Archive().file(esc, "1").file(nl, "2").symlink(cr, "t").hardlink(del, esc).end().s;
	Tree t;
	auto r = vesk(t, {"-ie"}, in);
	EXPECT_EQ(r.code, 0) << r.err;
	EXPECT_EQ(r.err, "a\\033[2Kb\nfake\\012line\nx\\015y\nd\\177\\001\n");
	EXPECT_EQ(r.out, "x\\015y\nd\\177\\001\n");
	EXPECT_EQ(read_file(t / esc), "1");
	EXPECT_EQ(read_file(t / nl), "2");
	EXPECT_EQ(link_target(t / cr), "t");
	EXPECT_EQ(read_file(t / del), "1");

	// Messages other than the progress lines have to escape the name too: the skip, the conflict
	// and, below, the checksum error.
	r = vesk(t, {"-i"}, Archive().file(esc, "1").file(nl, "3").end().s);
	EXPECT_EQ(r.code, 1);
	EXPECT_EQ(r.err, "a\\033[2Kb existed but contents match, skipped.\n"
	                 "fake\\012line already exists.\n");
	r = vesk(t, {"-p"}, Archive().file("c\r", "x", 0, 9).end().s);
	EXPECT_EQ(r.err, "Checksum mismatch " + std::to_string(sum0("x")) + ":9 for c\\015\n");
}

TEST(VeskFiles, FileWhoseModeComesLateIsPrivateUntilDone)
{
	// a body larger than the reader's buffer: the file is made before its
	// mode field is read, owner-only, and gets its mode at the end
	std::string data(3 << 20, 'm');
	// writing is the mode expected while the body is still arriving. The file is made with 0600
	// and the umask still applies to that: 0277 takes the owner's write bit as well and leaves
	// 0400. The final mode does not depend on the umask.
	struct {
		int umask, mode;
		int writing;
	} cases[] = {
		{022, 0644, 0600}, {0, 0777, 0600}, {0, 0644, 0600}, {077, 0755, 0600}, {0277, 0644, 0400},
	};
	for (auto &c : cases) {
		SCOPED_TRACE("mode " + fmt("%llo", c.mode) + ", umask " + fmt("%llo", c.umask));
		Tree t;
		std::string rec = file_record("f", data, true, c.mode);
		// Only the first 1000 bytes of the body are sent, so the tool has to wait on the pipe in
		// the middle of the record while the test looks at the file.
		std::string head = header(true) + rec.substr(0, 4 + 1 + 10 + 1000);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		RunOptions o;
		o.cwd = t.x;
		o.stdin_fd = p[0];
		o.umask = c.umask;
		Child child = start({VESK_PATH, "-iqm"}, o);
		close(p[0]);
		ASSERT_EQ(write(p[1], head.data(), head.size()), (ssize_t)head.size());
		int seen = -1;
		// Tries for about ten seconds. mode_of gives -1 as long as the file does not exist, and
		// the first mode that is seen ends the loop.
		for (int i = 0; i < 1000 && seen < 0; i++, usleep(10000))
			seen = mode_of(t / "f");
		EXPECT_EQ(seen, c.writing);
		std::string rest = rec.substr(4 + 1 + 10 + 1000) + kEnd;
		// The pipe holds far less than the three megabytes that are left, so a write may take only
		// part of them; the loop goes on from where the last one stopped.
		for (size_t at = 0; at < rest.size();) {
			ssize_t w = write(p[1], rest.data() + at, rest.size() - at);
			ASSERT_GT(w, 0);
			at += w;
		}
		close(p[1]);
		EXPECT_EQ(finish(child).code, 0);
		EXPECT_EQ(mode_of(t / "f"), c.mode);
		EXPECT_EQ(read_file(t / "f"), data);
	}
}

TEST(VeskLinks, WhatIsThereAlreadyIsSkippedOrLeftAlone)
{
	// a second extraction of the same archive skips every entry
	std::string in = Archive().file("d/f", "data").symlink("d/s", "f").hardlink("e/h", "d/f").end().s;
	Tree t;
	auto r = vesk(t, {"-i"}, in);
	ASSERT_EQ(r.code, 0) << r.err;
	for (const char *flags : {"-i", "-if"}) {
		// -e still echoes the links although they are skipped, so standard output is the same as
		// for a first extraction.
		r = vesk(t, {flags, "-e"}, in);
		EXPECT_EQ(r.code, 0) << flags;
		EXPECT_EQ(r.err, "d/f existed but contents match, skipped.\n"
		                 "d/s existed but contents match, skipped.\n"
		                 "e/h existed but contents match, skipped.\n") << flags;
		EXPECT_EQ(r.out, "d/s\ne/h\n");
	}
	r = vesk(t, {"-iq"}, in);
	EXPECT_EQ(r.code, 0);
	EXPECT_EQ(r.err, "");

	// what differs fails, and is left as it was
	struct {
		// For a hard link it is the file that counts, not its contents: g holds the same data as
		// d/f but is another file, so the record fails. Likewise d/s leads to d/f but is a link
		// itself and not another name of it.
		const char *name;
		Archive a;
		const char *path;
		std::string err;
	} cases[] = {
		{"link with another target", Archive().symlink("d/s", "other"), "d/s", report("d/s", "File exists")},
		{"link over a file", Archive().symlink("d/f", "f"), "d/f", report("d/f", "File exists")},
		{"hard link over another file", Archive().file("g", "data").hardlink("d/f", "g"), "d/f",
		 report("d/f", "File exists")},
		{"hard link over a link", Archive().hardlink("d/s", "d/f"), "d/s", report("d/s", "File exists")},
	};
	for (auto &c : cases) {
		struct stat before, after;
		// lstat looks at the entry itself; stat would follow d/s and miss that the link had been
		// replaced.
		lstat((t / c.path).c_str(), &before);
		r = vesk(t, {"-iq"}, c.a.end().s);
		EXPECT_EQ(r.code, 1) << c.name;
		EXPECT_TRUE(matches(r.err, c.err)) << c.name << ": " << r.err;
		lstat((t / c.path).c_str(), &after);
		EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
		// Only the third case makes g. Removing it brings the tree back to what the first
		// extraction left.
		unlink((t / "g").c_str());
	}
	EXPECT_EQ(link_target(t / "d/s"), "f");
}

TEST(VeskCommandLine, OwnUsageWhenThereIsNoVn)
{
	Tree t;
	mkdir((t.tmp / "empty").c_str(), 0755);
	RunOptions o;
	// The only directory in the path is empty, so the help command cannot be started and the tool
	// has to print a usage text of its own.
	o.setenv["PATH"] = t.tmp / "empty";
	for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"-x"}, {"-ip"}}) {
		auto r = vesk(t, args, "", o);
		EXPECT_EQ(r.code, 1);
		EXPECT_EQ(r.out, "");
		// rfind with position 0 can match only at the very start, so this says that the text
		// begins with the usage line.
		EXPECT_EQ(r.err.rfind("usage: vesk -i|-p|-o", 0), 0u) << r.err;
		EXPECT_NE(r.err.find("  -f "), std::string::npos);
		// The failed attempt to start vn must not show up as a message of its own beside the usage
		// text.
		EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
		size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
		EXPECT_LE(lines, 24u);  // one screen
	}
}
