// The CTQM commission of a split or delete of asynchronous pairs: the arrays
// commit the updates of every CTG/JNLG of the group up to one common
// consistency Q-marker. The handlers run it on the issuing side's node
// ring of the group context (issue_side 1 = the local ring and L_CMD,
// otherwise the remote ring and R_CMD), one request per node.
#pragma once
#include <cstdint>

struct grp_context;

// Commission state (grp_context::ctqm_state).
enum : int32_t {
    CTQM_ST_NONE = 0,       // not classified yet, or every node fine
    CTQM_ST_SUSPENDING = 1, // the CTG/JNLG was already suspending
    CTQM_ST_ESUS = 2,       // a status bit above 0x3: ESUS or FSUS
    CTQM_ST_NOCOMMIT = 3,   // not every node can commit
    CTQM_ST_PSUS = 4,       // a node without a noted device: already PSUS
    CTQM_ST_BADSTAT = 5,    // the commit wait met an unexpected status
    CTQM_ST_NOPROMO = 6,    // the commit wait ended without a commission
};

// No CTQM received.
constexpr uint32_t CTQM_NONE = 0xFFFFFFFFu;

// Whether the status bytes of an operation type come from the second record
// of the CTQM data. remote: the node ring is the remote one; classify: the
// view of the classification, which also covers the -RB types.
bool ctqm_view2(uint32_t type, bool remote, bool classify);

// Reads every node's CTQM data, stores its status bytes in the node and
// sets the commission state; clears the commit mark when the commission
// cannot run. 0 or the first request's negative result (the state is still
// set from the nodes read so far).
int ctqm_classify(grp_context *ctx);
// GETCTQMDATA/LK for the group's first device on the issuing side, for the
// types whose data must be valid first; 0 without a request for the others.
// 0, -34 or the request's result.
int ctqm_getdata_lk(grp_context *ctx);
// Waits until every S-VOL has received a common CTQM, designating the
// smallest received one to every node (order 5) while it grows. 0, -23 on
// the request's time-out (with every node's marks in the log) or a
// request's result; clears the commit mark when no order 5 went out.
int ctqm_commitwait_l(grp_context *ctx);
int ctqm_commitwait_r(grp_context *ctx);
// One poll interval of the commit wait: 10 ms below 300 ticks of time-out
// (and without one), 100 ms from 300 ticks on.
int ctqm_pollsleep(int timeout);
// Order 6 to the noted device of every noted node whose commission status
// is 1; order 8 to every noted node's device. 0 or the first failure.
int ctqm_order6_all(grp_context *ctx);
int ctqm_order8_all(grp_context *ctx);
// Every node's S-VOL DFW CTQM must be the first node's: 0, -31 (EX_VOLCUR)
// with the list of nodes in the log, or a request's result.
int ctqm_chkdfw(grp_context *ctx);
