#ifndef MAKER_IDENTITY_H
#define MAKER_IDENTITY_H

#include "installer/bundle.h"

#include <string>

/* The maker's option of each identity text, in the identity's order. */
extern const char *const IDENTITY_OPTIONS[IDENTITY_FIELDS];

/*
 * maker_identity: the texts an installer carries, from those given (null:
 * not given, the default is taken), each backslash-n made a line break.
 * A text holding a control byte (below 0x20, or 0x7f; a paragraph may break
 * lines) or too long to be read back is refused.
 * Return: 0, or 1 after a message on standard error that begins with me
 * and names the option.
 */
int maker_identity(const char *me, const char *const given[IDENTITY_FIELDS],
    std::string out[IDENTITY_FIELDS]);

#endif
