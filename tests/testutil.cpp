#include "testutil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <stdexcept>

TempDir::TempDir() : TempDir("")
{
}

TempDir::TempDir(const std::string &below)
{
	const char *base = getenv("TMPDIR");
	std::string tmpl = (!below.empty() ? below : base && *base == '/' ? base : "/tmp") + "/vtest.XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		throw std::runtime_error("mkdtemp");
	path = buf.data();
}

TempDir::~TempDir()
{
	rm_rf(path);
}

// Without these permissions the entries of a directory could be neither listed nor removed.
// Returning 0 keeps the walk going.
static int
open_up(const char *p, const struct stat *st, int flag, struct FTW *)
{
	if (flag == FTW_D || flag == FTW_DNR)
		chmod(p, 0700);
	return 0;
}

static int
remove_one(const char *p, const struct stat *, int, struct FTW *)
{
	remove(p);
	return 0;
}

// The first pass opens up directories; the second visits contents before their directory, so that
// remove finds it empty. FTW_PHYS keeps both from following links out of the tree.
void
rm_rf(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return;
	nftw(path.c_str(), open_up, 64, FTW_PHYS);
	nftw(path.c_str(), remove_one, 64, FTW_PHYS | FTW_DEPTH);
}

std::string
read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		throw std::runtime_error("cannot open " + path);
	std::string data;
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		data.append(buf, n);
	close(fd);
	return data;
}

void
write_file(const std::string &path, const std::string &data, int mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (fd < 0)
		throw std::runtime_error("cannot create " + path);
	if (write(fd, data.data(), data.size()) != (ssize_t)data.size())
		throw std::runtime_error("cannot write " + path);
	close(fd);
	// The mode given to open is cut by the umask and ignored for an existing file, so it is set
	// again here.
	chmod(path.c_str(), mode);
}

bool
path_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened adds no names below it, and a link to a directory is listed
// but not entered.
static void
walk(const std::string &top, const std::string &rel, std::vector<std::string> &out)
{
	DIR *d = opendir((top + "/" + rel).c_str());
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name == "." || name == "..")
			continue;
		std::string r = rel.empty() ? name : rel + "/" + name;
		out.push_back(r);
		struct stat st;
		if (lstat((top + "/" + r).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
			walk(top, r, out);
	}
	closedir(d);
}

std::vector<std::string>
list_tree(const std::string &dir)
{
	std::vector<std::string> out;
	walk(dir, "", out);
	std::sort(out.begin(), out.end());
	return out;
}

std::string
replace_all(std::string s, const std::string &what, const std::string &with)
{
	// The search resumes behind the inserted text, so replacing "a" by "aa" ends. The text
	// searched for must not be empty.
	for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size())
		s.replace(at, what.size(), with);
	return s;
}

std::vector<std::string>
entries_of(const std::string &dir)
{
	std::vector<std::string> out;
	for (auto &e : list_tree(dir))
		if (e.find('/') == std::string::npos)
			out.push_back(e);
	return out;
}

int
mode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

std::string
link_target(const std::string &path)
{
	char buf[4096];
	ssize_t n = readlink(path.c_str(), buf, sizeof buf);
	return n < 0 ? "" : std::string(buf, n);
}

// Probing opens nothing itself, whereas listing /proc/self/fd would add a descriptor of its own to
// the result.
std::set<int>
open_fds()
{
	std::set<int> fds;
	for (int fd = 0; fd < 1024; fd++)
		if (fcntl(fd, F_GETFD) != -1)
			fds.insert(fd);
	return fds;
}

// An unreadable list gives an empty set, the same answer as for no children. The file covers the
// children started by the first thread of the process.
std::set<int>
children_of(int pid)
{
	std::string p = std::to_string(pid);
	std::set<int> kids;
	std::string text;
	try {
		text = read_file("/proc/" + p + "/task/" + p + "/children");
	} catch (const std::runtime_error &) {
		return kids;
	}
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find(' ', at);
		kids.insert(atoi(text.c_str() + at));
		at = end == std::string::npos ? text.size() : end + 1;
	}
	return kids;
}

// wait blocks while a child is still running, and reaps one that has ended before answering false.
bool
no_children()
{
	return wait(nullptr) == -1 && errno == ECHILD;
}

Tmpfs::Tmpfs(const std::string &options, unsigned long flags)
{
#ifdef __linux__
	mounted = mount("tmpfs", dir.path.c_str(), "tmpfs", flags, options.c_str()) == 0;
#else
	(void)flags;
#endif
}

// unmount: what was mounted on dir for a test, let go.
static void
unmount(const TempDir &dir, bool mounted)
{
#ifdef __linux__
	if (mounted)
		umount2(dir.path.c_str(), MNT_DETACH);
#endif
}

Tmpfs::~Tmpfs()
{
	unmount(dir, mounted);
}

Diskfs::Diskfs(int mib)
{
#ifdef __linux__
	std::string img = image / "fs";
	int fd = open(img.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	bool sized = fd >= 0 && ftruncate(fd, (off_t)mib << 20) == 0;
	if (fd >= 0)
		close(fd);
	mounted = sized && run({"/usr/sbin/mkfs.ext4", "-q", "-F", img}).code == 0 &&
	          run({"/usr/bin/mount", "-o", "loop", img, dir.path}).code == 0;
#endif
}

Diskfs::~Diskfs()
{
	unmount(dir, mounted);
}

off_t
size_of(const std::string &p)
{
	struct stat st;
	return lstat(p.c_str(), &st) ? -1 : st.st_size;
}

std::string
real(const std::string &p)
{
	char buf[PATH_MAX];
	return realpath(p.c_str(), buf) ? buf : p;
}

std::string
joined(const std::vector<std::string> &w)
{
	std::string s;
	for (auto &x : w)
		s += (s.empty() ? "" : " ") + x;
	return s;
}

std::string
tree_mismatch(const std::string &want, const std::string &got, const std::vector<std::string> &extra)
{
	std::vector<std::string> names = list_tree(want), have = list_tree(got);
	// An extra name that want already holds would appear twice here and count as a mismatch.
	names.insert(names.end(), extra.begin(), extra.end());
	std::sort(names.begin(), names.end());
	if (names != have)
		return "names: want " + joined(names) + "; have " + joined(have);
	for (auto &n : list_tree(want)) {
		struct stat a, b;
		std::string p = want + "/" + n, q = got + "/" + n;
		if (lstat(p.c_str(), &a) || lstat(q.c_str(), &b))
			return n + ": cannot examine";
		if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
			return n + ": type differs";
		if (S_ISLNK(a.st_mode) && link_target(p) != link_target(q))
			return n + ": links to " + link_target(q) + ", not " + link_target(p);
		// Permission bits and contents are compared for regular files only; directories need just
		// the same name and type.
		if (!S_ISREG(a.st_mode))
			continue;
		if ((a.st_mode & 07777) != (b.st_mode & 07777)) {
			char modes[64];
			snprintf(modes, sizeof modes, ": mode %04o, not %04o", (unsigned)(b.st_mode & 07777),
			         (unsigned)(a.st_mode & 07777));
			return n + modes;
		}
		if (read_file(p) != read_file(q))
			return n + ": contents differ";
	}
	return "";
}

std::string
data_of(size_t n, int seed)
{
	std::string s(n, 0);
	// i * 131 alone repeats every 256 bytes; i >> 9 shifts the pattern by one every 512. With seed
	// 1, byte 0 is 7 and byte 512 is 8.
	for (size_t i = 0; i < n; i++)
		s[i] = (char)(i * 131 + seed * 7 + (i >> 9));
	return s;
}
