#ifndef MAKER_MACHINES_H
#define MAKER_MACHINES_H

#include <stdint.h>

#include <string>
#include <vector>

/* A machine the maker makes installers for: its --arch name, its ELF
 * machine and the triplet naming the directory of its parts. */
struct machine {
	const char *name;
	uint16_t elf;
	const char *triplet;
};

/* machine_named: the machine called name, or null. */
const struct machine *machine_named(const char *name);

/* host_machine: the machine the maker runs on, or null when none of them. */
const struct machine *host_machine(void);

/* machine_text: what the ELF machine elf is called in messages. */
std::string machine_text(uint16_t elf);

/* parts_dirs: where the parts of machine m (null: none asked) lie, in the
 * order looked at, for a maker whose own directory is bin:
 * bin/../libexec/varnel-mkinstaller (the maker's own) when m is null or the
 * host's, then bin/../lib/TRIPLET/varnel-mkinstaller of m or the host. */
std::vector<std::string> parts_dirs(const struct machine *m, const std::string &bin);

/* machine_names: the names for a message, "aarch64, i386 or x86_64". */
std::string machine_names(void);

#endif
