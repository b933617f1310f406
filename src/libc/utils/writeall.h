#ifndef UTILS_WRITEALL_H
#define UTILS_WRITEALL_H

#include <stddef.h>

/* writeall: writes the n bytes at buf to descriptor fd, calling write again
 * for what a short write left. It stops at the first write that fails or
 * takes nothing; errno then tells why (EIO for a write that took nothing).
 * Return: the number of bytes written; n when all went out. */
size_t writeall(int fd, const void *buf, size_t n);

#endif
