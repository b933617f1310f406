#ifndef TESTS_ARCHIVE_H
#define TESTS_ARCHIVE_H

// Archive bytes for the tests of the reader and of the writer, laid out
// field by field with the texts and widths spelled here, not taken from
// the programs' own definitions: a wrong constant in a program fails these
// tests instead of agreeing with them.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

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

// The end marker: a length field of 0, right-aligned in its four bytes.
const char kEnd[] = "   0";

// record: the length field, the path, the type field, the body, its
// checksum (the right one for a sum of -1) and the mode field, if any.
inline std::string
record(const std::string &path, const std::string &type, const std::string &body,
       long long sum, const std::string &mode)
{
	return fmt("%04lld", (long long)path.size()) + path + type + body +
	       fmt("%010lld", sum < 0 ? sum0(body) : sum) + mode;
}

// file_record: a regular file's record, its mode field only with modes.
inline std::string
file_record(const std::string &path, const std::string &data, bool modes, int mode,
            long long sum = -1)
{
	return record(path, fmt("%010lld", (long long)data.size()), data, sum,
	              modes ? fmt("%03llo", mode) : "");
}

// link_record: a symbolic link's record (its mode field always there,
// "777") or a hard link's (the mode field, its target's mode, only with
// modes).
inline std::string
link_record(const std::string &path, const std::string &target, bool hard, bool modes,
            long long sum = -1, int mode = 0644)
{
	std::string type = (hard ? "HLNK00" : "SLNK00") + fmt("%04lld", (long long)target.size());
	return record(path, type, target, sum, !hard ? "777" : modes ? fmt("%03llo", mode) : "");
}

// One record of an archive with modes as the tests read it back.
struct ReadRecord {
	std::string path;
	char kind;         // 'f' file, 's' symbolic link, 'h' hard link
	std::string body;  // the data, or the link's target
	uint32_t sum;      // the checksum field
	unsigned mode;     // the mode field
	size_t end;        // the offset just after the record
};

// read_records: the records of the archive with modes a, in order, into
// out. Return: true when a is one, ending at its end marker; false with
// why at the first place where it is not.
inline bool
read_records(const std::string &a, std::vector<ReadRecord> &out, std::string &why)
{
	if (a.compare(0, 10, "VESK vm1.4") != 0) {
		why = "no header of an archive with modes";
		return false;
	}
	for (size_t p = 10;;) {
		if (p + 4 > a.size()) {
			why = "archive ends without end marker at " + std::to_string(p);
			return false;
		}
		if (a.compare(p, 4, kEnd) == 0) {
			why = p + 4 == a.size() ? "" : "bytes after the end marker";
			return why.empty();
		}
		long len = strtol(a.substr(p, 4).c_str(), nullptr, 10);
		if (len <= 0 || len > 1023 || p + 4 + len + 10 > a.size()) {
			why = "bad record at " + std::to_string(p);
			return false;
		}
		ReadRecord r;
		r.path = a.substr(p + 4, len);
		std::string type = a.substr(p + 4 + len, 10);
		bool link = type.compare(0, 6, "SLNK00") == 0 || type.compare(0, 6, "HLNK00") == 0;
		r.kind = !link ? 'f' : type[0] == 'S' ? 's' : 'h';
		size_t n = strtoul(link ? type.substr(6).c_str() : type.c_str(), nullptr, 10);
		size_t body = p + 4 + len + 10;
		if (body + n + 13 > a.size()) {
			why = r.path + ": record runs past the end";
			return false;
		}
		r.body = a.substr(body, n);
		r.sum = (uint32_t)strtoul(a.substr(body + n, 10).c_str(), nullptr, 10);
		r.mode = (unsigned)strtoul(a.substr(body + n + 10, 3).c_str(), nullptr, 8);
		r.end = p = body + n + 13;
		out.push_back(r);
	}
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
	Archive &hardlink(const std::string &path, const std::string &target, int mode = 0644,
	                  long long sum = -1)
	{
		s += link_record(path, target, true, modes, sum, mode);
		return *this;
	}
	Archive &code(int c) { s += fmt("%4lld", c); return *this; }
	Archive &end() { s += kEnd; return *this; }
	Archive &next(bool m) { code(-7); s += header(m); modes = m; return *this; }
	Archive &raw(const std::string &bytes) { s += bytes; return *this; }
};

#endif
