#ifndef VESK_UTILS_H
#define VESK_UTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* readn: reads from descriptor from until size bytes have come or a read
 * returns 0 or less. Return: the number of bytes read (0 when size <= 0). */
int readn(int from, void *buf, int size);

/* readupto: readn that asks each read for up to want bytes (want >= need)
 * while fewer than need have come, so what follows may arrive with them.
 * Return: the number of bytes read; errno is 0 when the input ended. */
int readupto(int from, void *buf, int need, int want);

/* writen: writes size bytes to descriptor to, through writeall: it stops
 * at the first write that fails or takes nothing, errno saying why.
 * Return: the number of bytes written (0 when size <= 0). */
int writen(int to, const void *buf, int size);

/* adler32_add: the Adler-32 sum carried on from sum over the size bytes at
 * buf; a record's sum starts from 0. The same values as zlib's adler32,
 * from libdeflate's vectorised one where the build has it.
 * Return: the new sum. */
uint32_t adler32_add(uint32_t sum, const void *buf, size_t size);

/* adler32_file: Adler-32, started from 0, of the whole contents of file.
 * Return: the sum; 0 when the file is empty or cannot be opened. */
uint32_t adler32_file(char *file);

/* getMsg: message-catalogue hook; this tool has no catalogue.
 * Return: 0, writing nothing. */
int getMsg(const char *key, const char *argument, char separator, FILE *stream);

#endif
