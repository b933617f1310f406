// The installer's file as it reaches the user. A copy cut short, grown or
// with one byte changed is told from a good one before any vn is asked and
// before anything is made, with one message that says what is wrong. The
// installer's own words look into it and run nothing of the package, with
// DISPLAY set or not. Free inodes in TMPDIR are counted before anything is
// made there, and the demo installer installs in a chroot that holds
// nothing but itself and an empty /tmp.
//
// The copies are of extractor_rec, whose package command is the recording
// vn of fixtures/recpkg; a second copy of that vn on PATH would be asked
// too. Either call leaves the file VN_RECORD names.

#include "installer/bundle.h"
#include "scene.h"
#include "testutil.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

const std::string kAgain = "download the installer again.\n";
const std::string kUsageHelpEnd =
    "If DISPLAY is not set in the environment, then the destination must\n"
    "be set on the command line.\n";
const std::string kOwnWordsHead =
    "\n\nThese options look into the installer and run nothing of the package:\n";
const Words kOwnWords = {"--help", "--version", "--info", "--list", "--check", "--extract"};

#if UINTPTR_MAX > 0xffffffffu
typedef Elf64_Ehdr elf_ehdr;
typedef Elf64_Phdr elf_phdr;
#else
typedef Elf32_Ehdr elf_ehdr;
typedef Elf32_Phdr elf_phdr;
#endif

Words
lines_of(const std::string &text)
{
	Words out;
	for (size_t at = 0; at < text.size();) {
		size_t nl = text.find('\n', at);
		out.push_back(text.substr(at, nl - at));
		at = nl == std::string::npos ? text.size() : nl + 1;
	}
	return out;
}

// An installer file and where its parts lie: the index at its end, and the
// program's loaded segments from its ELF program headers.
struct Layout {
	std::string file;
	struct bundle b {};
	uint64_t program_end = 0;  // where the first index starts
	uint64_t loaded_end = 0;   // the end of the furthest loaded segment
	bool dynamic = false;      // it asks for an interpreter or needs a shared library
};

Layout
layout_of(const std::string &path)
{
	Layout l;
	l.file = read_file(path);
	if (l.file.size() < sizeof(elf_ehdr) + 2 * BUNDLE_SIZE) {
		ADD_FAILURE() << path << " is too short for an installer";
		l.file.clear();
		return l;
	}
	const unsigned char *f = (const unsigned char *)l.file.data();
	if (bundle_decode(f + l.file.size() - BUNDLE_SIZE, &l.b) != 0) {
		ADD_FAILURE() << path << " ends without an index";
		l.file.clear();
		return l;
	}
	l.program_end = l.b.tool.offset - BUNDLE_SIZE;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	struct elf_file e;
	struct elf_part ph;
	if (fd < 0 || elf_open(fd, &e) != 0) {
		ADD_FAILURE() << path << " has no ELF header";
		if (fd >= 0)
			close(fd);
		return l;
	}
	for (unsigned i = 0; elf_segment(&e, i, &ph) == 0; i++) {
		if (ph.type == PT_LOAD)
			l.loaded_end = std::max<uint64_t>(l.loaded_end, ph.offset + ph.size);
		l.dynamic |= ph.type == PT_INTERP;
		// A static-pie program has a dynamic section but needs no library.
		int64_t tag;
		uint64_t v;
		for (unsigned k = 0; ph.type == PT_DYNAMIC && elf_dynamic(&e, &ph, k, &tag, &v) == 0; k++)
			l.dynamic |= tag == DT_NEEDED;
	}
	close(fd);
	return l;
}

// Scene: the installer scene with the recording vn on PATH, VN_NOLINKS
// set and no core file for a program cut short that dies by a signal.
struct Scene : InstallerScene {
	Scene()
	{
		write_file(tools + "/vn", read_file(REC_PACKAGE_DIR "/vn"), 0755);
		set("VN_NOLINKS", "1");
		opt.before_exec = [] {
			struct rlimit none = {0, 0};
			setrlimit(RLIMIT_CORE, &none);
		};
	}
	void display(bool on)
	{
		if (on)
			set("DISPLAY", ":0");
		else
			unset("DISPLAY");
	}
	// copy: bytes as the installer "extractor" of the scene. Return: its path.
	std::string copy(const std::string &bytes) const
	{
		write_file(top / "extractor", bytes, 0755);
		return top / "extractor";
	}
	// unpacked: the standard error of a run that unpacked the tool in
	// TMPDIR and removed it again, the run r.
	std::string unpacked(const RunResult &r) const
	{
		std::string pid = std::to_string(r.pid);
		return wait_line(real(tmp) + "/vnsetup" + pid) + "Cleaning up temp files in vnsetup" + pid +
		       " ...\n";
	}
};

// The command lines every damaged copy runs with: each must stop at the
// same check, whatever it asks for.
struct Mode {
	const char *what;
	Words args;
	bool display;
	bool asks_vn;  // a whole copy asks the vn on PATH
	bool unpacks;  // it makes the temporary directory
};
const Mode kModes[] = {
    {"batch install", {"dest"}, false, true, true},
    {"graphical", {}, true, true, true},
    {"--extract", {"--extract", "out"}, false, false, true},
    {"--check", {"--check"}, false, false, true},
    {"--info", {"--info"}, false, false, false},
};

// expect_refused: r, a run in s, said exactly this and nothing else, with
// status 1, asked no vn and made nothing (in TMPDIR nor where it started).
void
expect_refused(const Scene &s, const RunResult &r, const std::string &said)
{
	EXPECT_EQ(1, r.code) << r.err;
	EXPECT_EQ(said, r.err);
	EXPECT_EQ("", r.out);
	EXPECT_FALSE(s.vn_called()) << read_file(s.record);
	EXPECT_EQ(Words{}, list_tree(s.tmp));
	EXPECT_EQ(Words{}, list_tree(s.home));
}

std::string
short_or_long(const Layout &l, size_t n)
{
	return std::string("The installer is ") + (n < l.b.file_size ? "incomplete" : "damaged") +
	       ": it should be " + std::to_string(l.b.file_size) + " bytes long, and it is " +
	       std::to_string(n) + " bytes: " + kAgain;
}

std::string
without_index(size_t n)
{
	return "The installer is incomplete or damaged: its " + std::to_string(n) +
	       " bytes end without the index of its data: " + kAgain;
}

std::string
damaged(const std::string &which)
{
	return "The installer's data is damaged (" + which + " is not as it was built): " + kAgain;
}

// crafted: the installer of l with the index b and the identity bytes id,
// as a maker that lies would write it: consistent, both indexes b with its
// own CRC-32 and the place, size and CRC-32 of id.
std::string
crafted(const Layout &l, struct bundle b, const std::string &id)
{
	b.identity.size = b.identity.unpacked = id.size();
	b.identity.crc = image_crc(0, id.data(), id.size());
	b.file_size = b.identity.offset + id.size() + BUNDLE_SIZE;
	unsigned char index[BUNDLE_SIZE];
	bundle_encode(&b, index);
	std::string ix((const char *)index, BUNDLE_SIZE);
	return l.file.substr(0, l.program_end) + ix +
	       l.file.substr(l.b.tool.offset, l.b.identity.offset - l.b.tool.offset) + id + ix;
}

std::string
identity_of(const Layout &l)
{
	return l.file.substr(l.b.identity.offset, l.b.identity.size);
}

// ---------------------------------------------------------------------------
// Damaged copies.

// A download cut short anywhere after the loaded program, or with bytes
// after its end. The whole copy runs first, to show that the scene's vn
// records and the copy itself is good.
TEST(IntegrityDamage, CutOrGrownCopiesStopBeforeAnything)
{
	Layout l = layout_of(REC_INSTALLER);
	ASSERT_FALSE(l.file.empty());
	const uint64_t size = l.b.file_size;
	auto cut = [&](uint64_t n) { return l.file.substr(0, n); };
	enum Said { Runs, SizeMessage, NoIndex, Killed };
	struct Case {
		std::string what;
		std::string bytes;
		Said said;
	};
	std::vector<Case> cases = {
	    {"the whole copy", l.file, Runs},
	    {"inside the tool image", cut(l.b.tool.offset + l.b.tool.size / 2), SizeMessage},
	    {"right after the tool image", cut(l.b.archive.offset), SizeMessage},
	    {"inside the archive image", cut(l.b.archive.offset + l.b.archive.size / 2), SizeMessage},
	    {"right after the archive image", cut(size - BUNDLE_SIZE), SizeMessage},
	    {"inside the last index", cut(size - BUNDLE_SIZE / 2), SizeMessage},
	    {"one byte short", cut(size - 1), SizeMessage},
	    // Its last bytes are the first index, whole, which must not pass
	    // for the last one.
	    {"right after the first index", cut(l.b.tool.offset), SizeMessage},
	    {"inside the first index", cut(l.program_end + BUNDLE_SIZE / 2), NoIndex},
	    {"right after the program", cut(l.program_end), NoIndex},
	    {"one byte more", l.file + '\0', SizeMessage},
	    {"the index once more at the end", l.file + l.file.substr(size - BUNDLE_SIZE), SizeMessage},
	    {"inside the loaded program", cut(l.program_end / 2), Killed},
	};
	// The section table and what else the kernel does not load lie
	// between the loaded segments and the first index.
	std::string skipped;
	if (l.loaded_end + 3 < l.program_end) {
		cases.push_back({"right after the loaded segments", cut(l.loaded_end), NoIndex});
		cases.push_back({"inside the section table", cut(l.program_end - 3), NoIndex});
	} else {
		skipped = "the program has nothing after its loaded segments to cut into";
	}
	for (const auto &c : cases) {
		for (const auto &m : kModes) {
			SCOPED_TRACE(c.what + ", " + m.what);
			Scene s;
			s.display(m.display);
			RunResult r = s.run(s.copy(c.bytes), m.args);
			size_t n = c.bytes.size();
			switch (c.said) {
			case Runs:
				EXPECT_EQ(0, r.code) << r.err;
				EXPECT_EQ(m.asks_vn, s.vn_called());
				EXPECT_EQ(Words{}, list_tree(s.tmp));
				break;
			case SizeMessage:
				expect_refused(s, r, short_or_long(l, n));
				break;
			case NoIndex:
				expect_refused(s, r, without_index(n));
				break;
			case Killed:
				// Whatever ends it, it is no success and nothing is made.
				EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
				EXPECT_FALSE(s.vn_called());
				EXPECT_EQ(Words{}, list_tree(s.tmp));
				EXPECT_FALSE(path_exists(s.home + "/dest"));
				EXPECT_FALSE(path_exists(s.home + "/out"));
				break;
			}
		}
	}
	if (!skipped.empty() && !HasFailure())
		GTEST_SKIP() << skipped;
}

// One byte changed in each part of the file. The header's time stamp and
// the trailer are bytes that decompression itself would pass over or find
// only at the very end; the program's are bytes it still runs with: a text
// it prints, its section table, and the section table's offset, which
// moves where its ELF headers say it ends.
TEST(IntegrityDamage, FlippedBytesAreNamed)
{
	Layout l = layout_of(REC_INSTALLER);
	ASSERT_FALSE(l.file.empty());
	const uint64_t last = l.b.file_size - BUNDLE_SIZE, first = l.program_end;
	const size_t text = l.file.find("These options look into the installer");
	ASSERT_LT(text, l.program_end) << "the program's help text is not in the program";
	struct Flip {
		std::string what;
		uint64_t at;
		std::string which;
	};
	std::vector<Flip> flips;
	struct {
		const char *name;
		const struct image *im;
		const char *which;
	} images[] = {{"tool image", &l.b.tool, "the archive tool image"},
	              {"archive image", &l.b.archive, "the package archive image"}};
	for (auto &im : images) {
		uint64_t o = im.im->offset, n = im.im->size;
		flips.push_back({std::string(im.name) + ", gzip header's time stamp", o + 4, im.which});
		flips.push_back({std::string(im.name) + ", middle", o + n / 2, im.which});
		flips.push_back({std::string(im.name) + ", gzip trailer's CRC-32", o + n - 8, im.which});
		flips.push_back({std::string(im.name) + ", gzip trailer's length", o + n - 1, im.which});
	}
	const std::string program = "the installer program";
	flips.push_back({"program, a text it prints", text, program});
	flips.push_back({"program, its section table's offset", offsetof(elf_ehdr, e_shoff), program});
	if (l.loaded_end + 3 < l.program_end)
		flips.push_back({"program, its section table", l.program_end - 3, program});
	flips.push_back({"last index, magic", last, "the index at its end"});
	flips.push_back({"last index, file length", last + 16, "the index at its end"});
	flips.push_back({"last index, archive image's CRC-32", last + 76, "the index at its end"});
	flips.push_back({"last index, program's CRC-32", last + 124, "the index at its end"});
	flips.push_back({"last index, its own CRC-32", last + BUNDLE_SIZE - 1, "the index at its end"});
	flips.push_back({"first index, magic", first, "the index after the program"});
	flips.push_back({"first index, tool image's offset", first + 24, "the index after the program"});
	flips.push_back({"first index, program's size", first + 116, "the index after the program"});
	flips.push_back({"first index, its own CRC-32", first + BUNDLE_SIZE - 1,
	                 "the index after the program"});
	for (const auto &f : flips) {
		std::string bytes = l.file;
		bytes[f.at] ^= 0x01;
		for (const auto &m : kModes) {
			SCOPED_TRACE(f.what + ", " + m.what);
			Scene s;
			s.display(m.display);
			RunResult r = s.run(s.copy(bytes), m.args);
			expect_refused(s, r, damaged(f.which));
		}
	}
}

// Sizes in a consistent index whose sums for the room and inode checks do
// not fit in 64 bits (each sum would wrap to almost nothing and pass): no
// build writes them, so they are damage, found before anything is made by
// every run that makes anything.
TEST(IntegrityDamage, SizesWhoseSumsDoNotFit)
{
	Layout l = layout_of(REC_INSTALLER);
	ASSERT_FALSE(l.file.empty());
	const uint64_t top = UINT64_MAX;
	struct Case {
		const char *what;
		void (*change)(struct bundle &b, uint64_t top);
		bool kept;  // VN_SAVE_INSTALL, which counts the archive twice
	} cases[] = {
	    {"the tool's unpacked size", [](struct bundle &b, uint64_t t) { b.tool.unpacked = t; },
	     false},
	    {"the archive's unpacked size, kept",
	     [](struct bundle &b, uint64_t t) { b.archive.unpacked = t; }, true},
	    {"the tree's room",
	     [](struct bundle &b, uint64_t t) {
		     for (auto &k : b.blocks)
			     k = t;
	     },
	     false},
	    {"the links", [](struct bundle &b, uint64_t t) { b.links = t; }, false},
	    {"the entries", [](struct bundle &b, uint64_t t) { b.entries = t - b.dirs - 5 + 1; }, false},
	    {"the directories", [](struct bundle &b, uint64_t t) { b.dirs = t; }, false},
	};
	for (const auto &c : cases) {
		struct bundle b = l.b;
		c.change(b, top);
		std::string bytes = crafted(l, b, identity_of(l));
		for (const auto &m : kModes) {
			if (!m.unpacks)
				continue;
			SCOPED_TRACE(std::string(c.what) + ", " + m.what);
			Scene s;
			s.display(m.display);
			s.set("PATH", s.top / "nothing");
			if (c.kept)
				s.set("VN_SAVE_INSTALL", "1");
			RunResult r = s.run(s.copy(bytes), m.args);
			expect_refused(s, r, damaged("the index"));
		}
	}
}

// ---------------------------------------------------------------------------
// The installer's own words.

// Each word, with DISPLAY unset and set: the same answer, on the stream it
// belongs to, no vn asked (neither the one on PATH nor the package's), and
// TMPDIR left as it was.
TEST(IntegrityOwnWords, NeverAskVnWithOrWithoutDisplay)
{
	const std::string prog = REC_INSTALLER;
	enum Err { Nothing, Unpacked, Extracted };
	struct Case {
		Words args;
		Err err;
		bool (*out_ok)(const std::string &out);
	} cases[] = {
	    {{"--help"}, Nothing,
	     [](const std::string &out) {
		     if (!out.starts_with("usage: " REC_INSTALLER " [-u || <directory>]\n"))
			     return false;
		     size_t para = out.find(kOwnWordsHead);
		     if (para == std::string::npos ||
		         out.substr(0, para + 1).compare(para + 1 - kUsageHelpEnd.size(),
		                                         kUsageHelpEnd.size(), kUsageHelpEnd) != 0)
			     return false;
		     for (auto &w : kOwnWords)
			     if (out.find("\n  " + w + " ", para) == std::string::npos)
				     return false;
		     return out.ends_with("\n");
	     }},
	    {{"--version"}, Nothing,
	     [](const std::string &out) {
		     return out.starts_with("Varnel installer " PROJECT_VERSION_TEXT) &&
		            lines_of(out).size() == 1 && out.ends_with("\n");
	     }},
	    {{"--info"}, Nothing,
	     [](const std::string &out) {
		     return out.starts_with("Product: Varnel\n") && lines_of(out).size() == 9;
	     }},
	    {{"--list"}, Unpacked,
	     [](const std::string &out) {
		     Words names = lines_of(out);
		     return !names.empty() && std::all_of(names.begin(), names.end(), [](auto &n) {
			     return n.starts_with("varnel/");
		     });
	     }},
	    {{"--check"}, Unpacked, [](const std::string &out) { return out == "OK\n"; }},
	    {{"--extract", "x"}, Extracted, [](const std::string &out) { return out.empty(); }},
	};
	for (const auto &c : cases) {
		std::string first_out;
		for (bool display : {false, true}) {
			SCOPED_TRACE(c.args[0] + (display ? ", DISPLAY set" : ", DISPLAY unset"));
			Scene s;
			s.display(display);
			RunResult r = s.run(prog, c.args);
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_TRUE(c.out_ok(r.out)) << r.out;
			std::string err = c.err == Nothing ? "" : s.unpacked(r);
			if (c.err == Extracted)
				err += "Unpacked the package into x/varnel\n";
			EXPECT_EQ(err, r.err);
			EXPECT_FALSE(s.vn_called()) << read_file(s.record);
			EXPECT_EQ(Words{}, list_tree(s.tmp));
			EXPECT_EQ(c.err == Extracted ? Words{"x"} : Words{}, entries_of(s.home));
			if (display) {
				EXPECT_EQ(first_out, r.out) << "DISPLAY changed the answer";
			}
			first_out = r.out;
		}
	}
}

// A command line the installer cannot take: the usage alone on standard
// error, status 1, nothing made. An unknown option is the graphical
// installer's, which asks the vn on PATH for its installation first: it
// runs with none there. The installer's own words ask none.
TEST(IntegrityOwnWords, UsageErrorsGoToStandardError)
{
	struct Case {
		Words args;
		bool display;
		bool own_word;
	} cases[] = {
	    {{"--extract"}, false, true},
	    {{"--extract"}, true, true},
	    {{"--extract", ""}, false, true},
	    {{"--bogus"}, false, false},
	    {{"--hel"}, false, false},
	    {{"--List"}, false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args) + (c.display ? ", DISPLAY set" : ""));
		Scene s;
		s.display(c.display);
		if (!c.own_word)
			s.set("PATH", s.top / "nothing");
		RunResult r = s.run(REC_INSTALLER, c.args);
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("", r.out);
		EXPECT_TRUE(r.err.starts_with("usage: " REC_INSTALLER " [-u || <directory>]\n")) << r.err;
		EXPECT_TRUE(r.err.ends_with(kUsageHelpEnd)) << r.err;
		EXPECT_EQ(Words{}, list_tree(s.tmp));
		EXPECT_EQ(Words{}, list_tree(s.home));
		EXPECT_FALSE(s.vn_called()) << read_file(s.record);
	}
}

// image_line: the --info line of an image (or, unpacked false, of the
// program) as stored in file, with its CRC-32 taken here and its SHA-256
// by sha256sum. "" when sha256sum fails.
std::string
image_line(const char *what, const std::string &file, const struct image &im, const Scene &s,
           bool unpacked = true)
{
	std::string bytes = file.substr(im.offset, im.size);
	write_file(s.top / "image", bytes);
	RunResult sum = run({"/usr/bin/sha256sum", s.top / "image"});
	if (sum.code != 0 || sum.out.size() < 64)
		return "";
	char crc[16];
	snprintf(crc, sizeof crc, "%08lx", crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size()));
	return std::string(what) + ": " + std::to_string(im.size) + " bytes" +
	       (unpacked ? " (unpacked " + std::to_string(im.unpacked) + ")" : "") + ", CRC-32 " + crc +
	       ", SHA-256 " + sum.out.substr(0, 64) + "\n";
}

// --info of the demo installer, line for line: the counts are those of the
// demo package's tree (its directories and "varnel"), the sums those of
// the stored images and of the program before the first index.
TEST(IntegrityOwnWords, InfoDescribesWhatTheInstallerCarries)
{
	if (access("/usr/bin/sha256sum", X_OK) != 0)
		GTEST_SKIP() << "no /usr/bin/sha256sum to check the digests against";
	Layout l = layout_of(EXTRACTOR_PATH);
	ASSERT_FALSE(l.file.empty());
	size_t entries = 0, dirs = 1;
	for (auto &n : list_tree(DEMO_PACKAGE_DIR)) {
		struct stat st;
		ASSERT_EQ(0, lstat((std::string(DEMO_PACKAGE_DIR) + "/" + n).c_str(), &st));
		(S_ISDIR(st.st_mode) ? dirs : entries)++;
	}
	Scene s;
	RunResult version = s.run(EXTRACTOR_PATH, {"--version"});
	ASSERT_TRUE(version.out.starts_with("Varnel installer ")) << version.out;
	RunResult r = s.run(EXTRACTOR_PATH, {"--info"});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("", r.err);
	std::string archive = image_line("Archive image", l.file, l.b.archive, s);
	std::string tool = image_line("Tool image", l.file, l.b.tool, s);
	struct image program = {0, l.program_end, l.program_end, 0};
	std::string prog = image_line("Installer program", l.file, program, s, false);
	ASSERT_FALSE(archive.empty() || tool.empty() || prog.empty()) << "sha256sum failed";
	EXPECT_EQ("Product: Varnel\n"
	          "Default directory: /usr/libexec/varnel\n"
	          "Entries: " + std::to_string(entries) + "\n" +
	              "Directories: " + std::to_string(dirs) + "\n" +
	              "Unpacked size: " + std::to_string(l.b.archive.unpacked) + " bytes\n" + archive +
	              tool + prog + "Version: " + version.out.substr(strlen("Varnel installer ")),
	          r.out);
	EXPECT_EQ(Words{}, list_tree(s.tmp));
}

// An identity that no maker writes, with control bytes in each text: every
// text the installer prints of it shows them as \ooo, as vesk shows names,
// the line breaks of the two paragraphs excepted; nothing else the
// installer prints holds a control byte either.
TEST(IntegrityOwnWords, ControlBytesOfTheIdentityAreShownAsOctal)
{
	Layout l = layout_of(REC_INSTALLER);
	ASSERT_FALSE(l.file.empty());
	const char *raw[IDENTITY_FIELDS] = {
	    "Evil\rProduct: Evil\x1b[2J\nforged",
	    "Call\tus.\nThanks!\x07\n",
	    "/opt/x\rDefault directory: /usr/bin",
	    "Links\x7f go\r\nhere.\n",
	    "2.1\r\x1b[1A\nforged",
	};
	const std::string name = "Evil\\015Product: Evil\\033[2J\\012forged", support = "Call\\011us.\nThanks!\\007\n",
	                  dir = "/opt/x\\015Default directory: /usr/bin",
	                  links = "Links\\177 go\\015\nhere.\n", version = "2.1\\015\\033[1A\\012forged";
	std::string id(identity_size(raw), 0);
	identity_encode(raw, (unsigned char *)id.data());
	std::string bytes = crafted(l, l.b, id);
	struct Case {
		Words args;
		bool display, vn;  // DISPLAY set; the recording vn on PATH
		std::string RunResult::*stream;
		std::string said;  // a part of what it says there
	} cases[] = {
	    {{"--info"}, false, false, &RunResult::out,
	     "Product: " + name + "\nPackage version: " + version + "\nDefault directory: " + dir + "\n"},
	    {{"--version"}, false, false, &RunResult::out,
	     name + " " + version + "\n" + name + " installer " PROJECT_VERSION_TEXT},
	    {{"--help"}, false, false, &RunResult::out,
	     "Installs " + name + " on the system.\n"},
	    {{"--help"}, false, false, &RunResult::out,
	     "new installation is written to " + dir + "\n\n" + links + "\nIf DISPLAY"},
	    {{"-x"}, false, false, &RunResult::err,
	     "new installation is written to " + dir + "\n\n" + links + "\nIf DISPLAY"},
	    {{"-u"}, false, false, &RunResult::err,
	     "\n" + name + " installed on your machine. Make sure that the directory\nwhere you "
	     "installed " + name + " is in your PATH environment variable\nand that you can run "
	     "'vn version'\n\n" + support},
	    {{"dest"}, false, true, &RunResult::err, "\nInstalling " + name + " in "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		Scene s;
		s.display(c.display);
		if (!c.vn)
			s.set("PATH", s.top / "nothing");
		RunResult r = s.run(s.copy(bytes), c.args);
		std::string &said = r.*c.stream;
		EXPECT_NE(std::string::npos, said.find(c.said)) << said;
		for (const std::string *o : {&r.out, &r.err})
			EXPECT_EQ(o->end(), std::find_if(o->begin(), o->end(), [](unsigned char b) {
				          return (b < 0x20 && b != '\n') || b == 0x7f;
			          }))
			    << *o;
	}
}

// archive_order: the names of the non-directories below top/rel as the
// archive holds them, "varnel/" first: the entries of each directory
// sorted bytewise, a directory's own at its place among them.
void
archive_order(const std::string &top, const std::string &rel, Words &out)
{
	std::string dir = rel.empty() ? top : top + "/" + rel;
	for (auto &name : entries_of(dir)) {
		std::string r = rel.empty() ? name : rel + "/" + name;
		struct stat st;
		if (lstat((top + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			archive_order(top, r, out);
		else
			out.push_back("varnel/" + r);
	}
}

// --list names every file and link of the package, in the archive's order.
TEST(IntegrityOwnWords, ListNamesEveryEntryInArchiveOrder)
{
	struct Case {
		const char *prog, *package;
	} cases[] = {{EXTRACTOR_PATH, DEMO_PACKAGE_DIR}, {REC_INSTALLER, REC_PACKAGE_DIR}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prog);
		Words want, every;
		archive_order(c.package, "", want);
		for (auto &n : list_tree(c.package)) {
			struct stat st;
			if (lstat((std::string(c.package) + "/" + n).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
				every.push_back("varnel/" + n);
		}
		Scene s;
		RunResult r = s.run(c.prog, {"--list"});
		EXPECT_EQ(0, r.code) << r.err;
		Words got = lines_of(r.out);
		EXPECT_EQ(want, got);
		std::sort(got.begin(), got.end());
		EXPECT_EQ(every, got);
		EXPECT_EQ(s.unpacked(r), r.err);
	}
}

// --extract DIR makes DIR/varnel the package tree as packaged, byte for
// byte, into a new directory (named either way) or an empty one: nothing
// of the package runs and the tree is not prepared, so extractor_rec's
// link list gives no link and there is no gnu/tmp.
TEST(IntegrityOwnWords, ExtractGivesThePackagedTree)
{
	struct Case {
		const char *what;
		const char *prog, *package;
		std::string dir;  // below the start directory
		bool absolute, exists;
	} cases[] = {
	    {"demo, new directory", EXTRACTOR_PATH, DEMO_PACKAGE_DIR, "new", false, false},
	    {"demo, new directory by its full name", EXTRACTOR_PATH, DEMO_PACKAGE_DIR, "full", true, false},
	    {"demo, empty directory", EXTRACTOR_PATH, DEMO_PACKAGE_DIR, "empty", false, true},
	    {"recorder, new directory", REC_INSTALLER, REC_PACKAGE_DIR, "rec", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scene s;
		std::string dir = s.home + "/" + c.dir, arg = c.absolute ? dir : c.dir;
		if (c.exists) {
			ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
		}
		RunResult r = s.run(c.prog, {"--extract", arg});
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ("", r.out);
		EXPECT_EQ(s.unpacked(r) + "Unpacked the package into " + arg + "/varnel\n", r.err);
		EXPECT_EQ(Words{c.dir}, entries_of(s.home));
		EXPECT_EQ(Words{"varnel"}, entries_of(dir));
		EXPECT_EQ("", tree_mismatch(c.package, dir + "/varnel"));
		EXPECT_FALSE(path_exists(dir + "/varnel/liba")) << "a link of varnel/symlinks was made";
		EXPECT_FALSE(path_exists(dir + "/varnel/gnu/tmp"));
		EXPECT_FALSE(s.vn_called()) << read_file(s.record);
		EXPECT_EQ(Words{}, list_tree(s.tmp));
	}
}

// A directory that holds anything at all is refused before anything is
// made, and keeps what it holds.
TEST(IntegrityOwnWords, ExtractRefusesADirectoryThatHoldsAnything)
{
	struct Case {
		const char *what;
		void (*fill)(const std::string &dir);
	} cases[] = {
	    {"a file", [](const std::string &d) { write_file(d + "/keep", "keep\n"); }},
	    {"a hidden file", [](const std::string &d) { write_file(d + "/.keep", "keep\n"); }},
	    {"an empty varnel", [](const std::string &d) { mkdir((d + "/varnel").c_str(), 0755); }},
	    {"a link to nowhere", [](const std::string &d) { symlink("nowhere", (d + "/l").c_str()); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scene s;
		std::string dir = s.home + "/full";
		ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
		c.fill(dir);
		Words before = list_tree(s.home);
		RunResult r = s.run(EXTRACTOR_PATH, {"--extract", "full"});
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("", r.out);
		EXPECT_EQ("The directory full is not empty: --extract unpacks only into a new or empty "
		          "directory.\n",
		          r.err);
		EXPECT_EQ(before, list_tree(s.home));
		if (path_exists(dir + "/keep")) {
			EXPECT_EQ("keep\n", read_file(dir + "/keep"));
		}
		EXPECT_EQ(Words{}, list_tree(s.tmp));
	}
}

// --extract unpacks only into a directory of the user's own, below
// directories nobody else can change: DIR's last part is never followed
// when it is a link, an existing DIR must be the user's and closed to
// others, and every directory above it (links there resolved) is checked
// as TMPDIR's are. Anything else is refused with one line before anything
// is made or unpacked. uid 65534 stands for the other user, who could
// otherwise swap or fill the directory while the tree goes in.
TEST(IntegrityOwnWords, ExtractOnlyIntoADirectoryOfYourOwn)
{
	const std::string own = ": --extract unpacks only into a directory of your own.\n";
	const std::string others = " is writable by others and has no sticky bit, so others could "
	                           "change where --extract unpacks.\n";
	struct Case {
		const char *what;
		std::string arg;
		std::string said;  // with HOME for the start directory's resolved name
		bool needs_root = false;
	} cases[] = {
	    {"a link to an empty directory", "link",
	     "The directory link cannot be used: HOME/link is a symbolic link, which --extract does "
	     "not follow.\n"},
	    {"another user's empty directory", "theirs", "The directory theirs belongs to user 65534" + own,
	     true},
	    {"an empty directory its group can write", "grouped",
	     "The directory grouped is writable by its group" + own},
	    {"an empty sticky directory others can write", "sticky",
	     "The directory sticky is writable by others" + own},
	    {"below a directory others can write", "shared/new",
	     "The directory shared/new cannot be used safely: HOME/shared" + others},
	    {"missing below a directory others can write", "shared/a/b",
	     "The directory shared/a/b cannot be used safely: HOME/shared" + others},
	    {"below a link to a directory others can write", "to shared/new",
	     "The directory to shared/new cannot be used safely: HOME/shared" + others},
	    {"below another user's directory", "theirs/new",
	     "The directory theirs/new cannot be used safely: HOME/theirs is owned by another user "
	     "(uid 65534), so others could change where --extract unpacks.\n",
	     true},
	    {"below a link that leads nowhere", "dangling/new",
	     "The directory dangling/new cannot be used: HOME/dangling is a symbolic link, which "
	     "--extract does not follow.\n"},
	};
	bool root = geteuid() == 0;
	std::string not_run;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_root && !root) {
			not_run += std::string(not_run.empty() ? "" : "; ") + c.what + ": needs root";
			continue;
		}
		Scene s;
		for (auto d : {"empty", "theirs", "grouped", "sticky", "shared"})
			ASSERT_EQ(0, mkdir((s.home + "/" + d).c_str(), 0755));
		ASSERT_EQ(0, chmod((s.home + "/grouped").c_str(), 0775));
		ASSERT_EQ(0, chmod((s.home + "/sticky").c_str(), 01777));
		ASSERT_EQ(0, chmod((s.home + "/shared").c_str(), 0777));
		if (root) {
			ASSERT_EQ(0, chown((s.home + "/theirs").c_str(), 65534, 65534));
		}
		ASSERT_EQ(0, symlink("empty", (s.home + "/link").c_str()));
		ASSERT_EQ(0, symlink("shared", (s.home + "/to shared").c_str()));
		ASSERT_EQ(0, symlink("nowhere", (s.home + "/dangling").c_str()));
		Words before = list_tree(s.home);
		RunResult r = s.run(EXTRACTOR_PATH, {"--extract", c.arg});
		EXPECT_EQ(1, r.code);
		EXPECT_EQ("", r.out);
		EXPECT_EQ(replace_all(c.said, "HOME", real(s.home)), r.err);
		EXPECT_EQ(before, list_tree(s.home));
		EXPECT_EQ(Words{}, list_tree(s.tmp));
	}
	if (!not_run.empty() && !HasFailure())
		GTEST_SKIP() << not_run;
}

// What --extract makes is made as "mkdir -p" would, one directory at a
// time from the last one checked: DIR and its missing parents, each 0755
// whatever the umask; ".." below a missing directory is taken as written,
// and a link above DIR leads where it points. The tree lands in DIR.
TEST(IntegrityOwnWords, ExtractMakesMissingParents)
{
	struct Case {
		std::string arg;
		Words made;      // below the start directory, in order
		std::string dir;  // where varnel/ lands
	} cases[] = {
	    {"a/b/c", {"a", "a/b", "a/b/c"}, "a/b/c"},
	    {"a/new/../b/./c/", {"a", "a/b", "a/b/c"}, "a/b/c"},
	    {"to own/x/y", {"own/x", "own/x/y"}, "own/x/y"},
	    {"own/new/..", {}, "own"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		Scene s;
		s.opt.umask = 077;
		ASSERT_EQ(0, mkdir((s.home + "/own").c_str(), 0700));
		ASSERT_EQ(0, symlink("own", (s.home + "/to own").c_str()));
		RunResult r = s.run(EXTRACTOR_PATH, {"--extract", c.arg});
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ(s.unpacked(r) + "Unpacked the package into " + c.arg + "/varnel\n", r.err);
		for (const auto &m : c.made)
			EXPECT_EQ(0755, mode_of(s.home + "/" + m)) << m;
		EXPECT_EQ(Words{"varnel"}, entries_of(s.home + "/" + c.dir));
		EXPECT_EQ("", tree_mismatch(DEMO_PACKAGE_DIR, s.home + "/" + c.dir + "/varnel",
		                            {}));
		Words tree = list_tree(s.home);
		EXPECT_EQ(0, std::count_if(tree.begin(), tree.end(),
		                           [](const std::string &n) { return n.ends_with("new"); }))
		    << "a directory after which .. came was made";
	}
}

// --check answers OK for the installer as built, and the damage for a copy
// with one byte of an image changed.
TEST(IntegrityOwnWords, CheckSaysOkOnlyForAWholeInstaller)
{
	Layout l = layout_of(EXTRACTOR_PATH);
	ASSERT_FALSE(l.file.empty());
	struct Case {
		const char *what;
		uint64_t at;        // the byte changed; 0 for none
		std::string which;  // "" for OK
	} cases[] = {
	    {"as built", 0, ""},
	    {"an archive byte changed", l.b.archive.offset + l.b.archive.size / 3,
	     "the package archive image"},
	    {"a tool byte changed", l.b.tool.offset + l.b.tool.size / 3, "the archive tool image"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Scene s;
		std::string bytes = l.file;
		if (c.at)
			bytes[c.at] ^= 0x40;
		RunResult r = s.run(s.copy(bytes), {"--check"});
		if (c.which.empty()) {
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_EQ("OK\n", r.out);
			EXPECT_EQ(s.unpacked(r), r.err);
			EXPECT_EQ(Words{}, list_tree(s.tmp));
		} else {
			expect_refused(s, r, damaged(c.which));
		}
	}
}

// ---------------------------------------------------------------------------
// Free inodes in TMPDIR: the archive's entries and directories and the
// run's own names, from the demo installer's index.

uint64_t
inodes_needed(const Layout &l)
{
	return l.b.entries + l.b.dirs + 5;
}

// One inode short: refused with the counts, before anything is made there
// or where the installer started. A batch install asks the vn on PATH for
// an installation before it looks at TMPDIR: it runs with none there.
TEST(IntegrityInodes, OneTooFewStopsBeforeAnythingIsMade)
{
	Layout l = layout_of(EXTRACTOR_PATH);
	ASSERT_FALSE(l.file.empty());
	uint64_t need = inodes_needed(l);
	Tmpfs fs("size=64m,nr_inodes=" + std::to_string(need));
	NEED_TMPFS(fs);
	struct statvfs v;
	ASSERT_EQ(0, statvfs(fs.path().c_str(), &v));
	ASSERT_EQ(need - 1, (uint64_t)v.f_favail) << "this tmpfs counts its inodes otherwise";
	struct Case {
		Words args;
		bool own_word;
	} cases[] = {
	    {{"dest"}, false},
	    {{"--list"}, true},
	    {{"--check"}, true},
	    {{"--extract", "new"}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		Scene s;
		s.set("TMPDIR", fs.path());
		if (!c.own_word)
			s.set("PATH", s.top / "nothing");
		RunResult r = s.run(EXTRACTOR_PATH, c.args);
		EXPECT_EQ(1, r.code) << r.err;
		EXPECT_EQ("", r.out);
		EXPECT_EQ("There are not enough free inodes in " + real(fs.path()) +
		              " to unpack the installer: it needs " + std::to_string(need) + " there, and " +
		              std::to_string(need - 1) + " are free.\n"
		              "Free some there, or set TMPDIR to a directory on a file system with more.\n",
		          r.err);
		EXPECT_EQ(Words{}, list_tree(fs.path()));
		EXPECT_EQ(Words{}, list_tree(s.home)) << "made before the refusal";
		EXPECT_FALSE(s.vn_called()) << read_file(s.record);
	}
}

// As many free as counted is enough for the fullest run, which keeps the
// archive's copy too (VN_SAVE_INSTALL): nothing of the tree is missing,
// its prepared link and gnu/tmp included. A file system that counts no
// inodes at all is not judged by them, nor one that reports no size by
// its room.
TEST(IntegrityInodes, AsManyAsCountedAreEnough)
{
	Layout l = layout_of(EXTRACTOR_PATH);
	ASSERT_FALSE(l.file.empty());
	uint64_t need = inodes_needed(l);
	struct Case {
		const char *what;
		std::string size;  // the tmpfs's size option
		uint64_t nr_inodes;
		bool counted;
	} cases[] = {
	    {"exactly as many free as counted", "64m", need + 1, true},
	    {"no count of inodes", "64m", 0, false},
	    {"no size and no count of inodes", "0", 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Tmpfs fs("size=" + c.size + ",nr_inodes=" + std::to_string(c.nr_inodes));
		NEED_TMPFS(fs);
		struct statvfs v;
		ASSERT_EQ(0, statvfs(fs.path().c_str(), &v));
		if (c.counted) {
			ASSERT_EQ(need, (uint64_t)v.f_favail) << "this tmpfs counts its inodes otherwise";
		} else {
			ASSERT_EQ(0u, (uint64_t)v.f_files);
		}
		if (c.size == "0") {
			ASSERT_EQ(0u, (uint64_t)v.f_blocks) << "this tmpfs reports a size";
		}
		Scene s;
		s.set("TMPDIR", fs.path());
		s.set("PATH", s.top / "nothing");
		s.set("VN_SAVE_INSTALL", "1");
		RunResult r = s.run(EXTRACTOR_PATH, {"dest"});
		EXPECT_EQ(0, r.code) << r.err;
		std::string kept = real(fs.path()) + "/vnsetup" + std::to_string(r.pid);
		ASSERT_TRUE(r.err.starts_with(wait_line(kept))) << r.err;
		EXPECT_EQ("", tree_mismatch(DEMO_PACKAGE_DIR, kept + "/varnel", {"HELP", "gnu/tmp"}));
		EXPECT_EQ("", tree_mismatch(DEMO_PACKAGE_DIR, s.home + "/dest", {"HELP", "gnu/tmp"}));
		rm_rf(kept);
	}
}

// ---------------------------------------------------------------------------
// The demo installer in a directory that holds nothing but a copy of it and
// an empty /tmp: no /proc, no shell, no libraries. It finds its own file,
// unpacks, installs and cleans up with nothing but the kernel.
TEST(IntegrityChroot, InstallsWithNothingButTheKernel)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to chroot";
	Layout l = layout_of(EXTRACTOR_PATH);
	ASSERT_FALSE(l.file.empty());
	if (l.dynamic)
		GTEST_SKIP() << "this build's installer is linked dynamically: it needs its libraries";
	TempDir root;
	ASSERT_EQ(0, chmod(root.path.c_str(), 0755));
	write_file(root / "extractor", l.file, 0755);
	ASSERT_EQ(0, mkdir((root / "tmp").c_str(), 01777));
	ASSERT_EQ(0, chmod((root / "tmp").c_str(), 01777));
	const int kNoChroot = 125, kNoExec = 124;
	RunResult r = run_fn([&] {
		if (chroot(root.path.c_str()) != 0 || chdir("/") != 0) {
			fprintf(stderr, "chroot %s: %s\n", root.path.c_str(), strerror(errno));
			return kNoChroot;
		}
		char prog[] = "/extractor", dest[] = "/inst";
		char nolinks[] = "VN_NOLINKS=1", path[] = "PATH=/nonexistent";
		char *argv[] = {prog, dest, nullptr}, *envp[] = {nolinks, path, nullptr};
		execve(prog, argv, envp);
		fprintf(stderr, "exec %s: %s\n", prog, strerror(errno));
		return kNoExec;
	});
	if (r.code == kNoChroot)
		GTEST_SKIP() << r.err;
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_TRUE(r.out.ends_with("\n/inst\n")) << "vn bin of the new installation: " << r.out;
	EXPECT_EQ("", tree_mismatch(DEMO_PACKAGE_DIR, root / "inst", {"HELP", "gnu/tmp"}));
	EXPECT_EQ(Words{}, list_tree(root / "tmp"));
	EXPECT_EQ((Words{"extractor", "inst", "tmp"}), entries_of(root.path));
}

}  // namespace
