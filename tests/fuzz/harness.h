// What every fuzz target shares: failures of a harness's own checks are
// written to the standard error that the fuzzer had at its start (the runs
// discard the targets' output with -close_fd_mask) and end the run as a
// crash, so that the input is saved.

#ifndef TESTS_FUZZ_HARNESS_H
#define TESTS_FUZZ_HARNESS_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int harness_err = 2;

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
	int fd = dup(2);
	if (fd >= 0)
		harness_err = fd;
	return 0;
}

__attribute__((format(printf, 1, 2), noreturn)) static void
harness_fail(const char *fmt, ...)
{
	char buf[4096];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		n = 0;
	if (n > (int)sizeof buf - 2)
		n = sizeof buf - 2;
	buf[n++] = '\n';
	if (write(harness_err, "harness: ", 9) < 0 || write(harness_err, buf, n) < 0)
		abort();
	abort();
}

#endif
