/*
 * mkfixture KIND DIR [SEED [N]]
 *
 * Makes a benchmark tree in DIR (which must not exist) from SEED, so that the
 * same arguments always give the same tree, byte for byte:
 *
 *   reference  shaped like the delivered package: 684 regular files holding
 *              15,832,862 bytes in all, most of them small and a few large,
 *              in directories up to seven levels deep; 0755 programs below
 *              bin directories, 0644 and 0444 elsewhere; relative symbolic
 *              links to files and directories of the tree and a few second
 *              names (hard links) of files. N changes the number of files.
 *   many       N files (default 100,000) of 0 to 4096 bytes, 100 to a
 *              directory, in a tree three levels deep.
 *   big        one file "big" of N MiB (default 2048): runs of random bytes
 *              and runs of text, so that it compresses about 2:1.
 *
 * Text is drawn from a small vocabulary, so it compresses about as well as
 * sources and documentation do; binary contents are runs of random bytes
 * between copies of earlier runs.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

static uint64_t rng_state;

static uint64_t
rnd(void)
{
	// splitmix64: small, fast, and the same everywhere
	uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
	return z ^ (z >> 31);
}

static uint64_t
below(uint64_t n)
{
	return n ? rnd() % n : 0;
}

static double
unit(void)
{
	return (rnd() >> 11) * (1.0 / 9007199254740992.0);
}

[[noreturn]] static void
die(const char *what, const std::string &path)
{
	fprintf(stderr, "mkfixture: %s %s: %s\n", what, path.c_str(), strerror(errno));
	exit(1);
}

static const char *const words[] = {
	"the", "of", "and", "to", "in", "is", "for", "file", "return", "if",
	"int", "char", "const", "struct", "static", "void", "while", "else",
	"size", "buffer", "path", "name", "error", "value", "list", "entry",
	"install", "package", "version", "directory", "command", "option",
	"print", "read", "write", "open", "close", "line", "count", "table",
	"(", ")", "{", "}", ";", "=", "0", "1", "->", "*", "/*", "*/", "\n",
	"\n\t", "\n\t\t", "#include", "<stdio.h>", "NULL", "sizeof", "break",
};

static void
text(std::string &out, size_t n)
{
	size_t start = out.size();
	while (out.size() - start < n) {
		out += words[below(sizeof words / sizeof *words)];
		out += ' ';
	}
	out.resize(start + n);
}

static void
binary(std::string &out, size_t n)
{
	size_t start = out.size();
	while (out.size() - start < n) {
		size_t run = 64 + below(4096);
		if (out.size() - start > 8192 && below(2)) {
			// a copy of an earlier run, as code and tables repeat
			size_t from = start + below(out.size() - start - run);
			std::string copy = out.substr(from, run);
			out += copy;
		} else if (below(8) == 0) {
			for (size_t i = 0; i < run; i += 8) {
				uint64_t r = rnd();
				out.append((const char *)&r, 8);
			}
		} else {
			// instructions and tables: few distinct bytes, many zeros
			for (size_t i = 0; i < run; i++)
				out += (char)(below(3) ? 0 : below(24));
		}
	}
	out.resize(start + n);
}

static void
put_file(const std::string &path, const std::string &data, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
	if (fd < 0)
		die("open", path);
	for (size_t off = 0; off < data.size();) {
		ssize_t n = write(fd, data.data() + off, data.size() - off);
		if (n <= 0)
			die("write", path);
		off += n;
	}
	if (fchmod(fd, mode) || close(fd))
		die("close", path);
}

static void
put_dir(const std::string &path)
{
	if (mkdir(path.c_str(), 0755) && errno != EEXIST)
		die("mkdir", path);
}

static const char *const syllables[] = {
	"lib", "gui", "doc", "man", "tcl", "tk", "src", "conf", "help", "img",
	"gnu", "www", "util", "core", "net", "data", "db", "sccs", "tmpl", "x",
};

static std::string
word_name(int parts)
{
	std::string s;
	for (int i = 0; i < parts; i++)
		s += syllables[below(sizeof syllables / sizeof *syllables)];
	return s;
}

// The relative path from the directory dir to the file or directory to.
static std::string
relative(const std::string &dir, const std::string &to)
{
	std::vector<std::string> a, b;
	auto split = [](const std::string &s, std::vector<std::string> &v) {
		size_t i = 0;
		while (i < s.size()) {
			size_t j = s.find('/', i);
			if (j == std::string::npos)
				j = s.size();
			v.push_back(s.substr(i, j - i));
			i = j + 1;
		}
	};
	split(dir, a);
	split(to, b);
	size_t k = 0;
	while (k < a.size() && k + 1 < b.size() && a[k] == b[k])
		k++;
	std::string r;
	for (size_t i = k; i < a.size(); i++)
		r += "../";
	for (size_t i = k; i < b.size(); i++)
		r += b[i] + (i + 1 < b.size() ? "/" : "");
	return r;
}

static void
reference(const std::string &root, size_t nfiles)
{
	const uint64_t total = 15832862ull * nfiles / 684;

	// Directories: "" is the top; each new one goes below a random earlier
	// one that is not yet seven levels deep, so the tree is bushy at the top.
	std::vector<std::string> dirs = {""};
	std::vector<int> depth = {0};
	const char *top[] = {"bin", "lib", "share", "gui", "gnu", "etc"};
	for (const char *t : top) {
		dirs.push_back(t);
		depth.push_back(1);
	}
	while (dirs.size() < 64) {
		size_t p = below(dirs.size());
		if (p == 0 || depth[p] >= 7)
			continue;
		std::string name = dirs[p] + "/" + word_name(1 + below(2));
		if (std::find(dirs.begin(), dirs.end(), name) != dirs.end())
			continue;
		dirs.push_back(name);
		depth.push_back(depth[p] + 1);
	}
	for (size_t i = 1; i < dirs.size(); i++)
		put_dir(root + "/" + dirs[i]);

	// Sizes: log-normal, so that most files are a few KB and a handful
	// reach a megabyte, then scaled to the total.
	std::vector<double> w(nfiles);
	double sum = 0;
	for (auto &x : w) {
		double g = std::sqrt(-2 * std::log(1 - unit())) * std::cos(2 * M_PI * unit());
		x = std::exp(8.3 + 1.9 * g);
		sum += x;
	}
	std::vector<uint64_t> sizes(nfiles);
	uint64_t given = 0;
	for (size_t i = 0; i < nfiles; i++) {
		sizes[i] = (uint64_t)(w[i] / sum * total);
		given += sizes[i];
	}
	sizes[0] += total - given;

	std::vector<std::string> files;
	std::string data;
	for (size_t i = 0; i < nfiles; i++) {
		size_t d = below(dirs.size());
		std::string dir = dirs[d];
		bool prog = dir.rfind("bin", 0) == 0 || dir.find("/bin") != std::string::npos;
		std::string name;
		do {
			name = (dir.empty() ? "" : dir + "/") + word_name(1 + below(3)) +
			       (prog ? "" : below(3) ? ".tcl" : below(2) ? ".txt" : ".so");
		} while (std::find(files.begin(), files.end(), name) != files.end() ||
		         std::find(dirs.begin(), dirs.end(), name) != dirs.end());
		data.clear();
		// Programs, libraries and the largest files are binary; the rest
		// is text.
		if (prog || (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) ||
		    sizes[i] > 256 * 1024)
			binary(data, sizes[i]);
		else
			text(data, sizes[i]);
		put_file(root + "/" + name, data, prog ? 0755 : below(8) ? 0644 : 0444);
		files.push_back(name);
	}

	// Relative symbolic links, to files and to directories of the tree.
	for (int i = 0; i < 40; i++) {
		std::string dir = dirs[below(dirs.size())];
		std::string to = i % 8 == 7 ? dirs[1 + below(dirs.size() - 1)] : files[below(files.size())];
		std::string name = (dir.empty() ? "" : dir + "/") + "ln" + std::to_string(i) + word_name(1);
		if (symlink(relative(dir, to).c_str(), (root + "/" + name).c_str()))
			die("symlink", name);
	}
	// Second names of a few files.
	for (int i = 0; i < 6; i++) {
		std::string to = files[below(files.size())];
		std::string dir = dirs[below(dirs.size())];
		std::string name = (dir.empty() ? "" : dir + "/") + "hl" + std::to_string(i) + word_name(1);
		if (link((root + "/" + to).c_str(), (root + "/" + name).c_str()))
			die("link", name);
	}
}

static void
many(const std::string &root, size_t nfiles)
{
	std::string data;
	for (size_t i = 0; i < nfiles; i++) {
		char dir[64], name[96];
		size_t leaf = i / 100;
		snprintf(dir, sizeof dir, "d%02zu/d%02zu/d%02zu", leaf / 100, leaf / 10 % 10, leaf % 10);
		if (i % 100 == 0) {
			std::string p = root;
			for (const char *s = dir;; s++) {
				if (*s == '/' || *s == 0) {
					p = root + "/" + std::string(dir, s - dir);
					put_dir(p);
				}
				if (*s == 0)
					break;
			}
		}
		snprintf(name, sizeof name, "%s/f%06zu.txt", dir, i);
		data.clear();
		text(data, below(4097));
		put_file(root + "/" + name, data, 0644);
	}
}

static void
big(const std::string &root, size_t mib)
{
	std::string path = root + "/big";
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
	if (fd < 0)
		die("open", path);
	std::string chunk;
	for (size_t m = 0; m < mib; m++) {
		chunk.clear();
		// Half of each MiB is random, half text: about 2:1 under gzip.
		while (chunk.size() < 1048576) {
			size_t run = std::min<size_t>(1048576 - chunk.size(), 4096 + below(61440));
			if (below(2)) {
				size_t start = chunk.size();
				chunk.resize(start + (run + 7) / 8 * 8);
				for (size_t i = start; i < chunk.size(); i += 8) {
					uint64_t r = rnd();
					memcpy(&chunk[i], &r, 8);
				}
				chunk.resize(start + run);
			} else {
				text(chunk, run);
			}
		}
		if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size())
			die("write", path);
	}
	if (close(fd))
		die("close", path);
}

int
main(int ac, char **av)
{
	if (ac < 3 || ac > 5) {
		fprintf(stderr, "usage: mkfixture reference|many|big DIR [SEED [N]]\n");
		return 2;
	}
	std::string kind = av[1], root = av[2];
	rng_state = ac > 3 ? strtoull(av[3], 0, 0) : 1;
	long n = ac > 4 ? atol(av[4]) : 0;
	umask(0);
	if (mkdir(root.c_str(), 0755))
		die("mkdir", root);
	if (kind == "reference")
		reference(root, n > 0 ? n : 684);
	else if (kind == "many")
		many(root, n > 0 ? n : 100000);
	else if (kind == "big")
		big(root, n > 0 ? n : 2048);
	else {
		fprintf(stderr, "mkfixture: unknown kind %s\n", kind.c_str());
		return 2;
	}
	return 0;
}
