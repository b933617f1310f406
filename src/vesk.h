#ifndef VESK_H
#define VESK_H

/* The archive reader (vesk.cpp and its pieces) as its callers see it: the
 * tool's command line in vesk_main.cpp and the fuzz harness. */

#include "vesk_opts.h"

/*
 * CHUNK: the reader's buffer, 128 KiB. Measured with bench/variants,
 * buffers of 64 KiB to 1 MiB take the same time within a few per cent on
 * the reference tree and on one large file (the 4096 bytes before cost 1.4 and 2 times as
 * much); 128 KiB holds more whole files than 64 KiB, so fewer of them get
 * their mode late, and keeps the peak memory at 1.5 MiB, where 1 MiB
 * takes it to 2.4 MiB.
 */
#define CHUNK (128 * 1024)

/* The options of the run, set by the caller before vesk_in, which hands
 * them down in the reader's state (reader.h): below it no piece of the
 * reader looks at this pointer. The reader changes one field, done, which
 * grows by every piece of regular-file data it reads (listing and skipped
 * files included) and is never set back, by vesk_reset neither. */
extern struct opts *opts;

/* vesk_in: reads the whole archive on descriptor 0; extract 0 only lists.
 * Return: 0 at the end marker or when input ends between records, the
 * absolute value of a producer's error code, 1 on any failure. */
int vesk_in(int extract);

/* vesk_out: archive creation, which this build does not have. Return: 0. */
int vesk_out(void);

/* vesk_reset: puts everything the reader keeps from one record to the next
 * back to its start state, closing the directories it keeps open. vesk_in
 * starts with it; a caller that runs the reader again and again calls it
 * after a run to get those descriptors back. */
void vesk_reset(void);

#endif
