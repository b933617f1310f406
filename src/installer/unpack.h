#ifndef INSTALLER_UNPACK_H
#define INSTALLER_UNPACK_H

#include "installer/images.h"

/*
 * The compiled-in images into the temporary directory: the archive tool as
 * "vesk.exe", then the archive fed straight to it, with a progress line on
 * a terminal.
 */

/* unpack_images: unpacks the tool and has it extract the archive in the
 * working directory, the temporary directory. A failure ends the run. */
void unpack_images(void);

/* unpacked_size: the length a gzip stream decompresses to, from its
 * trailer (modulo 4 GiB, as gzip stores it). */
unsigned long long unpacked_size(const struct image *im);

/* clear_progress: blanks the progress line, so that what follows starts
 * on a clean line as it would without it. */
void clear_progress(void);

#endif
