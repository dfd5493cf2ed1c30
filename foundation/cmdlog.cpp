#include "foundation/cmdlog.h"

int dg_cmdhdr(const char *, int, char **) { return 0; }
