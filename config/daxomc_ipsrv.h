// The out-of-band command device's server: answers R_SC_COMMAND requests
// from other daemons on the units' own command devices, or relays them to
// the out-of-band device a unit uses itself.
#pragma once
#include <cstdint>

struct conmsg;

// Serves one R_SC_COMMAND request in place: the reply (status, sense and
// data in msg) to send back, or null when it was relayed and the answer
// follows later (cmdr_rsccmdack or mon_rsctmo sends it). A unit out of
// range or a refused sender is answered, never served.
conmsg *cmdr_rsccmdrf(conmsg *msg, uint64_t handle, int local);
// Takes a relayed request's answer from the host it went to and sends it
// to the requester; any other answer is logged and dropped. Always null.
conmsg *cmdr_rsccmdack(conmsg *msg, uint64_t handle, int local);
// Time-out of a relayed request (its queue record): closes the unit's
// device and answers the requester with the time-out status; a record no
// longer queued is ignored.
void mon_rsctmo(void *record);
// Null when the sender may use the units, else the refusal sense (16 bytes).
const uint8_t *cmdr_allowchk(const conmsg *msg);
// Relays a request to the out-of-band server: waiting for its answer,
// which replaces msg's body, and giving its status; or (aio) queued with a
// time-out, giving 0. Failures are logged and give the not-served status
// with an empty body.
int ip_pass_io(const uint8_t *server, conmsg *msg, const char *sender);
int ip_pass_aio(const uint8_t *server, conmsg *msg, const char *sender);
// Forgets that the open list was reported (tests).
void ipsrv_reset();
