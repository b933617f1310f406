/*
 * floor ARCHIVE.tar
 *
 * The least an extractor can do: maps an uncompressed tar (GNU or ustar
 * headers, GNU long names) and, below the current directory, per entry only
 * makes the directory, or creates the file with its mode and writes its
 * bytes in one call, or makes the link. No checks, no times, no owners, no
 * messages: what the file system costs at all. Benchmark use only.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static unsigned long long
octal(const char *p, int n)
{
	unsigned long long v = 0;
	for (int i = 0; i < n && p[i] >= '0' && p[i] <= '7'; i++)
		v = v * 8 + (p[i] - '0');
	return v;
}

int
main(int ac, char **av)
{
	if (ac != 2)
		return 2;
	int in = open(av[1], O_RDONLY);
	struct stat st;
	if (in < 0 || fstat(in, &st))
		return 1;
	const char *base = (const char *)mmap(0, st.st_size, PROT_READ, MAP_PRIVATE, in, 0);
	if (base == MAP_FAILED)
		return 1;
	umask(0);

	std::string longname, longlink;
	for (off_t off = 0; off + 512 <= st.st_size;) {
		const char *h = base + off;
		if (!h[0])
			break;
		unsigned long long size = octal(h + 124, 12);
		const char *data = h + 512;
		off += 512 + (size + 511) / 512 * 512;
		char type = h[156];
		if (type == 'L' || type == 'K') {
			(type == 'L' ? longname : longlink).assign(data, strnlen(data, size));
			continue;
		}
		std::string name, target;
		if (!longname.empty()) {
			name.swap(longname);
		} else {
			if (h[345])
				name.assign(h + 345, strnlen(h + 345, 155)).append("/");
			name.append(h, strnlen(h, 100));
		}
		if (!longlink.empty())
			target.swap(longlink);
		else
			target.assign(h + 157, strnlen(h + 157, 100));
		mode_t mode = octal(h + 100, 8) & 07777;

		switch (type) {
		case '5':
			mkdir(name.c_str(), mode);
			break;
		case '2':
			symlink(target.c_str(), name.c_str());
			break;
		case '1':
			link(target.c_str(), name.c_str());
			break;
		default: {
			int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
			// One call, unless the system moves less at a time (2 GiB).
			for (unsigned long long done = 0; done < size;) {
				ssize_t n = write(fd, data + done, size - done);
				if (n <= 0)
					break;
				done += n;
			}
			close(fd);
		}
		}
	}
	return 0;
}
