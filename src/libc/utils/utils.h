#ifndef UTILS_UTILS_H
#define UTILS_UTILS_H

/* MAXPATH, the size of the library's path buffers, is in fileinfo.h. */

/* A routine whose comment says "No program calls this; kept as library
 * interface." has no caller in vesk or the installer, nor in a library
 * routine they reach; it stays, with its tests, as part of what the library
 * offers. */

/* my_perror: writes "FILE:LINE: " and then perror's text for msg to stderr.
 * file is the caller's source name without extension ("utils/dirs").
 *
 * Report numbers. The LINE of a report is part of the message: users,
 * scripts and the tests match "extractor:426:" and "utils/dirs:42:", so it
 * is a fixed literal, written at the call, and it stays when the code
 * around it moves or is split. It is never __LINE__. It names the line the
 * report was first written at, so numbers look like line numbers but need
 * not match today's lines: a number that seems stale is not to be "fixed".
 * One failure keeps one number wherever it is reported from (the installer
 * reports every failed write of a copy as 426). A new report takes a number
 * that its source name does not use yet, best the line it is written at.
 * Each program reports through one helper of its own, which fills in its
 * source name (REPORT in vesk.h, report and fatal in installer/report.h);
 * the library's files call my_perror with theirs. */
void my_perror(const char *file, int line, const char *msg);

/* chomp: strips every trailing newline and carriage return of s in place.
 * Return: 1 when anything was removed, else 0. */
int chomp(char *s);

#endif
