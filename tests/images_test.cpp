// The images appended to extractor: each one gzip file without name or
// time stamp, made of members of MAKER_MEMBER_SIZE bytes whose headers
// give their lengths; the tool image is the built vesk, the archive image
// an archive with modes of the package tree below "varnel/"; the index
// after the program and at the end describes them and the program.

#include "archive.h"
#include "installer/bundle.h"
#include "maker/members.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The installer file and its index, as the build wrote them.
struct Installer {
	std::string file;
	struct bundle b;
	std::string tool, archive;  // the images' bytes
};

Installer
load_installer()
{
	Installer in;
	in.file = read_file(EXTRACTOR_PATH);
	EXPECT_GT(in.file.size(), (size_t)BUNDLE_SIZE);
	EXPECT_EQ(0, bundle_decode((const unsigned char *)in.file.data() + in.file.size() -
	                               BUNDLE_SIZE, &in.b));
	in.tool = in.file.substr(in.b.tool.offset, in.b.tool.size);
	in.archive = in.file.substr(in.b.archive.offset, in.b.archive.size);
	return in;
}

struct Inflated {
	bool ok;             // complete members, up to the last byte
	size_t used;         // compressed bytes they took
	size_t members;
	std::string data;
};

// inflate_image: im as gzip reads it, member after member.
Inflated
inflate_image(const std::string &im)
{
	Inflated r{false, 0, 0, ""};
	z_stream z{};
	if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)  // gzip only
		return r;
	z.next_in = (Bytef *)im.data();
	z.avail_in = (uInt)im.size();
	int rc;
	for (;;) {
		unsigned char buf[65536];
		z.next_out = buf;
		z.avail_out = sizeof buf;
		rc = inflate(&z, Z_NO_FLUSH);
		r.data.append((char *)buf, sizeof buf - z.avail_out);
		if (rc == Z_STREAM_END) {
			r.members++;
			r.used += z.total_in;
			if (z.avail_in == 0 || inflateReset(&z) != Z_OK)
				break;
		} else if (rc != Z_OK) {
			break;
		}
	}
	r.ok = rc == Z_STREAM_END && z.avail_in == 0;
	inflateEnd(&z);
	return r;
}

TEST(Images, IndexDescribesTheFile)
{
	Installer in = load_installer();
	const unsigned char *f = (const unsigned char *)in.file.data();
	EXPECT_EQ(in.file.size(), in.b.file_size);
	// The first index lies right after the program and equals the last.
	ASSERT_GE(in.b.tool.offset, (uint64_t)BUNDLE_SIZE);
	EXPECT_EQ(0, memcmp(f + in.b.tool.offset - BUNDLE_SIZE, f + in.file.size() - BUNDLE_SIZE,
	                    BUNDLE_SIZE));
	EXPECT_TRUE(bundle_consistent(&in.b));
	// The program is every byte before the first index.
	EXPECT_EQ(in.b.tool.offset - BUNDLE_SIZE, in.b.program.size);
	EXPECT_EQ(in.b.program.crc, image_crc(0, in.file.data(), in.b.program.size));
	EXPECT_EQ(in.b.tool.crc, image_crc(0, in.tool.data(), in.tool.size()));
	EXPECT_EQ(in.b.archive.crc, image_crc(0, in.archive.data(), in.archive.size()));
	EXPECT_EQ(in.b.tool.unpacked, inflate_image(in.tool).data.size());
	EXPECT_EQ(in.b.archive.unpacked, inflate_image(in.archive).data.size());
}

// The two images of an installer, each with its name for the trace.
struct ImageCase {
	const char *what;
	const std::string *im;
};

TEST(Images, GzipHeaderHasNoNameAndZeroTime)
{
	Installer in = load_installer();
	const ImageCase cases[] = {{"tool image", &in.tool}, {"archive image", &in.archive}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		const unsigned char *b = (const unsigned char *)c.im->data();
		ASSERT_GT(c.im->size(), 18u);
		EXPECT_EQ(0x1f, b[0]);
		EXPECT_EQ(0x8b, b[1]);
		EXPECT_EQ(8, b[2]) << "deflate method";
		EXPECT_EQ(0, b[3] & 0x08) << "a file name is stored";
		EXPECT_EQ(0, b[4] | b[5] | b[6] | b[7]) << "time stamp not zero";
		Inflated z = inflate_image(*c.im);
		EXPECT_TRUE(z.ok) << "not complete gzip members";
		EXPECT_EQ(c.im->size(), z.used) << "size does not end the last member";
	}
}

// Each member of either image starts with the header member_head writes
// (no name, time stamp 0, the subfield "VN") giving the member's length,
// which ends it where the next begins and the image at the last; each
// inflates alone to the length its trailer gives, the maker's member size
// (MAKER_MEMBER_SIZE) for every member but the last.
TEST(Images, EveryMemberHeaderGivesItsLength)
{
	Installer in = load_installer();
	const ImageCase cases[] = {{"tool image", &in.tool}, {"archive image", &in.archive}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string &im = *c.im;
		std::vector<uint64_t> data;
		uint64_t at = 0;
		while (at < im.size()) {
			SCOPED_TRACE("member at byte " + std::to_string(at));
			uint32_t size =
			    im.size() - at < MEMBER_HEAD ? 0 : member_size((const unsigned char *)im.data() + at);
			ASSERT_GE(size, (uint32_t)MEMBER_HEAD + 8) << "no header of member_head's";
			ASSERT_LE(size, im.size() - at) << "its length runs past the image";
			Inflated one = inflate_image(im.substr(at, size));
			EXPECT_TRUE(one.ok && one.members == 1) << "not one whole member";
			const unsigned char *t = (const unsigned char *)im.data() + at + size - 4;
			uint64_t isize = t[0] | t[1] << 8 | t[2] << 16 | (uint64_t)t[3] << 24;
			EXPECT_EQ(isize, one.data.size());
			EXPECT_LE(isize, (uint64_t)MEMBER_DATA);
			data.push_back(isize);
			at += size;
		}
		ASSERT_FALSE(data.empty());
		for (size_t i = 0; i + 1 < data.size(); i++)
			EXPECT_EQ((uint64_t)MAKER_MEMBER_SIZE, data[i]) << "member " << i << " of " << data.size();
		EXPECT_EQ(data.size(), inflate_image(im).members);
	}
}

TEST(Images, ToolImageIsTheBuiltVesk)
{
	Inflated z = inflate_image(load_installer().tool);
	ASSERT_TRUE(z.ok);
	EXPECT_TRUE(z.data == read_file(VESK_PATH)) << "decompressed " << z.data.size() << " bytes";
}

// One archive entry as stored.
struct Entry {
	char kind;  // 'f' file, 's' symbolic link, 'h' hard link
	std::string body;
	unsigned mode;
};

// parse_archive: the entries of an archive with modes by path; fails the
// test where it does not follow the format or a checksum is wrong.
bool
parse_archive(const std::string &a, std::map<std::string, Entry> &out)
{
	std::vector<ReadRecord> records;
	std::string why;
	if (!read_records(a, records, why)) {
		ADD_FAILURE() << why;
		return false;
	}
	for (const ReadRecord &r : records) {
		EXPECT_EQ(adler32(0, (const Bytef *)r.body.data(), r.body.size()), r.sum) << r.path;
		out[r.path] = Entry{r.kind, r.body, r.mode};
	}
	return true;
}

TEST(Images, ArchiveImageHoldsThePackageTree)
{
	Installer inst = load_installer();
	Inflated in = inflate_image(inst.archive);
	ASSERT_TRUE(in.ok);
	std::map<std::string, Entry> entries;
	ASSERT_TRUE(parse_archive(in.data, entries));
	EXPECT_EQ(entries.size(), inst.b.entries);
	std::set<std::string> dirs;
	for (auto &[path, e] : entries)
		for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1))
			dirs.insert(path.substr(0, s));
	EXPECT_EQ(dirs.size(), inst.b.dirs);
	ASSERT_FALSE(entries.empty());

	const std::string top = PACKAGE_DIR;
	std::map<std::string, bool> expected;
	for (auto &rel : list_tree(top)) {
		struct stat st;
		ASSERT_EQ(0, lstat((top + "/" + rel).c_str(), &st));
		if (!S_ISDIR(st.st_mode))
			expected["varnel/" + rel] = true;
	}
	for (auto &[path, e] : entries) {
		SCOPED_TRACE(path);
		ASSERT_EQ(0u, path.rfind("varnel/", 0)) << "path outside varnel/";
		EXPECT_TRUE(expected.erase(path)) << "not in the package";
		std::string src = top + "/" + path.substr(7);
		struct stat st;
		ASSERT_EQ(0, lstat(src.c_str(), &st));
		if (e.kind == 's') {
			char buf[1024];
			ssize_t n = readlink(src.c_str(), buf, sizeof buf);
			ASSERT_GT(n, 0);
			EXPECT_EQ(std::string(buf, n), e.body);
		} else if (e.kind == 'h') {
			EXPECT_EQ(0u, e.body.rfind("varnel/", 0)) << "link target outside varnel/";
		} else {
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_TRUE(read_file(src) == e.body) << "contents differ";
			EXPECT_EQ(st.st_mode & 0777, e.mode);
		}
	}
	for (auto &[path, unused] : expected)
		ADD_FAILURE() << path << " missing from the archive";
	// The stand-in command has to reach the temporary directory executable.
	ASSERT_TRUE(entries.count("varnel/vn"));
	EXPECT_EQ(0755u, entries["varnel/vn"].mode & 0755);
}

}  // namespace
