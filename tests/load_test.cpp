// Load: many installers and many archive tools started at once (held at a
// gate until all are forked). Installers that
// share one TMPDIR must each get a temporary directory of their own and
// leave none behind; archive tools extracting the same archive side by side
// must each make the whole tree.

#include "scene.h"
#include "testutil.h"
#include "tree_fixture.h"
#include "vesk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

const int kRuns = 16;

// first_value: the value after prefix on the first line that starts with
// it, or "" when none does.
std::string
first_value(const std::string &text, const std::string &prefix)
{
	size_t at = text.compare(0, prefix.size(), prefix) == 0 ? 0 : text.find("\n" + prefix);
	if (at == std::string::npos)
		return "";
	at += at == 0 ? prefix.size() : prefix.size() + 1;
	return text.substr(at, text.find('\n', at) - at);
}

// The recording installer (fixtures/recpkg): its vn writes down its words,
// working directory and PATH for every call, and "install" copies it into
// the destination.
TEST(Load, SixteenInstallersShareOneTmpdir)
{
	InstallerScene s;

	int gate[2];
	ASSERT_EQ(0, pipe(gate));
	std::vector<RunOptions> opts(kRuns, s.opt);
	std::vector<Child> kids;
	kids.reserve(kRuns);
	for (int i = 0; i < kRuns; i++) {
		RunOptions &o = opts[i];
		o.gate = gate[0];
		o.out_file = s.top / ("out" + std::to_string(i));
		o.err_file = s.top / ("err" + std::to_string(i));
		o.setenv["VN_RECORD"] = s.top / ("record" + std::to_string(i));
		kids.push_back(start({REC_INSTALLER, "dest" + std::to_string(i)}, o));
		ASSERT_GT(kids.back().pid, 0);
	}
	close(gate[0]);
	close(gate[1]);

	std::set<std::string> tmpdirs;
	for (int i = 0; i < kRuns; i++) {
		SCOPED_TRACE("installer " + std::to_string(i));
		RunResult r = finish(kids[i]);
		std::string dest = s.home + "/dest" + std::to_string(i);
		EXPECT_EQ(0, r.code) << r.err;
		std::string mine = tmpdir_of(r.err);
		EXPECT_EQ(s.tmp + "/vnsetup" + std::to_string(r.pid), mine);
		tmpdirs.insert(mine);
		EXPECT_TRUE(r.err.ends_with("Cleaning up temp files in vnsetup" +
		                            std::to_string(r.pid) + " ...\n")) << r.err;
		// The install command ran from this installer's own directory.
		std::string record = read_file(opts[i].setenv["VN_RECORD"]);
		EXPECT_EQ("install", first_value(record, "arg "));
		EXPECT_EQ(mine + ":" + mine + "/varnel:" + s.tools, first_value(record, "env PATH="));
		EXPECT_TRUE(path_exists(dest + "/vn"));
		EXPECT_EQ("Recorder version 1.0\n" + dest + "\n", r.out);
	}
	EXPECT_EQ((size_t)kRuns, tmpdirs.size());
	EXPECT_EQ(std::vector<std::string>{}, list_tree(s.tmp));
}

// What follows a file's data in an archive with modes: its checksum (10
// bytes) and its mode (3). The reader takes a body whole, with its trailer,
// when both fit in its buffer (CHUNK), and the next record's length field
// (4 bytes) along with them when that fits too; a larger body comes in
// pieces, its last one whole with the trailer when they fit.
const size_t kTrailer = 13, kLength = 4;

// Sizes at the edges of the reader's buffer: a body, its trailer and the
// next length field that fill it, and one byte more; a body and trailer
// that fill it, and one byte more, so that the trailer straddles its end;
// a body one byte short of it, filling it and one byte over; a file of
// several buffers with one byte in the last piece, one whose last piece
// fills the buffer with its trailer; an empty file, several modes, nested
// directories and both kinds of link.
TEST(Load, SixteenVeskExtractOneArchive)
{
	TempDir top;
	std::string src = top / "src";
	ASSERT_EQ(0, mkdir(src.c_str(), 0755));
	std::vector<Entry> tree{
	    {Entry::File, "pkg/bin/tool", pattern(3 * CHUNK + 1, 1), 0755},
	    {Entry::File, "pkg/bin/script", "#!/bin/sh\n", 0700},
	    {Entry::File, "pkg/data/empty", "", 0600},
	    {Entry::File, "pkg/data/one", "1", 0444},
	    {Entry::File, "pkg/data/ahead", pattern(CHUNK - kTrailer - kLength, 6), 0644},
	    {Entry::File, "pkg/data/ahead_over", pattern(CHUNK - kTrailer - kLength + 1, 7), 0644},
	    {Entry::File, "pkg/data/fits", pattern(CHUNK - kTrailer, 2), 0644},
	    {Entry::File, "pkg/data/over", pattern(CHUNK - kTrailer + 1, 3), 0640},
	    {Entry::File, "pkg/data/short", pattern(CHUNK - 1, 8), 0600},
	    {Entry::File, "pkg/data/chunk", pattern(CHUNK, 4), 0664},
	    {Entry::File, "pkg/data/long", pattern(CHUNK + 1, 9), 0644},
	    {Entry::File, "pkg/data/twice", pattern(2 * CHUNK - kTrailer, 10), 0644},
	    {Entry::File, "pkg/data/a/b/c/deep", pattern(70000, 5), 0604},
	    {Entry::Symlink, "pkg/lib", "data/a/b"},
	    {Entry::Symlink, "pkg/dangling", "nowhere"},
	    {Entry::Hardlink, "pkg/bin/tool2", "pkg/bin/tool"},
	    {Entry::Hardlink, "pkg/data/one2", "pkg/data/one"},
	};
	make_tree(src, tree);
	std::string archive = archive_of(src, {"pkg"});
	ASSERT_FALSE(archive.empty());
	write_file(top / "archive", archive);

	int gate[2];
	ASSERT_EQ(0, pipe(gate));
	std::vector<RunOptions> opts(kRuns);
	std::vector<Child> kids;
	kids.reserve(kRuns);
	for (int i = 0; i < kRuns; i++) {
		RunOptions &o = opts[i];
		o.gate = gate[0];
		o.umask = 022;
		o.cwd = top / ("x" + std::to_string(i));
		ASSERT_EQ(0, mkdir(o.cwd.c_str(), 0755));
		o.stdin_file = top / "archive";
		o.err_file = top / ("err" + std::to_string(i));
		kids.push_back(start({VESK_PATH, "-iqm"}, o));
		ASSERT_GT(kids.back().pid, 0);
	}
	close(gate[0]);
	close(gate[1]);
	for (int i = 0; i < kRuns; i++) {
		SCOPED_TRACE("vesk " + std::to_string(i));
		RunResult r = finish(kids[i]);
		EXPECT_EQ(0, r.code) << r.err;
		EXPECT_EQ("", r.err);
		EXPECT_EQ("", tree_differences(src, opts[i].cwd));
	}
}

}  // namespace
