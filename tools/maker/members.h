#ifndef MAKER_MEMBERS_H
#define MAKER_MEMBERS_H

#include <stddef.h>
#include <stdint.h>

/*
 * The writer of an image: the bytes it is given, cut into gzip members of
 * member_size unpacked bytes each (the last one shorter; one empty member
 * for an empty image), each with the header member_head writes, its raw
 * deflate stream and gzip's CRC-32 and size trailer, written to a
 * descriptor in order. Members are compressed by jobs worker threads at
 * once, each member alone, so equal data and options but jobs give equal
 * bytes. One thread uses a writer: it gathers and writes; the workers
 * only compress, with every signal blocked.
 *
 * The compressor is libdeflate's raw deflate, levels 0 to 12; where the
 * build has no libdeflate (the 32-bit one) zlib's, in the same threads,
 * levels above 9 taken as 9.
 */
struct members_options {
	size_t member_size;     /* 1 to MEMBER_DATA */
	int level;              /* the compressor's level, 0 to MEMBERS_LEVEL_MAX */
	int jobs;               /* worker threads; 0 or less: one per processor */
};

/* The maker's choice, from the measures of installer time and image size
 * (README, Performance). */
enum { MAKER_MEMBER_SIZE = 1024 * 1024, MAKER_LEVEL = 12, MEMBERS_LEVEL_MAX = 12 };

/* Members gathered, being compressed or waiting to be written, per worker:
 * two, so that the workers find the next members queued while the caller
 * waits for the oldest one to write it. */
enum { MEMBERS_AHEAD = 2 };

/* What an image came to. */
struct members_result {
	uint64_t unpacked;      /* bytes given */
	uint64_t size;          /* bytes written */
	uint32_t crc;           /* CRC-32 of the bytes written */
	uint64_t members;
	uint64_t buffers;       /* bytes the writer allocated: its buffers, and
	                         * zlib's state; libdeflate's compressors are
	                         * allocated by libdeflate, not counted here */
};

struct members;

/* members_open: a writer of an image to out, from its current offset on.
 * Return: the writer, or null with errno set. */
struct members *members_open(int out, const struct members_options *o);

/* members_write: the next n bytes of the image's data. Return: 0, or -1
 * with errno set (a failed write to out, no memory); after a failure only
 * members_close may follow. */
int members_write(struct members *m, const void *data, size_t n);

/* members_cut: ends the member being gathered here, shorter than the
 * others; an empty member when nothing is gathered (for tests of the
 * reader). Return: 0, or -1 with errno set. */
int members_cut(struct members *m);

/* members_close: the rest of the image written, the writer gone; r gets
 * what the image came to. Return: 0, or -1 with errno set, also for a
 * failure members_write returned earlier. */
int members_close(struct members *m, struct members_result *r);

/* members_sofar: what the members written out so far, in order, came to
 * (r's crc and buffers aside). */
void members_sofar(const struct members *m, struct members_result *r);

/* members_memory: the most bytes a writer with options o holds at once,
 * whatever the image's size: MEMBERS_AHEAD x jobs members, each its data
 * and its compressed bytes, and the jobs compressors' state. */
size_t members_memory(const struct members_options *o);

/* members_jobs: the worker threads a writer with options o starts. */
int members_jobs(const struct members_options *o);

#endif
