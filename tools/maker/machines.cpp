/*
 * The machines the maker makes installers for, and where their parts lie.
 */
#include "maker/machines.h"

#include <elf.h>
#include <string.h>

static const struct machine MACHINES[] = {
	{"aarch64", EM_AARCH64, "aarch64-linux-gnu"},
	{"i386", EM_386, "i386-linux-gnu"},
	{"x86_64", EM_X86_64, "x86_64-linux-gnu"},
};

const struct machine *
machine_named(const char *name)
{
	for (const struct machine &m : MACHINES)
		if (!strcmp(m.name, name))
			return &m;
	return nullptr;
}

const struct machine *
host_machine(void)
{
#if defined(__x86_64__)
	return machine_named("x86_64");
#elif defined(__aarch64__)
	return machine_named("aarch64");
#elif defined(__i386__)
	return machine_named("i386");
#else
	return nullptr;
#endif
}

std::string
machine_text(uint16_t elf)
{
	for (const struct machine &m : MACHINES)
		if (m.elf == elf)
			return m.name;
	return "ELF machine " + std::to_string(elf);
}

std::vector<std::string>
parts_dirs(const struct machine *m, const std::string &bin)
{
	const struct machine *host = host_machine();
	std::vector<std::string> dirs;

	if (!m || m == host)
		dirs.push_back(bin + "/../libexec/varnel-mkinstaller");
	if (m || host)
		dirs.push_back(bin + "/../lib/" + (m ? m : host)->triplet + "/varnel-mkinstaller");
	return dirs;
}

std::string
machine_names(void)
{
	std::string s;
	size_t n = sizeof MACHINES / sizeof MACHINES[0];

	for (size_t i = 0; i < n; i++)
		s += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + MACHINES[i].name;
	return s;
}
