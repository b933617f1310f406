// Load: many installers and many archive tools started at once (held at a
// gate until all are forked). Installers that
// share one TMPDIR must each get a temporary directory of their own and
// leave none behind; archive tools extracting the same archive side by side
// must each make the whole tree.

#include "testutil.h"
#include "tree_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

const int kRuns = 16;
const std::string kWait = "Please wait while we unpack in ";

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
	TempDir top;
	std::string tmp = top / "tmp", tools = top / "tools", home = top / "home";
	for (auto d : {tmp, tools, home})
		ASSERT_EQ(0, mkdir(d.c_str(), 0755));
	for (auto t : {"mkdir", "cp"})
		ASSERT_EQ(0, symlink((std::string("/bin/") + t).c_str(), (tools + "/" + t).c_str()));

	int gate[2];
	ASSERT_EQ(0, pipe(gate));
	std::vector<RunOptions> opts(kRuns);
	std::vector<Child> kids;
	kids.reserve(kRuns);
	for (int i = 0; i < kRuns; i++) {
		RunOptions &o = opts[i];
		o.gate = gate[0];
		o.umask = 022;
		o.cwd = home;
		o.out_file = top / ("out" + std::to_string(i));
		o.err_file = top / ("err" + std::to_string(i));
		o.setenv = {{"TMPDIR", tmp}, {"PATH", tools},
		            {"VN_RECORD", top / ("record" + std::to_string(i))}};
		o.unsetenv = {"DISPLAY", "VN_NOLINKS", "VN_SAVE_INSTALL", "VN_EXIT", "VN_SHELL"};
		kids.push_back(start({REC_INSTALLER, "dest" + std::to_string(i)}, o));
		ASSERT_GT(kids.back().pid, 0);
	}
	close(gate[0]);
	close(gate[1]);

	std::set<std::string> tmpdirs;
	for (int i = 0; i < kRuns; i++) {
		SCOPED_TRACE("installer " + std::to_string(i));
		RunResult r = finish(kids[i]);
		std::string dest = home + "/dest" + std::to_string(i);
		EXPECT_EQ(0, r.code) << r.err;
		std::string mine = first_value(r.err, kWait);
		mine = mine.substr(0, mine.find(" ..."));
		EXPECT_EQ(tmp + "/vnsetup" + std::to_string(r.pid), mine);
		tmpdirs.insert(mine);
		EXPECT_TRUE(r.err.ends_with("Cleaning up temp files in vnsetup" +
		                            std::to_string(r.pid) + " ...\n")) << r.err;
		// The install command ran from this installer's own directory.
		std::string record = read_file(opts[i].setenv["VN_RECORD"]);
		EXPECT_EQ("install", first_value(record, "arg "));
		EXPECT_EQ(mine + ":" + mine + "/varnel:" + tools, first_value(record, "env PATH="));
		EXPECT_TRUE(path_exists(dest + "/vn"));
		EXPECT_EQ("Recorder version 1.0\n" + dest + "\n", r.out);
	}
	EXPECT_EQ((size_t)kRuns, tmpdirs.size());
	EXPECT_EQ(std::vector<std::string>{}, list_tree(tmp));
}

// Sizes around the tool's 4096-byte chunk, a file of several chunks, an
// empty one, several modes, nested directories and both kinds of link.
TEST(Load, SixteenVeskExtractOneArchive)
{
	TempDir top;
	std::string src = top / "src";
	ASSERT_EQ(0, mkdir(src.c_str(), 0755));
	std::vector<Entry> tree{
	    {Entry::File, "pkg/bin/tool", pattern(100000, 1), 0755},
	    {Entry::File, "pkg/bin/script", "#!/bin/sh\n", 0700},
	    {Entry::File, "pkg/data/empty", "", 0600},
	    {Entry::File, "pkg/data/one", "1", 0444},
	    {Entry::File, "pkg/data/fits", pattern(4083, 2), 0644},
	    {Entry::File, "pkg/data/over", pattern(4084, 3), 0640},
	    {Entry::File, "pkg/data/chunk", pattern(4096, 4), 0664},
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
