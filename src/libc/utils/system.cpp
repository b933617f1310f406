#include "utils/system.h"

#include "utils/lines.h"
#include "utils/savefd.h"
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

#define NOT_SAVED (-2)

/* The caller's descriptors 0 to 9 as they were before the run: a duplicate,
 * -1 for one that was closed, NOT_SAVED for one the line leaves alone. */
struct saved_fds {
	int fd[10];
};

/* A line being started: its tokens, the command being collected, the
 * processes started so far (a pid list) and the caller's descriptors. */
struct line {
	const char *cmd;
	char **tokens;
	char *av[MAXARGS];
	int ac;
	char **pids;
	struct saved_fds s;
};

static int begin_line(struct line *l, const char *cmd);
static int take_tokens(struct line *l);
static int take_token(struct line *l, int *i);
static int add_word(struct line *l, char *t);
static int take_pipe(struct line *l);
static int dup_digit(struct line *l, const char *t);
static int take_redirection(struct line *l, int *i);
static int redirect(int target, const char *file, int flags, struct saved_fds *s);
static int start_last(struct line *l);
static pid_t start_command(struct line *l);
static void end_line(struct line *l);
static void kill_all(char **pids);
static int save(struct saved_fds *s, int n);
static void move_fd(int fd, int target);
static int is_op(const char *t);

/* spawn_pipeline: starts every command of cmd with its redirections and
 * pipes. Return: the pid list in line order, or null when the line did not
 * start completely; whatever had started then is killed and reaped, and
 * errno tells what failed. */
static char **
spawn_pipeline(const char *cmd)
{
	struct line l;

	int ok = begin_line(&l, cmd) && take_tokens(&l) && start_last(&l);
	int err = errno;
	end_line(&l);
	if (ok)
		return l.pids;
	kill_all(l.pids);
	freeLines(l.pids, 0);
	errno = err;
	return 0;
}

/* Splits the line and saves the caller's 0 to 2.
 * Return: 1, or 0 after a report when one cannot be saved. */
static int
begin_line(struct line *l, const char *cmd)
{
	l->cmd = cmd;
	l->tokens = shellSplit(cmd);
	l->ac = 0;
	l->pids = 0;
	for (int n = 0; n < 10; n++)
		l->s.fd[n] = NOT_SAVED;
	for (int n = 0; n < 3; n++)
		if (!save(&l->s, n))
			return 0;
	return 1;
}

/* Carries out the tokens in line order; the last command is left collected.
 * Return: 1, or 0 when the run is abandoned (after a message where the
 * failure has one). */
static int
take_tokens(struct line *l)
{
	char **tokens = l->tokens;
	for (int i = 1; tokens && i < LSIZ(tokens) && tokens[i]; i++)
		if (!take_token(l, &i))
			return 0;
	return 1;
}

/* Carries out the token at *i, moving *i past a file name it takes.
 * Return: 1, or 0 when the run is abandoned. */
static int
take_token(struct line *l, int *i)
{
	char *t = l->tokens[*i];
	size_t len = strlen(t);

	if (!is_op(t))
		return add_word(l, t);
	if (strcmp(t, "|") == 0)
		return take_pipe(l);
	if (len == 4 && t[1] == '>' && t[2] == '&')
		return dup_digit(l, t);
	if (len == 4) {
		fprintf(stderr, "Unknown shell function (%s) in (%s)\n", t, l->cmd);
		return 0;
	}
	return take_redirection(l, i);
}

/* Return: 1, or 0 after a message when the command is full. */
static int
add_word(struct line *l, char *t)
{
	if (l->ac >= MAXARGS - 2) {
		fprintf(stderr, "Too many words in a command of (%s)\n", l->cmd);
		return 0;
	}
	l->av[l->ac++] = t;
	return 1;
}

/* The bar: starts the command collected so far writing into a new pipe,
 * whose read end becomes 0 for the commands after it; 1 is the caller's
 * again. Return: 1, or 0 when the run is abandoned. */
static int
take_pipe(struct line *l)
{
	int p[2];

	if (l->ac == 0) {
		fprintf(stderr, "Empty command in (%s)\n", l->cmd);
		return 0;
	}
	if (pipe(p) < 0) {
		my_perror("utils/system", 146, "pipe");
		return 0;
	}
	move_fd(p[1], 1);
	fcntl(p[0], F_SETFD, FD_CLOEXEC);
	pid_t pid = start_command(l);
	if (pid == -1) {
		close(p[0]);
		return 0;
	}
	l->pids = addLine(l->pids, (char *)(long)pid);
	move_fd(p[0], 0);
	put_back_fd(1, l->s.fd[1]);
	return 1;
}

/* Digit ">&" digit: the first descriptor becomes a copy of the second; the
 * outcome of the copy is not looked at. Return: 1, or 0 after a report when
 * the first cannot be saved. */
static int
dup_digit(struct line *l, const char *t)
{
	if (!save(&l->s, t[0] - '0'))
		return 0;
	dup2(t[3] - '0', t[0] - '0');
	return 1;
}

/* "<", ">", ">>" and their digit forms, with the file name after them.
 * Return: 1, or 0 after a message. */
static int
take_redirection(struct line *l, int *i)
{
	const char *t = l->tokens[*i];
	size_t len = strlen(t);
	int in = t[len - 1] == '<';
	int target = in ? 0 : 1;
	if (t[0] >= '0' && t[0] <= '9')
		target = t[0] - '0';
	int flags = in ? O_RDONLY
	    : O_WRONLY | O_CREAT | (strcmp(t, ">>") == 0 ? O_APPEND : O_TRUNC);

	if (*i + 1 >= LSIZ(l->tokens) || !l->tokens[*i + 1]) {
		fprintf(stderr, "No file name after (%s) in (%s)\n", t, l->cmd);
		return 0;
	}
	return redirect(target, l->tokens[++*i], flags, &l->s) == 0;
}

/* Redirects descriptor target from or to file. Return: 0, or -1 after a
 * message. */
static int
redirect(int target, const char *file, int flags, struct saved_fds *s)
{
	if (!save(s, target))
		return -1;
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

/* Starts the last command; its pid joins the list even when it is -1.
 * Return: 1, or 0 when it did not start. */
static int
start_last(struct line *l)
{
	pid_t pid = start_command(l);
	l->pids = addLine(l->pids, (char *)(long)pid);
	return pid != -1;
}

/* Starts the collected command without waiting and empties the vector.
 * Return: its pid, or -1 (after a message for a command without words). */
static pid_t
start_command(struct line *l)
{
	if (l->ac == 0) {
		fprintf(stderr, "Empty command in (%s)\n", l->cmd);
		return -1;
	}
	l->av[l->ac] = 0;
	l->ac = 0;
	return vn_spawnvp(SPAWN_NOWAIT, l->av[0], l->av);
}

/* Releases the tokens and gives the caller its descriptors back. */
static void
end_line(struct line *l)
{
	freeLines(l->tokens, free);
	for (int n = 0; n < 10; n++) {
		if (l->s.fd[n] == NOT_SAVED)
			continue;
		restore_fd(n, l->s.fd[n]);
		l->s.fd[n] = NOT_SAVED;
	}
}

/* Reaped as well as killed, so that an abandoned line leaves no zombie
 * behind and no status for a later wait to pick up. */
static void
kill_all(char **pids)
{
	for (int i = 1; pids && i < LSIZ(pids) && pids[i]; i++) {
		pid_t pid = (pid_t)(long)pids[i];
		if (pid == -1)
			continue;
		kill(pid, SIGKILL);
		while (waitpid(pid, 0, 0) < 0 && errno == EINTR)
			;
	}
}

/* Saves descriptor n unless the line saved it already; one that cannot be
 * saved fails the line. Return: 1, or 0 after a report. */
static int
save(struct saved_fds *s, int n)
{
	if (s->fd[n] != NOT_SAVED)
		return 1;
	int saved = save_fd(n);
	if (saved == SAVE_NO_ROOM) {
		my_perror("utils/system", 288, "dup");
		return 0;
	}
	s->fd[n] = saved;
	return 1;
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

/* Return: whether token t is an operator (its kind byte is not 0). */
static int
is_op(const char *t)
{
	return t[strlen(t) + 1] != 0;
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
	int save = save_fd(n);
	if (save == SAVE_NO_ROOM) {
		my_perror("utils/system", 377, "dup");
		int err = errno;
		close(p[0]);
		close(p[1]);
		errno = err;
		return 0;
	}
	move_fd(reading ? p[1] : p[0], n);
	fcntl(mine, F_SETFD, FD_CLOEXEC);
	char **pids = spawn_pipeline(cmd);
	int err = errno;
	restore_fd(n, save);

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
