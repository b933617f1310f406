#ifndef UTILS_LINES_H
#define UTILS_LINES_H

/*
 * Lines arrays: growable, null-terminated arrays of pointers that can be
 * walked like an argument vector. Slot 0 holds the capacity (total number of
 * slots, slot 0 included) as an integer; entries start at slot 1 and end
 * before the first null slot, or after slot LSIZ - 1 when the array is full.
 * A null array is an empty list. The array never owns its entries; routines
 * that drop entries take an optional release function. Routines that may
 * grow an array return the array to use from then on.
 *
 * The data buffer is a lines array of chunks that collects bytes and joins
 * them into one block with _pullup.
 *
 * The shell words (shellSplit, shellquote) end this file: their tokens come
 * back as lines arrays.
 */

/* The capacity of a non-null lines array. */
#define LSIZ(s) ((int)(long)(s)[0])

/* Walks the entries of s (which may be null) with the int index i. */
#define EACH_INDEX(s, i) for (i = 1; (s) && (i < LSIZ(s)) && (s)[i]; i++)
#define EACH(s) EACH_INDEX(s, i)

/* The data buffer's slot 1: the chunk being filled and the chunk lengths.
 * len[0] is the capacity the header was sized for, len[1] the slot of the
 * last chunk (1 while there is none), len[i] from 2 on the bytes in slot i. */
struct data_header {
	char *buf;              /* chunk being filled; null: next append opens one */
	unsigned int buflen;    /* size of buf */
	unsigned int left;      /* free bytes at the end of buf */
	unsigned int bytes;     /* bytes appended in all */
	unsigned short len[];   /* one per slot of the array */
};

/* Release function for entries; the system library's free fits. */
typedef void (*lines_freep)(void *);

/* The append cache: the array last appended to or popped from, and its entry
 * count. (char **)-1 when it names no array. */
extern char **addLine_lastp;
extern int addLine_lasti;

/* allocLines: a new empty array of capacity n (n >= 2, asserted).
 * Return: the array; exhausted memory fails an assertion. */
char **allocLines(int n);

/* addLine: appends line (not copied), creating the array of capacity 16 when
 * space is null and doubling it when its last slot is occupied; a null line
 * appends nothing. Return: the array to use from then on. */
char **addLine(char **space, void *line);

/* nLines: Return: the number of entries; 0 for a null array. */
int nLines(char **space);

/* reverseLines: reverses the order of the entries in place. */
void reverseLines(char **space);

/* string_sort, number_sort: qsort comparisons over two slots; by strcmp, or
 * by leading decimal number (atoi) and then by strcmp.
 * No program calls number_sort; kept as library interface. */
int string_sort(const void *a, const void *b);
int number_sort(const void *a, const void *b);

/* sortLines: sorts the entries with qsort by compar (string_sort when null).
 * A null array is left alone. */
void sortLines(char **space, int (*compar)(const void *, const void *));

/* uniqLines: sorts the entries and removes every one equal to the one before
 * it, calling freep (when not null) on each removed entry. */
void uniqLines(char **space, lines_freep freep);

/* sameLines: Return: 1 when both arrays are non-null and hold equal strings
 * in the same order, else 0.
 * No program calls this; kept as library interface. */
int sameLines(char **p, char **p2);

/* freeLines: calls freep (when not null) on every entry and releases the
 * array. A null array is ignored. */
void freeLines(char **space, lines_freep freep);

/* removeLine: removes every entry equal to the string s, calling freep (when
 * not null) on each. Return: how many were removed.
 * No program calls this; kept as library interface. */
int removeLine(char **space, const char *s, lines_freep freep);

/* removeLineN: removes the entry in slot rm (1 <= rm < LSIZ, asserted),
 * calling freep (when not null) on it, and closes the gap. */
void removeLineN(char **space, int rm, lines_freep freep);

/* popLine: removes the last entry.
 * Return: that entry; null when there is none.
 * No program calls this; kept as library interface. */
char *popLine(char **space);

/* file2Lines: appends a heap copy of every line of file, without its line
 * ending ("\n", "\r\n", "\r\r\n", ...). A last line without newline counts
 * as a line; a line longer than 2047 bytes with its newline comes in pieces
 * of at most 2047 bytes.
 * Return: the array; space unchanged when file is null or cannot be opened.
 * No program calls this; kept as library interface. */
char **file2Lines(char **space, const char *file);

/* lines2File: writes every entry followed by "\n" into file, created or
 * truncated. Return: 0 on success; -1 when file is null, cannot be opened,
 * or writing or closing fails.
 * No program calls this; kept as library interface. */
int lines2File(char **space, const char *file);

/* joinLines: Return: a new string of the entries with sep (may be null)
 * between them; null when the array is null or empty.
 * No program calls this; kept as library interface. */
char *joinLines(const char *sep, char **space);

/* splitLine: appends a heap copy of every maximal run of line's characters
 * that are not in delim. Return: the array (tokens when nothing was added).
 * No program calls this; kept as library interface. */
char **splitLine(const char *line, const char *delim, char **tokens);

/* splitLineToLines: appends a heap copy of every line of line, without the
 * newline and the carriage returns before it. Return: the array; tokens
 * unchanged when line is null.
 * No program calls this; kept as library interface. */
char **splitLineToLines(const char *line, char **tokens);

/* str_append: data_append of the string str without its NUL.
 * No program calls this; kept as library interface. */
char **str_append(char **space, const char *str, int gift);

/* data_append: appends len (< 65536, asserted) bytes at str to the data
 * buffer space, creating it when null. With gift set, str is a heap block
 * handed over to the buffer. Return: the buffer to use from then on.
 * No program calls this; kept as library interface. */
char **data_append(char **space, const void *str, int len, int gift);

/* data_length: Return: the number of bytes appended; 0 for a null buffer.
 * No program calls this; kept as library interface. */
int data_length(char **space);

/* _pullup: joins the buffer's bytes into one new heap block, with a NUL after
 * them when null is set, stores their count through bytep (when not null)
 * and releases the buffer. Return: the block; for a null buffer an empty
 * string when null is set, else null.
 * No program calls this; kept as library interface. */
char *_pullup(int *bytep, char **space, int null);

/*
 * Shell words: the command-line lexer of the shell-free command runner.
 */

/* shellSplit: cuts line into words and the operators |, <, >, >>, N<, N>,
 * N<&M and N>&M, with the shell's quoting. Each token string has a kind byte
 * after its NUL: 0 for a word, 1 for an operator. Refused syntax or an
 * unmatched quote prints a message and exits with status 1.
 * Return: the token list (free with freeLines(list, free)); null when the
 * line holds no token. */
char **shellSplit(const char *line);

/* shellquote: Return: a new string that shellSplit reads back as the one word
 * in: a plain copy, or a double-quoted form when in holds a character the
 * lexer would treat specially. */
char *shellquote(const char *in);

#endif
