// The pair-operation engine: one create, split, resync or delete of the
// pairs of a group, chosen by the request's operation type. The takeover
// commands fill a pairop_req and call pairop_dispatch; every handler reads
// the group context, queries both halves of every device, checks, issues
// the array requests, waits where its type has a wait, and frees the
// context on every return.
#pragma once
#include <cstdint>

#include "daemonlink/pairop.h"

struct grp_context;
struct dev_rec;

// Status classes of a device half (the values the checks compare).
enum : int {
    PCLS_SMPL = 0,
    PCLS_COPY = 1,
    PCLS_PAIR = 2,
    PCLS_PSUS = 3,
    PCLS_PSUE = 4,
    PCLS_PDUB = 6,
    PCLS_SSUS = 7,
    PCLS_SSWS = 15,
};

// Runs the handler of req->op_type; -26 (EX_UNWCMD), without a message or
// a request, for a type no handler serves. cmd begins every message.
int pairop_dispatch(const char *cmd, pairop_req *req);

using pairop_handler = int (*)(const char *cmd, pairop_req *req);

// One row of the dispatch table. A row whose handler is not built yet has
// a null fn and answers -26 like a type outside the table.
struct pairop_row {
    uint32_t type;
    const char *name;  // the handler's name
    pairop_handler fn;
};
// The row of an operation type, or null outside the table.
const pairop_row *pairop_find(uint32_t type);

// ---- Handlers ----
int pairop_create_resync(const char *cmd, pairop_req *req);
int pairop_split(const char *cmd, pairop_req *req);
int pairop_erase(const char *cmd, pairop_req *req);
int pairop_split_nowait(const char *cmd, pairop_req *req);
int pairop_create_split(const char *cmd, pairop_req *req);

// ---- Status wait ----

// Waits until every device shows class target or second on the side the
// operation went through (the context's issuing-side byte). 0 when all
// arrived or no wait is due, else a query's code, -22 (a device that cannot
// reach the target by itself) or -23 (time-out).
int pairop_statwait(grp_context *ctx, int target, int second);
// The same with one target.
int pairop_statwait1(grp_context *ctx, int target);

// ---- The handler frame, shared by the handlers ----

// Applies the request's MU number to device i's record (in-array bit and
// local MU number); nothing with mu_no -1.
void pop_mu_apply(grp_context *ctx, int i);
// Local GETLDEV: -29 with its line when the volume is not on the array.
int pop_lgetldev(grp_context *ctx, int i);
// Local SHOWPAIR(P): -43 with its line when the user may not operate it.
int pop_lshowpair(grp_context *ctx, int i);
// R_RDCFG, remote GETLDEV and SHOWPAIR(P) with their -29 and -43 lines.
int pop_rquery(grp_context *ctx, int i);
// Array types, and for an in-array-copy device serials, MU#0 and the
// remote resource-group check: 0 or the failing code with its line.
int pop_arraychk(grp_context *ctx, int i);
// Switches collect mode on when device i is remote copy, the side has a
// CTG flag and the side's operation bits lack opbit.
void pop_collect(grp_context *ctx, int i, int side, int opbit);
// Display name of the side's status of a device, for messages.
const char *pop_statname(const dev_rec &d, int side);
// The designated LDEV group (req->ldevgrp, not empty) names the side that
// becomes the P-VOL: rewrites primary_side and empties ldevgrp, or -17
// with its line when neither side's LDEV group has that name.
int pop_ldevgrp_side(grp_context *ctx);
