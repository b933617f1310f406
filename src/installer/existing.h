#ifndef INSTALLER_EXISTING_H
#define INSTALLER_EXISTING_H

/*
 * The installation already on PATH, and the steps that prepare the
 * unpacked tree before the package's own install command runs.
 */

/* find_installed: asks the vn on PATH where its installation lives.
 * Return: that directory as a new string, or null when there is none. */
char *find_installed(void);

/* post_unpack: prepares the unpacked tree, from and back to the temporary
 * directory.  Only a failed change of directory stops the installer. */
void post_unpack(const char *existing);

#endif
