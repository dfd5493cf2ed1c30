/*
 * Builds, queries and frees the context that a pair operation works on. A configuration listing is
 * read from the local daemon twice, first to count the devices and then to fill one record per
 * device, and the result is dropped if the two passes disagree. While records are filled, the
 * local ring gains a node for each new array or journal group, and lookups walk that ring from its
 * oldest node. The accessors reach records through one bounds check, so a bad index yields -1
 * rather than a stray read. For a cascade, the remote half of one context can be copied into the
 * local half of another.
 */
#include "daemonlink/grpctx.h"

#include <cstring>
#include <new>

#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/pairstat.h"

const char *const voltype_names[VOLTYPE_CODES] = {"P-VOL", "S-VOL", "SMPL"};
const char *const fence_names[FENCE_CODES] = {"NEVER ", "STATUS", "DATA  ", "ERROR ", "ASYNC "};

namespace {

// A null command name is logged as empty text, since passing null to %s is undefined.
void log_rdcfg(const char *cmd, int rc) {
    dg_log("[%s] L_RDCFG ERROR :rc = %d\n", cmd ? cmd : "", rc);
}

// The successor is read before each node is deleted. The head is embedded in the context, so it is
// relinked to itself rather than freed, which leaves an empty ring that can be used again.
void free_ring(ctg_node *head) {
    ctg_node *n = head->next;
    while (n && n != head) {
        ctg_node *older = n->next;
        delete n;
        n = older;
    }
    ctgnode_init(head);
}

// Reads the rest of a listing up to its last reply, so that nothing of it
// is left for the next request. The last rc read, negative on failure.
int drain(rdcfg_msg *m) {
    // The reply already in m is tested first, so nothing is received when that one was the last; a
    // further receive would wait for a reply that does not belong to this listing.
    while (m->marker != RDCFG_LAST) {
        int rc = cm_rcv(L_RDCFG, m);
        if (rc < 0) return rc;
    }
    return 0;
}

// Fills record i from one configuration reply. EX_ENOMEM when its ring
// node cannot be allocated.
int fill(grp_context *ctx, int i, const rdcfg_msg &m, bool cas) {
    const pairop_req *req = ctx->req;
    // The table was cleared when it was made and each record is filled
    // once, so the record is clear here.
    dev_rec &d = ctx->devs[i];
    name_copy(d.name, sizeof d.name, m.device, sizeof m.device);
    d.l_addr = m.addr;
    d.l_waitw = -1;
    d.l_slotdiv = m.slotdiv;
    d.copy_mode = req->copy_mode;
    d.l_unit = m.unit;
    // The flag bits are kept in place, not reduced to 0 or 1: l_multi becomes 0 or 0x80 and
    // l_firstmark 0 or 0x40.
    d.l_multi = m.flags & RDCFG_F_MULTI;
    d.l_firstmark = m.flags & RDCFG_F_FIRSTMARK;
    if (i == 0) {
        if (cas)
            d.l_firstmark = DEV_FIRSTMARK;
        else
            std::memcpy(ctx->ldevgrp, m.ldevgrp, sizeof ctx->ldevgrp);
    }
    // The first device of an array or journal group creates the node and is marked as first even
    // if the reply's flag was clear. With jnl 0 and devices on arrays 100, 100 and 200, devices 0
    // and 2 create nodes and device 1 finds the one of device 0.
    if (!ctgnode_find_local(ctx, m.addr.array_id, m.jnl, m.jnlid)) {
        if (!ctgnode_add(&ctx->lring, m.addr.array_id, m.jnl, m.jnlid, i)) return EX_ENOMEM;
        d.l_firstmark = DEV_FIRSTMARK;
    }
    d.l_ctqm = req->mu_no == POP_MU_NONE ? (m.flags & RDCFG_F_CTQM) : 0;
    d.l_fctbl = m.fctbl;
    d.l_cfgword = m.cfgword;
    d.l_jnl = m.jnl;
    d.l_jnlid = m.jnlid;
    // Known means either that the reply carried a nonzero journal byte or that the request has
    // both journal flags set; one flag alone is not enough.
    d.l_jnl_known =
        ((req->flags & (POPF_JNLP | POPF_JNLS)) == (POPF_JNLP | POPF_JNLS) || m.jnl != 0) ? 1 : 0;
    return 0;
}

// The whole message is cleared first because the same buffer also receives replies, so it holds
// the last reply of the first pass when the second request is built. The selection comes from the
// context's request even for a cascade, while the names come from the record passed as named.
void send_request(rdcfg_msg *m, const grp_context *ctx, const pairop_req *named) {
    std::memset(m, 0, sizeof *m);
    name_copy(m->group, sizeof m->group, named->group, sizeof named->group);
    if (ctx->req->selection != POP_SEL_GROUP)
        name_copy(m->device, sizeof m->device, named->volume, sizeof named->volume);
}

// Common body of both readers. With cas set, req must point at two consecutive records or more,
// because the group and volume names are taken from the second. From the allocation on, each
// failure path frees the context, except a failed ring node in the second pass.
int lrdcfg(grp_context **out, const pairop_req *req, const char *cmdname, bool cas) {
    *out = nullptr;
    grp_context *ctx = new (std::nothrow) grp_context{};
    if (!ctx) return EX_ENOMEM;
    ctx->req = req;
    ctx->cmdname = cmdname;
    ctx->l_ctgid = ctx->r_ctgid = -1;
    ctx->l_maxctgid = ctx->r_maxctgid = cas ? 0 : -1;
    ctx->ref_ctgid = ctx->ref_ctgflags = -1;
    ctx->tested_ctgid = -1;
    ctx->cur_l_ctgid = ctx->cur_r_ctgid = -1;
    ctx->first_noted = 255;
    // The heads must be linked before the first record is filled, since ctgnode_add follows
    // head->next without a null test.
    ctgnode_init(&ctx->lring);
    ctgnode_init(&ctx->rring);
    const pairop_req *named = cas ? req + 1 : req;
    name_copy(ctx->group, sizeof ctx->group, named->group, sizeof named->group);

    rdcfg_msg m;
    send_request(&m, ctx, named);
    int rc = cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_LEN, &m);
    if (rc < 0) {
        log_rdcfg(cmdname, rc);
        grp_free(ctx);
        return rc;
    }
    // First pass: count; a restarted listing starts the count over.
    int n = 0;
    for (;;) {
        // The reset comes before the increment, so the restarting reply counts as device one.
        // Replies of other, other, RDCFG_RESTART, RDCFG_LAST give 1, 2, 1, 2. The count is
        // therefore at least 1 when the loop ends.
        if (m.marker == RDCFG_RESTART) n = 0;
        ++n;
        if (m.marker == RDCFG_LAST) break;
        rc = cm_rcv(L_RDCFG, &m);
        if (rc < 0) {
            log_rdcfg(cmdname, rc);
            grp_free(ctx);
            return rc;
        }
    }
    // The name is checked on the last reply, once the listing is fully read, so leaving here keeps
    // no replies queued.
    if (!name_equal(m.group, sizeof m.group, ctx->group)) {
        grp_free(ctx);
        return EX_ENOENT;
    }
    // Cleared here, while the daemon waits for the second request, rather
    // than record by record while its replies stream in.
    ctx->devs = new (std::nothrow) dev_rec[n]();
    if (!ctx->devs) {
        grp_free(ctx);
        return EX_ENOMEM;
    }
    // grp_dev takes count as its upper bound, so it is set only once the table exists.
    ctx->count = n;

    // Second pass: one record per reply, read to the listing's end so that
    // a listing that changed in between is seen and nothing stays queued.
    send_request(&m, ctx, named);
    rc = cm_sndrcv(&m, 0, L_RDCFG, L_RDCFG_LEN, &m);
    if (rc < 0) {
        log_rdcfg(cmdname, rc);
        grp_free(ctx);
        return rc;
    }
    int got = 0;
    bool restarted = false;
    for (;;) {
        if (m.marker == RDCFG_RESTART) restarted = true;
        // Replies beyond the counted n, or after a restart, are still read but not stored. This
        // keeps writes inside the table if the group grew between the passes.
        if (got < n && !restarted) {
            *out = ctx;  // a failed ring node leaves the context with the caller
            if (fill(ctx, got, m, cas) < 0) {
                // The result of the drain is ignored, as the call already fails with EX_ENOMEM.
                drain(&m);
                return EX_ENOMEM;
            }
        }
        ++got;
        if (m.marker == RDCFG_LAST) break;
        rc = cm_rcv(L_RDCFG, &m);
        if (rc < 0) {
            log_rdcfg(cmdname, rc);
            *out = nullptr;
            grp_free(ctx);
            return rc;
        }
    }
    // If the first pass counted 3 devices and the second delivers 4 or 2, got differs from n and
    // the context is dropped. A restart is refused even when the totals match, because the stored
    // records may come from the abandoned listing.
    if (restarted || got != n) {
        log_rdcfg(cmdname, EX_CHGOBJ);
        *out = nullptr;
        grp_free(ctx);
        return EX_CHGOBJ;
    }
    *out = ctx;
    return 0;
}

}  // namespace

void name_copy(char *dst, size_t dstsize, const char *src, size_t srclen) {
    if (dstsize == 0) return;
    size_t n = strnlen(src, srclen);
    // One byte is held back for the NUL: a full 32-byte field copied into 32 bytes keeps 31
    // characters, and the memset below then writes at least one zero.
    if (n > dstsize - 1) n = dstsize - 1;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstsize - n);
}

bool name_equal(const char *field, size_t fieldlen, const char *text) {
    size_t n = strnlen(field, fieldlen);
    // Lengths are compared first, so a mere prefix does not match and memcmp stays within both
    // texts.
    return std::strlen(text) == n && std::memcmp(field, text, n) == 0;
}

void ctgnode_init(ctg_node *head) {
    std::memset(head, 0, sizeof *head);
    // Linking the empty head to itself lets insertion and the ring walks work without a special
    // case for an empty ring.
    head->next = head->prev = head;
    head->key = -1;
    head->dev = -1;
}

ctg_node *ctgnode_add(ctg_node *head, int key, int kind, int id, int dev) {
    ctg_node *n = new (std::nothrow) ctg_node{};
    if (!n) return nullptr;
    n->key = key;
    n->kind = static_cast<uint8_t>(kind);
    n->id = id;
    n->dev = dev;
    n->next = head->next;
    n->prev = head;
    // The old first node must be linked back before head->next is overwritten. In an empty ring
    // head->next is the head itself, so this line also sets head->prev to the new node.
    head->next->prev = n;
    head->next = n;
    return n;
}

ctg_node *ctgnode_find(ctg_node *head, int key, int kind, int id) {
    if (!head) return nullptr;
    bool jnl = kind & 1;
    // New nodes go in behind head->next, so following prev from the head visits the oldest first.
    for (ctg_node *n = head->prev; n && n != head; n = n->prev) {
        if (n->key != key || (n->kind & 1) != (kind & 1)) continue;
        // The id matters only for journal nodes; for the others the array alone decides, whatever
        // id is passed. A sought id of 0x105 is compared as 5.
        if (jnl && n->id != (id & 0xFF)) continue;
        return n;
    }
    return nullptr;
}

ctg_node *ctgnode_find_local(grp_context *ctx, int key, int kind, int id) {
    return ctgnode_find(&ctx->lring, key, kind, id);
}

ctg_node *ctgnode_find_remote(grp_context *ctx, int key, int kind, int id) {
    return ctgnode_find(&ctx->rring, key, kind, id);
}

dev_rec *grp_dev(grp_context *ctx, int i) {
    if (!ctx || !ctx->devs || i < 0 || i >= ctx->count) return nullptr;
    return &ctx->devs[i];
}

const dev_rec *grp_dev(const grp_context *ctx, int i) {
    // Casting const away is sound here because the other overload only computes an address and
    // changes nothing.
    return grp_dev(const_cast<grp_context *>(ctx), i);
}

int grp_lrdcfg(grp_context **out, const pairop_req *req, const char *cmdname) {
    return lrdcfg(out, req, cmdname, false);
}

int grp_lrdcfg_cas(grp_context **out, const pairop_req *req, const char *cmdname) {
    return lrdcfg(out, req, cmdname, true);
}

void grp_free(grp_context *ctx) {
    if (!ctx) return;
    delete[] ctx->devs;
    free_ring(&ctx->lring);
    free_ring(&ctx->rring);
    delete ctx;
}

namespace {

// One half's field of device i, or -1 for an index outside the group.
int dev_field(const grp_context *ctx, int i, int32_t dev_rec::*f) {
    const dev_rec *d = grp_dev(ctx, i);
    return d ? d->*f : -1;
}

// A journal-based pair not in copy mode 1 is asynchronous whatever its
// fence says.
int dev_fence(grp_context *ctx, int i, uint8_t dev_rec::*ctgflags, int32_t dev_rec::*fence) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    // The correction is stored, so later direct reads of the field see it too. With ctgflags 0x81,
    // copy_mode 0 gives FENCE_ASYNC, while copy_mode 1 leaves the recorded fence.
    if ((d->*ctgflags & 0x80) && !(d->copy_mode & 1)) d->*fence = FENCE_ASYNC;
    return d->*fence;
}

int dev_ldevs(const grp_context *ctx, int i, uint8_t (dev_rec::*blk)[LDEVBLK_LEN]) {
    const dev_rec *d = grp_dev(ctx, i);
    // The first two bytes form a big-endian number: 1 and 2 give 258.
    return d ? 256 * (d->*blk)[0] + (d->*blk)[1] : -1;
}

}  // namespace

int grp_lstatus(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::l_stat); }
int grp_rstatus(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::r_stat); }
int grp_lstat2(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::l_stat2); }
int grp_rstat2(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::r_stat2); }

int grp_lfence(grp_context *ctx, int i) { return dev_fence(ctx, i, &dev_rec::l_ctgflags, &dev_rec::l_fence); }
int grp_rfence(grp_context *ctx, int i) { return dev_fence(ctx, i, &dev_rec::r_ctgflags, &dev_rec::r_fence); }

int grp_lvoltype(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::l_voltype); }
int grp_rvoltype(const grp_context *ctx, int i) { return dev_field(ctx, i, &dev_rec::r_voltype); }

int grp_lldevs(const grp_context *ctx, int i) { return dev_ldevs(ctx, i, &dev_rec::l_ldevblk); }
int grp_rldevs(const grp_context *ctx, int i) { return dev_ldevs(ctx, i, &dev_rec::r_ldevblk); }

// Unlike the index-based accessors, these two take the record itself and do not test it, so d must
// not be null.
const char *grp_lportname(const dev_rec *d) { return fmtportname(d->l_addr.port, d->l_unit); }
const char *grp_rportname(const dev_rec *d) { return fmtportname(d->r_addr.port, d->r_unit); }

// Index i must exist in both contexts, otherwise nothing is copied. The record's name, copy_mode
// and local fields not assigned here, such as l_waitw and l_noted, keep dst's values. The rings of
// dst are not touched, so its nodes still reflect the addresses from its own listing.
void grp_casdevcopy(grp_context *dst, const grp_context *src, int i) {
    dev_rec *t = grp_dev(dst, i);
    const dev_rec *s = grp_dev(src, i);
    if (!t || !s) return;
    t->l_addr = s->r_addr;
    t->l_jnl = s->r_jnl;
    t->l_jnlid = s->r_jnlid;
    t->l_jnl_known = s->r_jnl_known;
    t->l_slotdiv = s->r_slotdiv;
    t->l_unit = s->r_unit;
    t->l_multi = s->r_multi;
    t->l_firstmark = s->r_firstmark;
    t->l_ctqm = s->r_ctqm;
    t->l_fctbl = s->r_fctbl;
    t->l_cfgword = s->r_cfgword;
    std::memcpy(t->l_ldevblk, s->r_ldevblk, sizeof t->l_ldevblk);
    t->l_fcaddr = s->r_fcaddr;
    t->l_hglun = s->r_hglun;
    t->l_noperm = s->r_noperm;
    t->l_mu_rc = s->r_mu_rc;
    t->l_mu_ic = s->r_mu_ic;
    t->l_mulimit = s->r_mulimit;
    t->l_rsg = s->r_rsg;
    t->l_ldevw434 = s->r_ldevw434;
    t->l_ldevw436 = s->r_ldevw436;
    t->l_ldevw438 = s->r_ldevw438;
    t->l_own_serial = s->r_own_serial;
    t->l_peer_serial = s->r_peer_serial;
    t->l_fence = s->r_fence;
    t->l_voltype = s->r_voltype;
    t->l_stat2 = s->r_stat2;
    t->l_stat = s->r_stat;
    t->l_sp220 = s->r_sp220;
    t->l_sp221 = s->r_sp221;
    t->l_pvol_ldev = s->r_pvol_ldev;
    t->l_svol_ldev = s->r_svol_ldev;
    t->l_sp157 = s->r_sp157;
    t->l_pace = s->r_pace;
    // Text fields go through name_copy, which guarantees a terminator, while binary blocks are
    // copied whole with memcpy.
    name_copy(t->l_emul, sizeof t->l_emul, s->r_emul, sizeof s->r_emul);
    std::memcpy(t->l_own_addr, s->r_own_addr, sizeof t->l_own_addr);
    t->l_own_ldev = s->r_own_ldev;
    std::memcpy(t->l_peer_addr, s->r_peer_addr, sizeof t->l_peer_addr);
    t->l_peer_ldev = s->r_peer_ldev;
    t->l_sp166 = s->r_sp166;
    t->l_altname = s->r_altname;
    t->l_sp237 = s->r_sp237;
    t->l_ctgid = s->r_ctgid;
    t->l_ctgflags = s->r_ctgflags;
    t->l_sp276 = s->r_sp276;
    name_copy(t->l_sp_group, sizeof t->l_sp_group, s->r_sp_group, sizeof s->r_sp_group);
    name_copy(t->l_sp_device, sizeof t->l_sp_device, s->r_sp_device, sizeof s->r_sp_device);
    name_copy(t->l_sp_name3, sizeof t->l_sp_name3, s->r_sp_name3, sizeof s->r_sp_name3);
    t->l_sp412 = s->r_sp412;
    t->l_sp238 = s->r_sp238;
    std::memcpy(t->l_sp541, s->r_sp541, sizeof t->l_sp541);
    t->l_sp239 = s->r_sp239;
    t->l_sp277 = s->r_sp277;
    t->l_sp279 = s->r_sp279;
    t->l_sp280 = s->r_sp280;
    std::memcpy(t->l_sp284, s->r_sp284, sizeof t->l_sp284);
    // A first byte of 0 means there is no id, so an absent remote id does not wipe one that dst
    // already holds.
    if (s->r_vid[0] != 0) std::memcpy(t->l_vid, s->r_vid, sizeof t->l_vid);
    if (s->r_peer_vid[0] != 0) std::memcpy(t->l_peer_vid, s->r_peer_vid, sizeof t->l_peer_vid);
    t->l_spver = s->r_spver;
    t->l_spw1 = s->r_spw1;
    t->l_spw2 = s->r_spw2;
    t->l_spflags = s->r_spflags;
    t->l_sp367 = s->r_sp367;
}
