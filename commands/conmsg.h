// Console lines of the command bodies: written only while the console
// message switch is on. Log lines go through dg_log as usual.
#pragma once
#include "foundation/daxodg.h"

bool con_msgon();
int con_out(const char *fmt, ...) DG_PRINTF(1, 2);  // standard output
int con_err(const char *fmt, ...) DG_PRINTF(1, 2);  // standard error
