/*
 * elfcheck static|hardened FILE...
 *
 * Reads each FILE's program headers and dynamic section, whatever the
 * machine it was linked for, and fails naming what is wrong:
 *   static    no interpreter asked for, no shared library needed;
 *   hardened  besides, position-independent (static-pie), read-only after
 *             relocation, bound at start, a stack that cannot be executed.
 */
#include "installer/elf.h"

#include <elf.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

/* What the headers say, as far as the checks go. */
struct facts {
	bool interp = false, relro = false, stack = false, exec_stack = false;
	bool needed = false, bind_now = false, pie_flag = false;
	uint16_t type = 0;
};

static int
read_facts(int fd, struct facts *f)
{
	struct elf_file e;
	struct elf_part p;

	if (elf_open(fd, &e))
		return -1;
	f->type = e.type;
	for (unsigned i = 0; i < e.phnum; i++) {
		if (elf_segment(&e, i, &p))
			return -1;
		f->interp |= p.type == PT_INTERP;
		f->relro |= p.type == PT_GNU_RELRO;
		if (p.type == PT_GNU_STACK) {
			f->stack = true;
			f->exec_stack = p.flags & PF_X;
		}
		int64_t tag;
		uint64_t v;
		for (unsigned k = 0; p.type == PT_DYNAMIC && !elf_dynamic(&e, &p, k, &tag, &v); k++) {
			f->needed |= tag == DT_NEEDED;
			f->bind_now |= (tag == DT_FLAGS && (v & DF_BIND_NOW)) ||
			    (tag == DT_FLAGS_1 && (v & DF_1_NOW));
			f->pie_flag |= tag == DT_FLAGS_1 && (v & DF_1_PIE);
		}
	}
	return 0;
}

static std::vector<std::string>
faults(const struct facts &f, bool hardened)
{
	std::vector<std::string> why;

	if (f.interp)
		why.push_back("asks for a program interpreter (PT_INTERP)");
	if (f.needed)
		why.push_back("needs a shared library (DT_NEEDED)");
	if (!hardened)
		return why;
	if (f.type != ET_DYN || !f.pie_flag)
		why.push_back("is not position-independent (ET_DYN with DF_1_PIE)");
	if (!f.relro)
		why.push_back("has no read-only part after relocation (PT_GNU_RELRO)");
	if (!f.bind_now)
		why.push_back("is not bound at start (DF_BIND_NOW)");
	if (!f.stack || f.exec_stack)
		why.push_back("has no stack that cannot be executed (PT_GNU_STACK without PF_X)");
	return why;
}

int
main(int ac, char **av)
{
	if (ac < 3 || (strcmp(av[1], "static") && strcmp(av[1], "hardened"))) {
		fprintf(stderr, "usage: elfcheck static|hardened FILE...\n");
		return 2;
	}
	bool hardened = !strcmp(av[1], "hardened");
	int status = 0;
	for (int i = 2; i < ac; i++) {
		struct facts f;
		int fd = open(av[i], O_RDONLY | O_CLOEXEC);
		if (fd < 0 || read_facts(fd, &f)) {
			fprintf(stderr, "elfcheck: %s: not an ELF file as linked\n", av[i]);
			status = 1;
		} else {
			std::vector<std::string> why = faults(f, hardened);
			for (const std::string &w : why)
				fprintf(stderr, "elfcheck: %s %s\n", av[i], w.c_str());
			if (why.empty())
				printf("%s: %s\n", av[i], av[1]);
			status |= !why.empty();
		}
		if (fd >= 0)
			close(fd);
	}
	return status;
}
