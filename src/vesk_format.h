#ifndef VESK_FORMAT_H
#define VESK_FORMAT_H

/*
 * The archive stream as the reader (vesk), the writer (mkvesk) and the
 * installer's maker (mkinstaller) agree on it. Every field is ASCII text
 * of a fixed width:
 *
 *   header       10 bytes, VESK_HEADER or, with modes, VESK_HEADER_MODES
 *   a record     length field (4, decimal: the path's length), the path,
 *                type field (10), the body, checksum field (10, decimal),
 *                and with modes (always for a symbolic link) a mode field
 *                (3, octal)
 *   type field   a file's data length (10, decimal), or a link tag (6)
 *                and the target's length (4, decimal)
 *   the end      a length field of 0 (VESK_END); a negative one is a
 *                producer's error code instead
 *
 * The tests keep their own byte-literal fixtures, so that a wrong value
 * here fails them.
 */

#define VESK_HEADER "VESK v 1.4"
#define VESK_HEADER_MODES "VESK vm1.4"

enum vesk_widths {
	VESK_HEADER_LEN = 10,
	VESK_LENGTH_LEN = 4,
	VESK_TYPE_LEN = 10,
	VESK_TAG_LEN = 6,       /* a link tag, "SLNK00" or "HLNK00" */
	VESK_TARGET_LEN = 4,    /* the target's length after the tag */
	VESK_SUM_LEN = 10,
	VESK_MODE_LEN = 3,
};

#define VESK_TAG_SYMLINK "SLNK00"
#define VESK_TAG_HARDLINK "HLNK00"

/* The length field that ends an archive. */
#define VESK_END "   0"

/* A producer's error codes, which stand in a length field instead of a
 * record's length: the archive stops short there, except after the
 * continuation code, where a new header follows. */
enum vesk_code {
	VESK_LSTAT_FAILED = -2,
	VESK_READLINK_FAILED = -3,
	VESK_OPEN_FAILED = -4,
	VESK_SIZE_CHANGED = -5,
	VESK_LOOKUP_FAILED = -6,
	VESK_CONTINUE = -7,
};

#endif
