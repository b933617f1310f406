#include "utils/fullname.h"
#include "utils/cleanpath.h"
#include "utils/concat_path.h"
#include "utils/dirname.h"
#include "utils/fileinfo.h"
#include "utils/utils.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The last answer of fast_getcwd and its status; device and inode both 0
 * mean that pwd has not been looked up since it was set. */
static char pwd[MAXPATH];
static struct stat pwd_sb;

/* Answer buffer of full_name. */
static char tmp[MAXPATH];

int
samefile(const char *a, struct stat *sa, const char *b, struct stat *sb)
{
	assert(sb);
	assert(sa);
	if (!sa->st_dev && !sa->st_ino && lstat(a, sa)) {
		memset(sa, 0, sizeof *sa);
		return 0;
	}
	if (!sb->st_dev && !sb->st_ino && lstat(b, sb)) {
		memset(sb, 0, sizeof *sb);
		return 0;
	}
	return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

int
hasSymlink(const char *path)
{
	char buf[MAXPATH];
	struct stat sb;
	char *p;

	errno = 0;
	/* The system cannot look up a longer name, so no link can be found. */
	if (strlen(path) >= MAXPATH) {
		errno = ENAMETOOLONG;
		return 0;
	}
	strcpy(buf, path);
	for (p = buf + (buf[0] == '/'); (p = strchr(p, '/')); *p++ = '/') {
		*p = 0;
		if (lstat(buf, &sb) == 0) {
			if (S_ISLNK(sb.st_mode))
				return 1;
		} else if (errno == ENOENT) {
			return 0;
		}
	}
	return lstat(buf, &sb) == 0 && S_ISLNK(sb.st_mode);
}

char *
fast_getcwd(char *buf, size_t len)
{
	struct stat dot_sb;
	const char *env;

	memset(&dot_sb, 0, sizeof dot_sb);
	if (pwd[0] && samefile(".", &dot_sb, pwd, &pwd_sb))
		goto found;

	pwd_sb.st_dev = 0;
	pwd_sb.st_ino = 0;
	/* A relative PWD could name "." too but is no answer; a longer one
	 * than the cache holds is not trusted either. */
	env = getenv("PWD");
	if (env && IsFullPath(env) && strlen(env) < MAXPATH &&
	    samefile(".", &dot_sb, env, &pwd_sb) && !hasSymlink(env)) {
		strcpy(pwd, env);
		goto found;
	}

	pwd[0] = 0;
	memset(&pwd_sb, 0, sizeof pwd_sb);
	if (!getcwd(pwd, MAXPATH)) {
		pwd[0] = 0;
		if (len > 0)
			buf[0] = 0;
		return buf;
	}
found:
	assert(len > strlen(pwd));
	strcpy(buf, pwd);
	assert(IsFullPath(buf));
	return buf;
}

/* Moves the components of d after its last slash in front of the tail.
 * Return: 0 when d has no slash after its first byte. */
static int
walk_up(char *d, char *tailbuf)
{
	char *s = strrchr(d + 1, '/');
	size_t n, t;

	if (!s)
		return 0;
	*s++ = 0;
	n = strlen(s);
	t = strlen(tailbuf);
	assert(n + 1 + t < MAXPATH);
	memmove(tailbuf + n + 1, tailbuf, t + 1);
	memcpy(tailbuf, s, n);
	tailbuf[n] = '/';
	assert(!IsFullPath(tailbuf));
	return 1;
}

char *
full_name(const char *xfile)
{
	char here[MAXPATH], cpath[MAXPATH], tailbuf[MAXPATH];
	const char *tail = cpath;
	int herefd = -1, entered = 0;
	char *d;

	here[0] = 0;
	cleanPath(xfile, cpath);
	if (hasSymlink(cpath)) {
		strcpy(tmp, cpath);
		d = dirname(tmp);
		if (strcmp(d, ".") != 0) {
			/* The way back: the directory itself when it can be opened,
			 * else its name. Without either we stay where we are. */
			fast_getcwd(here, MAXPATH);
			herefd = open(".", O_RDONLY | O_DIRECTORY);
			if (here[0] || herefd >= 0) {
				strcpy(tailbuf, basenm(cpath));
				for (;;) {
					if (chdir(d) == 0) {
						entered = 1;
						tail = tailbuf;
						break;
					}
					if (!walk_up(d, tailbuf))
						break;
				}
			}
		}
	}

	if (IsFullPath(tail)) {
		strcpy(tmp, tail);
	} else {
		fast_getcwd(tmp, MAXPATH);
		concat_path(tmp, tmp, tail);
	}
	cleanPath(tmp, tmp);

	if (entered) {
		if (herefd >= 0 ? fchdir(herefd) : chdir(here))
			my_perror("utils/fullname", 166, here);
	}
	if (herefd >= 0)
		close(herefd);
	return tmp;
}
