#ifndef UTILS_SHOWN_H
#define UTILS_SHOWN_H

#include <stddef.h>

/* How both programs print a text that came from outside (a record's path,
 * a product's name): so that no such text can return the cursor, clear a
 * line or fake one. Each routine takes the text with its length, so that
 * one holding a NUL byte is still shown whole. */

/* shown: the n bytes at s as the programs print them, into buf (4 bytes
 * per byte of s, and one): each byte below 0x20 and the byte 0x7f as a
 * backslash and three octal digits. Return: buf. */
const char *shown(const char *s, size_t n, char *buf);

/* shown_lines: shown, except that each line break stays one: for a
 * paragraph of several lines. Return: buf. */
const char *shown_lines(const char *s, size_t n, char *buf);

#endif
