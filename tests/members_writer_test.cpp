// The image writer (tools/maker/members): the same bytes for 1, 2 and 8
// workers, whatever the member size, for empty input, exact multiples and
// a short last member; every member a gzip member of its own that zlib
// inflates alone, the image one gzip file for gzip -dc; a write that fails
// (a full file system, a pipe nobody reads) reported as -1 and its errno,
// the workers ended; the memory the writer holds within members_memory,
// and the same for a small and a ten times larger input.

#include "installer/bundle.h"
#include "maker/members.h"
#include "testutil.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#ifdef VESK_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace {

// An image made in memory, with what the writer said of it.
struct Made {
	int rc = -1, err = 0;
	std::string image;
	struct members_result r {};
};

// noise: n bytes that do not compress.
std::string
noise(size_t n, unsigned seed)
{
	std::mt19937 g(seed);
	std::string s(n, '\0');
	for (auto &c : s)
		c = (char)g();
	return s;
}

// input: n bytes, text and noise in turns, so that members compress unevenly.
std::string
input(size_t n)
{
	std::string s;
	for (unsigned i = 0; s.size() < n; i++)
		s += i % 2 ? noise(3000 + i * 7, i) : data_of(5000 + i * 11, (int)i);
	return s.substr(0, n);
}

// make: data written in pieces of varied sizes through a writer into a
// memory file.
Made
make(const std::string &data, size_t member, int jobs, int level = 6)
{
	Made m;
	int fd = memfd_create("image", MFD_CLOEXEC);
	const struct members_options o = {member, level, jobs};
	struct members *w = fd < 0 ? nullptr : members_open(fd, &o);
	if (!w) {
		ADD_FAILURE() << "members_open: " << strerror(errno);
		if (fd >= 0)
			close(fd);
		return m;
	}
	size_t at = 0, piece = 1;
	while (at < data.size() && members_write(w, data.data() + at, std::min(piece, data.size() - at)) == 0) {
		at += std::min(piece, data.size() - at);
		piece = piece * 3 + 1;
	}
	m.rc = members_close(w, &m.r);
	m.err = errno;
	off_t end = lseek(fd, 0, SEEK_END);
	m.image.resize((size_t)end);
	EXPECT_EQ(end, pread(fd, m.image.data(), m.image.size(), 0));
	close(fd);
	return m;
}

// inflated: one gzip member alone, or "" with ok false.
std::string
inflated(const std::string &member, bool *ok)
{
	z_stream z{};
	std::string out;
	char buf[65536];
	int rc = inflateInit2(&z, 16 + MAX_WBITS);
	z.next_in = (Bytef *)member.data();
	z.avail_in = (uInt)member.size();
	while (rc == Z_OK) {
		z.next_out = (Bytef *)buf;
		z.avail_out = sizeof buf;
		rc = inflate(&z, Z_NO_FLUSH);
		out.append(buf, sizeof buf - z.avail_out);
	}
	*ok = rc == Z_STREAM_END && z.avail_in == 0;
	inflateEnd(&z);
	return out;
}

// check_members: the image is members of member bytes but the last, each
// inflating alone to its part of data, its header giving its length.
void
check_members(const std::string &image, const std::string &data, size_t member)
{
	size_t at = 0, from = 0, count = 0;
	while (at < image.size()) {
		SCOPED_TRACE("member " + std::to_string(count));
		uint32_t size =
		    image.size() - at < MEMBER_HEAD ? 0 : member_size((const unsigned char *)image.data() + at);
		ASSERT_GE(size, (uint32_t)MEMBER_HEAD + 8);
		ASSERT_LE(size, image.size() - at);
		bool ok;
		std::string got = inflated(image.substr(at, size), &ok);
		ASSERT_TRUE(ok);
		size_t want = data.empty() ? 0 : std::min(member, data.size() - from);
		ASSERT_TRUE(got == data.substr(from, want)) << got.size() << " bytes, not " << want;
		from += want;
		at += size;
		count++;
	}
	EXPECT_EQ(data.size(), from);
	EXPECT_EQ(data.empty() ? 1 : (data.size() + member - 1) / member, count);
}

// ---------------------------------------------------------------------------
// The bytes written.

struct Layout {
	size_t member, size;
};

const Layout kLayouts[] = {
    {1, 0},          {1, 1},           {1, 2000},     {1000, 0},           {1000, 3000},
    {1000, 3001},    {65536, 65535},   {65536, 5 * 65536}, {MAKER_MEMBER_SIZE, 2500000},
    {MEMBER_DATA, MEMBER_DATA},
};

TEST(MembersWriter, SameBytesForEveryNumberOfWorkers)
{
	for (const Layout &l : kLayouts) {
		SCOPED_TRACE("members of " + std::to_string(l.member) + ", " + std::to_string(l.size) +
		             " bytes");
		std::string data = input(l.size);
		Made one = make(data, l.member, 1);
		ASSERT_EQ(0, one.rc) << strerror(one.err);
		check_members(one.image, data, l.member);
		EXPECT_EQ(data.size(), one.r.unpacked);
		EXPECT_EQ(one.image.size(), one.r.size);
		EXPECT_EQ(crc32(0, (const Bytef *)one.image.data(), (uInt)one.image.size()), one.r.crc);
		EXPECT_EQ(data.empty() ? 1 : (data.size() + l.member - 1) / l.member, one.r.members);
		for (int jobs : {2, 8}) {
			Made m = make(data, l.member, jobs);
			EXPECT_EQ(0, m.rc);
			EXPECT_TRUE(m.image == one.image) << jobs << " workers: other bytes";
			EXPECT_EQ(one.r.crc, m.r.crc);
		}
	}
}

// gzip takes the image as one file, the data whole.
TEST(MembersWriter, GzipReadsTheImageWhole)
{
	TempDir t;
	std::string data = input(3 * 65536 + 17);
	Made m = make(data, 65536, 8, MAKER_LEVEL);
	ASSERT_EQ(0, m.rc);
	write_file(t / "image.gz", m.image);
	RunResult r = run({"/bin/gzip", "-dc", t / "image.gz"});
	EXPECT_EQ(0, r.code) << r.err;
	EXPECT_TRUE(r.out == data) << r.out.size() << " bytes";
}

// A cut ends the member being gathered; one with nothing gathered is an
// empty member.
TEST(MembersWriter, CutsEndMembersHere)
{
	int fd = memfd_create("image", MFD_CLOEXEC);
	const struct members_options o = {100, 6, 4};
	struct members *w = members_open(fd, &o);
	ASSERT_TRUE(w);
	std::string data = input(250);
	struct members_result r;
	EXPECT_EQ(0, members_write(w, data.data(), 130));
	EXPECT_EQ(0, members_cut(w));
	EXPECT_EQ(0, members_cut(w));
	EXPECT_EQ(0, members_write(w, data.data() + 130, 120));
	EXPECT_EQ(0, members_close(w, &r));
	EXPECT_EQ(5u, r.members);  // 100, 30, 0, 100, 20
	std::string image((size_t)lseek(fd, 0, SEEK_END), '\0');
	ASSERT_EQ((ssize_t)image.size(), pread(fd, image.data(), image.size(), 0));
	close(fd);
	std::vector<size_t> sizes;
	for (size_t at = 0; at < image.size();) {
		uint32_t size = member_size((const unsigned char *)image.data() + at);
		ASSERT_GT(size, 0u);
		bool ok;
		sizes.push_back(inflated(image.substr(at, size), &ok).size());
		EXPECT_TRUE(ok);
		at += size;
	}
	EXPECT_EQ((std::vector<size_t>{100, 30, 0, 100, 20}), sizes);
}

TEST(MembersWriter, RefusesWhatItCannotWrite)
{
	const struct members_options bad[] = {
	    {0, 6, 1}, {MEMBER_DATA + 1, 6, 1}, {1000, -1, 1}, {1000, MEMBERS_LEVEL_MAX + 1, 1}};
	for (const auto &o : bad) {
		errno = 0;
		EXPECT_EQ(nullptr, members_open(1, &o));
		EXPECT_EQ(EINVAL, errno);
	}
}

// ---------------------------------------------------------------------------
// Failed writes: the failure and its errno, early, and no worker left.

// fill_until_it_fails: data written until a write fails, then the writer
// closed, in a child with a deadline (SIGPIPE ignored there when asked),
// so that a writer that hangs fails the test. Return: the errno members_write and members_close gave (100 and up
// when they did not both fail with the same one).
int
fill_until_it_fails(int fd, bool no_sigpipe = false)
{
	auto fill = [fd, no_sigpipe] {
		if (no_sigpipe)
			signal(SIGPIPE, SIG_IGN);
		const struct members_options o = {4096, 1, 8};
		struct members *w = members_open(fd, &o);
		std::string data = noise(1 << 20, 7);
		struct members_result r;
		int rc = 0;
		if (!w)
			return 100;
		for (int i = 0; i < 64 && rc == 0; i++)
			rc = members_write(w, data.data(), data.size());
		int err = rc ? errno : 0;
		if (members_close(w, &r) != -1)
			return 101;
		return err && errno != err ? 102 : errno;
	};
	RunOptions opt;
	opt.timeout = 60;
	return run_fn(fill, opt).code;
}

TEST(MembersWriterFails, FullFileSystem)
{
	Tmpfs fs("size=256k");
	NEED_TMPFS(fs);
	int fd = open((fs.path() + "/image").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(ENOSPC, fill_until_it_fails(fd));
	close(fd);
}

TEST(MembersWriterFails, PipeNobodyReads)
{
	int p[2];
	ASSERT_EQ(0, pipe(p));
	close(p[0]);
	EXPECT_EQ(EPIPE, fill_until_it_fails(p[1], true));
	close(p[1]);
}

// ---------------------------------------------------------------------------
// Memory.

// What libdeflate allocates, counted (in the test's process no other
// compressor exists while it is installed); zlib's state the writer counts
// itself.
size_t compressor_bytes;

#ifdef VESK_LIBDEFLATE
void *
counting_malloc(size_t n)
{
	compressor_bytes += n;
	return malloc(n);
}
#endif

TEST(MembersWriterMemory, WithinTheBoundAndFlat)
{
#ifdef VESK_LIBDEFLATE
	libdeflate_set_memory_allocator(counting_malloc, free);
#endif
	const struct members_options cases[] = {
	    {1, 0, 1}, {65536, 1, 3}, {MAKER_MEMBER_SIZE, 6, 8}, {MAKER_MEMBER_SIZE, 12, 2},
	    {MEMBER_DATA, 9, 1}, {MAKER_MEMBER_SIZE, MAKER_LEVEL, 0}};
	for (const auto &o : cases) {
		SCOPED_TRACE("members of " + std::to_string(o.member_size) + ", level " +
		             std::to_string(o.level) + ", " + std::to_string(o.jobs) + " jobs");
		std::vector<size_t> held;
		for (size_t n : {o.member_size * 3, o.member_size * 30}) {
			compressor_bytes = 0;
			Made m = make(input(std::min<size_t>(n, 64 << 20)), o.member_size, o.jobs, o.level);
			ASSERT_EQ(0, m.rc);
			held.push_back(m.r.buffers + compressor_bytes);
		}
		EXPECT_EQ(held[0], held[1]) << "grows with the input";
		EXPECT_LE(held[0], members_memory(&o));
		// A bound far above what is held would say nothing.
		EXPECT_GE(held[0], members_memory(&o) / 10 * 9);
	}
#ifdef VESK_LIBDEFLATE
	libdeflate_set_memory_allocator(malloc, free);
#endif
}

}  // namespace
