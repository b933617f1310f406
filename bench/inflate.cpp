/*
 * inflate [-j PROCS] IMAGE
 *
 * The decompressor alone, for bench/limit: the members of an installer's
 * image (gzip members whose headers carry their length, subfield "VN")
 * decompressed with libdeflate and thrown away, by PROCS processes
 * (default 1), member k by process k mod PROCS, each reading its members
 * from the file with pread. Nothing is written: this is what decompression
 * costs with no consumer at all, the part of the limit the installer's
 * decompressing children stand for. Exit status 0 when every member
 * decompressed, 1 otherwise.
 *
 * Built by bench/limit: g++ -O2 -o inflate inflate.cpp -ldeflate
 */
#include <fcntl.h>
#include <libdeflate.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

enum { HEAD = 20, MAX_DATA = 6 * 1024 * 1024, MAX_STORED = MAX_DATA + MAX_DATA / 1024 + 1024 };

static uint32_t
length(const unsigned char *h)
{
	if (h[0] != 0x1f || h[1] != 0x8b || h[12] != 'V' || h[13] != 'N')
		return 0;
	return (uint32_t)h[16] | (uint32_t)h[17] << 8 | (uint32_t)h[18] << 16 | (uint32_t)h[19] << 24;
}

/* work: process me of procs decompresses its members of fd (size bytes).
 * Return: 0, or 1 at a member that does not decompress. */
static int
work(int fd, off_t size, int me, int procs)
{
	std::vector<unsigned char> in(MAX_STORED), out(MAX_DATA);
	struct libdeflate_decompressor *d = libdeflate_alloc_decompressor();
	unsigned char h[HEAD];
	size_t used, got;
	off_t at = 0;

	for (long k = 0; at < size; k++) {
		uint32_t n;
		if (pread(fd, h, HEAD, at) != HEAD || (n = length(h)) < HEAD + 8 || n > MAX_STORED)
			return 1;
		if (k % procs == me &&
		    (pread(fd, in.data(), n, at) != (ssize_t)n ||
		     libdeflate_gzip_decompress_ex(d, in.data(), n, out.data(), out.size(), &used, &got) !=
		         LIBDEFLATE_SUCCESS))
			return 1;
		at += n;
	}
	libdeflate_free_decompressor(d);
	return 0;
}

int
main(int ac, char **av)
{
	int procs = 1, c, bad = 0;
	struct stat st;

	while ((c = getopt(ac, av, "j:")) != -1) {
		if (c != 'j' || (procs = atoi(optarg)) < 1) {
			fprintf(stderr, "usage: inflate [-j PROCS] IMAGE\n");
			return 2;
		}
	}
	if (optind + 1 != ac) {
		fprintf(stderr, "usage: inflate [-j PROCS] IMAGE\n");
		return 2;
	}
	int fd = open(av[optind], O_RDONLY);
	if (fd < 0 || fstat(fd, &st)) {
		perror(av[optind]);
		return 1;
	}
	if (procs == 1)
		return work(fd, st.st_size, 0, 1);
	for (int i = 0; i < procs; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(work(fd, st.st_size, i, procs));
		if (pid < 0) {
			perror("fork");
			bad = 1;
		}
	}
	for (int status; wait(&status) > 0;)
		bad |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
	return bad;
}
