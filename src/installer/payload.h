#ifndef INSTALLER_PAYLOAD_H
#define INSTALLER_PAYLOAD_H

#include "installer/bundle.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/*
 * The installer's own file, read through one descriptor for the whole run
 * and never through the loader's mapping: its index and the two images
 * behind the program (installer/bundle.h), and the check that they are
 * whole before anything is asked or made.
 */

struct payload {
	int fd;			/* the installer's own file */
	off_t size;		/* its length when opened */
	struct bundle b;	/* its index, once checked */
};

/* payload_open: opens the running program's own file into p: /proc/self/exe
 * where there is one, else the name the program was executed under. Exits
 * after a message when neither can be opened. */
void payload_open(struct payload *p, const char *argv0);

/* The product an installer speaks of, as it prints it: the texts of
 * installer/bundle.h's identity, ID_NAME to ID_PACKAGE_VERSION, with each
 * control byte shown as \ooo (utils/shown.h), the line breaks of the two
 * paragraphs (ID_SUPPORT, ID_LINKS) excepted. */
struct product {
	char *text[IDENTITY_FIELDS];
};

/* payload_index: checks the index and the file's length against it. Exits
 * with status 1 after one message ending in "download the installer again"
 * when anything is missing or damaged. */
void payload_index(struct payload *p);

/* payload_check: the CRC-32 of the program, of every image and of the
 * identity of p, whose index is checked, reading in pieces; archive_sum,
 * when not null, is the archive image's, taken already. Exits as
 * payload_index. */
void payload_check(const struct payload *p, const uint32_t *archive_sum);

/* payload_product: the identity of p, whose index is checked, into prod
 * as it is printed.
 * Exits as payload_index when it is not as built. */
void payload_product(const struct payload *p, struct product *prod);

/* payload_read: up to n bytes of im from its byte pos on.
 * Return: the bytes read, 0 at the image's end; exits after a report when
 * the file cannot be read or ends early. */
size_t payload_read(const struct payload *p, const struct image *im, uint64_t pos, void *buf,
    size_t n);

/* damaged_image: the message of an image that is not what was built, with
 * the image's name, on standard error. */
void damaged_image(const char *which);

/* Piece size for reading the images: large enough that the reads cost
 * little next to the sums, small enough to keep the memory flat. */
enum { PAYLOAD_PIECE = 256 * 1024 };

#endif
