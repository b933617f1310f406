/*
 * Walks directory trees and lists directories. walkdir reports its starting point, then
 * walkdir_level reads one directory through listdir, reports the entries in dirent_order and
 * queues the subdirectories, descending after the whole listing is done. One path buffer serves
 * all levels: each appends names behind its own length and puts the old end back before it
 * returns. The stat record tells listdir whether the directory changed and supplies the link count
 * that saves lstat calls.
 */
#include "utils/dirs.h"

#include "utils/fileinfo.h"
#include "utils/lines.h"
#include "utils/utils.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Readings of a directory that keeps changing before listdir gives up. */
#define	LISTDIR_TRIES	10

/* A subdirectory waiting for its turn, with its record as its callback left it. */
struct walkq {
	char	*name;
	struct	stat sb;
};

int
walkdir(const char *dir, walkfn fn, void *data)
{
	char	buf[MAXPATH];
	struct	stat sb;
	int	ret;

	if (strlen(dir) >= sizeof(buf)) {
		errno = ENAMETOOLONG;
		my_perror("utils/dirs", 42, dir);
		return -1;
	}
	if (lstat(dir, &sb)) {
		my_perror("utils/dirs", 42, dir);
		return -1;
	}
	strcpy(buf, dir);
	ret = fn(buf, &sb, data);
	if (ret > 0 || ret < -2) return ret;
	if (!S_ISDIR(sb.st_mode) || ret == -1) return 0;
	strcpy(buf, dir);
	return walkdir_level(buf, &sb, fn, data);
}

int
walkdir_level(char *buf, struct stat *sb, walkfn fn, void *data)
{
	char	**list, **queue = 0;
	struct	walkq *q;
	size_t	len = strlen(buf);
	int	files, links, dirs = 0, ret = 0;
	int	i, n;

	list = listdir(buf, sb);
	// A failed listing is null, which the lines functions treat as empty, so an unreadable
	// directory is passed over without stopping the walk.
	sortLines(list, dirent_order);
	files = nLines(list);
	// Taken after listdir, which may refresh sb, and before the loop, which overwrites sb with the
	// entries.
	links = sb->st_nlink;
	buf[len] = '/';
	for (i = 1; i <= files; i++) {
		char	*name = list[i];

		if (ret == 0 && len + 1 + strlen(name) >= MAXPATH) {
			buf[len] = 0;
			fprintf(stderr, "walkdir(%s/%s): path too long, skipped.\n",
			    buf, name);
			buf[len] = '/';
		} else if (ret == 0) {
			strcpy(buf + len + 1, name);
			/*
			 * A directory links to itself, its parent and each
			 * subdirectory: once all subdirectories are seen,
			 * the rest need no lstat.
			 */
			if (links == 2 || lstat(buf, sb)) sb->st_mode = 0;
			ret = fn(buf, sb, data);
			if (S_ISDIR(sb->st_mode)) {
				dirs++;
				if (links > 2) links--;
				if (ret == 0) {
					q = (struct walkq *)malloc(sizeof(*q));
					q->name = name;
					q->sb = *sb;
					queue = addLine(queue, (char *)q);
					// The queue owns the name now; the free below must not take it.
					name = 0;
				}
			}
			if (ret == -1) ret = 0;
		}
		free(name);
	}
	freeLines(list, 0);
	// With 5 entries and a link count of 4, finding no subdirectory leaves 4 < 5 - 0 + 2 and ends
	// the process. A link count of 1, as some file systems report, keeps this check off.
	if (ret == 0 && links > 2 && links < files - dirs + 2) {
		buf[len] = 0;
		fprintf(stderr, "walkdir() hit unexpected condition:\n"
		    "\tdir=%s (links=%d files=%d dirs=%d)\n",
		    buf, links, files, dirs);
		exit(1);
	}
	n = nLines(queue);
	for (i = 1; i <= n; i++) {
		q = (struct walkq *)queue[i];
		if (ret == 0) {
			strcpy(buf + len + 1, q->name);
			ret = walkdir_level(buf, &q->sb, fn, data);
		}
		free(q->name);
		free(q);
	}
	freeLines(queue, 0);
	buf[len] = 0;
	return ret == -2 ? 0 : ret;
}

static int
weight(const char *name)
{
	// "SCCS" scores 2, "src" 1 and "a.c" 0; the higher score sorts first.
	return (strchr(name, '.') == 0) + (strcmp(name, "SCCS") == 0);
}

int
dirent_order(const void *a, const void *b)
{
	const char *s = *(const char *const *)a;
	const char *t = *(const char *const *)b;
	int	ws = weight(s), wt = weight(t);

	if (ws != wt) return wt - ws;
	return strcmp(s, t);
}

char **
listdir(const char *dir, struct stat *sb)
{
	char	**list;
	struct	dirent *e;
	struct	stat now;
	DIR	*d;
	int	tries;

	for (tries = 1; ; tries++) {
		if (!(d = opendir(dir))) {
			if (errno != ENOENT) my_perror("utils/dirs", 190, dir);
			return 0;
		}
		list = allocLines(16);
		while ((e = readdir(d))) {
			if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) {
				continue;
			}
			list = addLine(list, strdup(e->d_name));
		}
		closedir(d);
		if (lstat(dir, &now)) {
			if (errno != ENOENT) my_perror("utils/dirs", 201, dir);
			freeLines(list, free);
			return 0;
		}
		// Equal time and size before and after the reading count as a stable listing; otherwise
		// the new record is the reference for the next try.
		if (now.st_mtime == sb->st_mtime && now.st_size == sb->st_size) {
			break;
		}
		/* It changed while we read it; the listing may be torn. */
		freeLines(list, free);
		*sb = now;
		if (tries == LISTDIR_TRIES) {
			fprintf(stderr,
			    "listdir(%s): directory keeps changing, giving up.\n",
			    dir);
			return 0;
		}
	}
	uniqLines(list, free);
	return list;
}

char **
listdir_path(const char *dir)
{
	struct	stat sb;

	if (lstat(dir, &sb)) {
		if (errno != ENOENT) my_perror("utils/dirs", 174, dir);
		return 0;
	}
	return listdir(dir, &sb);
}
