// Consistency checks of a group context before a pair operation: fence
// levels, volume types of both halves, volume sizes, MU numbers within the
// arrays' capacity and, for a cascade, one CTGID and one kind of copy. Each
// check of a device returns 0 when it passes, else logs one line naming the
// command and returns a negative result code.
#pragma once
#include <cstdint>

#include "daemonlink/grpctx.h"
#include "foundation/pairstat.h"

// Status class of a raw pair-status code, by volume type (row 0 P-VOL,
// 1 S-VOL) and code (column 0..14).
constexpr int PSTAT_VOLTYPES = 2;
extern const int32_t pstat_equiv[PSTAT_VOLTYPES][PSTAT_CODES];
// pstat_equiv with its bounds checked: -1 for a volume type or a code
// outside the table, which is never simplex nor a wait target.
int pstat_class(int voltype, int code);
// Display name of a raw code: the alternate name when altname is 1, for
// code 11, and for 12..14 under the display-side switch; "UNDEF" when no
// status row holds the code.
const char *grp_statname(int code, int altname);

// Severity of a status class (0..5) at a fence level (0..3).
constexpr int SEV_CLASSES = 6;
constexpr int SEV_FENCES = 4;
constexpr int SEV_WORST = 5;
extern const int32_t grp_severity_table[SEV_CLASSES][SEV_FENCES];

int grpchk_fence(const grp_context *ctx, int i);
int grpchk_fence_all(const grp_context *ctx);
// Device 0's class (raw code) when every device agrees with it, else -27.
int grpchk_lclass(const grp_context *ctx);
int grpchk_rclass(const grp_context *ctx);
int grpchk_lstatus(const grp_context *ctx);
int grpchk_rstatus(const grp_context *ctx);
// Worst severity of the group's local halves, 0..5.
int grp_severity(const grp_context *ctx);
int grpchk_voltype(const grp_context *ctx, int i);
int grpchk_voltype_all(const grp_context *ctx);
int grpchk_volsize(const grp_context *ctx, int i);
int grpchk_lmuno(const grp_context *ctx, int i);
int grpchk_rmuno(const grp_context *ctx, int i);
int grpchk_jnlmuno(const grp_context *ctx, int i);
int grpchk_rjnlmuno(const grp_context *ctx, int i);

// The cascade checks name the device as the local reply reported it
// (caschk_muno: as the remote reply did).
int caschk_fence(const grp_context *ctx, int i);
int caschk_voltype(const grp_context *ctx, int i);
int caschk_volsize(const grp_context *ctx, int i);
// Sets the context's reference CTGID and copy kind from the first
// non-simplex device it sees.
int caschk_ctgid(grp_context *ctx, int i);
int caschk_muno(const grp_context *ctx, int i);
