#ifndef INSTALLER_EXAMINE_H
#define INSTALLER_EXAMINE_H

#include "installer/payload.h"

/*
 * What can be asked of an installer before it is run as root: its data
 * described, listed, checked, or unpacked as packaged. None of these asks
 * any vn or runs anything of the package; the ones that need the archive
 * tool unpack it into the temporary directory as an install does.
 */

/* show_info: the product, its package version when it has one, its
 * default directory, the archive's counts and unpacked size, and the size,
 * CRC-32 and SHA-256 of each image and of the program, on standard output.
 * p is checked. Return: 0. */
int show_info(const struct payload *p, const struct product *prod, const char *version);

/* list_archive: every entry's name, a line each, on standard output, as
 * the archive tool lists them. saved is the working directory's name. A
 * failure ends the run. Return: 0. */
int list_archive(const struct payload *p, const char *saved);

/* check_archive: every record's checksum through the archive tool, then
 * "OK" on standard output. A failure ends the run. Return: 0. */
int check_archive(const struct payload *p, const char *saved);

/* extract_to: the archive as packaged into DIR/varnel/, DIR made when
 * missing; it must be a directory of the user's own, as extractdir.h
 * checks it. Nothing of the package runs and the tree is not prepared. A
 * failure ends the run. Return: 0. */
int extract_to(const struct payload *p, const char *dir, const char *saved);

#endif
