#ifndef INSTALLER_EXISTING_H
#define INSTALLER_EXISTING_H

/*
 * The installation already on PATH, and the steps that prepare the
 * unpacked tree before the package's own install command runs.
 */

/* find_installed: asks the first vn along the absolute entries of PATH,
 * by its full name, where its installation lives, and keeps that directory
 * open for post_unpack. Return: the directory as a new string; null when
 * there is none, or after a line saying why the answer is no installation:
 * not absolute, or without a vn of its own (a regular executable file). */
char *find_installed(void);

/* post_unpack: prepares the unpacked tree, from and back to the temporary
 * directory; existing is find_installed's answer, whose config it carries
 * when that is a plain file of the right owner. Only a failed change of
 * directory, or a signal, stops the installer. */
void post_unpack(const char *existing);

#endif
