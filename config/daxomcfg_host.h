// Remote instances: the choice among a group's addresses, their states and
// the list of instances allowed to send commands.
#pragma once

#include "config/daxomcfg_rec.h"

// Host choice modes of daxonxhstsel.
enum : int { HSTSEL_NEXT = 10, HSTSEL_FIRST = 11, HSTSEL_ADDR = 12 };

cfg_sockaddr *daxonxhstsel(const char *grp, const cfg_sockaddr *a, int mode);
cfg_sockaddr *daxonxhst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstfirst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstaddr(const char *grp, const cfg_sockaddr *a);
int daxosethststat(const char *grp, const cfg_sockaddr *a, int state);
cfg_sockaddr *daxohstfailover(const char *grp);

// First entry of the allowed-instance list (its head's next); the head
// itself when the list is empty.
cfg_host *cfg_allow_head();
int cfg_allow_add(cfg_host *h);
