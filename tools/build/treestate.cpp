/*
 * treestate [-x NAME] DIR STATEFILE
 *
 * Writes to STATEFILE one line for every entry below DIR, in bytewise
 * order: its type, permission bits and name, and for a regular file its
 * size, link count and modification time, for a symbolic link its target.
 * The build runs this on every build and archives the tree again only when
 * the state changed: a change of mode moves no time stamp the build could
 * compare, so time stamps alone would miss it. STATEFILE is rewritten only
 * when its contents differ, so that an unchanged tree leaves it untouched.
 *
 * With -x, DIR/NAME must be a regular file with an execute bit: the
 * installer hands over to it, and a tree without it would only fail when
 * installed. Status 1 with a message naming the file when it is not, or
 * when the tree cannot be read; 2 on a usage error.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "maker/sorted_names.h"

[[noreturn]] static void
die(const std::string &name, const char *what)
{
	fprintf(stderr, "treestate: %s: %s\n", name.c_str(), what);
	exit(1);
}

/* Names travel with their length, so that no byte in them can make two
 * trees read alike. */
static void
put_name(std::string &out, const std::string &name)
{
	out += std::to_string(name.size()) + ":" + name;
}

static void walk(std::string &out, int dirfd, const std::string &top, const std::string &rel);

static void
put_entry(std::string &out, int dirfd, const std::string &top, const std::string &rel,
          const char *name)
{
	std::string path = rel.empty() ? name : rel + "/" + name;
	struct stat st;
	if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		die(top + "/" + path, strerror(errno));
	char head[128];
	snprintf(head, sizeof head, "%06o ", (unsigned)st.st_mode);
	out += head;
	put_name(out, path);
	if (S_ISREG(st.st_mode)) {
		snprintf(head, sizeof head, " %lld %lu %lld.%09ld", (long long)st.st_size,
		         (unsigned long)st.st_nlink, (long long)st.st_mtim.tv_sec,
		         (long)st.st_mtim.tv_nsec);
		out += head;
	} else if (S_ISLNK(st.st_mode)) {
		char target[4096];
		ssize_t n = readlinkat(dirfd, name, target, sizeof target);
		if (n < 0)
			die(top + "/" + path, strerror(errno));
		out += " ";
		put_name(out, std::string(target, n));
	}
	out += "\n";
	if (S_ISDIR(st.st_mode)) {
		int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
		if (fd < 0)
			die(top + "/" + path, strerror(errno));
		walk(out, fd, top, path);
	}
}

/* walk: the entries below the directory open on dirfd, which it closes. */
static void
walk(std::string &out, int dirfd, const std::string &top, const std::string &rel)
{
	DIR *d = fdopendir(dirfd);
	if (!d)
		die(rel.empty() ? top : top + "/" + rel, strerror(errno));
	std::vector<std::string> names;
	if (!read_names(d, names))
		die(rel.empty() ? top : top + "/" + rel, strerror(errno));
	for (const std::string &name : names)
		put_entry(out, dirfd, top, rel, name.c_str());
	closedir(d);
}

static void
need_executable(int dirfd, const std::string &top, const char *name)
{
	std::string path = top + "/" + name;
	std::string why = std::string(": the package tree needs an executable ") + name + " at its top";
	struct stat st;
	if (fstatat(dirfd, name, &st, 0) != 0)
		die(path, ((errno == ENOENT ? "missing" : strerror(errno)) + why).c_str());
	if (!S_ISREG(st.st_mode))
		die(path, ("not a regular file" + why).c_str());
	if (!(st.st_mode & 0111))
		die(path, ("not executable" + why).c_str());
}

static std::string
read_all(const char *name)
{
	std::string s;
	FILE *f = fopen(name, "rb");
	if (!f)
		return s;
	char buf[65536];
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
		s.append(buf, n);
	fclose(f);
	return s;
}

static void
write_if_changed(const char *name, const std::string &state)
{
	if (read_all(name) == state)
		return;
	std::string tmp = std::string(name) + ".new";
	FILE *f = fopen(tmp.c_str(), "wb");
	if (!f)
		die(tmp, strerror(errno));
	if (fwrite(state.data(), 1, state.size(), f) != state.size() || fclose(f) != 0)
		die(tmp, strerror(errno));
	if (rename(tmp.c_str(), name) != 0)
		die(name, strerror(errno));
}

int
main(int argc, char **argv)
{
	const char *need = nullptr;
	int i = 1;
	if (i + 1 < argc && !strcmp(argv[i], "-x")) {
		need = argv[i + 1];
		i += 2;
	}
	if (argc - i != 2) {
		fprintf(stderr, "usage: treestate [-x NAME] DIR STATEFILE\n");
		return 2;
	}
	std::string top = argv[i];
	int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		die(top, errno == ENOENT ? "no such package directory" : strerror(errno));
	if (need)
		need_executable(fd, top, need);
	std::string state;
	walk(state, fd, top, "");
	write_if_changed(argv[i + 1], state);
	return 0;
}
