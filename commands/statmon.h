// The status monitor (twinwatch), the currency check (twinfresh, also run
// by daxotakeover) and the sync wait (twinsettle).
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/rdevt.h"
#include "daemonlink/wtsynrec.h"

struct opt_rec;
struct usr_auth_rec;

// The L_RDEVT message of the event form and the status query: the one
// definition of the daemon link.
using evtq_msg = rdevt_msg;

constexpr int32_t EVT_STATUS_SUBOP = 0x100;
constexpr int32_t EVT_LAST_REPLY = 256;

// twinwatch: the number of event lines shown, or a negative result code.
int statmon_watch(const char *prog, opt_rec *rec);
// twinfresh (takeover 0) and daxotakeover's check (takeover 1): 0, -31 when
// a volume is not current, or another negative result code.
int statmon_fresh(const char *prog, opt_rec *rec, int takeover);
// twinfresh as a command body (takeover 0).
int statmon_fresh_body(const char *prog, opt_rec *rec);
// twinsettle: 0 DONE or NOWAIT, 1 TIMEOUT, 2 BROKEN, 3 CHANGED, or a
// negative result code.
int statmon_settle(const char *prog, opt_rec *rec);

// Currency class of one reported volume: 0 current, 1 to 5 the rows of
// the verdict table.
int statmon_currency_class(int attr, int status, int fence, int takeover);
// Whether an event of a volume in resource group g on unit u is hidden
// from the user of these authentication records.
bool statmon_rsg_hidden(usr_auth_rec *recs, int g, int u);
