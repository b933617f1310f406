/*
 * ELF headers of either class and byte order, field by field.
 */
#include "installer/elf.h"

#include <elf.h>
#include <string.h>
#include <unistd.h>

/* get: the n-byte number at p in e's byte order. */
static uint64_t
get(const struct elf_file *e, const unsigned char *p, int n)
{
	uint64_t v = 0;

	for (int i = 0; i < n; i++)
		v |= (uint64_t)p[e->big ? n - 1 - i : i] << (8 * i);
	return v;
}

/* read_whole: n bytes at off of e's file into buf. Return: 0 or -1. */
static int
read_whole(const struct elf_file *e, uint64_t off, void *buf, size_t n)
{
	return off > INT64_MAX - n || pread(e->fd, buf, n, (off_t)off) != (ssize_t)n ? -1 : 0;
}

int
elf_open(int fd, struct elf_file *e)
{
	unsigned char h[sizeof(Elf64_Ehdr)];

	memset(e, 0, sizeof *e);
	e->fd = fd;
	if (pread(fd, h, EI_NIDENT, 0) != EI_NIDENT || memcmp(h, ELFMAG, SELFMAG) ||
	    (h[EI_CLASS] != ELFCLASS32 && h[EI_CLASS] != ELFCLASS64) ||
	    (h[EI_DATA] != ELFDATA2LSB && h[EI_DATA] != ELFDATA2MSB))
		return -1;
	e->wide = h[EI_CLASS] == ELFCLASS64;
	e->big = h[EI_DATA] == ELFDATA2MSB;
	size_t size = e->wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
	if (read_whole(e, 0, h, size))
		return -1;
	/* Past e_ident: type, machine, version, then the class's widths. */
	int w = e->wide ? 8 : 4;
	const unsigned char *p = h + EI_NIDENT;
	e->type = (uint16_t)get(e, p, 2);
	e->machine = (uint16_t)get(e, p + 2, 2);
	p += 8 + w;                                     /* e_entry */
	e->phoff = get(e, p, w);
	e->shoff = get(e, p + w, w);
	p += 2 * w + 4 + 2;                             /* e_flags, e_ehsize */
	uint16_t phentsize = (uint16_t)get(e, p, 2);
	e->phnum = (uint16_t)get(e, p + 2, 2);
	uint16_t shentsize = (uint16_t)get(e, p + 4, 2);
	e->shnum = (uint16_t)get(e, p + 6, 2);
	if (phentsize != (e->wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr)) ||
	    (e->shnum && shentsize != (e->wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr))))
		return -1;
	return 0;
}

int
elf_segment(const struct elf_file *e, unsigned i, struct elf_part *s)
{
	unsigned char h[sizeof(Elf64_Phdr)];
	size_t n = e->wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);

	if (i >= e->phnum || read_whole(e, e->phoff + (uint64_t)i * n, h, n))
		return -1;
	s->type = (uint32_t)get(e, h, 4);
	if (e->wide) {          /* type, flags, offset, vaddr, paddr, filesz */
		s->flags = (uint32_t)get(e, h + 4, 4);
		s->offset = get(e, h + 8, 8);
		s->size = get(e, h + 32, 8);
	} else {                /* type, offset, vaddr, paddr, filesz, memsz, flags */
		s->offset = get(e, h + 4, 4);
		s->size = get(e, h + 16, 4);
		s->flags = (uint32_t)get(e, h + 24, 4);
	}
	return 0;
}

int
elf_section(const struct elf_file *e, unsigned i, struct elf_part *s)
{
	unsigned char h[sizeof(Elf64_Shdr)];
	size_t n = e->wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
	int w = e->wide ? 8 : 4;

	if (i >= e->shnum || read_whole(e, e->shoff + (uint64_t)i * n, h, n))
		return -1;
	/* name, type, flags, addr, offset, size */
	s->type = (uint32_t)get(e, h + 4, 4);
	s->flags = 0;
	s->offset = get(e, h + 8 + 2 * w, w);
	s->size = get(e, h + 8 + 3 * w, w);
	return 0;
}

int
elf_dynamic(const struct elf_file *e, const struct elf_part *p, unsigned k, int64_t *tag,
    uint64_t *value)
{
	unsigned char d[16];
	int w = e->wide ? 8 : 4;

	if ((uint64_t)(k + 1) * 2 * w > p->size || read_whole(e, p->offset + (uint64_t)k * 2 * w, d,
	    2 * w))
		return -1;
	uint64_t t = get(e, d, w);
	*tag = e->wide ? (int64_t)t : (int64_t)(int32_t)t;
	*value = get(e, d + w, w);
	return *tag == DT_NULL ? -1 : 0;
}

static uint64_t
furthest(uint64_t a, uint64_t off, uint64_t len)
{
	return off + len > a ? off + len : a;
}

long long
elf_end(int fd)
{
	struct elf_file e;
	struct elf_part p;

	if (elf_open(fd, &e))
		return -1;
	uint64_t end = e.wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
	end = furthest(end, e.phoff, (uint64_t)e.phnum * (e.wide ? sizeof(Elf64_Phdr) :
	    sizeof(Elf32_Phdr)));
	end = furthest(end, e.shoff, (uint64_t)e.shnum * (e.wide ? sizeof(Elf64_Shdr) :
	    sizeof(Elf32_Shdr)));
	for (unsigned i = 0; i < e.phnum; i++) {
		if (elf_segment(&e, i, &p))
			return -1;
		end = furthest(end, p.offset, p.size);
	}
	for (unsigned i = 0; i < e.shnum; i++) {
		if (elf_section(&e, i, &p))
			return -1;
		if (p.type != SHT_NOBITS)
			end = furthest(end, p.offset, p.size);
	}
	return (long long)end;
}
