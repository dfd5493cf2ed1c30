// The out-of-band command device's server: answers R_SC_COMMAND requests
// from other daemons on the units' own command devices, or relays them to
// the out-of-band device a unit uses itself.
#pragma once
#include <cstdint>

struct conmsg;

conmsg *cmdr_rsccmdrf(conmsg *msg, uint64_t handle, int local);
conmsg *cmdr_rsccmdack(conmsg *msg, uint64_t handle, int local);
void mon_rsctmo(void *record);
// Null when the sender may use the units, else the refusal sense (16 bytes).
const uint8_t *cmdr_allowchk(const conmsg *msg);
int ip_pass_io(const uint8_t *server, conmsg *msg, const char *sender);
int ip_pass_aio(const uint8_t *server, conmsg *msg, const char *sender);
// Forgets that the open list was reported (tests).
void ipsrv_reset();
