/*
 * harness [-r RUNS] [-w WARMUP] PLAN
 *
 * Times commands against each other, alternating them: each round runs
 * every command of PLAN once, in a rotated order, so that slow drifts of the
 * machine spread evenly over all of them. Before every run (outside the
 * timed part) the command's target directory is emptied and the file system
 * is synced; the run itself is fork, exec and wait, timed with the
 * monotonic clock, with its peak resident set size taken from wait4 (the
 * largest of the process and the children it waited for). Warm-up rounds
 * fill the page cache and are not recorded.
 *
 * PLAN has one command a line, fields separated by tabs:
 *     LABEL  DIR  STDIN  ARG0  ARG1 ...
 * DIR is emptied and is the working directory; STDIN is the file given as
 * standard input ("-" for /dev/null). Standard output and error go to
 * /dev/null. For every run one line goes to standard output:
 *     LABEL  SECONDS  PEAK-KB  STATUS
 * A command that exits with a status other than 0 is reported and the
 * harness exits with status 1 at the end.
 */
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

struct command {
	std::string label, dir, in;
	std::vector<std::string> argv;
};

static int
remove_entry(const char *path, const struct stat *, int, struct FTW *f)
{
	if (f->level == 0)
		return 0;
	return remove(path) ? -1 : 0;
}

static void
empty_dir(const std::string &dir)
{
	// Read-only directories would stop the removal of what is in them.
	chmod(dir.c_str(), 0755);
	if (nftw(dir.c_str(), remove_entry, 64, FTW_DEPTH | FTW_PHYS) != 0) {
		// An extracted directory without write permission: open it up.
		std::string cmd = "chmod -R u+rwx '" + dir + "' && find '" + dir +
		                  "' -mindepth 1 -delete";
		if (system(cmd.c_str()) != 0) {
			fprintf(stderr, "harness: cannot empty %s\n", dir.c_str());
			exit(1);
		}
	}
}

static double
now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static int
run(const command &c, double *secs, long *peak_kb)
{
	std::vector<char *> argv;
	for (const auto &a : c.argv)
		argv.push_back((char *)a.c_str());
	argv.push_back(0);

	double start = now();
	pid_t pid = fork();
	if (pid == 0) {
		int in = open(c.in == "-" ? "/dev/null" : c.in.c_str(), O_RDONLY);
		int out = open("/dev/null", O_WRONLY);
		if (in < 0 || out < 0 || chdir(c.dir.c_str()) != 0)
			_exit(126);
		dup2(in, 0);
		dup2(out, 1);
		dup2(out, 2);
		close(in);
		close(out);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status;
	struct rusage ru;
	if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
		perror("harness: fork");
		exit(1);
	}
	*secs = now() - start;
	*peak_kb = ru.ru_maxrss;
	return status;
}

int
main(int ac, char **av)
{
	int runs = 10, warmup = 2, opt;
	while ((opt = getopt(ac, av, "r:w:")) != -1) {
		if (opt == 'r')
			runs = atoi(optarg);
		else if (opt == 'w')
			warmup = atoi(optarg);
		else
			return 2;
	}
	if (optind + 1 != ac) {
		fprintf(stderr, "usage: harness [-r RUNS] [-w WARMUP] PLAN\n");
		return 2;
	}

	std::vector<command> cmds;
	FILE *f = fopen(av[optind], "r");
	if (!f) {
		perror(av[optind]);
		return 2;
	}
	char line[8192];
	while (fgets(line, sizeof line, f)) {
		line[strcspn(line, "\n")] = 0;
		if (!line[0] || line[0] == '#')
			continue;
		std::vector<std::string> fields;
		for (char *p = line;;) {
			char *tab = strchr(p, '\t');
			fields.push_back(tab ? std::string(p, tab - p) : std::string(p));
			if (!tab)
				break;
			p = tab + 1;
		}
		if (fields.size() < 4) {
			fprintf(stderr, "harness: bad plan line: %s\n", line);
			return 2;
		}
		cmds.push_back({fields[0], fields[1], fields[2],
		                std::vector<std::string>(fields.begin() + 3, fields.end())});
	}
	fclose(f);

	int failed = 0;
	setvbuf(stdout, 0, _IOLBF, 0);
	for (int round = -warmup; round < runs; round++) {
		for (size_t k = 0; k < cmds.size(); k++) {
			const command &c = cmds[(k + (round + warmup)) % cmds.size()];
			empty_dir(c.dir);
			sync();
			double secs;
			long peak;
			int status = run(c, &secs, &peak);
			if (status != 0) {
				fprintf(stderr, "harness: %s: status %d\n", c.label.c_str(), status);
				failed = 1;
			}
			if (round >= 0)
				printf("%s\t%.6f\t%ld\t%d\n", c.label.c_str(), secs, peak, status);
		}
	}
	return failed;
}
