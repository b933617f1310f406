/*
 * mkvesk [-m] PATH...
 * mkvesk --help | --version
 *
 * Writes one archive of the given paths to standard output, in the stream
 * format that vesk reads. Directories are walked and get no record of their
 * own; regular files, symbolic links and further names of an inode already
 * written (hard links) get one record each, under the path as given joined
 * with "/" to the names below it. Names are sorted bytewise at every level,
 * so the same tree always gives the same bytes. With -m the archive carries
 * mode fields.
 *
 * Below each PATH the tree is walked through descriptors (archive_writer.h,
 * shared with the maker), so that a tree changed meanwhile gives the
 * entries it has or a failure, never what a link put in its way leads to.
 * A failure ends the archive with an error code and the status is 1. Once
 * an archive is complete, mkvesk warns of what the format dropped below the
 * PATHs; the archive and the status stay as they were.
 *
 * A PATH that vesk would refuse to extract (an absolute name, a ".."
 * component) is refused before anything is written, with status 2 as for a
 * usage error: an archive that cannot be unpacked is no archive at all.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "maker/archive_writer.h"
#include "vesk_format.h"

#ifndef VARNEL_VERSION
#define VARNEL_VERSION "0.3.0"  // the build passes the project's version
#endif

// out: the archive to standard output, as the writer's sink.
static void
out(void *, const void *buf, size_t n)
{
	if (fwrite(buf, 1, n, stdout) != n) {
		fprintf(stderr, "mkvesk: write: %s\n", strerror(errno));
		exit(1);
	}
}

// flushed: a failed walk's error code is written out before it exits.
static void
flushed(void *)
{
	fflush(stdout);
}

static int
usage()
{
	fprintf(stderr, "usage: mkvesk [-m] PATH...\n"
	                "Try 'mkvesk --help' for more information.\n");
	return 2;
}

static int
help()
{
	fputs("usage: mkvesk [-m] PATH...\n"
	      "       mkvesk --help | --version\n"
	      "\n"
	      "Writes one archive of the PATHs, and of everything below those that are\n"
	      "directories, to standard output in the stream format that vesk reads.\n"
	      "Each entry is stored under its PATH as given, joined with \"/\" to the\n"
	      "names below it; names are sorted bytewise, so the same tree gives the\n"
	      "same bytes. Regular files, symbolic links and hard links get a record\n"
	      "each; directories get none; sockets, devices and FIFOs are skipped.\n"
	      "\n"
	      "  -m         store permission bits (header \"" VESK_HEADER_MODES "\", for vesk -m)\n"
	      "  --         end of the options\n"
	      "  --help     show this text\n"
	      "  --version  show mkvesk's version\n"
	      "\n"
	      "A PATH must be relative and have no \"..\" component: vesk refuses to\n"
	      "extract any other. Run mkvesk in the directory the names are relative to.\n"
	      "\n"
	      "Once the archive is complete, warnings on standard error name the empty\n"
	      "directories below the PATHs and those of a mode other than 0755, which the\n"
	      "archive cannot carry (installed directories get 0777 less the umask), the\n"
	      "files with a setuid, setgid or sticky bit, which it drops (it carries\n"
	      "permission bits only), and the files others cannot read where most files\n"
	      "of the tree are readable by others. They change neither the archive nor\n"
	      "the exit status. Modification times and owners are not carried either.\n"
	      "\n"
	      "Exit status: 0 when the archive is complete; 1 when an entry could not be\n"
	      "read or stored (the archive then ends with an error code, which vesk\n"
	      "reports as an incomplete archive); 2 for a usage error or a refused PATH.\n",
	      stdout);
	return fflush(stdout) == 0 ? 0 : 1;
}

static int
version()
{
	printf("mkvesk %s\n", VARNEL_VERSION);
	return fflush(stdout) == 0 ? 0 : 1;
}

/*
 * refused: whether vesk would refuse to extract name, after a message.
 * Names found below it come from directory entries, which are never "..",
 * so checking what the command line gives is enough.
 */
static bool
refused(const char *name)
{
	const char *why = nullptr;
	if (name[0] == '/')
		why = "absolute name";
	for (const char *p = name; !why && *p;) {
		size_t n = strcspn(p, "/");
		if (n == 2 && p[0] == '.' && p[1] == '.')
			why = "\"..\" component";
		p += n + (p[n] == '/');
	}
	if (why)
		fprintf(stderr, "mkvesk: %s: %s, which vesk refuses to extract\n", name, why);
	return why != nullptr;
}

int
main(int argc, char **argv)
{
	struct writer w;
	w.me = "mkvesk";
	w.modes = false;
	w.out = out;
	w.ctx = nullptr;
	w.quit = flushed;
	int i = 1;
	for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
		if (!strcmp(argv[i], "--")) {
			i++;
			break;
		}
		if (!strcmp(argv[i], "--help"))
			return help();
		if (!strcmp(argv[i], "--version"))
			return version();
		if (strcmp(argv[i], "-m"))
			return usage();
		w.modes = true;
	}
	if (i >= argc)
		return usage();
	bool refuse = false;
	for (int j = i; j < argc; j++)
		refuse |= refused(argv[j]);
	if (refuse)
		return 2;
	writer_header(&w);
	for (; i < argc; i++)
		writer_entry(&w, AT_FDCWD, argv[i], argv[i], true);
	writer_end(&w);
	if (fflush(stdout) != 0) {
		fprintf(stderr, "mkvesk: write: %s\n", strerror(errno));
		return 1;
	}
	writer_warn(&w);
	return 0;
}
