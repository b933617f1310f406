#ifndef INSTALLER_IMAGES_H
#define INSTALLER_IMAGES_H

#include <stdint.h>

/* A compressed image compiled into the installer: count bytes at bytes,
 * one complete gzip stream with no file name and a zero time stamp. The
 * build generates both images (tools/mkimage.cpp); nothing changes them. */
struct image {
	int32_t count;
	const unsigned char *bytes;
};

/* The archive tool vesk, byte for byte; unpacked as "vesk.exe". */
extern const struct image tool_image;

/* The package archive, written with modes ("VESK vm1.4"), every path below
 * "varnel/"; unpacked as "veskball". */
extern const struct image archive_image;

#endif
