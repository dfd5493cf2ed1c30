// The cascaded pair operations: the pair that hangs below each device's
// remote volume, addressed by the request's MU number. The handlers query
// only the remote half of each device and send every request as an R_CMD
// through the remote daemon; the local volumes are neither queried nor
// touched. The cascaded create pairs the remote volumes of two groups.
#pragma once
#include <cstdint>

#include "daemonlink/pairop.h"

struct grp_context;

// ---- Handlers (called only through pairop_dispatch) ----

// 101, 102, 124: CREATEPAIR between the remote volumes of the request's
// group and of the cascaded group of the second record.
int pairop_cas_create(const char *cmd, pairop_req *req);
// 103, 115: CREATEPAIR in its resync and swap forms.
int pairop_cas_resync(const char *cmd, pairop_req *req);
// 105, 106, 107, 117, 123, 125: SUSPPAIR, with the CTQM commission.
int pairop_cas_split(const char *cmd, pairop_req *req);
// 108, 109: ERASEPAIR, with the CTQM commission.
int pairop_cas_erase(const char *cmd, pairop_req *req);
// 112: SUSPPAIR of pairs created split.
int pairop_cas_create_split(const char *cmd, pairop_req *req);

// ---- The cascade frame, shared by the handlers ----

// Points device i at the cascaded pair: in-array copy below MU 64 (and for
// -1), and the remote MU number from the request. With always false the
// request's -1 leaves the record as the configuration read it.
void pop_cas_mu(grp_context *ctx, int i, bool always);

// How a handler reads one device's remote half.
enum class cas_frame : int {
    split,   // split and delete: MU check first, the map test worded "local:"
    other,   // create-split and resync
};
// R_RDCFG, the MU replacement, GETLDEV, SHOWPAIRP and the MU, CTGID and
// permission checks of device i, in the order of the frame: 0 or the
// first failure with its line.
int pop_cas_query(grp_context *ctx, int i, cas_frame frame);

// The commission and the requests held back in collect mode after the
// device loop of a cascaded split (erase false) or delete (erase true):
// 0 or the first failure. Sets the commit mark first.
int pop_cas_after_loop(grp_context *ctx, bool erase);
