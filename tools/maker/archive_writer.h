#ifndef TOOLS_ARCHIVE_WRITER_H
#define TOOLS_ARCHIVE_WRITER_H

// The archive writer's walk and records, shared by mkvesk and the maker:
// a tree walked through descriptors, each name looked up in its directory,
// already open, and never followed, its entries written as records in the
// stream format vesk reads, with what the format drops noted for warnings.

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// One kind of warning: the lines of its first cases, and how many there were.
struct warnings {
	std::vector<std::string> lines;
	unsigned long count = 0;
	const char *one, *many;  // what the last line counts
};

struct writer {
	// The program's name, first in every message.
	const char *me;
	bool modes;  // mode fields (the header with modes)
	// Where the archive's bytes go; it does not come back from a failure.
	void (*out)(void *ctx, const void *p, size_t n);
	void *ctx;
	// The end of a failed walk, after its message and error code, before
	// exit(1); null when there is nothing to undo.
	void (*quit)(void *ctx);
	// Messages name an entry as shown + its path without its first strip
	// bytes: a maker archives TREE/x as varnel/x and speaks of TREE/x.
	std::string shown;
	size_t strip = 0;
	// An entry not archived: the file the archive is being written to.
	dev_t skip_dev = 0;
	ino_t skip_ino = 0;

	// What the walk came to: records written, the directories they lie in,
	// bytes of file data read, symbolic links.
	uint64_t entries = 0, dirs = 0, data = 0, symlinks = 0;
	// Told of each regular file's record and its length, where set: the
	// maker sums the room the tree takes.
	void (*file_put)(void *ctx, uint64_t size) = nullptr;

	// First name written of each inode with more than one name.
	std::map<std::pair<dev_t, ino_t>, std::string> first_name;
	struct warnings empty_dirs = {{}, 0, "empty directory", "empty directories"};
	struct warnings dir_modes = {{}, 0, "directory not of mode 0755",
	                             "directories not of mode 0755"};
	struct warnings special_bits = {{}, 0, "file with a setuid, setgid or sticky bit",
	                                "files with a setuid, setgid or sticky bit"};
	struct warnings private_files = {{}, 0, "file not readable by others",
	                                 "files not readable by others"};
	// Regular files archived, and how many of them others may read.
	unsigned long files = 0, readable = 0;
};

// writer_header: the archive's header.
void writer_header(struct writer *w);

// writer_entry: the records of the entry name in dir, stored as path, and
// of everything below it; top when it is what the archive is made of.
void writer_entry(struct writer *w, int dir, const char *name, const std::string &path, bool top);

// writer_tree: the records of everything below the directory open as fd
// (taken over and closed), each stored as path + "/" + its name below.
void writer_tree(struct writer *w, int fd, const std::string &path);

// writer_end: the end marker.
void writer_end(struct writer *w);

// writer_warn: the warnings of what the archive dropped, on standard error.
void writer_warn(const struct writer *w);

#endif
