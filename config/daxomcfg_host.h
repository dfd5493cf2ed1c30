// Remote instances: the choice among a group's addresses, their states and
// the list of instances allowed to send commands.
#pragma once

#include "config/daxomcfg_rec.h"

// Host choice modes of daxonxhstsel.
enum : int { HSTSEL_NEXT = 10, HSTSEL_FIRST = 11, HSTSEL_ADDR = 12 };

// A remote-instance address of the group, searching from the one after a
// (the group's first for null; a must be an address these calls gave):
// the next untried address, else the next registered one, wrapping round;
// failing both, or in mode HSTSEL_ADDR, simply the next address. At the
// end HSTSEL_FIRST wraps to the first, the others give null; null too for
// an unknown group.
cfg_sockaddr *daxonxhstsel(const char *grp, const cfg_sockaddr *a, int mode);
// daxonxhstsel in mode HSTSEL_NEXT, HSTSEL_FIRST and HSTSEL_ADDR.
cfg_sockaddr *daxonxhst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstfirst(const char *grp, const cfg_sockaddr *a);
cfg_sockaddr *daxonxhstaddr(const char *grp, const cfg_sockaddr *a);
// Sets the state (HST_*) of the group's address equal to a, and of that
// address in every configuration group; -1 when the group or the address
// is unknown.
int daxosethststat(const char *grp, const cfg_sockaddr *a, int state);
// Marks the group's current address failed and registers the next one,
// which it returns; null when the group has no address left to try.
cfg_sockaddr *daxohstfailover(const char *grp);

// The head of the allowed-instance ring: the entries run from its next,
// in file order; its next is itself when the list is empty.
cfg_host *cfg_allow_head();
// Appends an entry, which the tables own from then on; -1 for null.
int cfg_allow_add(cfg_host *h);
