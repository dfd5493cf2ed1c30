// The status body of twinexpect and twinprobe: one L_WTEVT request, whose
// reply the daemon sends when its wait ends (or at once without a wait).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/wtevtrec.h"

struct opt_rec;

// The L_WTEVT message: the header and the wait record that the daemon's
// wait evaluation reads and fills.
struct wtevt_msg {
    cm_msghdr hdr;
    wtevt_rec w;
};
static_assert(sizeof(wtevt_msg) == 248 && offsetof(wtevt_msg, w) == 128);

// The status body: the command's answer (a status class, a volume
// attribute or its encoding) or a negative result code.
int wtevt_body(const char *prog, opt_rec *rec);

// The steps behind it, for the callers that only need one of them.
int32_t wtevt_mode(int cmd_id, uint32_t opt_flags);
// twinexpect's answer for the status bits of a reply without a wait.
int wtevt_expect_class(uint32_t bits, bool svol_side);
// Display name of a fence level (10 to 14: the same levels in a
// consistency group).
const char *fence_dispname(int fence);
// twinprobe's exit encoding (-ss, or the old -s with old_flag).
int wtevt_probe_encode(int attr, uint32_t bits, int offset, bool async, bool old_flag);
