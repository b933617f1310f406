#ifndef MAKER_IDENTITY_H
#define MAKER_IDENTITY_H

#include "installer/bundle.h"

#include <string>

/* The maker's option of each identity text, in the identity's order. */
extern const char *const IDENTITY_OPTIONS[IDENTITY_FIELDS];

/*
 * maker_identity: the texts an installer carries, from those given (null:
 * not given), each backslash-n made a line break. The name is required;
 * the other texts default to words of the packager's product, never of
 * the demo: the support paragraph names the name's supplier, the links
 * paragraph says only what a batch installation's link is, the default
 * directory is /opt/ and the name in lower case, each run of bytes other
 * than a-z 0-9 . _ - made one '-', none at either end (a name that leaves
 * nothing, "." or ".." is refused: give the directory), and there is no
 * package version. A text holding a control byte (below 0x20, or 0x7f; a
 * paragraph may break lines) or too long to be read back is refused.
 * Return: 0; 1 after a message on standard error that begins with me and
 * names the option when a text is refused; 2 after one when the name is
 * missing or empty (a usage error).
 */
int maker_identity(const char *me, const char *const given[IDENTITY_FIELDS],
    std::string out[IDENTITY_FIELDS]);

#endif
