/*
 * The installer's own words for looking into it: --info, --list, --check
 * and --extract.
 */
#include "installer/examine.h"

#include "installer/extractdir.h"
#include "installer/report.h"
#include "installer/sha256.h"
#include "installer/tmpdir.h"
#include "installer/unpack.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void show_image(const struct payload *p, const char *what, const struct image *im,
    int packed);
static void run_archive_tool(const struct payload *p, const char *saved, const char *cmd,
    const char *word);

int
show_info(const struct payload *p, const struct product *prod, const char *version)
{
	const struct bundle *b = &p->b;

	printf("Product: %s\n", prod->text[ID_NAME]);
	if (prod->text[ID_PACKAGE_VERSION][0])
		printf("Package version: %s\n", prod->text[ID_PACKAGE_VERSION]);
	printf("Default directory: %s\n", prod->text[ID_DEFAULT_DIR]);
	printf("Entries: %llu\n", (unsigned long long)b->entries);
	printf("Directories: %llu\n", (unsigned long long)b->dirs);
	printf("Unpacked size: %llu bytes\n", (unsigned long long)b->archive.unpacked);
	show_image(p, "Archive image", &b->archive, 1);
	show_image(p, "Tool image", &b->tool, 1);
	show_image(p, "Installer program", &b->program, 0);
	printf("Version: %s\n", version);
	return 0;
}

/* show_image: one part's line: its size as stored, and unpacked when it
 * is packed, CRC-32 and SHA-256 of the bytes stored. */
static void
show_image(const struct payload *p, const char *what, const struct image *im, int packed)
{
	static unsigned char buf[PAYLOAD_PIECE];	/* large for a stack */
	unsigned char digest[32];
	char hex[65];
	struct sha256 s;
	uint64_t pos = 0;
	size_t n;

	sha256_init(&s);
	while ((n = payload_read(p, im, pos, buf, sizeof buf)) > 0) {
		sha256_add(&s, buf, n);
		pos += n;
	}
	sha256_end(&s, digest);
	sha256_hex(digest, hex);
	printf("%s: %llu bytes", what, (unsigned long long)im->size);
	if (packed)
		printf(" (unpacked %llu)", (unsigned long long)im->unpacked);
	printf(", CRC-32 %08x, SHA-256 %s\n", (unsigned)im->crc, hex);
}

int
list_archive(const struct payload *p, const char *saved)
{
	/* The tool lists on its standard error; here the names are what was
	 * asked for. */
	run_archive_tool(p, saved, "vesk.exe -pm 2>&1", "--list");
	return 0;
}

int
check_archive(const struct payload *p, const char *saved)
{
	run_archive_tool(p, saved, "vesk.exe -pqm", "--check");
	printf("OK\n");
	return 0;
}

/* run_archive_tool: the tool unpacked into the temporary directory, cmd run
 * there on the archive for the installer's word, and the directory removed
 * again. */
static void
run_archive_tool(const struct payload *p, const char *saved, const char *cmd,
    const char *word)
{
	struct tool_run r = {cmd, word, 0, 0, 0, 0, 0};
	struct tmpdir t;

	setup_tmpdir(&t, saved, &p->b);
	unpack_tool(p, &t);
	run_tool(p, &t, &r);
	remove_tmpdir(&t);
}

int
extract_to(const struct payload *p, const char *dir, const char *saved)
{
	struct tool_run r = {"vesk.exe -iqm", "--extract", dir, p->b.archive.unpacked,
	    p->b.entries + p->b.dirs, 1, 0};
	struct extract_dir x;
	struct tmpdir t;
	int fd;

	check_extract_dir(&x, dir, saved);
	/* A missing dir is made only once the temporary directory was: a
	 * refused TMPDIR leaves nothing behind. */
	setup_tmpdir(&t, saved, &p->b);
	fd = make_extract_dir(&x);
	unpack_tool(p, &t);
	/* The tool extracts in the working directory it inherits: DIR as
	 * checked, never looked up by its name again. */
	back_to(fd, dir);
	run_tool(p, &t, &r);
	close(fd);
	remove_tmpdir(&t);
	fprintf(stderr, "Unpacked the package into %s/varnel\n", dir);
	return 0;
}
