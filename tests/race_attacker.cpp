// race_attacker MODE DIR NAME TARGET SECONDS: the other user of the race
// tests, run as uid 65534 in a directory it may write. It makes DIR/NAME.swap
// a symbolic link to TARGET, writes "r" on standard output, waits for the
// directory DIR/NAME to appear and exchanges the two names atomically: once
// (MODE "once") or over and over (MODE "loop") until SIGTERM or until
// SECONDS have passed. Then it writes the number of exchanges made and how
// many entries the directory held right after the first (-1 without one),
// which tells whether the exchange came while the directory was filled.
// MODE "grow" takes a file DIR/NAME of its own instead, and TARGET is a
// size: it sets the file to that size and back to the one it had, over and
// over, and then writes the number of times it grew it.
// Linux only (renameat2), as the tests may be.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

static volatile sig_atomic_t stop;

static void
on_term(int)
{
	stop = 1;
}

// entries: the names in the directory at path, -1 when it is none.
static long
entries(const char *path)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
	DIR *d = fd < 0 ? nullptr : fdopendir(fd);
	if (!d) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	long n = 0;
	while (struct dirent *e = readdir(d))
		n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
	closedir(d);
	return n;
}

int
main(int ac, char **av)
{
	if (ac != 6)
		return 2;
	bool loop = strcmp(av[1], "loop") == 0;
	std::string name = std::string(av[2]) + "/" + av[3], swap = name + ".swap";
	time_t end = time(0) + atoi(av[5]);
	signal(SIGTERM, on_term);
	struct stat st;
	if (strcmp(av[1], "grow") == 0) {
		if (stat(name.c_str(), &st) != 0 || write(1, "r", 1) != 1)
			return 3;
		long grown = 0;
		while (!stop && time(0) <= end)
			if (truncate(name.c_str(), atoll(av[4])) == 0 &&
			    truncate(name.c_str(), st.st_size) == 0)
				grown++;
		printf("%ld\n", grown);
		return 0;
	}
	if (symlink(av[4], swap.c_str()) != 0)
		return 3;
	if (write(1, "r", 1) != 1)
		return 4;
	while (!stop && (lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
		if (time(0) > end)
			break;
	long swaps = 0, held = -1;
	while (!stop && time(0) <= end) {
		if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0 &&
		    swaps++ == 0)
			held = entries(swap.c_str());
		if (!loop)
			break;
	}
	printf("%ld %ld\n", swaps, held);
	return 0;
}
