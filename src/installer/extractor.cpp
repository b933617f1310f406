/*
 * extractor: the Varnel installer.  It carries the archive tool and the
 * package archive as compressed images, unpacks both into a fresh private
 * directory, lets the tool expand the archive there, prepares the tree and
 * hands over to the package's own "vn" command.  No shell is involved: every
 * command line goes through the library's runner, and every value from
 * outside is put into it as one double-quoted word.
 */
#include "installer/images.h"
#include "utils/aprintf.h"
#include "utils/concat_path.h"
#include "utils/envupdate.h"
#include "utils/filecopy.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "utils/rmtree.h"
#include "utils/smartrename.h"
#include "utils/system.h"
#include "utils/utils.h"
#include "utils/which.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

static const char DEFAULT_DIR[] = "/usr/libexec/varnel";
static const char TMPNAME[] = "vnsetup";

/* The archive tool's child exits with this code when its program was found
 * but could not be started. */
static const int EXEC_FAILED = 19;

static char *base_directory(void);
static void usage(const char *prog);
static void upgrade_not_found(void);
static char *quoted(const char *value);
static int run(char *cmd);
static int cannot_execute(int status);
static void unpack_image(const char *name, const unsigned char *bytes, int count,
    const char *dir);
static int write_all(int fd, const char *p, int n);
static char *find_installed(void);
static char *first_line_of(const char *cmd);
static void post_unpack(const char *existing);
static void make_symlinks(void);
static void carry_config(const char *existing);
static void chdir_or_exit(const char *dir);
static void cleanup(unsigned int pid);

int
main(int ac, char **av)
{
	unsigned int pid = (unsigned int)getpid();
	char *base = base_directory();
	char saved[1024];
	char tmpdir[1024];
	char *existing, *dest = 0;
	int symlinks = 0, upgrade = 0, status;

	setbuf(stderr, 0);
	setbuf(stdout, 0);
	if (!getcwd(saved, sizeof saved)) {
		my_perror("extractor", 143, "getcwd");
		exit(1);
	}
	existing = find_installed();

	if (ac > 1 && (!strcmp(av[1], "-u") || !strcmp(av[1], "--upgrade"))) {
		if (!existing) {
			upgrade_not_found();
			exit(1);
		}
		dest = existing;
		upgrade = 1;
	} else if (ac > 1 && av[1][0] != '-') {
		dest = strdup(full_name(av[1]));
		symlinks = !getenv("VN_NOLINKS");
	} else if (ac > 1 && !getenv("DISPLAY")) {
		usage(av[0]);
		exit(1);
	}

	if (snprintf(tmpdir, sizeof tmpdir, "%s/%s%u", base, TMPNAME, pid) >=
	    (int)sizeof tmpdir) {
		fprintf(stderr, "Temporary directory name too long: %s\n", base);
		exit(1);
	}
	fprintf(stderr, "Please wait while we unpack in %s ...\n", tmpdir);
	if (mkdir(tmpdir, 0700)) {
		my_perror("extractor", 171, tmpdir);
		exit(1);
	}
	chdir_or_exit(tmpdir);

	char *path = getenv("PATH");
	safe_putenv("_VN_ITOOL_OPATH=%s", path ? path : "");
	safe_putenv("VN_OLDPATH=");
	/* Without a PATH no trailing empty element is added: it would put the
	 * user's working directory on the search path. */
	if (path)
		safe_putenv("PATH=%s%c%s/varnel%c%s", tmpdir, ':', tmpdir, ':', path);
	else
		safe_putenv("PATH=%s%c%s/varnel", tmpdir, ':', tmpdir);

	unpack_image("vesk.exe", tool_image.bytes, tool_image.count, tmpdir);
	unpack_image("veskball", archive_image.bytes, archive_image.count, tmpdir);

	status = safe_system("vesk.exe -iqm < veskball");
	if (status) {
		if (cannot_execute(status))
			fprintf(stderr, "vn install failed because it was unabled to execute "
			    "vesk in %s.\nOn some systems this might be /tmp does not have "
			    "execute permissions.\nIn that case try rerunning with TMPDIR "
			    "set to a new directory.\n", tmpdir);
		else
			my_perror("extractor", 202, "vesk");
		exit(1);
	}
	post_unpack(existing);
	chdir_or_exit(saved);

	if (dest) {
		char *qdest = quoted(dest);
		char *vn = aprintf("%s/vn", dest);
		char *qvn = quoted(vn);

		safe_putenv("%s", "VN_NO_GUI_PROMPT=1");
		fprintf(stderr, "Installing Varnel in %s\n", dest);
		status = run(aprintf("vn install%s%s %s", symlinks ? " -S" : "",
		    upgrade ? " -u" : "", qdest));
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
	} else {
		char *cmd = strdup("vn installtool");
		for (int i = 1; i < ac; i++) {
			char *q = quoted(av[i]);
			char *longer = aprintf("%s %s", cmd, q);
			free(q);
			free(cmd);
			cmd = longer;
		}
		status = run(cmd);
	}

	chdir_or_exit(tmpdir);
	chdir_or_exit("..");
	if (!getenv("VN_SAVE_INSTALL"))
		cleanup(pid);
	return status ? 1 : 0;
}

/* base_directory: TMPDIR when it is set, even empty, else "/tmp".
 * Return: an absolute name; a relative TMPDIR is taken from the working
 * directory now, since the image paths are built after the change into the
 * new directory. */
static char *
base_directory(void)
{
	const char *t = getenv("TMPDIR");

	if (!t)
		return strdup("/tmp");
	if (!*t || IsFullPath(t))
		return strdup(t);
	return strdup(full_name(t));
}

static void
usage(const char *prog)
{
	fprintf(stderr, "usage: %s [-u || <directory>]\n", prog);
	fprintf(stderr,
	    "Installs Varnel on the system.\n\n"
	    "With no arguments this installer will unpack itself in a temp\n"
	    "directory and then start a graphical installer to walk through the\n"
	    "installation.\n\n"
	    "If a directory is provided on the command line then a default\n"
	    "installation is written to that directory.\n\n"
	    "The -u option is for batch upgrades.  The existing Varnel is\n"
	    "found on your PATH and then this version is installed over the top\n"
	    "of it.  If no existing version of Varnel can be found, then a\n"
	    "new installation is written to %s\n\n"
	    "Normally symlinks are created in /usr/bin for 'vn' and common SCCS\n"
	    "tools.  If the user doesn't have permissions to write in /usr/bin\n"
	    "or VN_NOLINKS is set then this step will be skipped.\n\n"
	    "If DISPLAY is not set in the environment, then the destination must\n"
	    "be set on the command line.\n",
	    DEFAULT_DIR);
}

static void
upgrade_not_found(void)
{
	fprintf(stderr,
	    "You requested an automatic upgrade, but you don't seem to have\n"
	    "Varnel installed on your machine. Make sure that the directory\n"
	    "where you installed Varnel is in your PATH environment variable\n"
	    "and that you can run 'vn version'\n\n"
	    "If you still have trouble, please contact Varnel support by\n"
	    "telephone at +1 555-0142 or +1 555-0187 (Monday to Friday,\n"
	    "9am to 5pm Pacific time), or by e-mail at support@varnel.example.\n"
	    "Thanks!\n");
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

/* unpack_image: writes an image as DIR/NAME.zz, decompresses it into
 * DIR/NAME and removes the compressed copy.  One 1024-byte buffer holds the
 * names and the data.  Exits with status 1 when the copy cannot be made. */
static void
unpack_image(const char *name, const unsigned char *bytes, int count, const char *dir)
{
	char buf[1024];
	int fd, n;
	gzFile gz;

	if (snprintf(buf, sizeof buf, "%s/%s.zz", dir, name) >= (int)sizeof buf) {
		errno = ENAMETOOLONG;
		my_perror("extractor", 421, buf);
		exit(1);
	}
	fd = open(buf, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0755);
	if (fd < 0) {
		my_perror("extractor", 421, buf);
		exit(1);
	}
	if (write_all(fd, (const char *)bytes, count)) {
		my_perror("extractor", 426, buf);
		exit(1);
	}
	close(fd);
	if (!(gz = gzopen(buf, "rb"))) {
		my_perror("extractor", 431, buf);
		exit(1);
	}
	snprintf(buf, sizeof buf, "%s/%s", dir, name);
	if ((fd = open(buf, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0755)) < 0) {
		my_perror("extractor", 421, buf);
		exit(1);
	}
	/* An archive cut short by a full disk may end at a record boundary
	 * and pass for a smaller one: every write and the close must succeed. */
	while ((n = gzread(gz, buf, sizeof buf)) > 0 && !write_all(fd, buf, n))
		;
	if (n < 0)
		errno = EIO;
	if (close(fd) && n == 0)
		n = -1;
	gzclose(gz);
	if (n != 0) {
		int e = errno;
		snprintf(buf, sizeof buf, "%s/%s", dir, name);
		errno = e;
		my_perror("extractor", 426, buf);
		exit(1);
	}
	snprintf(buf, sizeof buf, "%s/%s.zz", dir, name);
	smartUnlink(buf);
}

/* write_all: writes n bytes, going on after a write that takes only part
 * of them, which sets no errno. Return: 0, or -1 with errno set. */
static int
write_all(int fd, const char *p, int n)
{
	for (ssize_t w; n > 0; p += w, n -= w)
		if ((w = write(fd, p, n)) <= 0)
			return -1;
	return 0;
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
 * Return: a new string, or null when it cannot start or prints nothing. */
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
	return strdup(line);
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
	chdir_or_exit("..");
}

static void
carry_config(const char *existing)
{
	char config[1024];

	if (!existing || strlen(existing) + sizeof "/config" > sizeof config)
		return;
	concat_path(config, existing, "config");
	if (exists(config)) {
		filecopy(config, "varnel/config");
		chmod("varnel/config", 0666);
	}
}

static void
chdir_or_exit(const char *dir)
{
	if (chdir(dir)) {
		my_perror("extractor", 406, dir);
		exit(1);
	}
}

/* cleanup: removes vnsetup<pid> below the working directory in up to ten
 * attempts, waiting n seconds after the n-th failed one. */
static void
cleanup(unsigned int pid)
{
	char name[64];

	fprintf(stderr, "Cleaning up temp files in %s%u ...\n", TMPNAME, pid);
	snprintf(name, sizeof name, "%s%u", TMPNAME, pid);
	for (int n = 1; n <= 10; n++) {
		rmtree(name);
		if (!isdir(name))
			return;
		sleep(n);
	}
}
