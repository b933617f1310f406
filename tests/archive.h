#ifndef TESTS_ARCHIVE_H
#define TESTS_ARCHIVE_H

// Archive bytes for the reader's tests, written exactly as the stream
// format lays them out, independently of the writer under test elsewhere.

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <string>

inline std::string
fmt(const char *f, long long v)
{
	char buf[64];
	snprintf(buf, sizeof buf, f, v);
	return buf;
}

// sum0: Adler-32 started from 0, as the format sums a record's body.
inline uint32_t
sum0(const std::string &s)
{
	return (uint32_t)adler32(0, (const Bytef *)s.data(), (uInt)s.size());
}

inline std::string
header(bool modes)
{
	return modes ? "VESK vm1.4" : "VESK v 1.4";
}

// file_record: a regular file's record; a sum of -1 is the right one.
inline std::string
file_record(const std::string &path, const std::string &data, bool modes, int mode,
            long long sum = -1)
{
	std::string r = fmt("%04d", path.size()) + path + fmt("%010u", data.size()) + data +
	                fmt("%010u", sum < 0 ? sum0(data) : sum);
	return modes ? r + fmt("%03o", mode) : r;
}

// link_record: a symbolic link's record (mode field always there, "777")
// or a hard link's (mode field "644" only with modes).
inline std::string
link_record(const std::string &path, const std::string &target, bool hard, bool modes,
            long long sum = -1)
{
	std::string r = fmt("%04d", path.size()) + path + (hard ? "HLNK00" : "SLNK00") +
	                fmt("%04d", target.size()) + target +
	                fmt("%010u", sum < 0 ? sum0(target) : sum);
	if (!hard)
		return r + "777";
	return modes ? r + "644" : r;
}

// Archive: a whole stream built record by record.
struct Archive {
	bool modes;
	std::string s;

	explicit Archive(bool modes = false) : modes(modes) { s = header(modes); }

	Archive &file(const std::string &path, const std::string &data, int mode = 0644,
	              long long sum = -1)
	{
		s += file_record(path, data, modes, mode, sum);
		return *this;
	}
	Archive &symlink(const std::string &path, const std::string &target, long long sum = -1)
	{
		s += link_record(path, target, false, modes, sum);
		return *this;
	}
	Archive &hardlink(const std::string &path, const std::string &target, long long sum = -1)
	{
		s += link_record(path, target, true, modes, sum);
		return *this;
	}
	Archive &code(int c) { s += fmt("%4d", c); return *this; }
	Archive &end() { return code(0); }
	Archive &next(bool m) { code(-7); s += header(m); modes = m; return *this; }
	Archive &raw(const std::string &bytes) { s += bytes; return *this; }
};

#endif
