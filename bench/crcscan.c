/*
 * crcscan FILE
 *
 * The work of the installer's check alone: reads all of FILE with pread in
 * pieces of 256 KiB into one buffer and sums it with CRC-32, as
 * payload_check does with the images of an installer (its two small
 * indexes aside). Prints the sum and the bytes read. Built with libdeflate's
 * crc32, as the installers are; -DCRCSCAN_ZLIB takes zlib's instead, as the
 * 32-bit build does.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#ifdef CRCSCAN_ZLIB
#include <zlib.h>
#define crc32_of(c, p, n) ((uint32_t)crc32((c), (p), (unsigned)(n)))
#else
#include <libdeflate.h>
#define crc32_of(c, p, n) libdeflate_crc32((c), (p), (n))
#endif

enum { PIECE = 256 * 1024 };

int
main(int ac, char **av)
{
	static unsigned char buf[PIECE];
	uint64_t pos = 0;
	uint32_t crc = 0;
	ssize_t n;
	int fd;

	if (ac != 2) {
		fprintf(stderr, "usage: crcscan FILE\n");
		return 2;
	}
	if ((fd = open(av[1], O_RDONLY | O_CLOEXEC)) < 0) {
		perror(av[1]);
		return 1;
	}
	for (;;) {
		n = pread(fd, buf, sizeof buf, (off_t)pos);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			perror(av[1]);
			return 1;
		}
		if (n == 0)
			break;
		crc = crc32_of(crc, buf, (size_t)n);
		pos += (uint64_t)n;
	}
	printf("%08x %llu\n", (unsigned)crc, (unsigned long long)pos);
	return 0;
}
