// The room an installer checks for is counted in the blocks of TMPDIR's
// file system: a tree of many small files takes far more room than its
// bytes, and must be refused before anything is made where only its bytes
// would fit; a tree of big files of about the same room is taken there.

#include "scene.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// installer_of: an installer of a tree of the demo's vn and count files of
// size bytes each, made by the maker below top. Return: its path.
std::string
installer_of(const TempDir &top, const std::string &name, int count, size_t size)
{
	std::string tree = top / (name + "-tree"), out = top / name;
	mkdir(tree.c_str(), 0755);
	mkdir((tree + "/data").c_str(), 0755);
	write_file(tree + "/vn", read_file(DEMO_VN), 0755);
	for (int i = 0; i < count; i++)
		write_file(tree + "/data/f" + std::to_string(i), std::string(size, 'a' + i % 26), 0644);
	RunResult r = run({MAKER_PATH, "--name", "Kit", tree, out}, "");
	EXPECT_EQ(0, r.code) << r.err;
	return out;
}

TEST(InstallerRoom, CountsTheBlocksOfTheTree)
{
	// The tool and the package's vn are in both trees.
	const off_t page = sysconf(_SC_PAGESIZE), tool = size_of(VESK_PATH) + size_of(DEMO_VN);
	TempDir made;
	// 1000 files of 100 bytes: 100 KB of bytes, 1000 pages of room.
	std::string small = installer_of(made, "small", 1000, 100);
	// Two files of 1 MiB: as many bytes as pages, a little more room than
	// the small files' bytes and far less than their pages.
	std::string big = installer_of(made, "big", 2, 1 << 20);
	const off_t room = tool + (2 << 20) + 64 * page;
	ASSERT_LT(room, tool + 1000 * page);

	Tmpfs fs("size=" + std::to_string(room / 1024) + "k");
	NEED_TMPFS(fs);
	struct {
		const char *what;
		std::string prog;
		bool taken;
	} cases[] = {
	    {"many small files", small, false},
	    {"two big files", big, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		InstallerScene s;
		s.set("TMPDIR", fs.path());
		s.set("VN_NOLINKS", "1");
		RunResult r = s.run(c.prog, {s.home + "/dest"});
		EXPECT_EQ(Words{}, list_tree(fs.path())) << r.err;
		if (c.taken) {
			EXPECT_EQ(0, r.code) << r.err;
			EXPECT_EQ(read_file(made / "big-tree/data/f1"), read_file(s.home + "/dest/data/f1"));
			continue;
		}
		EXPECT_EQ(1, r.code) << r.err;
		EXPECT_EQ(0u, r.err.find("There is not enough room in " + fs.path() +
		                         " to unpack the installer: it needs "))
		    << r.err;
		EXPECT_FALSE(path_exists(s.home + "/dest"));
		EXPECT_FALSE(s.vn_called());
	}
}

}  // namespace
