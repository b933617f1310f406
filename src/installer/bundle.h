#ifndef INSTALLER_BUNDLE_H
#define INSTALLER_BUNDLE_H

#include <stddef.h>
#include <stdint.h>

#include "installer/elf.h"

/*
 * The layout of an installer file: the program as the linker wrote it, then
 * the index, the tool image, the archive image, and the same index again at
 * the very end. Nothing after the program is loaded by the kernel, so a
 * file cut anywhere in the images still runs and can tell it is short: the
 * index at the end says what the whole file should be, the one after the
 * program says it when the end is gone. The index sums the program's bytes
 * too, so that no byte of the file goes unchecked.
 *
 * The index is BUNDLE_SIZE bytes, every number little-endian:
 *    0  magic "VNIMAGES"
 *    8  u32 layout version (4)
 *   12  u32 BUNDLE_SIZE
 *   16  u64 length of the whole file
 *   24  the tool image     (u64 offset, u64 size, u64 unpacked size, u32 CRC-32)
 *   52  the archive image  (the same four fields)
 *   80  the identity       (u64 offset, u64 size, u32 CRC-32)
 *  100  u64 entries of the archive
 *  108  u64 directories its entries lie in ("varnel" included)
 *  116  the program        (u64 size, u32 CRC-32), from the file's first byte
 *  128  the tree's room    (BLOCK_SIZES u64: the sizes of its regular files,
 *                           each rounded up to 512 << k bytes, for k from 0)
 *  192  u64 symbolic links of the archive
 *  200  u32 CRC-32 of bytes 0 to 199
 * The identity, the product the installer speaks of, follows the archive
 * image: IDENTITY_FIELDS texts, each a u32 length and its bytes.
 * An image is one gzip file, its CRC-32 that of the bytes stored.
 *
 * The build writes an image as gzip members of at most MEMBER_DATA unpacked
 * bytes each, every header carrying its member's length in an extra field
 * (subfield "VN"), so that the whole stays one gzip file that any gzip
 * reads and each member can be decompressed alone.
 */

enum { BUNDLE_SIZE = 204, BUNDLE_VERSION = 4 };

/* The block sizes the tree's room is summed for: 512 B to 64 KiB, each
 * power of two. A file takes whole blocks, so a tree of many small files
 * needs far more room than its bytes. */
enum { BLOCK_SIZES = 8, BLOCK_MIN = 512 };

extern const char BUNDLE_MAGIC[8];

/* An image as it lies in the file. */
struct image {
	uint64_t offset, size;
	uint64_t unpacked;	/* bytes it decompresses to */
	uint32_t crc;		/* CRC-32 of its size bytes at offset */
};

struct bundle {
	uint64_t file_size;
	struct image tool, archive;
	struct image identity;	/* stored as it is: unpacked is its size */
	uint64_t entries, dirs;
	struct image program;	/* at offset 0, stored as it is */
	uint64_t blocks[BLOCK_SIZES];	/* the tree's room in blocks of BLOCK_MIN << k */
	uint64_t links;		/* symbolic links */
};

/* bundle_count_file: a regular file of size bytes added to b's room. */
void bundle_count_file(struct bundle *b, uint64_t size);

/* bundle_room: the room the tree of b takes on a file system of blocks of
 * block_size bytes, the next size summed (the largest beyond it), with a
 * block for each directory and symbolic link; *block gets that size.
 * Return: 0, or -1 when the sum does not fit in 64 bits. */
int bundle_room(const struct bundle *b, uint64_t block_size, uint64_t *room, uint64_t *block);

/* The identity's texts, in their order in the file: the product's name,
 * the support paragraph after the upgrade-not-found text, the default
 * directory of the usage, the usage's paragraph on links and the
 * package's own version (empty: none given). */
enum { ID_NAME, ID_SUPPORT, ID_DEFAULT_DIR, ID_LINKS, ID_PACKAGE_VERSION, IDENTITY_FIELDS };

/* The longest identity an installer reads. */
enum { IDENTITY_MAX = 64 * 1024 };

/* The unpacked bytes of one member, at most. Memory is a member in and a
 * member out: 2 x 6 MiB stays below the installer's 16 MiB even for data
 * that does not compress. */
enum { MEMBER_DATA = 6 * 1024 * 1024 };

/* The header the build writes in front of every member: gzip's ten bytes,
 * XLEN 8, the subfield "VN" of 4 bytes, the member's length. */
enum { MEMBER_HEAD = 20 };

/* member_head: writes the header of a member of size bytes into out. */
void member_head(unsigned char out[MEMBER_HEAD], uint32_t size);

/* member_size: the length of the member whose header is in. Return: 0
 * when in is no header that member_head writes. */
uint32_t member_size(const unsigned char in[MEMBER_HEAD]);

/* bundle_encode: b as the index bytes. */
void bundle_encode(const struct bundle *b, unsigned char out[BUNDLE_SIZE]);

/* bundle_decode: the index in bytes into b.
 * Return: 0, or -1 when the magic, version, length or its own CRC-32 is
 * wrong. */
int bundle_decode(const unsigned char in[BUNDLE_SIZE], struct bundle *b);

/* bundle_consistent: whether the program, the images and the identity of b
 * follow each other from the file's start, with the two indexes around the
 * images, up to b's file size. */
int bundle_consistent(const struct bundle *b);

/* identity_size: the bytes the identity of the texts f takes. */
size_t identity_size(const char *const f[IDENTITY_FIELDS]);

/* identity_encode: the identity of the texts f into out, identity_size(f)
 * bytes. */
void identity_encode(const char *const f[IDENTITY_FIELDS], unsigned char *out);

/* identity_decode: the n bytes at in into f, each a new string.
 * Return: 0, or -1 when they are no identity (or memory runs out). */
int identity_decode(const unsigned char *in, size_t n, char *f[IDENTITY_FIELDS]);

/* image_crc: crc updated with n bytes at p (CRC-32 as gzip's; 0 to start). */
uint32_t image_crc(uint32_t crc, const void *p, size_t n);

#endif
