#ifndef VESK_REPORT_H
#define VESK_REPORT_H

/* REPORT: the tool's report of a failed system call. The numbers are part
 * of its messages; the rule for them, and for what a new report takes, is
 * the one beside my_perror in utils/utils.h. */

#include "utils/utils.h"

#define REPORT(line, msg) my_perror("../vesk", line, msg)

#endif
