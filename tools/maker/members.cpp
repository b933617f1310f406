/*
 * The image writer: the caller's thread gathers each member's data into a
 * slot of a ring, workers compress the slots in the order they were
 * filled, and the caller writes them out in that order, framed, before it
 * fills a slot again. Nothing is allocated once the writer is open.
 */
#include "maker/members.h"

#include "installer/bundle.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#ifdef VESK_LIBDEFLATE
#include <libdeflate.h>
#endif

/* A slot: free (the caller gathers into it), queued, or done (compressed,
 * the caller's to write). A worker holds a queued slot alone from the
 * moment it takes it until it marks it done. */
enum slot_state { SLOT_FREE, SLOT_QUEUED, SLOT_DONE };

struct slot {
	unsigned char *data;    /* member_size bytes */
	size_t have;
	unsigned char *framed;  /* header, deflate stream, trailer */
	size_t framed_size;
	uint32_t framed_crc;    /* CRC-32 of the framed bytes */
	int state;
	int err;                /* the compressor's failure, an errno */
};

struct compressor {
#ifdef VESK_LIBDEFLATE
	struct libdeflate_compressor *d;
#else
	z_stream z;
	int open;
#endif
};

struct worker {
	struct members *m;
	struct compressor c;
	pthread_t thread;
	int started;
};

struct members {
	int out;
	struct members_options o;
	size_t bound;           /* the framed size of a full member, at most */
	int nslots, nworkers;
	struct slot *slots;
	struct worker *workers;
	/* Members by their number: the caller gathers member `queued`;
	 * workers take `taken` next; the caller writes `written` next. */
	uint64_t queued, taken, written;
	pthread_mutex_t lock;
	pthread_cond_t work;    /* a slot queued, or the end */
	pthread_cond_t done;    /* a slot done */
	int stop;
	struct members_result r;
	int err;                /* the first failure's errno */
};

static int start_workers(struct members *m);
static void stop_workers(struct members *m);
static void *work(void *arg);
static int compress_slot(struct compressor *c, struct slot *s, size_t bound);
static int compressor_open(struct compressor *c, int level, struct members *m);
static void compressor_close(struct compressor *c);
static size_t compressor_state(int level);
static int queue(struct members *m);
static int write_done(struct members *m, int wait);
static int put(struct members *m, const struct slot *s);
static void *counted(struct members *m, size_t n);
static void give_up(struct members *m);

static struct slot *
filling(struct members *m)
{
	return &m->slots[m->queued % (uint64_t)m->nslots];
}

int
members_jobs(const struct members_options *o)
{
	cpu_set_t set;
	long n;

	if (o->jobs > 0)
		return o->jobs;
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
		return CPU_COUNT(&set);
	n = sysconf(_SC_NPROCESSORS_ONLN);
	return n > 0 ? (int)n : 1;
}

/* framed_bound: the framed size of a member of n bytes, at most. */
static size_t
framed_bound(size_t n)
{
#ifdef VESK_LIBDEFLATE
	size_t packed = libdeflate_deflate_compress_bound(0, n);
#else
	size_t packed = deflateBound(0, (uLong)n);
#endif
	return MEMBER_HEAD + packed + 8;
}

size_t
members_memory(const struct members_options *o)
{
	size_t jobs = (size_t)members_jobs(o);
	size_t slot = sizeof(struct slot) + o->member_size + framed_bound(o->member_size);

	return sizeof(struct members) + MEMBERS_AHEAD * jobs * slot +
	    jobs * (sizeof(struct worker) + compressor_state(o->level));
}

struct members *
members_open(int out, const struct members_options *o)
{
	struct members *m = (struct members *)calloc(1, sizeof *m);
	int err;

	if (!m)
		return 0;
	m->out = out;
	m->o = *o;
	m->r.buffers = sizeof *m;
	if (o->member_size == 0 || o->member_size > MEMBER_DATA || o->level < 0 ||
	    o->level > MEMBERS_LEVEL_MAX) {
		free(m);
		errno = EINVAL;
		return 0;
	}
	m->nworkers = members_jobs(o);
	m->nslots = MEMBERS_AHEAD * m->nworkers;
	m->bound = framed_bound(o->member_size);
	pthread_mutex_init(&m->lock, 0);
	pthread_cond_init(&m->work, 0);
	pthread_cond_init(&m->done, 0);
	m->slots = (struct slot *)counted(m, (size_t)m->nslots * sizeof *m->slots);
	m->workers = (struct worker *)counted(m, (size_t)m->nworkers * sizeof *m->workers);
	for (int i = 0; m->slots && i < m->nslots && !m->err; i++) {
		m->slots[i].data = (unsigned char *)counted(m, o->member_size);
		m->slots[i].framed = (unsigned char *)counted(m, m->bound);
	}
	for (int i = 0; m->workers && i < m->nworkers && !m->err; i++)
		if (compressor_open(&m->workers[i].c, o->level, m) != 0 && !m->err)
			m->err = ENOMEM;
	if (!m->err && !(m->slots && m->workers))
		m->err = ENOMEM;
	if (!m->err)
		start_workers(m);
	if (m->err) {
		err = m->err;
		give_up(m);
		errno = err;
		return 0;
	}
	return m;
}

/* start_workers: the worker threads, with every signal blocked, so that
 * the caller's thread alone takes them. Return: 0, or -1 with m->err set. */
static int
start_workers(struct members *m)
{
	sigset_t all, was;
	int rc = 0;

	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &was);
	for (int i = 0; i < m->nworkers && rc == 0; i++) {
		m->workers[i].m = m;
		rc = pthread_create(&m->workers[i].thread, 0, work, &m->workers[i]);
		m->workers[i].started = rc == 0;
	}
	pthread_sigmask(SIG_SETMASK, &was, 0);
	if (rc)
		m->err = rc;
	return rc ? -1 : 0;
}

int
members_write(struct members *m, const void *data, size_t n)
{
	const unsigned char *p = (const unsigned char *)data;

	while (n > 0 && !m->err) {
		struct slot *s = filling(m);
		size_t take = m->o.member_size - s->have;

		if (take > n)
			take = n;
		memcpy(s->data + s->have, p, take);
		s->have += take;
		p += take;
		n -= take;
		if (s->have == m->o.member_size)
			queue(m);
	}
	if (m->err)
		errno = m->err;
	return m->err ? -1 : 0;
}

int
members_cut(struct members *m)
{
	if (!m->err)
		queue(m);
	if (m->err)
		errno = m->err;
	return m->err ? -1 : 0;
}

int
members_close(struct members *m, struct members_result *r)
{
	int err;

	if (!m->err && (filling(m)->have > 0 || m->queued == 0))
		queue(m);
	while (!m->err && m->written < m->queued)
		write_done(m, 1);
	*r = m->r;
	err = m->err;
	give_up(m);
	errno = err;
	return err ? -1 : 0;
}

/* queue: the slot being filled to the workers; then what they have done
 * written, and the next slot to fill made free, waiting for its member to
 * be done and written when the ring is full. Return: 0, or -1 with m->err
 * set. */
static int
queue(struct members *m)
{
	pthread_mutex_lock(&m->lock);
	filling(m)->state = SLOT_QUEUED;
	m->queued++;
	pthread_cond_signal(&m->work);
	pthread_mutex_unlock(&m->lock);
	while (!m->err && write_done(m, 0) == 1)
		;
	while (!m->err && m->queued - m->written == (uint64_t)m->nslots)
		write_done(m, 1);
	return m->err ? -1 : 0;
}

/* write_done: the next member to write, written when it is done, or when
 * wait is set once it is. Return: 1 when one was written, 0 when none was
 * done, -1 with m->err set. */
static int
write_done(struct members *m, int wait)
{
	struct slot *s;
	int state;

	if (m->written == m->queued)
		return 0;
	s = &m->slots[m->written % (uint64_t)m->nslots];
	pthread_mutex_lock(&m->lock);
	while (wait && s->state != SLOT_DONE)
		pthread_cond_wait(&m->done, &m->lock);
	state = s->state;
	pthread_mutex_unlock(&m->lock);
	if (state != SLOT_DONE)
		return 0;
	if (s->err) {
		m->err = s->err;
		return -1;
	}
	if (put(m, s) != 0)
		return -1;
	m->r.unpacked += s->have;
	m->r.members++;
	s->have = 0;
	s->state = SLOT_FREE;
	m->written++;
	return 1;
}

/* work: a worker's loop, compressing the next member queued until the
 * writer stops. */
static void *
work(void *arg)
{
	struct worker *w = (struct worker *)arg;
	struct members *m = w->m;

	pthread_mutex_lock(&m->lock);
	for (;;) {
		struct slot *s;

		while (!m->stop && m->taken == m->queued)
			pthread_cond_wait(&m->work, &m->lock);
		if (m->stop)
			break;
		s = &m->slots[m->taken++ % (uint64_t)m->nslots];
		pthread_mutex_unlock(&m->lock);
		s->err = compress_slot(&w->c, s, m->bound);
		pthread_mutex_lock(&m->lock);
		s->state = SLOT_DONE;
		pthread_cond_broadcast(&m->done);
	}
	pthread_mutex_unlock(&m->lock);
	return 0;
}

/* compress_slot: the slot's data as one framed member. Return: 0, or an
 * errno. */
static int
compress_slot(struct compressor *c, struct slot *s, size_t bound)
{
	unsigned char *packed = s->framed + MEMBER_HEAD, *tail;
	uint32_t crc = image_crc(0, s->data, s->have);
	size_t n;

#ifdef VESK_LIBDEFLATE
	n = libdeflate_deflate_compress(c->d, s->data, s->have, packed, bound - MEMBER_HEAD - 8);
	if (n == 0)
		return EINVAL;
#else
	if (deflateReset(&c->z) != Z_OK)
		return EINVAL;
	c->z.next_in = s->data;
	c->z.avail_in = (uInt)s->have;
	c->z.next_out = packed;
	c->z.avail_out = (uInt)(bound - MEMBER_HEAD - 8);
	if (deflate(&c->z, Z_FINISH) != Z_STREAM_END)
		return EINVAL;
	n = bound - MEMBER_HEAD - 8 - c->z.avail_out;
#endif
	s->framed_size = MEMBER_HEAD + n + 8;
	member_head(s->framed, (uint32_t)s->framed_size);
	tail = packed + n;
	for (int i = 0; i < 4; i++) {
		tail[i] = (unsigned char)(crc >> 8 * i);
		tail[4 + i] = (unsigned char)(s->have >> 8 * i);
	}
	s->framed_crc = image_crc(0, s->framed, s->framed_size);
	return 0;
}

#ifdef VESK_LIBDEFLATE

static int
compressor_open(struct compressor *c, int level, struct members *m)
{
	c->d = libdeflate_alloc_compressor(level);
	return c->d ? 0 : -1;
}

static void
compressor_close(struct compressor *c)
{
	if (c->d)
		libdeflate_free_compressor(c->d);
	c->d = 0;
}

/* compressor_state: what libdeflate 1.14 allocates for a compressor of the
 * level, rounded up to KiB: the hash chains of levels 2 to 9, the binary
 * trees and the optimal parse's tables of 10 to 12. tests/
 * members_writer_test.cpp counts what it allocates. */
static size_t
compressor_state(int level)
{
	if (level <= 0)
		return 6 * 1024;
	if (level == 1)
		return 199 * 1024;
	if (level <= 9)
		return 653 * 1024;
	return 8799 * 1024;
}

#else

static voidpf
zalloc_counted(voidpf opaque, uInt items, uInt size)
{
	return counted((struct members *)opaque, (size_t)items * size);
}

static void
zfree_counted(voidpf opaque, voidpf p)
{
	free(p);
}

/* Raw deflate (windowBits -15): the gzip frame is written here, with the
 * member's length in its header. */
static int
compressor_open(struct compressor *c, int level, struct members *m)
{
	memset(&c->z, 0, sizeof c->z);
	c->z.zalloc = zalloc_counted;
	c->z.zfree = zfree_counted;
	c->z.opaque = m;
	if (level > 9)
		level = 9;
	c->open = deflateInit2(&c->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
	return c->open ? 0 : -1;
}

static void
compressor_close(struct compressor *c)
{
	if (c->open)
		deflateEnd(&c->z);
	c->open = 0;
}

/* compressor_state: zlib's window and hash of windowBits 15 and memLevel
 * 8, and its state. */
static size_t
compressor_state(int level)
{
	return (1 << 17) + (1 << 17) + 8 * 1024;
}

#endif

/* put: a done member to the image, summed. Return: 0, or -1 with m->err
 * set. */
static int
put(struct members *m, const struct slot *s)
{
	const unsigned char *p = s->framed;
	size_t done = 0;

	while (done < s->framed_size) {
		ssize_t w = write(m->out, p + done, s->framed_size - done);

		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0) {
			m->err = w < 0 ? errno : EIO;
			return -1;
		}
		done += (size_t)w;
	}
	m->r.crc = (uint32_t)crc32_combine(m->r.crc, s->framed_crc, (z_off_t)s->framed_size);
	m->r.size += s->framed_size;
	return 0;
}

/* counted: n bytes of the writer's, zeroed, counted in its result.
 * Return: them, or null with m->err set. */
static void *
counted(struct members *m, size_t n)
{
	void *p = calloc(1, n ? n : 1);

	if (!p)
		m->err = ENOMEM;
	else
		m->r.buffers += n;
	return p;
}

/* give_up: the workers ended and joined, everything freed. */
static void
give_up(struct members *m)
{
	stop_workers(m);
	for (int i = 0; m->workers && i < m->nworkers; i++)
		compressor_close(&m->workers[i].c);
	for (int i = 0; m->slots && i < m->nslots; i++) {
		free(m->slots[i].data);
		free(m->slots[i].framed);
	}
	free(m->slots);
	free(m->workers);
	pthread_cond_destroy(&m->work);
	pthread_cond_destroy(&m->done);
	pthread_mutex_destroy(&m->lock);
	free(m);
}

/* stop_workers: every worker told to end, after the member it is
 * compressing, and joined. */
static void
stop_workers(struct members *m)
{
	pthread_mutex_lock(&m->lock);
	m->stop = 1;
	pthread_cond_broadcast(&m->work);
	pthread_mutex_unlock(&m->lock);
	for (int i = 0; m->workers && i < m->nworkers; i++)
		if (m->workers[i].started)
			pthread_join(m->workers[i].thread, 0);
}

void
members_sofar(const struct members *m, struct members_result *r)
{
	*r = m->r;
}
