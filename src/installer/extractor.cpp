/*
 * extractor: the installer.  It carries the archive tool and the package
 * archive as compressed images, unpacks both into a fresh private
 * directory, lets the tool expand the archive there, prepares the tree and
 * hands over to the package's own "vn" command.
 *
 * main reads as the run goes; its steps live beside it:
 *   payload.cpp   the installer's own file: its images, checked whole
 *   examine.cpp   the words that look into it: --info, --list, --check,
 *                 --extract
 *   extractdir.cpp  the directory --extract unpacks into
 *   report.cpp    reports, and the end of a failed or interrupted run
 *   tmpdir.cpp    the temporary directory: its base, making, PATH, removal
 *   unpack.cpp    the images into it, and the archive through the tool
 *   existing.cpp  the installation already on PATH, the unpacked tree's
 *                 preparation
 *   command.cpp   vn's command lines: quoting, running, reading a line
 */
#include "installer/command.h"
#include "installer/existing.h"
#include "installer/examine.h"
#include "installer/payload.h"
#include "installer/report.h"
#include "installer/tmpdir.h"
#include "installer/unpack.h"
#include "installer/version.h"
#include "installer/workers.h"
#include "utils/aprintf.h"
#include "utils/envupdate.h"
#include "utils/fileinfo.h"
#include "utils/fullname.h"
#include "utils/safedir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* What the command line asks for, and where the run started. */
struct mode {
	char saved[MAXPATH];	/* the working directory's name */
	int start_fd;		/* open on it; -1 when it could not be opened */
	struct installation existing;	/* the one on PATH; its dir null when none */
	char *dest;		/* batch: the destination; null: graphical */
	int symlinks, upgrade;
	const struct product *prod;	/* what the messages name */
};

static int own_word(const char *arg);
static int answer(int ac, char **av, struct payload *p, struct product *prod);
static void choose_mode(int ac, char **av, struct mode *m);
static void save_directory(char *saved);
static void upgrade_not_found(const struct product *prod);
static char *destination(const char *arg, const char *cwd);
static void usage(FILE *to, const char *prog, const struct product *prod);
static void unpack(struct mode *m, const struct payload *p, const struct tmpdir *t,
    struct workers *w);
static int install(const struct mode *m, int ac, char **av);
static int batch_install(const struct mode *m);
static int graphical(int ac, char **av);

int
main(int ac, char **av)
{
	struct payload p;
	struct product prod;
	struct mode m;
	struct tmpdir t;
	struct workers w;
	int status;

	setbuf(stderr, 0);
	setbuf(stdout, 0);
	payload_open(&p, av[0]);
	if (ac > 1 && own_word(av[1]))
		return answer(ac, av, &p, &prod);
	payload_index(&p);
	unpack_check(&p, &w);
	payload_product(&p, &prod);
	m.prod = &prod;
	choose_mode(ac, av, &m);
	setup_tmpdir(&t, m.saved, &p.b);
	unpack(&m, &p, &t, &w);
	status = install(&m, ac, av);
	/* A failed install ends as every failure does: what it ran out of
	 * named, then the directory removed. */
	if (status)
		fail();
	remove_tmpdir(&t);
	return 0;
}

/* The first arguments that belong to the installer itself: they look into
 * it and never reach the package's vn, whether DISPLAY is set or not. */
static const char *const OWN_WORDS[] = {
	"--help", "--version", "--info", "--list", "--check", "--extract",
};

static int
own_word(const char *arg)
{
	for (const char *w : OWN_WORDS)
		if (!strcmp(arg, w))
			return 1;
	return 0;
}

/* answer: carries out the installer's own word in av[1]. The help and the
 * version need only the index and the product's identity; the others
 * check the installer's data whole first. Return: the exit status. */
static int
answer(int ac, char **av, struct payload *p, struct product *prod)
{
	const char *w = av[1];
	char saved[MAXPATH];

	payload_index(p);
	payload_product(p, prod);
	if (!strcmp(w, "--help")) {
		usage(stdout, av[0], prod);
		printf("\n"
		    "These options look into the installer and run nothing of the package:\n"
		    "  --help           this text\n"
		    "  --version        the installer's version\n"
		    "  --info           what it carries: sizes, counts, CRC-32 and SHA-256\n"
		    "  --list           the name of every entry it would unpack\n"
		    "  --check          check that its data is whole, then print OK\n"
		    "  --extract DIR    unpack the package as it is into DIR/varnel\n"
		    "\n"
		    "What the installer does where the usage above says otherwise:\n"
		    "  -u, --upgrade    needs the installation that the vn on your PATH\n"
		    "                   reports: without one nothing is installed, it says\n"
		    "                   so and exits with status 1\n"
		    "  no argument      starts the package's own installer (vn installtool),\n"
		    "                   whether DISPLAY is set or not; without DISPLAY an\n"
		    "                   option it does not know prints this usage, status 1\n");
		return 0;
	}
	if (!strcmp(w, "--version")) {
		if (prod->text[ID_PACKAGE_VERSION][0])
			printf("%s %s\n", prod->text[ID_NAME], prod->text[ID_PACKAGE_VERSION]);
		printf("%s installer %s\n", prod->text[ID_NAME], VARNEL_VERSION_TEXT);
		return 0;
	}
	if (!strcmp(w, "--extract") && (ac < 3 || !av[2][0])) {
		usage(stderr, av[0], prod);
		fail();
	}
	payload_check(p, 0);
	if (!strcmp(w, "--info"))
		return show_info(p, prod, VARNEL_VERSION_TEXT);
	save_directory(saved);
	if (!strcmp(w, "--list"))
		return list_archive(p, saved);
	if (!strcmp(w, "--check"))
		return check_archive(p, saved);
	return extract_to(p, av[2], saved);
}

/* choose_mode: fills m from the command line: "-u" or "--upgrade" upgrades
 * the installation on PATH, a directory is a batch install there, and no
 * argument (or an option, with DISPLAY set) is the graphical installer.
 * Exits after a message when the upgrade finds no installation or the
 * command line is wrong. */
static void
choose_mode(int ac, char **av, struct mode *m)
{
	int upgrade = ac > 1 && (!strcmp(av[1], "-u") || !strcmp(av[1], "--upgrade"));

	save_directory(m->saved);
	m->start_fd = open(".", DIR_SEARCH_FLAGS | O_CLOEXEC);
	find_installed(&m->existing, upgrade);
	m->dest = 0;
	m->symlinks = m->upgrade = 0;

	if (upgrade) {
		if (!m->existing.dir) {
			upgrade_not_found(m->prod);
			fail();
		}
		m->dest = m->existing.dir;
		m->upgrade = 1;
	} else if (ac > 1 && av[1][0] && av[1][0] != '-') {
		m->dest = destination(av[1], m->saved);
		m->symlinks = !getenv("VN_NOLINKS");
	} else if (ac > 1 && (!av[1][0] || !getenv("DISPLAY"))) {
		/* An empty argument is a directory left out, most often an
		 * unset variable in a script: never the current directory. */
		usage(stderr, av[0], m->prod);
		fail();
	}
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
		fail();
	}
	fatal(143, "getcwd");
}

/* upgrade_not_found: the message of an upgrade with no installation on
 * PATH. */
static void
upgrade_not_found(const struct product *prod)
{
	fprintf(stderr,
	    "You requested an automatic upgrade, but you don't seem to have\n"
	    "%s installed on your machine. Make sure that the directory\n"
	    "where you installed %s is in your PATH environment variable\n"
	    "and that you can run 'vn version'\n\n"
	    "%s",
	    prod->text[ID_NAME], prod->text[ID_NAME], prod->text[ID_SUPPORT]);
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
		fail();
	}
	return strdup(full_name(arg));
}

/* usage: the usage line with the program's name, then the help text. */
static void
usage(FILE *to, const char *prog, const struct product *prod)
{
	fprintf(to, "usage: %s [-u || <directory>]\n", prog);
	fprintf(to,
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
	    "%s\n"
	    "If DISPLAY is not set in the environment, then the destination must\n"
	    "be set on the command line.\n",
	    prod->text[ID_NAME], prod->text[ID_NAME], prod->text[ID_NAME],
	    prod->text[ID_DEFAULT_DIR], prod->text[ID_LINKS]);
}

/* unpack: the tool and the package tree into the temporary directory t,
 * by the children w when they run, the tree prepared there, and back to
 * the start directory. */
static void
unpack(struct mode *m, const struct payload *p, const struct tmpdir *t, struct workers *w)
{
	unpack_images(p, t, w);
	post_unpack(&m->existing, t);
	back_to(m->start_fd, m->saved);
	check_signal();
}

/* install: hands over to the package's vn, a batch install when there is a
 * destination, else its graphical installer. Return: vn's status. */
static int
install(const struct mode *m, int ac, char **av)
{
	int status = m->dest ? batch_install(m) : graphical(ac, av);

	check_signal();
	return status;
}

/* batch_install: "vn install" into m's destination, then the new
 * installation's version and directory reports. Return: the install
 * command's status. */
static int
batch_install(const struct mode *m)
{
	const char *dest = m->dest;
	char *qdest = quoted(dest);
	char *vn = aprintf("%s/vn", dest);
	char *qvn = quoted(vn);
	int status;

	safe_putenv("%s", "VN_NO_GUI_PROMPT=1");
	fprintf(stderr, "Installing %s in %s\n", m->prod->text[ID_NAME], dest);
	status = run(aprintf("vn install%s%s %s", m->symlinks ? " -S" : "",
	    m->upgrade ? " -u" : "", qdest));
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
