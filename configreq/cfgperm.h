// The unit's authentication record as the configuration requests see it:
// the session words they send, and the resource-group permission test.
#pragma once
#include <cstdint>

#include "configreq/cfgframe.h"

struct usr_auth_rec;

// The unit's record, looked up bounded; null without auth or for a unit
// that has none.
const usr_auth_rec *cfg_auth_rec(const cfgreq_ctx *c);
// Writes the session words in the given placement (nothing for a unit
// without a record, except the fixed 0xFFFF form).
void cfg_auth_put(lcmd_req *req, const cfgreq_ctx *c, cfg_auth where);
// The permission test for resource group rsg: 0 when it passes or does not
// apply (check mode not negative, no auth, a record with serial 0); -55
// (EX_EGPERM) for a clear bit, a group outside 0..1023, or a unit without a
// record while the test applies. Nothing is logged.
int cfg_rsg_check(const cfgreq_ctx *c, int rsg);

// Tests: the check mode the guard reads (default: the daemon's value).
void cfgperm_force_mode(int mode);
void cfgperm_reset();
