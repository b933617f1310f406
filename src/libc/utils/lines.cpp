/*
 * Implements growing pointer arrays: slot 0 holds the capacity, entries run from slot 1 to the
 * first null or the end. addLine may move the array, so callers must keep the pointer it returns.
 * A global cache remembers one array and its entry count to make repeated appends cheap; code that
 * frees or shortens an array has to reset or update it. Data buffers use the same arrays with a
 * header in slot 1 and chunks behind it, and shellSplit returns its words in one.
 */
#include <assert.h>
#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utils/lines.h"

// The array last appended to or popped, with its entry count; (char **)-1 stands for no array.
char **addLine_lastp = (char **)-1;
int addLine_lasti;

#define NO_CACHE() (addLine_lastp = (char **)-1)

/*
 * Lines arrays
 */

char **
allocLines(int n)
{
	char **space;

	assert(n > 1);
	space = (char **)calloc(n, sizeof(char *));
	assert(space);
	space[0] = (char *)(long)n;
	// calloc can hand out an address that the cache still names, with the count of an array long
	// freed.
	NO_CACHE();
	return (space);
}

char **
addLine(char **space, void *line)
{
	int i;

	if (!space) {
		space = allocLines(16);
	} else if (space[LSIZ(space) - 1]) {
		// The last slot in use means full: capacity 16 holds 15 entries, and the next call moves
		// them to 32 slots.
		int n = LSIZ(space);
		char **tmp = (char **)calloc(2 * (size_t)n, sizeof(char *));

		assert(tmp);
		memcpy(tmp, space, n * sizeof(char *));
		tmp[0] = (char *)(long)(2 * n);
		/* The count is unchanged; keeping the cache on the freed block
		 * would let a later array allocated there inherit it. */
		if (addLine_lastp == space) addLine_lastp = tmp;
		free(space);
		space = tmp;
	}
	// A null line still creates or grows the array, but it cannot be stored because null marks the
	// end of the entries.
	if (!line) return (space);
	if (space == addLine_lastp) {
		i = ++addLine_lasti;
	} else {
		// On a cache miss the first free slot is searched; since entries start at 1, its index is
		// also the new count.
		for (i = 1; (i < LSIZ(space)) && space[i]; i++);
		addLine_lastp = space;
		addLine_lasti = i;
	}
	assert(i < LSIZ(space));
	assert(space[i] == 0);
	space[i] = (char *)line;
	return (space);
}

int
nLines(char **space)
{
	int i;

	if (!space) return (0);
	if (space == addLine_lastp) return (addLine_lasti);
	for (i = 1; (i < LSIZ(space)) && space[i]; i++);
	return (i - 1);
}

void
reverseLines(char **space)
{
	int i, j;

	for (i = 1, j = nLines(space); i < j; i++, j--) {
		char *tmp = space[i];

		space[i] = space[j];
		space[j] = tmp;
	}
}

int
string_sort(const void *a, const void *b)
{
	return (strcmp(*(char *const *)a, *(char *const *)b));
}

int
number_sort(const void *a, const void *b)
{
	int x = atoi(*(char *const *)a);
	int y = atoi(*(char *const *)b);

	/* compared, not subtracted: a difference of two ints can overflow */
	if (x != y) return ((x > y) - (x < y));
	// Texts of equal value, such as "7" and "07", fall back to byte order.
	return (string_sort(a, b));
}

void
sortLines(char **space, int (*compar)(const void *, const void *))
{
	if (!space) return;
	qsort(space + 1, nLines(space), sizeof(char *),
	    compar ? compar : string_sort);
}

void
uniqLines(char **space, lines_freep freep)
{
	int i;

	if (!space) return;
	sortLines(space, string_sort);
	i = 2;
	while ((i < LSIZ(space)) && space[i]) {
		if (strcmp(space[i - 1], space[i]) == 0) {
			// The next entry slides into slot i, so i stays: with "a", "a", "a" slot 2 is compared
			// twice and one "a" is left.
			removeLineN(space, i, freep);
		} else {
			i++;
		}
	}
}

int
sameLines(char **p, char **p2)
{
	int i, n;

	// A null array equals nothing, not even another null one.
	if (!p || !p2) return (0);
	n = nLines(p);
	if (n != nLines(p2)) return (0);
	for (i = 1; i <= n; i++) {
		if (strcmp(p[i], p2[i])) return (0);
	}
	return (1);
}

void
freeLines(char **space, lines_freep freep)
{
	int i;

	if (!space) return;
	if (freep) {
		EACH(space) freep(space[i]);
	}
	space[0] = 0;
	free(space);
	NO_CACHE();
}

/* Moves the entries after slot rm one slot down over it. */
static void
closeGap(char **space, int rm)
{
	int i;

	// A full array has no null behind its last entry, so the capacity has to bound the move as
	// well.
	for (i = rm; (i + 1 < LSIZ(space)) && space[i + 1]; i++) {
		space[i] = space[i + 1];
	}
	space[i] = 0;
}

int
removeLine(char **space, const char *s, lines_freep freep)
{
	int i, n = 0;

again:
	// With freep set, s must not be one of the entries, because it is read again after the match
	// has been freed.
	EACH(space) {
		if (strcmp(space[i], s) == 0) {
			if (freep) freep(space[i]);
			closeGap(space, i);
			n++;
			NO_CACHE();
			goto again;
		}
	}
	return (n);
}

void
removeLineN(char **space, int rm, lines_freep freep)
{
	assert(rm < (int)(long)space[0]);
	assert(rm > 0);
	if (freep && space[rm]) freep(space[rm]);
	closeGap(space, rm);
	NO_CACHE();
}

char *
popLine(char **space)
{
	int i;
	char *data;

	if (!space) return (0);
	// Loading the cache first lets a run of pops count the entries just once; each pop then lowers
	// the cached count.
	if (space != addLine_lastp) {
		addLine_lasti = nLines(space);
		addLine_lastp = space;
	}
	if (addLine_lasti == 0) return (0);
	i = addLine_lasti--;
	assert(i < LSIZ(space));
	assert(space[i]);
	data = space[i];
	space[i] = 0;
	return (data);
}

char **
file2Lines(char **space, const char *file)
{
	FILE *f;
	char buf[2048];
	int cut = 0;

	// A file that cannot be opened and an empty one look alike to the caller: space comes back
	// unchanged, null included.
	if (!file || !(f = fopen(file, "r"))) return (space);
	while (fgets(buf, sizeof(buf), f)) {
		size_t n = strlen(buf);
		int ended = n && (buf[n - 1] == '\n');

		/* Only a real line ending is stripped: a last line without one,
		 * or a piece of an overlong line, is kept as it stands. */
		if (ended) {
			n--;
			while (n && ((buf[n - 1] == '\r') || (buf[n - 1] == '\n'))) n--;
		}
		buf[n] = 0;
		/* the bare ending of a line cut at the buffer's end is no line */
		if (!(cut && ended && (n == 0))) space = addLine(space, strdup(buf));
		cut = !ended;
	}
	fclose(f);
	return (space);
}

int
lines2File(char **space, const char *file)
{
	FILE *f;
	int i, bad;

	if (!file || !(f = fopen(file, "w"))) return (-1);
	EACH(space) {
		fputs(space[i], f);
		fputc('\n', f);
	}
	/* an error of an earlier flush is not repeated by fclose */
	bad = ferror(f);
	if (fclose(f) || bad) return (-1);
	return (0);
}

char *
joinLines(const char *sep, char **space)
{
	int i;
	size_t slen, size = 1;
	char *buf, *p;

	if (!space || !space[1]) return (0);
	if (!sep) sep = "";
	slen = strlen(sep);
	// A separator is counted for each entry, though the last one is cut off at the end: "a" and
	// "b" with ", " take 1 + 3 + 3 = 7 bytes and give "a, b".
	EACH(space) size += strlen(space[i]) + slen;
	p = buf = (char *)malloc(size);
	assert(buf);
	EACH(space) {
		size_t n = strlen(space[i]);

		memcpy(p, space[i], n);
		p += n;
		memcpy(p, sep, slen);
		p += slen;
	}
	p[-(long)slen] = 0;
	return (buf);
}

char **
splitLine(const char *line, const char *delim, char **tokens)
{
	if (!line) return (tokens);
	if (!delim) delim = "";
	for (;;) {
		size_t n;

		// Runs of delimiters are skipped whole, so no token is empty: ",a,,b" split at "," gives
		// "a" and "b".
		line += strspn(line, delim);
		if (!*line) return (tokens);
		n = strcspn(line, delim);
		tokens = addLine(tokens, strndup(line, n));
		line += n;
	}
}

char **
splitLineToLines(const char *line, char **tokens)
{
	const char *p = line;

	while (p) {
		const char *nl = strchr(p, '\n');
		const char *end;

		if (nl) {
			end = nl;
			while ((end > p) && (end[-1] == '\r')) end--;
		} else {
			end = p + strlen(p);
		}
		tokens = addLine(tokens, strndup(p, end - p));
		// A newline at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
		p = (nl && nl[1]) ? nl + 1 : 0;
	}
	return (tokens);
}

/*
 * Data buffers
 */

char **
str_append(char **space, const char *str, int gift)
{
	return (data_append(space, str, strlen(str), gift));
}

// The len table runs parallel to the array's slots: len[0] is the slot count, len[1] the index of
// the last chunk, and from len[2] on each element is the byte count of the chunk in that slot.
static struct data_header *
newHeader(int slots)
{
	struct data_header *s = (struct data_header *)
	    calloc(1, offsetof(struct data_header, len) + slots * sizeof(s->len[0]));

	assert(s);
	s->len[0] = slots;
	return (s);
}

char **
data_append(char **space, const void *str, int len, int gift)
{
	struct data_header *s;
	int newchunk = 1;

	if (len == 0) {
		if (str && gift) free((void *)str);
		return (space);
	}
	assert(len < 64<<10);
	if (!space) {
		space = allocLines(4);
		s = newHeader(4);
		s->len[1] = 1;
		space[1] = (char *)s;
	}
	s = (struct data_header *)space[1];
	assert(s);
	s->bytes += len;
	if ((unsigned)len < s->left) {
		memcpy(s->buf + (s->buflen - s->left), str, len);
		s->left -= len;
		newchunk = 0;
		if (gift) free((void *)str);
	} else if (gift && (len > 32)) {
		// A larger gift becomes a chunk itself without copying. The spare room of the chunk before
		// it is given up, since later data must come after the gift.
		space = addLine(space, (void *)str);
		s->buf = 0;
		s->left = 0;
	} else {
		// Short data gets four times its size so that later appends find room: 100 bytes leave 300
		// free.
		int size = (len <= 999) ? 4 * len : len;

		s->buf = (char *)malloc(size);
		assert(s->buf);
		memcpy(s->buf, str, len);
		s->buflen = size;
		s->left = size - len;
		space = addLine(space, s->buf);
		if (gift) free((void *)str);
	}
	// addLine may have doubled the array; the length table must grow with it before the new
	// chunk's length is stored.
	if (LSIZ(space) != s->len[0]) {
		struct data_header *t = newHeader(LSIZ(space));

		t->buf = s->buf;
		t->buflen = s->buflen;
		t->left = s->left;
		t->bytes = s->bytes;
		memcpy(&t->len[1], &s->len[1], (s->len[0] - 1) * sizeof(s->len[0]));
		space[1] = (char *)t;
		free(s);
		s = t;
	}
	if (newchunk) s->len[1]++;
	s->len[s->len[1]] += len;
	return (space);
}

int
data_length(char **space)
{
	if (!space) return (0);
	return (((struct data_header *)space[1])->bytes);
}

char *
_pullup(int *bytep, char **space, int null)
{
	struct data_header *s;
	char *buf;
	unsigned int len = 0;
	int i;

	if (!space) {
		if (bytep) *bytep = 0;
		return (null ? strdup("") : 0);
	}
	s = (struct data_header *)space[1];
	buf = (char *)malloc(s->bytes + (null ? 1 : 0));
	assert(buf);
	for (i = 2; i <= s->len[1]; i++) {
		memcpy(buf + len, space[i], s->len[i]);
		len += s->len[i];
	}
	assert(len == s->bytes);
	if (bytep) *bytep = len;
	if (null) buf[len] = 0;
	// This consumes space: the header in slot 1 goes together with the chunks and the array, so
	// the caller must not use it again.
	freeLines(space, free);
	return (buf);
}

/*
 * Shell words
 */

/* The word under construction; the buffer is kept with room for the two
 * closing bytes (NUL and kind). */
struct word {
	char *buf;
	size_t len, size;
	// Set by an added byte or an opening quote, so that "" yields an empty word while blanks alone
	// yield none.
	int started;
};

static void
wordAdd(struct word *w, char c)
{
	if (w->len + 1 + 2 > w->size) {
		w->size *= 2;
		w->buf = (char *)realloc(w->buf, w->size);
		assert(w->buf);
	}
	w->buf[w->len++] = c;
	w->started = 1;
}

static char **
addToken(char **list, const char *text, size_t len, int kind)
{
	char *t = (char *)malloc(len + 2);

	assert(t);
	memcpy(t, text, len);
	t[len] = 0;
	// The byte behind the NUL tells an operator (1) from a word (0), as a quoted "|" and a bare
	// one have the same text.
	t[len + 1] = kind;
	return (addLine(list, t));
}

static char **
wordEnd(char **list, struct word *w)
{
	if (!w->started) return (list);
	list = addToken(list, w->buf, w->len, 0);
	w->len = 0;
	w->started = 0;
	return (list);
}

static void
refuse(const char *fmt, const char *line)
{
	fprintf(stderr, fmt, line);
	exit(1);
}

#define	REFUSED	"command line (%s) contains unhandled shell expressions.\n"

char **
shellSplit(const char *line)
{
	char **list = 0;
	struct word w;
	const char *p, *q;

	assert(line);
	w.size = 128;
	w.buf = (char *)malloc(w.size);
	assert(w.buf);
	w.len = 0;
	w.started = 0;
	p = line;
	while (*p) {
		// A digit before a redirection is split off even inside a word: "a2>b" gives "a", "2>" and
		// "b".
		if (isdigit((unsigned char)p[0]) && ((p[1] == '<') || (p[1] == '>'))) {
			list = wordEnd(list, &w);
			if ((p[2] == '&') && isdigit((unsigned char)p[3])) {
				list = addToken(list, p, 4, 1);
				p += 4;
			} else {
				list = addToken(list, p, 2, 1);
				p += 2;
			}
			continue;
		}
		switch (*p) {
		case ' ': case '\t': case '\n': case '\r':
			list = wordEnd(list, &w);
			p++;
			break;
		case '\'':
			if (!(q = strchr(p + 1, '\''))) {
				refuse("unmatched ' in (%s)\n", line);
			}
			w.started = 1;
			for (p++; p < q; p++) wordAdd(&w, *p);
			p++;
			break;
		case '"':
			w.started = 1;
			for (p++; *p != '"'; p++) {
				if (!*p) refuse("unmatched \" in (%s)\n", line);
				// Inside double quotes a backslash escapes just itself and the quote; in front of
				// another character it is kept as text.
				if ((p[0] == '\\') && ((p[1] == '\\') || (p[1] == '"'))) p++;
				wordAdd(&w, *p);
			}
			p++;
			break;
		case '\\':
			p++;
			// A final backslash is dropped; taking a byte here would step over the NUL.
			if (!*p) break;
			/* an escaped digit still makes a redirection */
			if (isdigit((unsigned char)p[0]) && ((p[1] == '<') || (p[1] == '>'))) {
				break;
			}
			wordAdd(&w, *p++);
			break;
		case '|':
			if (p[1] == '|') refuse(REFUSED, line);
			list = wordEnd(list, &w);
			list = addToken(list, "|", 1, 1);
			p++;
			break;
		case '<':
			list = wordEnd(list, &w);
			list = addToken(list, "<", 1, 1);
			p++;
			break;
		case '>':
			list = wordEnd(list, &w);
			if (p[1] == '>') {
				list = addToken(list, ">>", 2, 1);
				p += 2;
			} else {
				list = addToken(list, ">", 1, 1);
				p++;
			}
			break;
		case '$': case '&': case '(': case ')': case '*': case ';':
		case '[': case ']': case '`':
			// Unquoted, these characters end the process; quoted or escaped, they are added to the
			// word as plain text.
			refuse(REFUSED, line);
			break;
		default:
			wordAdd(&w, *p++);
			break;
		}
	}
	list = wordEnd(list, &w);
	free(w.buf);
	return (list);
}

char *
shellquote(const char *in)
{
	static const char special[] = " \t\n\r'\"<>|$&;[]*()\\";
	const char *p;
	char *out, *q;
	size_t extra = 0;

	if (!in[strcspn(in, special)]) {
		out = strdup(in);
		assert(out);
		return (out);
	}
	for (p = in; *p; p++) {
		if ((*p == '"') || (*p == '\\')) extra++;
	}
	// Room for two quotes, the backslashes and the NUL: a"b needs 3 + 2 + 1 + 1 = 7 bytes.
	q = out = (char *)malloc(strlen(in) + 2 + extra + 1);
	assert(out);
	*q++ = '"';
	for (p = in; *p; p++) {
		if ((*p == '"') || (*p == '\\')) *q++ = '\\';
		*q++ = *p;
	}
	*q++ = '"';
	*q = 0;
	return (out);
}
