// Archive images split otherwise than the build splits them: members of one
// byte, members of exactly MEMBER_DATA (an archive of more than twice that,
// of data that does not compress), and members of no data, last or between
// others. gzip reads each image whole, and an installer made of the demo
// installer's program, the tool image and that image checks itself and
// installs the same tree, decompressing alone, by one child, by three, and
// by three whose output it copies instead of splicing. A child killed in
// the middle of its member ends the run with its report, nothing left in
// TMPDIR and no process of the run left; under a process limit the
// installer decompresses alone. The pipe into the tool is 1 MiB wide, or left as
// the system makes it when _VN_NARROW_PIPE is set, and the tree is the same
// either way. An image damaged inside a middle member is refused: in the
// installer's file by the check of the whole copy, before anything is made;
// built so into the installer (the index taken over the damaged bytes), while
// it is unpacked, before the package's vn runs.
//
// The installers are made here as the build makes them: the program part of
// the demo installer (the bytes before its first index) and the images,
// put together by mkinstaller.

#include "archive.h"
#include "installer/bundle.h"
#include "maker/members.h"
#include "installer/removers.h"
#include "scene.h"
#include "testutil.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

const char kGzip[] = "/bin/gzip";
const char kPerl[] = "/usr/bin/perl";
const std::string kAgain = "download the installer again.\n";
const std::string kDamagedData = "The installer's data is damaged: " + kAgain;

// ---------------------------------------------------------------------------
// The parts of an installer.

// program_of: the program part of the installer at path, as the linker
// wrote it: the bytes before the index that follows it.
std::string
program_of(const std::string &path)
{
	std::string file = read_file(path);
	struct bundle b;
	if (file.size() < BUNDLE_SIZE ||
	    bundle_decode((const unsigned char *)file.data() + file.size() - BUNDLE_SIZE, &b) != 0 ||
	    b.tool.offset < BUNDLE_SIZE || b.tool.offset > file.size()) {
		ADD_FAILURE() << path << " ends without an index";
		return "";
	}
	return file.substr(0, b.tool.offset - BUNDLE_SIZE);
}

// index_of: the index at the end of an installer's bytes.
struct bundle
index_of(const std::string &file)
{
	struct bundle b {};
	EXPECT_EQ(0, file.size() < BUNDLE_SIZE
	                 ? -1
	                 : bundle_decode((const unsigned char *)file.data() + file.size() - BUNDLE_SIZE, &b));
	return b;
}

// A member as it lies in an image.
struct Member {
	uint64_t at, stored;  // where it starts; its bytes, header and trailer included
	uint32_t data;        // the length its trailer gives
};

// members_of: the members of im, walked by the lengths in their headers.
// Fails the test at a header that member_head did not write or a length
// that runs past the image, and returns the members before it.
std::vector<Member>
members_of(const std::string &im)
{
	std::vector<Member> out;
	const unsigned char *b = (const unsigned char *)im.data();
	for (uint64_t at = 0; at < im.size();) {
		uint32_t size = im.size() - at < MEMBER_HEAD ? 0 : member_size(b + at);
		if (size < MEMBER_HEAD + 8 || size > im.size() - at) {
			ADD_FAILURE() << "no member header, or a length past the image's end, at byte " << at
			              << " of " << im.size();
			break;
		}
		const unsigned char *t = b + at + size - 4;
		out.push_back({at, size, (uint32_t)t[0] | (uint32_t)t[1] << 8 | (uint32_t)t[2] << 16 |
		                             (uint32_t)t[3] << 24});
		at += size;
	}
	return out;
}

// record_ends: where each record of the archive with modes a ends, in
// order; fails the test where a is not one.
std::vector<size_t>
record_ends(const std::string &a)
{
	std::vector<ReadRecord> records;
	std::string why;
	if (!read_records(a, records, why))
		ADD_FAILURE() << why;
	std::vector<size_t> ends;
	for (const ReadRecord &r : records)
		ends.push_back(r.end);
	return ends;
}

// ---------------------------------------------------------------------------
// Packages.

// A package tree, its archive and what an install adds to the tree.
struct Package {
	std::string top;      // what lies below "varnel/"
	std::string archive;  // mkvesk -m of it
	Words extra;          // names the installed tree has besides
};

// A package command in sh: "install [-S] [-u] DIR" copies the tree it lies
// in into DIR. Only mkdir and cp are run.
const char kCopyVn[] = R"(#!/bin/sh
# The members test's package command: install copies this tree.
case "$1" in
install) eval "dest=\${$#}"; mkdir -p "$dest" && cp -pR "${0%/*}/." "$dest" ;;
version) echo "Members test package 1.0" ;;
bin) cd "${0%/*}" && pwd -P ;;
*) exit 1 ;;
esac
)";

// copy_tree: from below to, with its files' permission bits and its links.
void
copy_tree(const std::string &from, const std::string &to)
{
	ASSERT_EQ(0, mkdir(to.c_str(), 0755));
	for (auto &n : list_tree(from)) {
		std::string p = from + "/" + n, q = to + "/" + n;
		struct stat st;
		ASSERT_EQ(0, lstat(p.c_str(), &st)) << p;
		if (S_ISDIR(st.st_mode)) {
			ASSERT_EQ(0, mkdir(q.c_str(), 0755)) << q;
		} else if (S_ISLNK(st.st_mode)) {
			ASSERT_EQ(0, symlink(link_target(p).c_str(), q.c_str())) << q;
		} else {
			write_file(q, read_file(p));
			ASSERT_EQ(0, chmod(q.c_str(), st.st_mode & 07777)) << q;
		}
	}
}

// random_bytes: n bytes that do not compress, the same for the same seed.
std::string
random_bytes(size_t n, unsigned seed)
{
	std::mt19937_64 gen(seed);
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i += 8) {
		uint64_t v = gen();
		memcpy(&s[i], &v, std::min<size_t>(8, n - i));
	}
	return s;
}

// archived: the package below dir/varnel, archived into dir/archive as the
// build archives it (mkvesk -m of "varnel", run in dir).
Package
archived(const std::string &dir, const Words &extra)
{
	Package p{dir + "/varnel", dir + "/archive", extra};
	RunOptions opt;
	opt.cwd = dir;
	opt.out_file = p.archive;
	RunResult r = run({MKVESK_PATH, "-m", "varnel"}, "", opt);
	EXPECT_EQ(0, r.code) << r.err;
	return p;
}

// The demo package as the build archived it for the demo installer.
Package
demo_package(const std::string &)
{
	return {DEMO_PACKAGE_DIR, DEMO_ARCHIVE, {"HELP", "gnu/tmp"}};
}

// The demo package's files (pkg/tree: its link list, config and gnu/)
// with the sh command instead of the built one: an archive of about 3 kB,
// so that one-byte members stay a few thousand (mkimage makes each with a
// deflate stream of its own: the demo's 3 MB would take minutes).
Package
small_package(const std::string &dir)
{
	copy_tree(SOURCE_DIR "/pkg/tree", dir + "/varnel");
	write_file(dir + "/varnel/vn", kCopyVn, 0755);
	return archived(dir, {"HELP", "gnu/tmp"});
}

// 12.5 MiB of random bytes in three files, then the demo's vn: an archive
// of more than 2 x MEMBER_DATA whose first two members are random bytes
// alone, file ends inside them. No gnu/, so an install adds nothing.
Package
big_package(const std::string &dir)
{
	std::string top = dir + "/varnel";
	EXPECT_EQ(0, mkdir(top.c_str(), 0755));
	EXPECT_EQ(0, mkdir((top + "/data").c_str(), 0755));
	write_file(top + "/vn", read_file(DEMO_PACKAGE_DIR "/vn"), 0755);
	write_file(top + "/data/a", random_bytes(4 << 20, 1));
	write_file(top + "/data/b", random_bytes((4 << 20) + 1, 2), 0600);
	write_file(top + "/data/c", random_bytes((9 << 19) - 1, 3), 0755);
	return archived(dir, {});
}

// A sh vn first, then two files of random bytes: an archive cut after the
// vn's record is a whole archive to the tool.
Package
vn_first_package(const std::string &dir)
{
	std::string top = dir + "/varnel";
	EXPECT_EQ(0, mkdir(top.c_str(), 0755));
	EXPECT_EQ(0, mkdir((top + "/zz").c_str(), 0755));
	write_file(top + "/vn", kCopyVn, 0755);
	write_file(top + "/zz/a", random_bytes(20000, 4));
	write_file(top + "/zz/b", random_bytes(30000, 5));
	return archived(dir, {});
}

// mkimage: input compressed into gz by mkimage with args. Return: whether
// it succeeded (the test failed otherwise).
bool
mkimage(const Words &args, const std::string &input, const std::string &gz)
{
	Words argv{MKIMAGE_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	argv.insert(argv.end(), {input, gz});
	RunResult r = run(argv);
	EXPECT_EQ(0, r.code) << joined(argv) << ": " << r.err;
	return r.code == 0;
}

// split: p's archive made the image gz by mkimage with args. Return: its
// members; none after a failure.
std::vector<Member>
split(const Package &p, const Words &args, const std::string &gz)
{
	return mkimage(args, p.archive, gz) ? members_of(read_file(gz)) : std::vector<Member>{};
}

// ---------------------------------------------------------------------------
// Where the installers run.

// Scene: the installer scene with VN_NOLINKS set, time for the large
// images, and a directory for the installers made for the test.
struct Scene : InstallerScene {
	std::string work = top / "work";
	Scene()
	{
		mkdir(work.c_str(), 0755);
		set("VN_NOLINKS", "1");
		opt.timeout = 240;
	}
	// installer: the demo installer's program with the images tool_gz (of
	// the file tool) and archive_gz (of archive), made the installer
	// work/NAME by mkinstaller. Return: its path; "" after a failure.
	std::string installer(const std::string &name, const std::string &archive,
	                      const std::string &archive_gz, const std::string &tool = VESK_PATH,
	                      const std::string &tool_gz = TOOL_IMAGE) const
	{
		std::string prog = work + "/" + name, program = program_of(EXTRACTOR_PATH);
		if (program.empty())
			return "";
		write_file(prog, program, 0755);
		RunResult r =
		    ::run({MKINSTALLER_PATH, "--name", "Varnel", prog, tool, tool_gz, archive, archive_gz});
		EXPECT_EQ(0, r.code) << r.err;
		return r.code == 0 ? prog : "";
	}
	std::string dest() const { return home + "/dest"; }
};

// expect_installs: inst, run in s, says OK to --check and installs p's
// tree into a new directory, and leaves nothing in TMPDIR.
void
expect_installs(const Scene &s, const std::string &inst, const Package &p)
{
	RunResult check = s.run(inst, {"--check"});
	EXPECT_EQ(0, check.code) << check.err;
	EXPECT_EQ("OK\n", check.out);
	RunResult r = s.run(inst, {"dest"});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("", tree_mismatch(p.top, s.dest(), p.extra));
	EXPECT_EQ(Words{}, list_tree(s.tmp));
}

// children_of: the processes that pid started and has not reaped.
std::vector<pid_t>
children_of(pid_t pid)
{
	std::string list = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
	                             "/children");
	std::vector<pid_t> out;
	for (size_t at = 0; at < list.size();) {
		size_t end = list.find(' ', at);
		if (end == std::string::npos)
			end = list.size();
		if (end > at)
			out.push_back((pid_t)std::stoi(list.substr(at, end - at)));
		at = end + 1;
	}
	return out;
}

// Whether the system lists a process's children (children_of).
bool
children_listed()
{
	return path_exists("/proc/self/task/" + std::to_string(getpid()) + "/children");
}

// The archive tool of the tests of the decompressing children: it waits
// until its standard input can be read (the installer has started every
// child by then), writes to the file count how many other processes the
// installer has started, and becomes vesk.
std::string
counting_tool(const std::string &count)
{
	return "#!/bin/sh\n" + std::string(kPerl) +
	       " -e 'vec($r, 0, 1) = 1; select($r, undef, undef, undef); "
	       "open(my $c, \"<\", \"/proc/$ARGV[0]/task/$ARGV[0]/children\") or exit 1; "
	       "print scalar(grep { $_ ne $ARGV[1] } split(\" \", <$c>)), \"\\n\"' \"$PPID\" \"$$\" "
	       ">'" + count + "' || exit 1\nexec '" VESK_PATH "' \"$@\"\n";
}

// Whether this build's installer decompresses in child processes: with
// libdeflate, which decompresses one member alone.
#ifdef VESK_LIBDEFLATE
const bool kChildren = true;
#else
const bool kChildren = false;
#endif

// ---------------------------------------------------------------------------
// Images split otherwise.

struct Split {
	const char *name;
	Package (*make)(const std::string &dir);
	Words options;  // mkimage's
	// arrange: the image as the case wants it made of mkimage's; null
	// for mkimage's as it is.
	std::string (*arrange)(const std::string &image);
	// layout: fails the test when the members are not the ones the case
	// is about, for an archive of size bytes.
	void (*layout)(const std::vector<Member> &m, uint64_t size);
};

void
one_byte_each(const std::vector<Member> &m, uint64_t size)
{
	EXPECT_EQ(size, m.size());
	EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](const Member &x) { return x.data == 1; }));
}

void
member_data_each(const std::vector<Member> &m, uint64_t size)
{
	ASSERT_GT(size, 2u * MEMBER_DATA) << "the archive holds no two whole members";
	ASSERT_EQ((size + MEMBER_DATA - 1) / MEMBER_DATA, m.size());
	for (size_t i = 0; i + 1 < m.size(); i++)
		EXPECT_EQ((uint32_t)MEMBER_DATA, m[i].data) << "member " << i;
	// Random bytes: members stored larger than their data, as large as
	// the installer must take them.
	for (size_t i = 0; i < 2; i++)
		EXPECT_GT(m[i].stored, (uint64_t)MEMBER_DATA) << "member " << i << " was compressed";
	EXPECT_EQ(size - (m.size() - 1) * (uint64_t)MEMBER_DATA, m.back().data);
}

void
empty_at_end(const std::vector<Member> &m, uint64_t size)
{
	ASSERT_GE(m.size(), 2u);
	EXPECT_EQ(0u, m.back().data);
	EXPECT_EQ(std::min<uint64_t>(size, MAKER_MEMBER_SIZE), m.front().data);
}

void
empty_second(const std::vector<Member> &m, uint64_t)
{
	ASSERT_GE(m.size(), 3u);
	EXPECT_EQ(0u, m[1].data);
	EXPECT_NE(0u, m.back().data);
}

// last_moved_second: image with its last member put after its first.
std::string
last_moved_second(const std::string &image)
{
	std::vector<Member> m = members_of(image);
	if (m.size() < 3)
		return image;
	const Member &first = m.front(), &last = m.back();
	return image.substr(0, first.stored) + image.substr(last.at) +
	       image.substr(first.stored, last.at - first.stored);
}

// The demo's archive is about 3 MB (less in a sanitized build, whose vn is
// linked dynamically), one member as the build makes it.
const Split kSplits[] = {
    {"OneByteMembers", small_package, {"-m", "1"}, nullptr, one_byte_each},
    {"MembersOfMemberData", big_package, {"-m", std::to_string(MEMBER_DATA)}, nullptr,
     member_data_each},
    {"EmptyLastMember", demo_package, {"-e"}, nullptr, empty_at_end},
    // An empty member is passed over, not taken for the end.
    {"EmptyMemberBetween", small_package, {"-m", "512", "-e"}, last_moved_second, empty_second},
};

// A case is shown by its name in a failure.
void
PrintTo(const Split &c, std::ostream *os)
{
	*os << c.name;
}

class MembersSplit : public testing::TestWithParam<Split> {};

// The image holds the members the case is about and the whole archive;
// gzip -dc gives the archive back, gzip -t passes it, and an installer
// that carries it says OK to --check and installs the package's tree.
TEST_P(MembersSplit, GzipAndTheInstallerReadTheImageWhole)
{
	const Split &c = GetParam();
	Scene s;
	Package p = c.make(s.work);
	ASSERT_FALSE(HasFailure());
	std::string gz = s.work + "/archive.gz";
	ASSERT_TRUE(mkimage(c.options, p.archive, gz));
	if (c.arrange)
		write_file(gz, c.arrange(read_file(gz)));
	std::string archive = read_file(p.archive);
	std::vector<Member> m = members_of(read_file(gz));
	uint64_t data = 0;
	for (auto &x : m)
		data += x.data;
	EXPECT_EQ(archive.size(), data) << "the members' data is not the archive's length";
	c.layout(m, archive.size());

	bool gzip = access(kGzip, X_OK) == 0;
	if (gzip) {
		RunOptions opt;
		opt.out_file = s.work + "/gunzipped";
		RunResult dc = run({kGzip, "-dc", gz}, "", opt);
		EXPECT_EQ(0, dc.code) << dc.err;
		EXPECT_TRUE(read_file(opt.out_file) == archive) << "gzip -dc gives another archive";
		RunResult t = run({kGzip, "-t", gz});
		EXPECT_EQ(0, t.code) << t.err;
		EXPECT_EQ("", t.err);
	}

	std::string inst = s.installer("inst", p.archive, gz);
	ASSERT_FALSE(inst.empty());
	expect_installs(s, inst, p);

	// The same image decompressed by children, as many as asked for up to
	// one a member (none in a build without libdeflate, whose zlib reads
	// the image as one stream). The tool finds them started where the
	// archive is more than the pipes hold: the installer cannot have moved
	// it all and reaped them before the tool reads (the tree is checked
	// either way).
	bool counted = access(kPerl, X_OK) == 0 && children_listed();
	if (counted) {
		std::string count = s.work + "/count", tool = s.work + "/counting";
		write_file(tool, counting_tool(count), 0755);
		ASSERT_TRUE(mkimage({}, tool, tool + ".gz"));
		std::string by = s.installer("counted", p.archive, gz, tool, tool + ".gz");
		ASSERT_FALSE(by.empty());
		struct Run {
			const char *what, *workers;
			bool splice;
			size_t children;
		} runs[] = {
		    {"alone", "0", true, 0},
		    {"by one child", "1", true, 1},
		    {"by three children", "3", true, 3},
		    {"by three children, copied without splice", "3", false, 3},
		};
		for (const Run &r : runs) {
			SCOPED_TRACE(r.what);
			Scene rs;
			rs.set("_VN_WORKERS", r.workers);
			if (!r.splice)
				rs.set("_VN_NO_SPLICE", "1");
			unlink(count.c_str());
			expect_installs(rs, by, p);
			if (archive.size() > 2 << 20) {
				EXPECT_EQ(std::to_string(kChildren ? std::min(r.children, m.size()) : 0) + "\n",
				          path_exists(count) ? read_file(count) : "")
				    << "the decompressing children the tool found";
			}
		}
	}
	if (!gzip && !HasFailure())
		GTEST_SKIP() << "no " << kGzip << ": the installer read the image, gzip did not";
	if (!counted && !HasFailure())
		GTEST_SKIP() << "no " << kPerl << " or no list of a process's children: no run with children";
}

INSTANTIATE_TEST_SUITE_P(Members, MembersSplit, testing::ValuesIn(kSplits),
                         [](const testing::TestParamInfo<Split> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// The pipe into the tool.

// pipe_width: the width of a new pipe, after asking for bytes of it when
// bytes is not 0 (what that gives: the system may refuse).
int
pipe_width(int bytes)
{
	int p[2];
	if (pipe(p) != 0)
		return -1;
	if (bytes)
		fcntl(p[1], F_SETPIPE_SZ, bytes);
	int w = fcntl(p[1], F_GETPIPE_SZ);
	close(p[0]);
	close(p[1]);
	return w;
}

// The archive tool of the pipe tests: it waits until its standard input
// can be read (the installer has written to the pipe, so it widened it
// before), writes the pipe's width (F_GETPIPE_SZ) to the file width, and
// becomes vesk.
std::string
probe_tool(const std::string &width)
{
	return "#!/bin/sh\n" + std::string(kPerl) +
	       " -e 'vec($r, 0, 1) = 1; select($r, undef, undef, undef); "
	       "print fcntl(STDIN, " + std::to_string(F_GETPIPE_SZ) + ", 0) + 0, \"\\n\"' >'" + width +
	       "' || exit 1\nexec '" VESK_PATH "' \"$@\"\n";
}

// The archive goes through a pipe 1 MiB wide, or one as wide as a new pipe
// is with _VN_NARROW_PIPE set, and the tree installed is the same. The
// demo package's archive in members of 1 MiB, so that a member is more
// than the narrow pipe holds; the demo installer as built installs the
// same tree with a narrow pipe too.
TEST(MembersPipe, NarrowOrWideTheSameTreeIsInstalled)
{
	const int wide = pipe_width(1 << 20), narrow = pipe_width(0);
	ASSERT_GT(narrow, 0);
	bool perl = access(kPerl, X_OK) == 0;
	Scene made;
	std::string gz = made.work + "/archive.gz", width = made.work + "/width";
	ASSERT_TRUE(mkimage({"-m", std::to_string(1 << 20)}, DEMO_ARCHIVE, gz));
	std::string probed;
	if (perl) {
		std::string tool = made.work + "/probe";
		write_file(tool, probe_tool(width), 0755);
		ASSERT_TRUE(mkimage({}, tool, tool + ".gz"));
		probed = made.installer("probed", DEMO_ARCHIVE, gz, tool, tool + ".gz");
		ASSERT_FALSE(probed.empty());
	}
	struct Case {
		const char *what;
		bool narrow, probed;
		int width;
	} cases[] = {
	    {"wide", false, true, wide},
	    {"narrow", true, true, narrow},
	    {"narrow, the demo installer as built", true, false, 0},
	};
	Package demo = demo_package("");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.probed && !perl)
			continue;
		Scene s;
		if (c.narrow)
			s.set("_VN_NARROW_PIPE", "1");
		unlink(width.c_str());
		RunResult r = s.run(c.probed ? probed : EXTRACTOR_PATH, {"dest"});
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ("", tree_mismatch(demo.top, s.dest(), demo.extra));
		EXPECT_EQ(Words{}, list_tree(s.tmp));
		if (c.probed) {
			EXPECT_EQ(std::to_string(c.width) + "\n", path_exists(width) ? read_file(width) : "")
			    << "the width of the tool's pipe";
		}
	}
	if (!perl && !HasFailure())
		GTEST_SKIP() << "no " << kPerl << " to read the pipe's width: only the demo installer ran";
	if (wide == narrow && !HasFailure())
		GTEST_SKIP() << "this system gives no pipe of 1 MiB: wide and narrow are the same here";
}

// ---------------------------------------------------------------------------
// Damage inside a middle member.

// The installer's file damaged inside a middle member of its archive
// image: refused by the check of the whole copy, with its one message,
// before anything is made in TMPDIR or where it started.
TEST(MembersDamage, InTheFileRefusedByTheCheckOfTheWholeCopy)
{
	Scene made;
	Package p = vn_first_package(made.work);
	ASSERT_FALSE(HasFailure());
	std::string gz = made.work + "/archive.gz";
	std::vector<Member> m = split(p, {"-m", "4096"}, gz);
	ASSERT_GE(m.size(), 3u);
	std::string inst = made.installer("inst", p.archive, gz);
	ASSERT_FALSE(inst.empty());
	std::string file = read_file(inst);
	struct bundle b = index_of(file);
	const Member &mid = m[m.size() / 2];
	const uint64_t inside = b.archive.offset + mid.at + mid.stored / 2;
	std::string flipped = file;
	flipped[inside] ^= 0x01;
	struct Case {
		std::string what, bytes, said;
	} cases[] = {
	    {"a byte changed", flipped,
	     "The installer's data is damaged (the package archive image is not as it was built): " +
	         kAgain},
	    {"cut", file.substr(0, inside),
	     "The installer is incomplete: it should be " + std::to_string(file.size()) +
	         " bytes long, and it is " + std::to_string(inside) + " bytes: " + kAgain},
	};
	for (const auto &c : cases) {
		for (const Words &args : {Words{"--check"}, Words{"dest"}}) {
			SCOPED_TRACE(c.what + ", " + args[0]);
			Scene s;
			s.set("_VN_WORKERS", "3");
			write_file(s.work + "/inst", c.bytes, 0755);
			RunResult r = s.run(s.work + "/inst", args);
			EXPECT_EQ(1, r.code);
			EXPECT_EQ(c.said, r.err);
			EXPECT_EQ("", r.out);
			EXPECT_EQ(Words{}, list_tree(s.tmp));
			EXPECT_EQ(Words{}, list_tree(s.home));
		}
	}
}

// Images damaged before the installer was put together: their index is
// that of the damaged bytes, so the check of the whole copy passes, and
// the archive must be found wanting as it is unpacked.

// BuiltIn: the package whose vn comes first in the archive, and its image
// in members as long as the archive's header and the vn's record: the
// first member ends where the second record starts.
struct BuiltIn {
	Scene made;
	Package p;
	std::string image;
	std::vector<Member> m;
	BuiltIn()
	{
		p = vn_first_package(made.work);
		std::vector<size_t> ends = record_ends(read_file(p.archive));
		if (ends.size() != 3) {
			ADD_FAILURE() << ends.size() << " records, not 3";
			return;
		}
		std::string gz = made.work + "/archive.gz";
		if (!mkimage({"-m", std::to_string(ends[0])}, p.archive, gz))
			return;
		image = read_file(gz);
		m = members_of(image);
		EXPECT_GE(m.size(), 3u);
		EXPECT_EQ(ends[0], m.empty() ? 0 : m[0].data);
	}
};

// expect_refused_unpacking: an installer of p's archive with the archive
// image bad (and the tool image bad_tool, of the built vesk, unless it is
// empty) does not say OK to --check, and its install ends with status 1
// before the package's vn installs anything, with the line on damaged
// data, leaving nothing in TMPDIR. (In a build without libdeflate zlib
// inflates as it goes: a changed byte can reach the tool first, and the
// tool's failure is the report, unless the damage is the reader's own to
// find: exact.)
void
expect_refused_unpacking(const Package &p, const std::string &bad, const std::string &bad_tool = "",
                         bool exact = false)
{
	Scene s;
	write_file(s.work + "/bad.gz", bad);
	std::string tool_gz = TOOL_IMAGE;
	if (!bad_tool.empty())
		write_file(tool_gz = s.work + "/tool.gz", bad_tool);
	std::string inst = s.installer("inst", p.archive, s.work + "/bad.gz", VESK_PATH, tool_gz);
	ASSERT_FALSE(inst.empty());

	RunResult check = s.run(inst, {"--check"});
	EXPECT_EQ(1, check.code) << check.err;
	EXPECT_EQ("", check.out);
	EXPECT_EQ(Words{}, list_tree(s.tmp));

	// Decompressed alone and by three children.
	for (const char *workers : {"0", "3"}) {
		SCOPED_TRACE(std::string("_VN_WORKERS=") + workers);
		s.set("_VN_WORKERS", workers);
		RunResult r = s.run(inst, {"dest"});
		EXPECT_EQ(1, r.code) << r.err;
		EXPECT_FALSE(path_exists(s.dest())) << "the package's vn installed";
		bool damaged = r.err.find(kDamagedData) != std::string::npos;
#ifndef VESK_LIBDEFLATE
		damaged = damaged || (!exact && r.err.find("extractor:202: vesk: ") != std::string::npos);
#endif
		EXPECT_TRUE(damaged) << r.err;
		EXPECT_EQ(Words{}, list_tree(s.tmp));
	}
}

// A byte changed inside a middle member, and the image cut inside one.
TEST(MembersDamage, BuiltInRefusedWhileUnpacking)
{
	BuiltIn b;
	ASSERT_FALSE(HasFailure());
	const Member &mid = b.m[b.m.size() / 2];
	std::string flipped = b.image;
	flipped[mid.at + mid.stored / 2] ^= 0x01;
	struct Case {
		const char *what;
		std::string image;
	} cases[] = {
	    {"a byte changed in a middle member", flipped},
	    {"cut inside a middle member", b.image.substr(0, mid.at + mid.stored / 2)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		expect_refused_unpacking(b.p, c.image);
	}
}

// The image ending after its first member: a whole gzip file of whole
// members, holding the archive's header and the vn's record, which the
// tool takes for a whole archive. The index says the archive is longer
// (its unpacked size, its entries), and the rest of the tree is missing.
TEST(MembersDamage, BuiltInEndingAfterAWholeMemberIsRefused)
{
	BuiltIn b;
	ASSERT_FALSE(HasFailure());
	expect_refused_unpacking(b.p, b.image.substr(0, b.m[0].stored));
}

// Members that are not what their headers say, in an installer that
// mkinstaller put together around them, its index summing the bytes as
// they are: damage in either build, found by the member reader, whatever
// the tool made of the data before.

// vn_only_package: a sh vn alone: an archive of a few hundred bytes, one
// member as mkimage makes it.
Package
vn_only_package(const std::string &dir)
{
	std::string top = dir + "/varnel";
	EXPECT_EQ(0, mkdir(top.c_str(), 0755));
	write_file(top + "/vn", kCopyVn, 0755);
	return archived(dir, {});
}

// with_length: image with the header of its first member giving size.
std::string
with_length(const std::string &image, uint32_t size)
{
	unsigned char head[MEMBER_HEAD];
	member_head(head, size);
	return std::string((const char *)head, MEMBER_HEAD) + image.substr(MEMBER_HEAD);
}

// one_member: data as one member with member_head's header, of whatever
// size (mkimage makes none of more than MEMBER_DATA).
std::string
one_member(const std::string &data)
{
	unsigned char extra[8] = {'V', 'N', 4, 0};
	gz_header h{};
	h.os = 3;
	h.extra = extra;
	h.extra_len = sizeof extra;
	z_stream z{};
	std::string out;
	if (deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
	    deflateSetHeader(&z, &h) != Z_OK) {
		ADD_FAILURE() << "zlib refuses the member's header";
		return out;
	}
	out.resize(deflateBound(&z, data.size()) + 64);
	z.next_in = (Bytef *)data.data();
	z.avail_in = (uInt)data.size();
	z.next_out = (Bytef *)out.data();
	z.avail_out = (uInt)out.size();
	EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
	out.resize(z.total_out);
	deflateEnd(&z);
	// Its length, which only its end tells, into the header.
	unsigned char head[MEMBER_HEAD];
	member_head(head, (uint32_t)out.size());
	out.replace(0, MEMBER_HEAD, (const char *)head, MEMBER_HEAD);
	return out;
}

// The whole archive in a first member whose length covers the second
// too: read as its header says, it would be the first member alone, just
// the archive the index counts. A first member's length covering the
// second, or short of its own end, in an image whose members hold the
// archive the index counts: read as one stream, they would pass. A member
// claiming more than a member can be, with as many bytes behind its
// header, which must not be read into the reader's buffer, and one that
// unpacks to more than MEMBER_DATA. The built vesk as the tool image, not
// compressed.
TEST(MembersDamage, MembersNotAsTheirHeadersSayAreRefused)
{
	BuiltIn b;
	ASSERT_FALSE(HasFailure());
	const uint64_t first = b.m[0].stored, two = first + b.m[1].stored;
	Scene made;
	Package p = vn_only_package(made.work);
	ASSERT_FALSE(HasFailure());
	std::string gz = made.work + "/archive.gz", planted = made.work + "/planted";
	ASSERT_TRUE(mkimage({}, p.archive, gz));
	write_file(planted, file_record("varnel/planted", "planted\n", true, 0644) + kEnd);
	ASSERT_TRUE(mkimage({}, planted, planted + ".gz"));
	std::string image = read_file(gz), second = read_file(planted + ".gz");
	ASSERT_EQ(1u, members_of(image).size());
	const uint32_t over = 2 * MEMBER_DATA;
	std::string claiming = with_length(image, over);
	claiming += random_bytes(over - claiming.size(), 6);
	Package big{"", made.work + "/big", {}};
	write_file(big.archive, Archive(true)
	                            .file("varnel/vn", kCopyVn, 0755)
	                            .file("varnel/big", std::string(MEMBER_DATA, 'x'))
	                            .end()
	                            .s);
	std::string oversized = one_member(read_file(big.archive));
	ASSERT_EQ(oversized.size(), members_of(oversized).at(0).stored);
	struct Case {
		const char *what;
		const Package &p;
		std::string archive, tool;  // the images; "" for the tool as built
	} cases[] = {
	    {"the first member swallowing the second", p,
	     with_length(image + second, (uint32_t)(image.size() + second.size())), ""},
	    {"the first member's length covering the second", b.p, with_length(b.image, two), ""},
	    {"the first member's length short of its end", b.p, with_length(b.image, first - 1), ""},
	    {"a member claiming more than the bound", p, claiming, ""},
	    {"a member unpacking to more than the bound", big, oversized, ""},
	    {"a tool image that is not gzip", p, image, read_file(VESK_PATH)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		expect_refused_unpacking(c.p, c.archive, c.tool, true);
	}
}

// ---------------------------------------------------------------------------
// The decompressing children.

// comm_of: the name of process pid, "" when it is gone.
std::string
comm_of(pid_t pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/comm";
	return path_exists(path) ? read_file(path) : "";
}

// gone: whether no process pid exists, not even unreaped.
bool
gone(pid_t pid)
{
	return kill(pid, 0) == -1 && errno == ESRCH;
}

// One of three children killed while it writes a member of 1 MiB (the
// tool reads nothing until the kill, so every child is held inside its
// first member): the run ends with status 1 and the report of the killed
// child, the package's vn never runs, TMPDIR is left empty, and every
// process the installer started is gone when it has ended.
TEST(MembersChildren, OneKilledInsideAMemberEndsTheRunWithNothingLeft)
{
	if (!kChildren)
		GTEST_SKIP() << "this build's installer decompresses alone";
	if (!children_listed())
		GTEST_SKIP() << "no list of a process's children here";
	Scene made;
	Package p = big_package(made.work);
	ASSERT_FALSE(HasFailure());
	std::string gz = made.work + "/archive.gz", go = made.work + "/go";
	std::string tool = made.work + "/gated";
	ASSERT_TRUE(mkimage({"-m", std::to_string(1 << 20)}, p.archive, gz));
	write_file(tool, "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\nexec '" VESK_PATH
	                 "' \"$@\"\n", 0755);
	ASSERT_TRUE(mkimage({}, tool, tool + ".gz"));
	std::string inst = made.installer("inst", p.archive, gz, tool, tool + ".gz");
	ASSERT_FALSE(inst.empty());

	Scene s;
	s.set("_VN_WORKERS", "3");
	Child c = start({inst, "dest"}, s.opt);
	ASSERT_GT(c.pid, 0);
	// Its children: the three of its own name, started before the check, and
	// the tool.
	std::vector<pid_t> all, own;
	for (int i = 0; i < 1000 && own.size() < 3; i++) {
		usleep(10000);
		all = children_of(c.pid);
		own.clear();
		for (pid_t k : all)
			if (comm_of(k) == comm_of(c.pid))
				own.push_back(k);
	}
	ASSERT_EQ(3u, own.size()) << "the installer's decompressing children";
	usleep(200000);
	ASSERT_EQ(0, kill(own[1], SIGKILL));
	write_file(go, "");
	RunResult r = finish(c);
	EXPECT_EQ(1, r.code) << r.err;
	EXPECT_NE(std::string::npos,
	          r.err.find("extractor:347: the decompressing process: killed by signal 9\n"))
	    << r.err;
	EXPECT_FALSE(path_exists(s.dest())) << "the package's vn installed";
	EXPECT_EQ(Words{}, list_tree(s.tmp));
	for (pid_t k : all)
		EXPECT_TRUE(gone(k)) << "process " << k << " of the run is left";
}

// Under a process limit that leaves room for the tool and one child only
// (its own user namespace counts the run's processes alone), the installer
// asked for three children, of which the second cannot start, or for two,
// which leave no room for the tool beside them, ends those it started and
// decompresses alone: the tree installs as without the limit, and no start
// that failed is reported. Run as uid 65534 where the tests run as root,
// whose processes no limit holds.
TEST(MembersChildren, AloneUnderAProcessLimit)
{
	Scene made;
	Package p = small_package(made.work);
	ASSERT_FALSE(HasFailure());
	std::string gz = made.work + "/archive.gz";
	ASSERT_GE(split(p, {"-m", "512"}, gz).size(), 4u);
	std::string inst = made.installer("inst", p.archive, gz);
	ASSERT_FALSE(inst.empty());
	ASSERT_EQ(0, chmod(made.top.path.c_str(), 0755));
	for (const char *workers : {"3", "2"}) {
		SCOPED_TRACE(std::string("_VN_WORKERS=") + workers);
		Scene s;
		if (geteuid() == 0) {
			ASSERT_EQ(0, chmod(s.top.path.c_str(), 0755));
			for (const std::string &d : {s.tmp, s.home})
				ASSERT_EQ(0, chown(d.c_str(), 65534, 65534));
			s.opt.uid = s.opt.gid = 65534;
		}
		s.set("_VN_WORKERS", workers);
		// The installer, the tool and one child.
		s.opt.before_exec = [] {
			struct rlimit three = {3, 3};
			if (unshare(CLONE_NEWUSER) != 0 || setrlimit(RLIMIT_NPROC, &three) != 0)
				_exit(125);
		};
		RunResult r = s.run(inst, {"dest"});
		if (r.code == 125)
			GTEST_SKIP() << "no user namespace of its own for a process limit here";
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ(std::string::npos, r.err.find("spawn")) << r.err;
		EXPECT_EQ("", tree_mismatch(p.top, s.dest(), p.extra));
		EXPECT_EQ(Words{}, list_tree(s.tmp));
	}
}

// A tree of more than REMOVE_SHARED entries, whose files the installer and
// its children unlink side by side before the temporary directory goes:
// installed whole, nothing of it left in TMPDIR, and a file of another
// beside it there untouched.
TEST(MembersChildren, ALargeTreeIsRemovedWhole)
{
	Scene s;
	std::string top = s.work + "/varnel";
	ASSERT_EQ(0, mkdir(top.c_str(), 0755));
	write_file(top + "/vn", kCopyVn, 0755);
	for (int d = 0; d < 30; d++) {
		std::string dir = top + "/d" + std::to_string(d);
		ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
		for (int f = 0; f < 80; f++)
			write_file(dir + "/f" + std::to_string(f), data_of(f * 13, d));
	}
	Package p = archived(s.work, {});
	std::string gz = s.work + "/archive.gz";
	ASSERT_GE(split(p, {}, gz).size(), 1u);
	std::string inst = s.installer("inst", p.archive, gz);
	ASSERT_FALSE(HasFailure());
	ASSERT_GE(list_tree(top).size(), (size_t)REMOVE_SHARED);
	write_file(s.tmp + "/theirs", "theirs\n");
	RunResult r = s.run(inst, {"dest"});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_EQ("", tree_mismatch(p.top, s.dest(), p.extra));
	EXPECT_EQ(Words{"theirs"}, list_tree(s.tmp));
}

}  // namespace
