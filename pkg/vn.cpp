/*
 * vn: the demo package's own command.
 *
 * It answers the calls the installer and the archive tool make of the
 * package: "help -s vesk", "bin", "pwd DIR", "install [-S] [-u] DIR",
 * "version" and "installtool [ARGS]". The installation it belongs to is the
 * directory that holds this executable; "install" copies that whole tree.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

static const char VN_NAME[] = "Varnel";
static const char VN_VERSION[] = "1.0 (demo package)";
static const char VN_BUILT[] = "2024/01/15 12:00:00";
static const char DEFAULT_DEST[] = "/usr/libexec/varnel";
static const char DEFAULT_LINKDIR[] = "/usr/bin";

static const char *prog = "vn";

static const char usage_text[] =
    "usage: vn help [-s] TOPIC\n"
    "       vn bin\n"
    "       vn pwd DIR\n"
    "       vn install [-S] [-u] DIR\n"
    "       vn version\n"
    "       vn installtool [DIR]\n";

static const char vesk_help[] =
    "usage: vesk -i|-p|-o [-qmefrBHKl] [-a<name>] [-A<file>] [-b<n>] [-P<prefix>] [-] < archive\n"
    "\n"
    "vesk reads one archive from its standard input and extracts it below the\n"
    "current directory or lists it, with a progress line for each entry on\n"
    "standard error.  This build only reads archives: -o does nothing.\n"
    "\n"
    "Modes (exactly one):\n"
    "  -i          extract the archive below the current directory\n"
    "  -p          list the archive; nothing is created, removed or changed\n"
    "  -o          create an archive (does nothing and succeeds)\n"
    "\n"
    "Options:\n"
    "  -q          quiet: no progress lines and no \"skipped\" notices\n"
    "  -m          the archive carries permission modes (header \"VESK vm1.4\");\n"
    "              extracted files get the stored modes, without -m they are 0444\n"
    "  -e          also write the path of each link record to standard output\n"
    "  -f          remove an entry in the way before creating a link again\n"
    "  -r          end progress lines with a carriage return, not a newline\n"
    "  -P<prefix>  write <prefix> in front of each path in progress lines\n"
    "  -B          refuse every record (key tuples are not supported)\n"
    "  -K          take the names as keys (only with -o)\n"
    "  -a<name>    add <name> to the names to archive (only with -o)\n"
    "  -A<file>    add each line of <file> to the names to archive (only with -o)\n"
    "  -b<n>       accepted; no effect\n"
    "  -H, -l      accepted; no effect\n"
    "  -           standard input, the only archive there is; may be given once\n"
    "The arguments of -a, -A, -b and -P are attached: -Pfoo/, not -P foo/.\n"
    "\n"
    "Environment:\n"
    "  VN_NO_VESK_PREFIX  when set, no prefix is written, even with -P\n"
    "  _VN_VIA_REMOTE     when set, only -B or -K is allowed\n"
    "  _VN_ALLOW_BAD_CRC  when set, a checksum mismatch on a regular file\n"
    "                     is ignored (never on a link)\n"
    "\n"
    "Exit status: 0 on success, 1 on failure or bad usage, and 2 to 6 when\n"
    "the archive ends with an error code of the program that wrote it.\n";

static int
usage(void)
{
	fputs(usage_text, stderr);
	return 1;
}

/*
 * self_path: the path this program was started from, found the way the
 * shell found it: as given when it holds a slash, else along PATH.
 * Return: the path, or "" when it cannot be found.
 */
static std::string
self_path(const char *argv0)
{
	if (strchr(argv0, '/'))
		return argv0;
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "";
	size_t start = 0;
	for (;;) {
		size_t end = dirs.find(':', start);
		std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
		std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
		struct stat st;
		if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
			return cand;
		if (end == std::string::npos)
			return "";
		start = end + 1;
	}
}

/*
 * install_dir: the directory of the installation this vn belongs to,
 * absolute and with every symbolic link resolved, so that a link made with
 * "install -S" still reports the installation it points into.
 * Return: the directory, or "" after a message.
 */
static std::string
install_dir(const char *argv0)
{
	char buf[PATH_MAX];
	std::string self = self_path(argv0);
	if (self.empty()) {
		fprintf(stderr, "%s: cannot find this program along PATH\n", prog);
		return "";
	}
	if (!realpath(self.c_str(), buf)) {
		fprintf(stderr, "%s: %s: %s\n", prog, self.c_str(), strerror(errno));
		return "";
	}
	return fs::path(buf).parent_path().string();
}

static int
cmd_help(int ac, char **av)
{
	int i = 1;
	if (i < ac && !strcmp(av[i], "-s"))
		i++;
	if (i == ac) {
		fputs(usage_text, stdout);
		return 0;
	}
	if (i + 1 != ac)
		return usage();
	if (!strcmp(av[i], "vesk")) {
		fputs(vesk_help, stdout);
		return 0;
	}
	fprintf(stderr, "%s: no help for '%s'\n", prog, av[i]);
	return 1;
}

static int
cmd_bin(int ac, char **av, const char *argv0)
{
	if (ac != 1)
		return usage();
	std::string dir = install_dir(argv0);
	if (dir.empty())
		return 1;
	printf("%s\n", dir.c_str());
	return 0;
}

static int
cmd_pwd(int ac, char **av)
{
	char buf[PATH_MAX];
	struct stat st;

	if (ac != 2)
		return usage();
	if (!realpath(av[1], buf)) {
		fprintf(stderr, "%s: %s: %s\n", prog, av[1], strerror(errno));
		return 1;
	}
	if (stat(buf, &st) || !S_ISDIR(st.st_mode)) {
		fprintf(stderr, "%s: %s: not a directory\n", prog, av[1]);
		return 1;
	}
	printf("%s\n", buf);
	return 0;
}

static int
cmd_version(int ac, char **av)
{
	if (ac != 1)
		return usage();
	printf("%s version %s\n", VN_NAME, VN_VERSION);
	printf("Built on: %s\n", VN_BUILT);
	return 0;
}

static int
fail(const fs::path &p, const std::error_code &ec)
{
	fprintf(stderr, "%s: %s: %s\n", prog, p.c_str(), ec.message().c_str());
	return 1;
}

/*
 * replace_entry: clears the way for a new file or link at to.
 * Return: 0, or 1 after a message when a directory is in the way.
 */
static int
replace_entry(const fs::path &to)
{
	std::error_code ec;
	fs::file_status st = fs::symlink_status(to, ec);
	if (!fs::exists(st))
		return 0;
	if (fs::is_directory(st)) {
		fprintf(stderr, "%s: %s: is a directory in the way\n", prog, to.c_str());
		return 1;
	}
	if (!fs::remove(to, ec))
		return fail(to, ec);
	return 0;
}

/*
 * copy_dir: copies the contents of from into the directory to, which
 * exists, keeping modes and symbolic links. With keep_config an existing
 * "config" at the top of to is left as it is.
 * Return: 0, or 1 after a message at the first entry that fails.
 */
static int
copy_dir(const fs::path &from, const fs::path &to, bool keep_config)
{
	std::error_code ec;
	fs::directory_iterator it(from, ec);
	if (ec)
		return fail(from, ec);
	for (; it != fs::directory_iterator(); it.increment(ec)) {
		fs::path src = it->path(), dst = to / src.filename();
		fs::file_status st = fs::symlink_status(src, ec);
		if (ec)
			return fail(src, ec);
		if (keep_config && src.filename() == "config" && fs::exists(fs::symlink_status(dst, ec))) {
			printf("Keeping the existing %s\n", dst.c_str());
			continue;
		}
		if (fs::is_symlink(st)) {
			fs::path target = fs::read_symlink(src, ec);
			if (ec)
				return fail(src, ec);
			if (replace_entry(dst))
				return 1;
			fs::create_symlink(target, dst, ec);
			if (ec)
				return fail(dst, ec);
		} else if (fs::is_directory(st)) {
			fs::file_status dst_st = fs::symlink_status(dst, ec);
			if (fs::exists(dst_st) && !fs::is_directory(dst_st)) {
				fprintf(stderr, "%s: %s: not a directory\n", prog, dst.c_str());
				return 1;
			}
			if (!fs::exists(dst_st))
				fs::create_directory(dst, ec);
			/* Fill it first: the final mode may not let us write. */
			if (!ec)
				fs::permissions(dst, fs::perms::owner_all, fs::perm_options::add, ec);
			if (ec)
				return fail(dst, ec);
			if (copy_dir(src, dst, false))
				return 1;
			fs::permissions(dst, st.permissions(), ec);
			if (ec)
				return fail(dst, ec);
		} else if (fs::is_regular_file(st)) {
			/* Removed, not overwritten: the old file may be a running program. */
			if (replace_entry(dst))
				return 1;
			fs::copy_file(src, dst, ec);
			if (!ec)
				fs::permissions(dst, st.permissions(), ec);
			if (ec)
				return fail(dst, ec);
		} else {
			fprintf(stderr, "%s: %s: not a file, directory or link; skipped\n", prog, src.c_str());
		}
	}
	if (ec)
		return fail(from, ec);
	return 0;
}

/*
 * make_link: puts a symbolic link "vn" to dest's vn into the link
 * directory (VN_LINKDIR, else /usr/bin). Links are a convenience: when the
 * directory cannot be written, or something other than a link holds the
 * name, a notice says so and the installation stands as it is.
 */
static void
make_link(const fs::path &dest)
{
	const char *dir = getenv("VN_LINKDIR");
	struct stat st;

	if (!dir || !*dir)
		dir = DEFAULT_LINKDIR;
	std::string link = std::string(dir) + "/vn";
	std::string target = (dest / "vn").string();
	if (stat(dir, &st) || !S_ISDIR(st.st_mode) || access(dir, W_OK)) {
		fprintf(stderr, "%s: cannot write in %s, no link made for vn\n", prog, dir);
		return;
	}
	if (lstat(link.c_str(), &st) == 0) {
		if (!S_ISLNK(st.st_mode)) {
			fprintf(stderr, "%s: %s exists and is not a symbolic link, left alone\n", prog,
			    link.c_str());
			return;
		}
		unlink(link.c_str());
	}
	if (symlink(target.c_str(), link.c_str()))
		fprintf(stderr, "%s: cannot link %s: %s; no link made for vn\n", prog, link.c_str(),
		    strerror(errno));
}

/*
 * install: copies the installation vn belongs to into dest, which is made
 * when missing. An upgrade keeps dest's config; otherwise the tree's config,
 * when it has one, replaces it.
 * Return: 0, or 1 after a message.
 */
static int
install(const char *argv0, const std::string &where, bool links, bool upgrade)
{
	std::error_code ec;
	std::string tree = install_dir(argv0);
	if (tree.empty())
		return 1;
	if (where.empty()) {
		fprintf(stderr, "%s install: empty destination\n", prog);
		return 1;
	}
	fs::path dest = fs::absolute(where, ec).lexically_normal();
	if (!ec && dest.filename().empty())
		dest = dest.parent_path();
	fs::path real = fs::weakly_canonical(dest, ec);
	if (ec)
		return fail(dest, ec);
	std::string r = real.string();
	if (r == tree || r.compare(0, tree.size() + 1, tree + "/") == 0) {
		fprintf(stderr, "%s install: %s lies inside the package being installed (%s)\n", prog,
		    dest.c_str(), tree.c_str());
		return 1;
	}
	fs::create_directories(dest, ec);
	if (ec)
		return fail(dest, ec);
	if (!fs::is_directory(dest, ec)) {
		fprintf(stderr, "%s install: %s: not a directory\n", prog, dest.c_str());
		return 1;
	}
	if (copy_dir(tree, dest, upgrade))
		return 1;
	if (links)
		make_link(dest);
	return 0;
}

static int
cmd_install(int ac, char **av, const char *argv0)
{
	bool links = false, upgrade = false;
	int i;

	for (i = 1; i < ac && av[i][0] == '-' && av[i][1]; i++) {
		if (!strcmp(av[i], "--")) {
			i++;
			break;
		}
		for (const char *p = av[i] + 1; *p; p++) {
			if (*p == 'S')
				links = true;
			else if (*p == 'u')
				upgrade = true;
			else {
				fprintf(stderr, "%s install: unknown option -%c\n", prog, *p);
				return usage();
			}
		}
	}
	if (i + 1 != ac)
		return usage();
	return install(argv0, av[i], links, upgrade);
}

/*
 * ask: prints question and reads one answer line from standard input.
 * Return: 0 with the answer (line end removed), or -1 at end of input.
 */
static int
ask(const char *question, std::string &answer)
{
	char buf[4096];

	fputs(question, stdout);
	fflush(stdout);
	if (!fgets(buf, sizeof buf, stdin))
		return -1;
	buf[strcspn(buf, "\r\n")] = 0;
	answer = buf;
	return 0;
}

static int
no_answer(void)
{
	printf("\n");
	fprintf(stderr, "%s installtool: no answer, nothing installed\n", prog);
	return 1;
}

/*
 * cmd_installtool: the package's installer dialog, on the terminal. A word
 * that is not an option becomes the proposed destination; options meant for
 * a graphical installer are noted and passed over.
 */
static int
cmd_installtool(int ac, char **av, const char *argv0)
{
	std::string dest = DEFAULT_DEST, answer;
	const char *dir = getenv("VN_LINKDIR");
	struct stat st;

	for (int i = 1; i < ac; i++) {
		if (av[i][0] == '-')
			fprintf(stderr, "%s installtool: option %s ignored\n", prog, av[i]);
		else
			dest = av[i];
	}
	if (!dir || !*dir)
		dir = DEFAULT_LINKDIR;

	printf("%s %s installer\n\n", VN_NAME, VN_VERSION);
	std::string q = std::string("Install ") + VN_NAME + " in which directory? [" + dest + "] ";
	if (ask(q.c_str(), answer))
		return no_answer();
	if (!answer.empty())
		dest = answer;
	q = std::string("Make a link for vn in ") + dir + "? [y] ";
	if (ask(q.c_str(), answer))
		return no_answer();
	bool links = answer.empty() || answer[0] == 'y' || answer[0] == 'Y';

	/* An installation already there is upgraded: its config stays. */
	bool upgrade = stat((dest + "/vn").c_str(), &st) == 0;
	printf("%s %s in %s ...\n", upgrade ? "Upgrading" : "Installing", VN_NAME, dest.c_str());
	fflush(stdout);
	if (install(argv0, dest, links, upgrade)) {
		printf("Installation failed.\n");
		return 1;
	}
	printf("%s is installed in %s\n", VN_NAME, dest.c_str());
	return 0;
}

int
main(int ac, char **av)
{
	if (ac < 2)
		return usage();
	const char *cmd = av[1];
	int n = ac - 1;
	char **args = av + 1;

	if (!strcmp(cmd, "help"))
		return cmd_help(n, args);
	if (!strcmp(cmd, "bin"))
		return cmd_bin(n, args, av[0]);
	if (!strcmp(cmd, "pwd"))
		return cmd_pwd(n, args);
	if (!strcmp(cmd, "install"))
		return cmd_install(n, args, av[0]);
	if (!strcmp(cmd, "version"))
		return cmd_version(n, args);
	if (!strcmp(cmd, "installtool"))
		return cmd_installtool(n, args, av[0]);
	fprintf(stderr, "%s: unknown command '%s'\n", prog, cmd);
	return usage();
}
