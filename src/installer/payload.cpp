/*
 * The installer's own file and its check. A download cut short or damaged
 * on the way must be told from a good copy before any vn is asked and
 * before anything is made: the images are read with pread through a
 * descriptor of the file, so a short file is a short read, never a fault
 * in a mapped page.
 */
#include "installer/payload.h"

#include "installer/report.h"
#include "utils/shown.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#endif

static const char *exec_name(const char *argv0);
static int read_at(const struct payload *p, long long at, unsigned char buf[BUNDLE_SIZE]);
static void check_image(const struct payload *p, const struct image *im, const char *which);
static int show_texts(struct product *prod);

void
payload_open(struct payload *p, const char *argv0)
{
	struct stat st;
	const char *name = "/proc/self/exe";

	p->fd = open(name, O_RDONLY | O_CLOEXEC);
	if (p->fd < 0) {
		name = exec_name(argv0);
		p->fd = open(name, O_RDONLY | O_CLOEXEC);
	}
	if (p->fd < 0 || fstat(p->fd, &st))
		fatal(39, name);
	p->size = st.st_size;
}

/* exec_name: the name the kernel was given at exec, where the system keeps
 * it for the program (a chroot without /proc still has it); else argv0. */
static const char *
exec_name(const char *argv0)
{
#if defined(__linux__) && defined(AT_EXECFN)
	const char *name = (const char *)getauxval(AT_EXECFN);
	if (name)
		return name;
#endif
	return argv0 ? argv0 : "";
}

/* read_at: the BUNDLE_SIZE bytes at byte at. Return: 1, or 0 when they are
 * not there whole. */
static int
read_at(const struct payload *p, long long at, unsigned char buf[BUNDLE_SIZE])
{
	return at >= 0 && at + BUNDLE_SIZE <= p->size &&
	    pread(p->fd, buf, BUNDLE_SIZE, (off_t)at) == (ssize_t)BUNDLE_SIZE;
}

/* payload_index: the index at the end must describe a file of exactly this
 * length and be the same as the one after the program, which it says where
 * it ends: a damaged program may not end where its ELF headers say, and
 * its own check names it then. When the end is gone, the first index,
 * found where the ELF headers end, still tells how long the file should
 * be. */
void
payload_index(struct payload *p)
{
	unsigned char head[BUNDLE_SIZE], tail[BUNDLE_SIZE];
	struct bundle first;
	uint64_t size = (uint64_t)p->size;
	int head_ok;

	if (read_at(p, p->size - BUNDLE_SIZE, tail) && bundle_decode(tail, &p->b) == 0 &&
	    p->b.file_size == size && bundle_consistent(&p->b)) {
		if (read_at(p, (long long)p->b.program.size, head) && !memcmp(head, tail, BUNDLE_SIZE))
			return;
		damaged_image("the index after the program");
		fail();
	}
	head_ok = read_at(p, elf_end(p->fd), head) && bundle_decode(head, &first) == 0;
	if (!head_ok)
		fprintf(stderr, "The installer is incomplete or damaged: its %llu bytes end "
		    "without the index of its data: download the installer again.\n",
		    (unsigned long long)size);
	else if (first.file_size != size)
		fprintf(stderr, "The installer is %s: it should be %llu bytes long, and it is "
		    "%llu bytes: download the installer again.\n",
		    size < first.file_size ? "incomplete" : "damaged",
		    (unsigned long long)first.file_size, (unsigned long long)size);
	else
		damaged_image("the index at its end");
	fail();
}

void
payload_check(const struct payload *p, const uint32_t *archive_sum)
{
	check_image(p, &p->b.program, "the installer program");
	check_image(p, &p->b.tool, "the archive tool image");
	if (!archive_sum)
		check_image(p, &p->b.archive, "the package archive image");
	else if (*archive_sum != p->b.archive.crc) {
		damaged_image("the package archive image");
		fail();
	}
	check_image(p, &p->b.identity, "the product identity");
}

void
payload_product(const struct payload *p, struct product *prod)
{
	static unsigned char buf[IDENTITY_MAX];	/* large for a stack */
	uint64_t got = 0;
	size_t n;

	while ((n = payload_read(p, &p->b.identity, got, buf + got, sizeof buf - got)) > 0)
		got += n;
	if (image_crc(0, buf, got) != p->b.identity.crc ||
	    identity_decode(buf, got, prod->text) != 0 || show_texts(prod) != 0) {
		damaged_image("the product identity");
		fail();
	}
}

/* show_texts: each text of prod made the form it is printed in: the maker
 * takes no control byte, so only a crafted file holds one, and shown as
 * \ooo it cannot move the cursor or forge a line. The paragraphs keep
 * their line breaks. Return: 0, or -1 when memory runs out. */
static int
show_texts(struct product *prod)
{
	for (int f = 0; f < IDENTITY_FIELDS; f++) {
		size_t n = strlen(prod->text[f]);
		char *out = (char *)malloc(4 * n + 1);

		if (!out)
			return -1;
		if (f == ID_SUPPORT || f == ID_LINKS)
			shown_lines(prod->text[f], n, out);
		else
			shown(prod->text[f], n, out);
		free(prod->text[f]);
		prod->text[f] = out;
	}
	return 0;
}

void
damaged_image(const char *which)
{
	fprintf(stderr, "The installer's data is damaged (%s is not as it was built): "
	    "download the installer again.\n", which);
}

/* check_image: the CRC-32 of im against the index. */
static void
check_image(const struct payload *p, const struct image *im, const char *which)
{
	alignas(4096) static unsigned char buf[PAYLOAD_PIECE];	/* large for a stack */
	uint32_t crc = 0;
	uint64_t pos = 0;
	size_t n;

	while ((n = payload_read(p, im, pos, buf, sizeof buf)) > 0) {
		crc = image_crc(crc, buf, n);
		pos += n;
	}
	/* Given back: the processes the installer forks later would each
	 * count it again. */
	madvise(buf, sizeof buf, MADV_DONTNEED);
	if (crc != im->crc) {
		damaged_image(which);
		fail();
	}
}

size_t
payload_read(const struct payload *p, const struct image *im, uint64_t pos, void *buf, size_t n)
{
	ssize_t got;

	if (pos >= im->size)
		return 0;
	if (n > im->size - pos)
		n = (size_t)(im->size - pos);
	do
		got = pread(p->fd, buf, n, (off_t)(im->offset + pos));
	while (got < 0 && errno == EINTR);
	if (got <= 0) {
		/* A file that shrank since the check ends early too. */
		if (got == 0)
			errno = EIO;
		fatal(148, "the installer's own file");
	}
	return (size_t)got;
}
