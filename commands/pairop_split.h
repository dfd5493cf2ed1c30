// Steps the split family of handlers shares: the split, the delete, the
// single-request split, the create-split and their cascaded forms.
#pragma once

struct grp_context;

// Logs why device i's two halves do not suit a split: "pairstatus or
// voltype is not for twinbreak." with both halves, or the invalid-voltype
// line when a half is neither P-VOL nor S-VOL.
void pop_splitreport(grp_context *ctx, int i);

// The CTQM commission after the device loop of a split (erase false) or a
// delete (erase true), on the issuing side's node ring: classification,
// CTQM data check, order 8 to the noted nodes, their SUSPPAIR or ERASEPAIR
// (collect mode goes off), the commit wait and order 6. 0 or the first
// failure; the commit mark and the commission state tell the outcome.
// With one_order8 only the first node that wants it gets order 8 (the
// cascaded delete orders the whole ring at once).
int pop_commission(grp_context *ctx, bool erase, bool one_order8 = false);
