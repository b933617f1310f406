/*
 * The installation already on PATH, asked before anything is made, and the
 * steps that prepare the unpacked tree: the package's links, the old
 * installation's config and "varnel/gnu/tmp".
 */
#include "installer/existing.h"

#include "installer/command.h"
#include "installer/report.h"
#include "installer/tmpdir.h"
#include "utils/aprintf.h"
#include "utils/concat_path.h"
#include "utils/filecopy.h"
#include "utils/fileinfo.h"
#include "utils/smartrename.h"
#include "utils/system.h"
#include "utils/utils.h"
#include "utils/which.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void make_symlinks(void);
static void chdir_or_exit(const char *dir);
static void carry_config(const char *existing);

char *
find_installed(void)
{
	char *found = which("vn");
	char *bin, *q, *cmd, *dir;

	if (!found)
		return 0;
	free(found);
	if (!(bin = first_line_of("vn bin")))
		return 0;
	q = quoted(bin);
	cmd = aprintf("vn pwd %s", q);
	dir = first_line_of(cmd);
	free(cmd);
	free(q);
	free(bin);
	return dir;
}

void
post_unpack(const char *existing)
{
	make_symlinks();
	carry_config(existing);
	smartMkdir("varnel/gnu/tmp", 0777);
}

/* make_symlinks: makes the links "varnel/symlinks" lists as target|name,
 * until the first line without a bar. */
static void
make_symlinks(void)
{
	char line[2048];
	FILE *f;

	if (size("varnel/symlinks") <= 0)
		return;
	chdir_or_exit("varnel");
	if ((f = fopen("symlinks", "r"))) {
		while (fgets(line, sizeof line, f)) {
			char *bar;

			chomp(line);
			if (!(bar = strchr(line, '|')))
				break;
			*bar = 0;
			symlink(line, bar + 1);
		}
		safe_fclose(f);
	}
	back_to(tmp_fd, tmpdir);
}

/* chdir_or_exit: changes into dir; a failure is reported and ends the run. */
static void
chdir_or_exit(const char *dir)
{
	if (chdir(dir))
		fatal(406, dir);
}

/* carry_config: copies the existing installation's "config" into the new
 * tree with that file's permission bits, less write for others: the
 * package installs the copy as it finds it, and an installation holding a
 * world-writable file is unsafe. Failures are reported and passed over. */
static void
carry_config(const char *existing)
{
	char config[MAXPATH];
	struct stat st;
	int in, out;

	if (!existing || strlen(existing) + sizeof "/config" > sizeof config)
		return;
	concat_path(config, existing, "config");
	if (!exists(config))
		return;
	if ((in = open(config, O_RDONLY | O_CLOEXEC)) < 0 || fstat(in, &st)) {
		report(753, config);
		if (in >= 0)
			close(in);
		return;
	}
	out = openat(tmp_fd, "varnel/config", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
	    0600);
	if (out < 0) {
		report(761, "varnel/config");
	} else {
		if (fdcopy(in, out, config, "varnel/config") == 0)
			fchmod(out, st.st_mode & 0777 & ~S_IWOTH);
		if (close(out))
			report(766, "varnel/config");
	}
	close(in);
}
