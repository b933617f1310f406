#include "utils/system.h"

#include "utils/lines.h"
#include "utils/spawn.h"
#include "utils/spawnvpio.h"
#include "utils/utils.h"
#include "utils/which.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

struct popen_child child[MAX_POPEN];

/* Argument vector slots of one command: at most 98 words and the null. */
#define MAXARGS 100

/* Descriptors the runner saves while a line is set up are kept at 10 and
 * above, where no digit operator (0 to 9) can reach them, and close-on-exec,
 * so that no program of the line inherits them. */
#define SAVE_MIN 10
#define NOT_SAVED (-2)

/* The caller's descriptors 0 to 9 as they were before the run: a duplicate,
 * -1 for one that was closed, NOT_SAVED for one the line leaves alone. */
struct saved_fds {
	int fd[10];
};

static void
save_fd(struct saved_fds *s, int n)
{
	if (s->fd[n] == NOT_SAVED)
		s->fd[n] = fcntl(n, F_DUPFD_CLOEXEC, SAVE_MIN);
}

static void
put_back(struct saved_fds *s, int n)
{
	if (s->fd[n] >= 0)
		dup2(s->fd[n], n);
	else
		close(n);
}

static void
restore_fds(struct saved_fds *s)
{
	for (int n = 0; n < 10; n++) {
		if (s->fd[n] == NOT_SAVED)
			continue;
		put_back(s, n);
		if (s->fd[n] >= 0)
			close(s->fd[n]);
		s->fd[n] = NOT_SAVED;
	}
}

/* Moves descriptor fd onto target, leaving fd's own number closed. */
static void
move_fd(int fd, int target)
{
	if (fd != target) {
		dup2(fd, target);
		close(fd);
	}
}

static pid_t
start_command(char **av, int *ac, const char *cmd)
{
	if (*ac == 0) {
		fprintf(stderr, "Empty command in (%s)\n", cmd);
		return -1;
	}
	av[*ac] = 0;
	*ac = 0;
	return vn_spawnvp(SPAWN_NOWAIT, av[0], av);
}

static int
is_op(const char *t)
{
	return t[strlen(t) + 1] != 0;
}

/* Redirects descriptor target from or to file. Return: 0, or -1 after a
 * message. */
static int
redirect(int target, const char *file, int flags, struct saved_fds *s)
{
	save_fd(s, target);
	close(target);
	int fd = open(file, flags, 0664);
	if (fd < 0) {
		my_perror("utils/system", 101, file);
		return -1;
	}
	move_fd(fd, target);
	if (flags & O_WRONLY)
		lseek(target, 0, SEEK_END);
	return 0;
}

/* spawn_pipeline: starts every command of cmd with its redirections and
 * pipes. Return: the pid list in line order, or null when the line did not
 * start completely; whatever had started then is killed and reaped. */
static char **
spawn_pipeline(const char *cmd)
{
	char **tokens = shellSplit(cmd);
	struct saved_fds s;
	char *av[MAXARGS];
	int ac = 0;
	char **pids = 0;
	int ok = 1;
	int err = 0;

	for (int n = 0; n < 10; n++)
		s.fd[n] = NOT_SAVED;
	for (int n = 0; n < 3; n++)
		save_fd(&s, n);

	for (int i = 1; ok && tokens && i < LSIZ(tokens) && tokens[i]; i++) {
		char *t = tokens[i];
		size_t len = strlen(t);

		if (!is_op(t)) {
			if (ac >= MAXARGS - 2) {
				fprintf(stderr, "Too many words in a command of (%s)\n", cmd);
				ok = 0;
			} else {
				av[ac++] = t;
			}
		} else if (strcmp(t, "|") == 0) {
			int p[2];
			if (ac == 0) {
				fprintf(stderr, "Empty command in (%s)\n", cmd);
				ok = 0;
			} else if (pipe(p) < 0) {
				my_perror("utils/system", 146, "pipe");
				ok = 0;
			} else {
				move_fd(p[1], 1);
				fcntl(p[0], F_SETFD, FD_CLOEXEC);
				pid_t pid = start_command(av, &ac, cmd);
				if (pid == -1) {
					close(p[0]);
					ok = 0;
				} else {
					pids = addLine(pids, (char *)(long)pid);
					move_fd(p[0], 0);
					put_back(&s, 1);
				}
			}
		} else if (len == 4 && t[1] == '>' && t[2] == '&') {
			save_fd(&s, t[0] - '0');
			dup2(t[3] - '0', t[0] - '0');
		} else if (len == 4) {
			fprintf(stderr, "Unknown shell function (%s) in (%s)\n", t, cmd);
			ok = 0;
		} else {
			int in = t[len - 1] == '<';
			int target = in ? 0 : 1;
			if (t[0] >= '0' && t[0] <= '9')
				target = t[0] - '0';
			int flags = in ? O_RDONLY
			    : O_WRONLY | O_CREAT | (strcmp(t, ">>") == 0 ? O_APPEND : O_TRUNC);
			if (i + 1 >= LSIZ(tokens) || !tokens[i + 1]) {
				fprintf(stderr, "No file name after (%s) in (%s)\n", t, cmd);
				ok = 0;
			} else if (redirect(target, tokens[++i], flags, &s) < 0) {
				ok = 0;
			}
		}
		if (!ok)
			err = errno;
	}
	if (ok) {
		pid_t pid = start_command(av, &ac, cmd);
		pids = addLine(pids, (char *)(long)pid);
		if (pid == -1) {
			ok = 0;
			err = errno;
		}
	}

	freeLines(tokens, free);
	restore_fds(&s);
	if (ok)
		return pids;

	/* Reaped as well as killed, so that an abandoned line leaves no
	 * zombie behind and no status for a later wait to pick up. */
	for (int i = 1; pids && i < LSIZ(pids) && pids[i]; i++) {
		pid_t pid = (pid_t)(long)pids[i];
		if (pid == -1)
			continue;
		kill(pid, SIGKILL);
		while (waitpid(pid, 0, 0) < 0 && errno == EINTR)
			;
	}
	freeLines(pids, 0);
	errno = err;
	return 0;
}

/* Waits for each process of pids in order. Return: the last nonzero wait
 * status (-1 for a wait that does not return its process), else 0. */
static int
wait_pids(char **pids)
{
	int result = 0;
	for (int i = 1; pids && i < LSIZ(pids) && pids[i]; i++) {
		pid_t pid = (pid_t)(long)pids[i];
		int status;
		pid_t got;
		while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
			;
		if (got != pid)
			status = -1;
		if (status)
			result = status;
	}
	return result;
}

int
safe_system(const char *cmd)
{
	char **pids = spawn_pipeline(cmd);
	if (!pids)
		return -1;
	int status = wait_pids(pids);
	freeLines(pids, 0);
	return status;
}

/* Return: the first free entry of child for a stream of type, or -1 after
 * a message (bad type, table full). */
static int
free_entry(const char *type)
{
	if (type[0] != 'r' && type[0] != 'w') {
		fprintf(stderr, "popen: unknown type %s\n", type);
		return -1;
	}
	for (int i = 0; i < MAX_POPEN; i++)
		if (!child[i].pids)
			return i;
	fprintf(stderr, "Too many popen()s.\n");
	return -1;
}

FILE *
safe_popen(const char *cmd, const char *type)
{
	int slot = free_entry(type);
	if (slot < 0)
		return 0;
	int p[2];
	if (pipe(p) < 0) {
		my_perror("utils/system", 268, "pipe");
		return 0;
	}

	int reading = type[0] == 'r';
	int n = reading ? 1 : 0;
	int mine = reading ? p[0] : p[1];
	/* A line the tokenizer refuses ends the process while descriptor 1 is
	 * the pipe: what the caller had buffered must not go down it. */
	if (reading)
		fflush(stdout);
	int save = fcntl(n, F_DUPFD_CLOEXEC, SAVE_MIN);
	move_fd(reading ? p[1] : p[0], n);
	fcntl(mine, F_SETFD, FD_CLOEXEC);
	char **pids = spawn_pipeline(cmd);
	int err = errno;
	if (save >= 0) {
		dup2(save, n);
		close(save);
	} else {
		close(n);
	}

	if (!pids) {
		fprintf(stderr, "popen: can not spawn cmd \"%s\"\n", cmd);
		/* The line's end was closed when it went onto descriptor n. */
		close(mine);
		errno = err;
		return 0;
	}
	FILE *pf = fdopen(mine, reading ? "r" : "w");
	assert(pf);
	child[slot].pf = pf;
	child[slot].pids = pids;
	return pf;
}

FILE *
popenvp(char *const av[], const char *type)
{
	int slot = free_entry(type);
	if (slot < 0)
		return 0;
	int fd = -1;
	pid_t pid = type[0] == 'r' ? spawnvpio(0, &fd, 0, av) : spawnvpio(&fd, 0, 0, av);
	if (pid <= 0) {
		fprintf(stderr, "popenvp: spawn failed\n");
		return 0;
	}
	assert(fd >= 0);
	FILE *pf = fdopen(fd, type);
	assert(pf);
	child[slot].pf = pf;
	child[slot].pids = addLine(0, (char *)(long)pid);
	return pf;
}

int
safe_pclose(FILE *f)
{
	if (!f) {
		errno = EBADF;
		return -1;
	}
	int i = 0;
	while (i < MAX_POPEN && child[i].pf != f)
		i++;
	assert(i < MAX_POPEN);
	/* Closed first: a writing line sees end of input, a reading one loses
	 * its reader, and neither can then keep the wait below from ending. */
	fclose(f);
	char **pids = child[i].pids;
	child[i].pids = 0;
	child[i].pf = 0;
	int status = wait_pids(pids);
	freeLines(pids, 0);
	return status;
}

int
safe_fclose(FILE *f)
{
	if (!f) {
		errno = EBADF;
		return EOF;
	}
	for (int i = 0; i < MAX_POPEN; i++)
		assert(child[i].pf != f);
	return fclose(f);
}

char *
shell(void)
{
	/* Kept for the life of the process: callers hold on to the answer. */
	static char *found;

	char *env = getenv("VN_SHELL");
	if (env)
		return env;
	if (!found)
		found = which("bash");
	if (!found)
		found = which("ksh");
	if (!found)
		found = which("sh");
	if (!found)
		assert("No shell" == 0);
	return found;
}

/* Formats a self-test line with the shell in both places.
 * Return: 0, or -1 after a message when it does not fit buf. */
static int
shell_line(char *buf, size_t size, const char *fmt)
{
	char *sh = shell();
	int n = snprintf(buf, size, fmt, sh, sh);
	if (n < 0 || (size_t)n >= size) {
		fprintf(stderr, "Shell path too long for the self-test (%s)\n", sh);
		return -1;
	}
	return 0;
}

int
popensystem_main(int ac, char **av)
{
	char buf[200];
	int status;

	if (shell_line(buf, sizeof buf, "'%s' -c 'exit 5' | '%s' -c 'exit 6'") < 0)
		return 1;
	FILE *fp = safe_popen(buf, "r");
	assert(fp);

	if (shell_line(buf, sizeof buf, "'%s' -c 'exit 2' | '%s' -c 'exit 3'") < 0)
		return 1;
	status = safe_system(buf);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) {
		fprintf(stderr, "Failed to get correct status from system()\n");
		return 1;
	}
	status = safe_pclose(fp);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 6) {
		fprintf(stderr, "Failed to get correct status from pclose()\n");
		return 1;
	}
	if (wait(0) != -1) {
		fprintf(stderr, "Failed to clean up all processes.\n");
		return 1;
	}

	if (ac < 2 || !av[1] || !av[1][0])
		return 0;
	status = safe_system(av[1]);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) {
		fprintf(stderr, "Incorrect status from system(%s)\n", av[1]);
		return 1;
	}
	fp = safe_popen(av[1], "r");
	status = fp ? safe_pclose(fp) : -1;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) {
		fprintf(stderr, "Incorrect status from pclose(%s)\n", av[1]);
		return 1;
	}
	return 0;
}
