// The ELF headers of a stub linked for another machine, read whatever the
// machine the reader runs on: each class and byte order, from a small file
// laid out here field by field.
#include "installer/elf.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil.h"

namespace {

struct Layout {
	bool wide, big;
	uint16_t machine;
};

// put: v as n bytes in the layout's byte order.
void
put(std::string &s, const Layout &l, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		s += (char)(v >> 8 * (l.big ? n - 1 - i : i));
}

// elf_image: an executable of one segment (file bytes 0x100 to 0x300), one
// section past it (0x300 to 0x380) and one of no bytes (0x380 to 0x10380),
// the section table at 0x400; file bytes past it are what follows the
// program.
std::string
elf_image(const Layout &l)
{
	int w = l.wide ? 8 : 4;
	size_t eh = l.wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
	size_t ph = l.wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
	size_t sh = l.wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
	std::string s = ELFMAG;
	s += (char)(l.wide ? ELFCLASS64 : ELFCLASS32);
	s += (char)(l.big ? ELFDATA2MSB : ELFDATA2LSB);
	s += (char)EV_CURRENT;
	s.resize(EI_NIDENT);
	put(s, l, ET_DYN, 2), put(s, l, l.machine, 2), put(s, l, EV_CURRENT, 4);
	put(s, l, 0x1000, w), put(s, l, eh, w), put(s, l, 0x400, w);  // entry, phoff, shoff
	put(s, l, 0, 4), put(s, l, eh, 2), put(s, l, ph, 2), put(s, l, 1, 2);
	put(s, l, sh, 2), put(s, l, 3, 2), put(s, l, 0, 2);
	EXPECT_EQ(eh, s.size());
	if (l.wide) {  // type, flags, offset, vaddr, paddr, filesz, memsz, align
		put(s, l, PT_LOAD, 4), put(s, l, PF_R | PF_X, 4), put(s, l, 0x100, 8);
		put(s, l, 0, 8), put(s, l, 0, 8), put(s, l, 0x200, 8), put(s, l, 0x200, 8);
		put(s, l, 0x1000, 8);
	} else {       // type, offset, vaddr, paddr, filesz, memsz, flags, align
		put(s, l, PT_LOAD, 4), put(s, l, 0x100, 4), put(s, l, 0, 4), put(s, l, 0, 4);
		put(s, l, 0x200, 4), put(s, l, 0x200, 4), put(s, l, PF_R | PF_X, 4);
		put(s, l, 0x1000, 4);
	}
	s.resize(0x400);
	auto section = [&](uint32_t type, uint64_t off, uint64_t size) {
		put(s, l, 0, 4), put(s, l, type, 4), put(s, l, 0, w), put(s, l, 0, w);
		put(s, l, off, w), put(s, l, size, w);
		put(s, l, 0, 4), put(s, l, 0, 4), put(s, l, 0, w), put(s, l, 0, w);
	};
	section(SHT_NULL, 0, 0);
	section(SHT_PROGBITS, 0x300, 0x80);
	section(SHT_NOBITS, 0x380, 0x10000);
	return s;
}

int
open_written(const TempDir &t, const std::string &data)
{
	write_file(t / "elf", data);
	return open((t / "elf").c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

TEST(ElfHeaders, EveryClassAndByteOrder)
{
	const Layout layouts[] = {
	    {true, false, EM_X86_64}, {true, false, EM_AARCH64}, {false, false, EM_386},
	    {true, true, EM_PPC64}, {false, true, EM_MIPS},
	};
	for (const Layout &l : layouts) {
		SCOPED_TRACE(std::to_string(l.machine));
		TempDir t;
		std::string image = elf_image(l);
		size_t end = image.size();
		int fd = open_written(t, image + std::string(100, 'x'));
		ASSERT_GE(fd, 0);
		struct elf_file e;
		struct elf_part p;
		ASSERT_EQ(0, elf_open(fd, &e));
		EXPECT_EQ(l.wide, e.wide);
		EXPECT_EQ(l.big, e.big);
		EXPECT_EQ(ET_DYN, e.type);
		EXPECT_EQ(l.machine, e.machine);
		ASSERT_EQ(0, elf_segment(&e, 0, &p));
		EXPECT_EQ(PT_LOAD, p.type);
		EXPECT_EQ(unsigned(PF_R | PF_X), p.flags);
		EXPECT_EQ(0x100u, p.offset);
		EXPECT_EQ(0x200u, p.size);
		EXPECT_EQ(-1, elf_segment(&e, 1, &p));
		// The section table ends the program; the section of no bytes
		// and what was appended do not count.
		EXPECT_EQ((long long)end, elf_end(fd));
		close(fd);
	}
}

TEST(ElfHeaders, NoWholeHeadersNoEnd)
{
	Layout l{true, true, EM_AARCH64};
	std::string good = elf_image(l);
	std::string bad_class = good, bad_order = good, bad_phent = good;
	bad_class[EI_CLASS] = 3;
	bad_order[EI_DATA] = 0;
	bad_phent[sizeof(Elf64_Ehdr) - 10] ^= 1;   // e_phentsize's low byte, big-endian
	const std::pair<const char *, std::string> cases[] = {
	    {"empty", ""},
	    {"cut in the ELF header", good.substr(0, 40)},
	    {"cut in the section table", good.substr(0, 0x400 + 64)},
	    {"no class", bad_class},
	    {"no byte order", bad_order},
	    {"another program header size", bad_phent},
	};
	for (const auto &[what, data] : cases) {
		SCOPED_TRACE(what);
		TempDir t;
		int fd = open_written(t, data);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(-1, elf_end(fd));
		close(fd);
	}
}
