// The consistency-marker timers' set-up: no group asks for markers yet.
#include "monitor/mon.h"

int mon_ctqminit(mon_ctx *) { return 0; }
