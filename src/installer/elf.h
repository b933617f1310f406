#ifndef INSTALLER_ELF_H
#define INSTALLER_ELF_H

#include <stdint.h>

/*
 * An ELF file's headers as its own class and byte order give them, whatever
 * the machine reading them: the maker on one machine makes installers of a
 * stub linked for another.
 */
struct elf_file {
	int fd;
	bool wide;              /* ELFCLASS64 */
	bool big;               /* ELFDATA2MSB */
	uint16_t type, machine;
	uint64_t phoff, shoff;
	uint16_t phnum, shnum;
};

/* A program header (segment) or a section header, the fields used here. */
struct elf_part {
	uint32_t type, flags;   /* flags: a segment's PF_*; none for a section */
	uint64_t offset, size;  /* in the file */
};

/* elf_open: the ELF header of the file fd into e (which keeps fd).
 * Return: 0, or -1 when fd holds no whole ELF header of either class and
 * byte order, or its header sizes are not the class's. */
int elf_open(int fd, struct elf_file *e);

/* elf_segment, elf_section: the i-th program or section header.
 * Return: 0, or -1 when it cannot be read whole. */
int elf_segment(const struct elf_file *e, unsigned i, struct elf_part *p);
int elf_section(const struct elf_file *e, unsigned i, struct elf_part *p);

/* elf_dynamic: the dynamic entry (tag, value) k of the segment p of type
 * PT_DYNAMIC. Return: 0, or -1 past its end or its last entry (DT_NULL). */
int elf_dynamic(const struct elf_file *e, const struct elf_part *p, unsigned k,
    int64_t *tag, uint64_t *value);

/* elf_end: where the ELF program in fd ends: the furthest of its headers,
 * segments and section table. Return: that offset, or -1 when fd does not
 * hold a whole ELF file's headers. */
long long elf_end(int fd);

#endif
