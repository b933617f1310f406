/*
 * extractor: the installer.  It carries the archive tool and the package
 * archive as compressed images, unpacks both into a fresh private
 * directory, lets the tool expand the archive there, prepares the tree and
 * hands over to the package's own "vn" command.  No shell is involved: every
 * command line goes through the library's runner, and every value from
 * outside is put into it as one double-quoted word.
 *
 * The commands are found by name along a PATH that starts with the
 * temporary directory, so that name must stay ours: the base directory and
 * each of its ancestors are checked to be beyond anyone else's reach before
 * anything is made, and the work below them goes through descriptors.
 */
#include "installer/identity.h"
#include "installer/images.h"
#include "utils/aprintf.h"
#include "utils/concat_path.h"
#include "utils/envupdate.h"
#include "utils/filecopy.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "utils/rmtree.h"
#include "utils/safedir.h"
#include "utils/smartrename.h"
#include "utils/system.h"
#include "utils/utils.h"
#include "utils/which.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

static const char TMPNAME[] = "vnsetup";

/* The archive tool's child exits with this code when its program was found
 * but could not be started. */
static const int EXEC_FAILED = 19;

/* The longest name made below the temporary directory, for the length
 * check: every path the installer and the runner build from it must fit a
 * MAXPATH buffer. */
static const char LONGEST[] = "/vesk.exe.zz";

/* Unpack buffer, and the piece the archive goes to the tool in: 32 to 64
 * KiB measured fastest (a pipe holds 64 KiB: larger pieces keep the tool
 * waiting, 256 KiB took 1.4 times as long; 1 KiB pieces cost 28 ms of
 * writes). */
enum { UNPACK_BUF = 64 * 1024 };

/* Run state the clean-up needs wherever the run ends. */
static char tmpdir[MAXPATH];	/* as printed and put on PATH */
static char tmpname[64];	/* "vnsetup<pid>", relative to base_fd */
static int base_fd = -1;	/* the checked base directory */
static int base_errno;		/* why base_fd could not be opened */
static int made;		/* the temporary directory exists */
static int tmp_fd = -1;		/* the temporary directory, once open */
static volatile sig_atomic_t caught;	/* the first signal that ends the run */

/* Progress on a terminal: bytes of the archive fed to the archive tool, out
 * of its length. */
static struct {
	int on;
	unsigned long long done, total;
	int shown;		/* the percentage on the line plus 1; 0: no line */
} progress;

static void save_directory(char *saved);
static char *destination(const char *arg, const char *cwd);
static void name_tmpdir(const char *base, unsigned int pid);
static void make_tmpdir(void);
static void set_path(void);
static void extraction_failed(int status);
static int batch_install(const char *dest, int symlinks, int upgrade);
static int graphical(int ac, char **av);
static char *base_directory(const char *saved);
static size_t full_length(const char *name, const char *cwd);
static void open_base(const char *base);
static void check_room(const char *base);
static unsigned long long unpacked_size(const struct image *im);
static void catch_signals(void);
static void on_signal(int sig);
static void check_signal(void);
static void usage(const char *prog);
static void upgrade_not_found(void);
static char *quoted(const char *value);
static int run(char *cmd);
static int extract(void);
static void damaged_data(void);
static int cannot_execute(int status);
static void unpack_image(const char *name, const struct image *im);
static int write_all(int fd, const char *p, size_t n);
static void show_progress(size_t n);
static void clear_progress(void);
static char *find_installed(void);
static char *first_line_of(const char *cmd);
static void post_unpack(const char *existing);
static void make_symlinks(void);
static void carry_config(const char *existing);
static void chdir_or_exit(const char *dir);
static void back_to(int fd, const char *name);
[[noreturn]] static void fail(void);
static void cleanup(int attempts);

int
main(int ac, char **av)
{
	char saved[MAXPATH];
	char *base, *existing, *dest = 0;
	int symlinks = 0, upgrade = 0, status, start_fd;

	setbuf(stderr, 0);
	setbuf(stdout, 0);
	save_directory(saved);
	start_fd = open(".", DIR_SEARCH_FLAGS | O_CLOEXEC);
	existing = find_installed();

	if (ac > 1 && (!strcmp(av[1], "-u") || !strcmp(av[1], "--upgrade"))) {
		if (!existing) {
			upgrade_not_found();
			exit(1);
		}
		dest = existing;
		upgrade = 1;
	} else if (ac > 1 && av[1][0] && av[1][0] != '-') {
		dest = destination(av[1], saved);
		symlinks = !getenv("VN_NOLINKS");
	} else if (ac > 1 && (!av[1][0] || !getenv("DISPLAY"))) {
		/* An empty argument is a directory left out, most often an
		 * unset variable in a script: never the current directory. */
		usage(av[0]);
		exit(1);
	}

	base = base_directory(saved);
	name_tmpdir(base, (unsigned int)getpid());
	open_base(base);
	check_room(base);
	fprintf(stderr, "Please wait while we unpack in %s ...\n", tmpdir);

	catch_signals();
	make_tmpdir();
	set_path();
	progress.on = isatty(2);
	progress.total = unpacked_size(&archive_image);
	unpack_image("vesk.exe", &tool_image);
	if ((status = extract()))
		extraction_failed(status);
	post_unpack(existing);
	back_to(start_fd, saved);
	check_signal();

	status = dest ? batch_install(dest, symlinks, upgrade) : graphical(ac, av);
	check_signal();
	if (!getenv("VN_SAVE_INSTALL"))
		cleanup(10);
	/* A signal during the clean-up ends it and then the process. */
	made = 0;
	check_signal();
	return status ? 1 : 0;
}

/* save_directory: the working directory's name into saved (MAXPATH
 * bytes). Exits after a message when it cannot be found or is too long. */
static void
save_directory(char *saved)
{
	if (getcwd(saved, MAXPATH))
		return;
	if (errno == ERANGE) {
		fprintf(stderr, "The name of the current directory is longer than %d "
		    "bytes.\nStart the installer from a directory with a shorter "
		    "name.\n", MAXPATH - 1);
		exit(1);
	}
	my_perror("extractor", 143, "getcwd");
	exit(1);
}

/* destination: the directory argument made absolute from cwd.
 * Return: a new string. Exits after a message when it does not fit. */
static char *
destination(const char *arg, const char *cwd)
{
	if (full_length(arg, cwd) >= MAXPATH) {
		fprintf(stderr, "The destination %s is too long: its full name has "
		    "more than %d bytes.\nChoose a directory with a shorter name.\n",
		    arg, MAXPATH - 1);
		exit(1);
	}
	return strdup(full_name(arg));
}

/* name_tmpdir: sets tmpname and tmpdir, "BASE/vnsetup<pid>". Exits after
 * a message when the names to be made below it would not fit. */
static void
name_tmpdir(const char *base, unsigned int pid)
{
	snprintf(tmpname, sizeof tmpname, "%s%u", TMPNAME, pid);
	if (snprintf(tmpdir, sizeof tmpdir, "%s/%s", base, tmpname) + strlen(LONGEST) <
	    sizeof tmpdir)
		return;
	fprintf(stderr, "The temporary directory %s/%s would have too long a name "
	    "(at most %d bytes fit).\nSet TMPDIR to a directory with a shorter "
	    "name.\n", base, tmpname, (int)(MAXPATH - strlen(LONGEST) - 1));
	exit(1);
}

/* make_tmpdir: makes the temporary directory in the base directory, opens
 * it into tmp_fd and changes into it. Exits with the line-171 report when
 * it cannot be made. */
static void
make_tmpdir(void)
{
	if (base_fd < 0)
		errno = base_errno;
	if (base_fd < 0 || mkdirat(base_fd, tmpname, 0700)) {
		my_perror("extractor", 171, tmpdir);
		exit(1);
	}
	made = 1;
	/* Nobody else can rename or replace an entry of the base directory,
	 * so this is the directory just made. */
	if ((tmp_fd = openat(base_fd, tmpname, DIR_SEARCH_FLAGS | O_NOFOLLOW | O_CLOEXEC)) < 0) {
		my_perror("extractor", 171, tmpdir);
		fail();
	}
	check_signal();
	back_to(tmp_fd, tmpdir);
}

/* set_path: the environment of the commands to come: the user's PATH in
 * _VN_ITOOL_OPATH, an empty VN_OLDPATH, and PATH with the temporary
 * directory and its "varnel" first. */
static void
set_path(void)
{
	char *path = getenv("PATH");

	safe_putenv("_VN_ITOOL_OPATH=%s", path ? path : "");
	safe_putenv("VN_OLDPATH=");
	/* Without a PATH no trailing empty element is added: it would put the
	 * user's working directory on the search path. */
	if (path)
		safe_putenv("PATH=%s%c%s/varnel%c%s", tmpdir, ':', tmpdir, ':', path);
	else
		safe_putenv("PATH=%s%c%s/varnel", tmpdir, ':', tmpdir);
}

/* extraction_failed: reports a failed extraction and ends the run. */
static void
extraction_failed(int status)
{
	if (cannot_execute(status))
		fprintf(stderr, "vn install failed because it was unabled to execute "
		    "vesk in %s.\nOn some systems this might be /tmp does not have "
		    "execute permissions.\nIn that case try rerunning with TMPDIR "
		    "set to a new directory.\n", tmpdir);
	else
		my_perror("extractor", 202, "vesk");
	fail();
}

/* batch_install: "vn install" into dest, then the new installation's
 * version and directory reports. Return: the install command's status. */
static int
batch_install(const char *dest, int symlinks, int upgrade)
{
	char *qdest = quoted(dest);
	char *vn = aprintf("%s/vn", dest);
	char *qvn = quoted(vn);
	int status;

	safe_putenv("%s", "VN_NO_GUI_PROMPT=1");
	fprintf(stderr, "Installing %s in %s\n", VARNEL_PRODUCT_NAME, dest);
	status = run(aprintf("vn install%s%s %s", symlinks ? " -S" : "",
	    upgrade ? " -u" : "", qdest));
	check_signal();
	if (status == 0) {
		fprintf(stderr, "\nInstalled version information:\n\n");
		run(aprintf("%s version", qvn));
		fprintf(stderr, "\nInstallation directory: ");
		run(aprintf("%s bin", qvn));
		fprintf(stderr, "\n");
	}
	free(qvn);
	free(vn);
	free(qdest);
	return status;
}

/* graphical: "vn installtool" with the installer's arguments.
 * Return: its status. */
static int
graphical(int ac, char **av)
{
	char *cmd = strdup("vn installtool");

	for (int i = 1; i < ac; i++) {
		char *q = quoted(av[i]);
		char *longer = aprintf("%s %s", cmd, q);
		free(q);
		free(cmd);
		cmd = longer;
	}
	return run(cmd);
}

/* base_directory: TMPDIR when it is set, even empty, else "/tmp", as the
 * physical name of the directory: that name is the one checked and the one
 * used afterwards. The root is "", so that names below it start "/vnsetup".
 * Return: a new string. Exits when a relative TMPDIR is too long to be
 * made absolute. */
static char *
base_directory(const char *saved)
{
	const char *t = getenv("TMPDIR");
	char *real;

	if (!t)
		t = "/tmp";
	if (!*t)
		t = "/";
	if (full_length(t, saved) >= MAXPATH) {
		fprintf(stderr, "TMPDIR %s is too long: its full name has more than %d "
		    "bytes.\nSet TMPDIR to a directory with a shorter name.\n",
		    t, MAXPATH - 1);
		exit(1);
	}
	if (!IsFullPath(t))
		t = full_name(t);
	/* A base that cannot be resolved is reported when the temporary
	 * directory cannot be made in it. */
	if (!(real = realpath(t, 0)))
		return strdup(strcmp(t, "/") ? t : "");
	if (!strcmp(real, "/"))
		real[0] = 0;
	return real;
}

/* full_length: the length of name once made absolute from cwd. */
static size_t
full_length(const char *name, const char *cwd)
{
	return IsFullPath(name) ? strlen(name) : strlen(cwd) + 1 + strlen(name);
}

/* open_base: opens the base directory into base_fd after checking that
 * nobody but root and the user can change it or any directory above it.
 * A base that cannot be opened leaves base_fd at -1 with errno set for the
 * report of the temporary directory. Exits after a message when the base
 * is refused. */
static void
open_base(const char *base)
{
	struct safedir_refusal why;
	const char *shown = *base ? base : "/";

	if (strchr(base, ':')) {
		fprintf(stderr, "The temporary directory %s cannot be used: its name holds "
		    "':', which would split the command path.\nSet TMPDIR to a private "
		    "directory whose name has no ':' and run the installer again.\n",
		    shown);
		exit(1);
	}
	int fd = safedir_open(base, &why);
	if (fd == -2) {
		fprintf(stderr, "The temporary directory %s cannot be used safely: %s %s, "
		    "so others could change what the installer runs.\nSet TMPDIR to a "
		    "private directory (your own, mode 0700, below directories only you "
		    "or root can change) and run the installer again.\n",
		    shown, why.dir, why.reason);
		exit(1);
	}
	if (fd >= 0)
		fcntl(fd, F_SETFD, FD_CLOEXEC);
	else
		base_errno = errno;
	base_fd = fd;
}

/* check_room: exits after a message when the base directory's file system
 * has no room for what the run puts there at its fullest: the unpacked
 * tool with its compressed copy, the extracted tree, whose size is taken
 * to be the archive's, and with VN_SAVE_INSTALL the kept copy of the
 * archive. */
static void
check_room(const char *base)
{
	struct statvfs vfs;
	unsigned long long tool = unpacked_size(&tool_image);
	unsigned long long archive = unpacked_size(&archive_image);
	unsigned long long need = tool + (unsigned long long)tool_image.count + archive +
	    (getenv("VN_SAVE_INSTALL") ? archive : 0);
	unsigned long long room;

	/* A file system that reports no size at all (f_blocks 0) cannot be
	 * judged. */
	if (base_fd < 0 || fstatvfs(base_fd, &vfs) || vfs.f_blocks == 0)
		return;
	room = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
	if (room >= need)
		return;
	fprintf(stderr, "There is not enough room in %s to unpack the installer: it "
	    "needs %llu KB there, and %llu KB are free.\nFree some room there, or set "
	    "TMPDIR to a directory with more room.\n",
	    *base ? base : "/", (need + 1023) / 1024, room / 1024);
	exit(1);
}

/* unpacked_size: the length a gzip stream decompresses to, from its
 * trailer (modulo 4 GiB, as gzip stores it). */
static unsigned long long
unpacked_size(const struct image *im)
{
	if (im->count < 18)
		return 0;
	const unsigned char *t = im->bytes + im->count - 4;
	return t[0] | t[1] << 8 | t[2] << 16 | (unsigned long long)t[3] << 24;
}

/* catch_signals: from here on the signals that end a run from outside
 * remove the temporary directory first. A signal ignored at the start
 * (nohup, a background job) stays ignored. */
static void
catch_signals(void)
{
	static const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
	struct sigaction sa, old;

	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	/* Restarted, so that the runner's waits and the unpacking go on
	 * undisturbed until the main flow looks at the flag. */
	sa.sa_flags = SA_RESTART;
	for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; i++) {
		if (sigaction(sigs[i], 0, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		sigaction(sigs[i], &sa, 0);
	}
}

static void
on_signal(int sig)
{
	if (!caught)
		caught = sig;
}

/* check_signal: when a signal came, removes the temporary directory
 * (unless VN_SAVE_INSTALL is set) and ends the process by that signal.
 * The main flow calls it between its steps: the commands it waits for got
 * a terminal's signal too, and one sent to the installer alone takes
 * effect when the running command ends. */
static void
check_signal(void)
{
	int sig = caught;
	sigset_t set;

	if (!sig)
		return;
	clear_progress();
	if (made && !getenv("VN_SAVE_INSTALL"))
		cleanup(1);
	signal(sig, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, 0);
	raise(sig);
	_exit(128 + sig);
}

static void
usage(const char *prog)
{
	fprintf(stderr, "usage: %s [-u || <directory>]\n", prog);
	fprintf(stderr,
	    "Installs %s on the system.\n\n"
	    "With no arguments this installer will unpack itself in a temp\n"
	    "directory and then start a graphical installer to walk through the\n"
	    "installation.\n\n"
	    "If a directory is provided on the command line then a default\n"
	    "installation is written to that directory.\n\n"
	    "The -u option is for batch upgrades.  The existing %s is\n"
	    "found on your PATH and then this version is installed over the top\n"
	    "of it.  If no existing version of %s can be found, then a\n"
	    "new installation is written to %s\n\n"
	    "Normally symlinks are created in /usr/bin for 'vn' and common SCCS\n"
	    "tools.  If the user doesn't have permissions to write in /usr/bin\n"
	    "or VN_NOLINKS is set then this step will be skipped.\n\n"
	    "If DISPLAY is not set in the environment, then the destination must\n"
	    "be set on the command line.\n",
	    VARNEL_PRODUCT_NAME, VARNEL_PRODUCT_NAME, VARNEL_PRODUCT_NAME, VARNEL_DEFAULT_DIR);
}

static void
upgrade_not_found(void)
{
	fprintf(stderr,
	    "You requested an automatic upgrade, but you don't seem to have\n"
	    "%s installed on your machine. Make sure that the directory\n"
	    "where you installed %s is in your PATH environment variable\n"
	    "and that you can run 'vn version'\n\n"
	    "%s",
	    VARNEL_PRODUCT_NAME, VARNEL_PRODUCT_NAME, VARNEL_SUPPORT_TEXT);
}

/* quoted: value as one double-quoted word, a backslash before every double
 * quote and backslash.  The runner reads it back as exactly that word,
 * whatever it holds, so no value can change or break a command line.
 * Return: a new string. */
static char *
quoted(const char *value)
{
	char *q = (char *)malloc(2 * strlen(value) + 3);
	char *p = q;

	*p++ = '"';
	for (; *value; value++) {
		if (*value == '"' || *value == '\\')
			*p++ = '\\';
		*p++ = *value;
	}
	*p++ = '"';
	*p = 0;
	return q;
}

/* run: runs a command line through the runner and frees it.
 * Return: the combined wait status, -1 when it could not be started. */
static int
run(char *cmd)
{
	int status = safe_system(cmd);

	free(cmd);
	return status;
}

/* extract: runs "vesk.exe -iqm" reading a pipe, and decompresses the
 * archive image straight into it: the two work side by side, and no copy
 * of the archive is written and removed again (VN_SAVE_INSTALL keeps one,
 * "veskball", for a look). A tool that stops reading ends the feeding and
 * its status tells why; damaged data ends the run once the tool is done.
 * Return: as safe_system. */
static int
extract(void)
{
	static unsigned char out[UNPACK_BUF];
	char *found = which("vesk.exe");
	char *path;
	int ball = -1, e = 0, rc = Z_OK, status, saved_errno = errno;
	struct sigaction ign, old;
	z_stream z;
	FILE *f;

	/* Not found is the runner's silent -1. */
	if (!found)
		return -1;
	free(found);
	path = aprintf("%s/veskball", tmpdir);
	if (getenv("VN_SAVE_INSTALL") &&
	    (ball = openat(tmp_fd, "veskball", O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW |
	    O_CLOEXEC, 0755)) < 0) {
		my_perror("extractor", 421, path);
		fail();
	}
	if (!(f = safe_popen("vesk.exe -iqm", "w"))) {
		if (ball >= 0)
			close(ball);
		free(path);
		return -1;
	}
	memset(&z, 0, sizeof z);
	if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
		rc = Z_MEM_ERROR;
	z.next_in = (Bytef *)archive_image.bytes;
	z.avail_in = archive_image.count;
	/* A broken pipe here is the tool's: it must not end the run before
	 * the tool's status is read. */
	memset(&ign, 0, sizeof ign);
	ign.sa_handler = SIG_IGN;
	sigaction(SIGPIPE, &ign, &old);
	while (!caught && rc == Z_OK) {
		z.next_out = out;
		z.avail_out = sizeof out;
		rc = inflate(&z, Z_NO_FLUSH);
		size_t n = sizeof out - z.avail_out;
		if (ball >= 0 && write_all(ball, (const char *)out, n)) {
			e = errno;
			break;
		}
		if (write_all(fileno(f), (const char *)out, n))
			break;
		show_progress(n);
	}
	sigaction(SIGPIPE, &old, 0);
	inflateEnd(&z);
	if (ball >= 0 && close(ball) && !e)
		e = errno;
	status = safe_pclose(f);
	clear_progress();
	check_signal();
	/* Bad data, a wrong check value and a stream cut short (Z_BUF_ERROR)
	 * all mean damaged data. */
	if (e || (rc != Z_OK && rc != Z_STREAM_END)) {
		errno = e ? e : rc == Z_MEM_ERROR ? ENOMEM : EIO;
		my_perror("extractor", 426, path);
		if (!e && rc != Z_MEM_ERROR)
			damaged_data();
		fail();
	}
	free(path);
	/* A pipe the tool left is no cause of its failure. */
	errno = saved_errno;
	return status;
}

/* cannot_execute: whether a failed extraction means the tool could not run
 * at all.  The runner answers -1 when the program is not found or not
 * executable along PATH, and a child that found the program but could not
 * start it exits with EXEC_FAILED, a code the archive tool never uses. */
static int
cannot_execute(int status)
{
	return status == -1 ||
	    (WIFEXITED(status) && WEXITSTATUS(status) == EXEC_FAILED);
}

/* damaged_data: the line after the report of an image that does not
 * decompress. */
static void
damaged_data(void)
{
	fprintf(stderr, "The installer's data is damaged: download the installer again.\n");
}

/* unpack_image: writes an image as NAME.zz in the temporary directory,
 * decompresses it into NAME and removes the compressed copy. Reports name
 * the files below tmpdir, and the errno of the step that failed. Ends the
 * run when the copy cannot be made or its data is damaged. */
static void
unpack_image(const char *name, const struct image *im)
{
	static char buf[UNPACK_BUF];
	char *zz = aprintf("%s.zz", name), *path = aprintf("%s/%s", tmpdir, zz);
	int fd, zfd, n, e = 0, damaged = 0, zerr;
	gzFile gz;

	fd = openat(tmp_fd, zz, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    0755);
	if (fd < 0) {
		my_perror("extractor", 421, path);
		fail();
	}
	/* The clean-up of a failed step needs descriptors of its own: a step
	 * that fails closes what it opened first. */
	if (write_all(fd, (const char *)im->bytes, im->count)) {
		e = errno;
		close(fd);
		errno = e;
		my_perror("extractor", 426, path);
		fail();
	}
	if (close(fd)) {
		my_perror("extractor", 426, path);
		fail();
	}
	zfd = openat(tmp_fd, zz, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (zfd < 0 || !(gz = gzdopen(zfd, "rb"))) {
		e = errno;
		if (zfd >= 0)
			close(zfd);
		errno = e;
		my_perror("extractor", 431, path);
		fail();
	}
	gzbuffer(gz, UNPACK_BUF);
	free(path);
	path = aprintf("%s/%s", tmpdir, name);
	fd = openat(tmp_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    0755);
	if (fd < 0) {
		e = errno;
		gzclose(gz);
		errno = e;
		my_perror("extractor", 421, path);
		fail();
	}
	/* An archive cut short by a full disk may end at a record boundary
	 * and pass for a smaller one: every write and the close must succeed. */
	while (!caught && (n = gzread(gz, buf, sizeof buf)) > 0) {
		if (write_all(fd, buf, n)) {
			e = errno;
			break;
		}
	}
	if (!caught && !e) {
		/* A premature end leaves Z_BUF_ERROR; bad data or a wrong check
		 * value makes the read fail with Z_DATA_ERROR. */
		gzerror(gz, &zerr);
		if (zerr == Z_ERRNO)
			e = errno ? errno : EIO;
		else if (zerr != Z_OK)
			damaged = 1, e = EIO;
	}
	if (close(fd) && !e)
		e = errno;
	gzclose(gz);
	check_signal();
	if (e) {
		errno = e;
		my_perror("extractor", 426, path);
		if (damaged)
			damaged_data();
		fail();
	}
	unlinkat(tmp_fd, zz, 0);
	free(path);
	free(zz);
}

/* write_all: writes n bytes, going on after a write that takes only part
 * of them, which sets no errno. Return: 0, or -1 with errno set. */
static int
write_all(int fd, const char *p, size_t n)
{
	for (ssize_t w; n > 0; p += w, n -= w)
		if ((w = write(fd, p, n)) <= 0)
			return -1;
	return 0;
}

/* show_progress: counts n more bytes of the archive and rewrites the
 * progress line when the percentage moved. */
static void
show_progress(size_t n)
{
	int pct;

	if (!progress.on || !progress.total)
		return;
	progress.done += n;
	if (progress.done > progress.total)
		progress.done = progress.total;
	pct = (int)(progress.done * 100 / progress.total);
	if (progress.shown && pct == progress.shown - 1)
		return;
	fprintf(stderr, "\rUnpacking: %3d%%", pct);
	progress.shown = pct + 1;
}

/* clear_progress: blanks the progress line, so that what follows starts
 * on a clean line as it would without it. */
static void
clear_progress(void)
{
	if (!progress.shown)
		return;
	fprintf(stderr, "\r%*s\r", (int)sizeof "Unpacking: 100%", "");
	progress.shown = 0;
}

/* find_installed: asks the vn on PATH where its installation lives.
 * Return: that directory as a new string, or null when there is none. */
static char *
find_installed(void)
{
	char *found = which("vn");
	char *bin, *q, *cmd, *dir;

	if (!found)
		return 0;
	free(found);
	if (!(bin = first_line_of("vn bin")))
		return 0;
	q = quoted(bin);
	cmd = aprintf("vn pwd %s", q);
	dir = first_line_of(cmd);
	free(cmd);
	free(q);
	free(bin);
	return dir;
}

/* first_line_of: the first output line of a command, without its line end.
 * Return: a new string, or null when it cannot start or prints nothing, an
 * empty line included. */
static char *
first_line_of(const char *cmd)
{
	char line[1024];
	FILE *f = safe_popen(cmd, "r");
	int got;

	if (!f)
		return 0;
	got = fgets(line, sizeof line, f) != 0;
	safe_pclose(f);
	if (!got)
		return 0;
	chomp(line);
	return line[0] ? strdup(line) : 0;
}

/* post_unpack: prepares the unpacked tree, from and back to the temporary
 * directory.  Only a failed change of directory stops the installer. */
static void
post_unpack(const char *existing)
{
	make_symlinks();
	carry_config(existing);
	smartMkdir("varnel/gnu/tmp", 0777);
}

/* make_symlinks: makes the links "varnel/symlinks" lists as target|name,
 * until the first line without a bar. */
static void
make_symlinks(void)
{
	char line[2048];
	FILE *f;

	if (size("varnel/symlinks") <= 0)
		return;
	chdir_or_exit("varnel");
	if ((f = fopen("symlinks", "r"))) {
		while (fgets(line, sizeof line, f)) {
			char *bar;

			chomp(line);
			if (!(bar = strchr(line, '|')))
				break;
			*bar = 0;
			symlink(line, bar + 1);
		}
		safe_fclose(f);
	}
	back_to(tmp_fd, tmpdir);
}

/* carry_config: copies the existing installation's "config" into the new
 * tree with that file's permission bits, less write for others: the
 * package installs the copy as it finds it, and an installation holding a
 * world-writable file is unsafe. Failures are reported and passed over. */
static void
carry_config(const char *existing)
{
	char config[MAXPATH];
	struct stat st;
	int in, out;

	if (!existing || strlen(existing) + sizeof "/config" > sizeof config)
		return;
	concat_path(config, existing, "config");
	if (!exists(config))
		return;
	if ((in = open(config, O_RDONLY | O_CLOEXEC)) < 0 || fstat(in, &st)) {
		my_perror("extractor", 753, config);
		if (in >= 0)
			close(in);
		return;
	}
	out = openat(tmp_fd, "varnel/config", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
	    0600);
	if (out < 0) {
		my_perror("extractor", 761, "varnel/config");
	} else {
		if (fdcopy(in, out, config, "varnel/config") == 0)
			fchmod(out, st.st_mode & 0777 & ~S_IWOTH);
		if (close(out))
			my_perror("extractor", 766, "varnel/config");
	}
	close(in);
}

static void
chdir_or_exit(const char *dir)
{
	if (chdir(dir)) {
		my_perror("extractor", 406, dir);
		fail();
	}
}

/* back_to: changes into the directory open on fd (by name when fd is -1);
 * a failure is reported with name and ends the run. */
static void
back_to(int fd, const char *name)
{
	if (fd >= 0 ? fchdir(fd) : chdir(name)) {
		my_perror("extractor", 406, name);
		fail();
	}
}

/* fail: ends a run that failed after its temporary directory was made,
 * removing the directory unless VN_SAVE_INSTALL keeps it for a look. */
static void
fail(void)
{
	clear_progress();
	if (made && !getenv("VN_SAVE_INSTALL"))
		cleanup(10);
	made = 0;
	check_signal();
	exit(1);
}

/* cleanup: removes the temporary directory from the base directory in up
 * to attempts tries, waiting n seconds after the n-th failed one of
 * several. */
static void
cleanup(int attempts)
{
	fprintf(stderr, "Cleaning up temp files in %s ...\n", tmpname);
	if (fchdir(base_fd)) {
		my_perror("extractor", 406, tmpdir);
		return;
	}
	for (int n = 1; n <= attempts; n++) {
		rmtree(tmpname);
		if (!isdir(tmpname) || caught)
			return;
		if (attempts > 1)
			sleep(n);
	}
}
