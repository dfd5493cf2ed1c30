/*
 * Asks the local or the remote side about a device of a group and stores the answers in that
 * device's record. A command query builds a request, sends it through L_CMD or R_CMD and passes
 * the body, which then holds the reply, to a decoder; the decoder reaches the l_ or r_ fields
 * through a table of member pointers, so the same code serves both halves. The configuration query
 * fills the remote address and resets the remote wait word, which a later SHOWPAIRP depends on.
 * The group forms run one query over the devices in index order.
 */
#include "daemonlink/pairqry.h"

#include <climits>
#include <cstring>

#include "daemonlink/grpchk.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"
#include "foundation/shellutil.h"

namespace {

// A pointer to a member of dev_rec; with an array type it names the whole array, so sizeof on the
// member it selects gives the field's full size.
template <class T>
using field = T dev_rec::*;

// The fields of one half of a device record that the two decoders fill.
struct half_fields {
    // HALF_FIELDS initialises these members by position. Their order must match the macro's list:
    // two neighbours of the same type that trade places still compile, but the decoders then fill
    // the wrong fields.
    field<int32_t> stat, stat2, fence, voltype;
    field<int32_t> own_serial, peer_serial, own_ldev, peer_ldev;
    field<uint8_t> pace, sp157, ctgflags, ctgid, sp166;
    field<char[13]> emul;
    field<int32_t> pvol_ldev, svol_ldev;
    field<int32_t[3]> own_addr, peer_addr;
    field<uint8_t> sp220, sp221, noperm, altname;
    field<uint8_t> sp237, sp238, sp412, sp239, sp276, sp277;
    field<int32_t> pool_w2;
    field<uint8_t> sp279;
    field<int32_t> sp280;
    field<char[32]> sp284;
    field<uint8_t> sp330;
    field<uint8_t[14]> vid, peer_vid;
    field<int32_t> spw1, spw2, spflags;
    field<uint8_t> sp367;
    field<char[32]> sp_group, sp_device;
    field<char[64]> sp_name3;
    field<uint8_t[9]> sp541;
    field<uint16_t> spver;
    // GETLDEV
    field<uint8_t[LDEVBLK_LEN]> ldevblk;
    field<int32_t> fcaddr;
    field<uint16_t> hglun;
    field<uint8_t> mu_rc, mu_ic, mulimit;
    field<int32_t> rsg, ldevw434, ldevw436, ldevw438;
};

// The same list for either half, so that the two cannot drift apart.
#define HALF_FIELDS(h) \
    {&dev_rec::h##_stat, &dev_rec::h##_stat2, &dev_rec::h##_fence, &dev_rec::h##_voltype, \
     &dev_rec::h##_own_serial, &dev_rec::h##_peer_serial, &dev_rec::h##_own_ldev, &dev_rec::h##_peer_ldev, \
     &dev_rec::h##_pace, &dev_rec::h##_sp157, &dev_rec::h##_ctgflags, &dev_rec::h##_ctgid, &dev_rec::h##_sp166, \
     &dev_rec::h##_emul, &dev_rec::h##_pvol_ldev, &dev_rec::h##_svol_ldev, &dev_rec::h##_own_addr, \
     &dev_rec::h##_peer_addr, &dev_rec::h##_sp220, &dev_rec::h##_sp221, &dev_rec::h##_noperm, \
     &dev_rec::h##_altname, &dev_rec::h##_sp237, &dev_rec::h##_sp238, &dev_rec::h##_sp412, &dev_rec::h##_sp239, \
     &dev_rec::h##_sp276, &dev_rec::h##_sp277, &dev_rec::h##_pool_w2, &dev_rec::h##_sp279, &dev_rec::h##_sp280, \
     &dev_rec::h##_sp284, &dev_rec::h##_sp330, &dev_rec::h##_vid, &dev_rec::h##_peer_vid, &dev_rec::h##_spw1, \
     &dev_rec::h##_spw2, &dev_rec::h##_spflags, &dev_rec::h##_sp367, &dev_rec::h##_sp_group, \
     &dev_rec::h##_sp_device, &dev_rec::h##_sp_name3, &dev_rec::h##_sp541, &dev_rec::h##_spver, \
     &dev_rec::h##_ldevblk, &dev_rec::h##_fcaddr, &dev_rec::h##_hglun, &dev_rec::h##_mu_rc, &dev_rec::h##_mu_ic, \
     &dev_rec::h##_mulimit, &dev_rec::h##_rsg, &dev_rec::h##_ldevw434, &dev_rec::h##_ldevw436, \
     &dev_rec::h##_ldevw438}
// Index 0 is the local half and index 1 the remote half.
constexpr half_fields HALVES[2] = {HALF_FIELDS(l), HALF_FIELDS(r)};
#undef HALF_FIELDS

// Body offsets of the SHOWPAIR reply.
enum : int {
    // These offsets count from the start of the body, while the LB_ offsets further down count
    // from its parameter area. SP_STAT at 116 is therefore the first parameter byte, and LB_FCADDR
    // at 258 is body byte 374.
    SP_PERM = 97,
    SP_STAT = 116,
    SP_VOLTYPE = 117,
    SP_OWN_SERIAL = 122,
    SP_OWN_LDEV = 134,
    SP_PEER_SERIAL = 136,
    SP_PEER_LDEV = 148,
    SP_PACE = 156,
    SP_157 = 157,
    SP_CTGFLAGS = 158,
    SP_CTGID = 159,
    SP_FENCE = 162,
    SP_166 = 166,
    SP_EMUL = 176,
    SP_PVOL_LDEV = 208,
    SP_SVOL_LDEV = 210,
    SP_OWN_ADDR = 212,
    SP_PEER_ADDR = 216,
    SP_220 = 220,
    SP_221 = 221,
    SP_ALTNAME = 236,
    SP_237 = 237,
    SP_238 = 238,
    SP_239 = 239,
    SP_276 = 276,
    SP_277 = 277,
    SP_POOL_W2 = 278,
    SP_279 = 279,
    SP_280 = 280,
    SP_284 = 284,
    SP_330 = 330,
    SP_VID = 332,
    SP_VID_CHECK = 336,
    SP_PEER_VID = 348,
    SP_W1 = 362,
    SP_W2 = 363,
    SP_FLAGS = 366,
    SP_367 = 367,
    SP_412 = 412,
    SP_GROUP = 413,
    SP_DEVICE = 445,
    SP_NAME3 = 477,
    SP_541 = 541,
    SP_VER = 550,
};
constexpr int SERIAL_DIGITS = 12;
constexpr int EMUL_MAX = 12;
constexpr int VID_LEN = 14;

// Offsets inside the GETLDEV block (the reply area from body 116).
enum : int {
    LB_FCADDR = 258,
    LB_HGLUN = 268,
    LB_W352 = 352,
    LB_W356 = 356,
    LB_RSG = 382,
    LB_W402 = 402,
    LB_W406 = 406,
    LB_W434 = 434,
    LB_W436 = 436,
    LB_W438 = 438,
    LB_VID = 452,
};

const uint8_t *body_bytes(const cmd_body *b) { return reinterpret_cast<const uint8_t *>(b); }

// A serial of 12 EBCDIC digits; -1 when a byte is no digit or the value
// does not fit a serial word.
int32_t serial_at(const uint8_t *p) {
    // The extra zero byte terminates the digits, which have no terminator in the reply.
    char digits[SERIAL_DIGITS + 1] = {};
    std::memcpy(digits, p, SERIAL_DIGITS);
    int64_t v = ebcdic_atol(digits);
    // Twelve digits can exceed 32 bits: 003000000000 is above 2147483647 and gives -1, while
    // 000000012345 gives 12345.
    return v < 0 || v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

uint16_t le16_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Writes the lowest byte first whatever the byte order of the host.
void put_le64(uint8_t *p, uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

const char *cmd_of(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }

}  // namespace

// The order of steps matters here. The raw status and the volume type must be stored before the
// class is derived from them, and the forced status must come after that so that it wins. The
// caller has to have set d->copy_mode already, because the journal test on the fence reads it.
void showpair_decode(dev_rec *d, const cmd_body *b, int half) {
    const half_fields &h = HALVES[half == QRY_REMOTE ? 1 : 0];
    const uint8_t *r = body_bytes(b);

    d->*h.stat2 = r[SP_STAT];
    d->*h.voltype = (r[SP_VOLTYPE] & 0x80) ? VOLTYPE_SVOL : VOLTYPE_PVOL;
    d->*h.stat = pstat_class(d->*h.voltype, d->*h.stat2);
    uint8_t fb = r[SP_FENCE];
    // The DATA bit is tested first, so a byte of 0x44, with both bits set, gives FENCE_DATA; with
    // neither bit the fence is FENCE_NEVER.
    d->*h.fence = (fb & SP162_DATA) ? FENCE_DATA : (fb & SP162_STATUS) ? FENCE_STATUS : FENCE_NEVER;
    // The override replaces the code as well as the class, so the raw status no longer shows in
    // stat2; the bits that caused it stay readable in sp220.
    if (r[SP_220] & (SP220_FORCE_A | SP220_FORCE_B)) {
        d->*h.stat2 = PSTAT_FORCED_CODE;
        d->*h.stat = PSTAT_FORCED_CLASS;
    }

    d->*h.own_serial = serial_at(r + SP_OWN_SERIAL);
    d->*h.peer_serial = serial_at(r + SP_PEER_SERIAL);
    d->*h.own_ldev = be16_get(r + SP_OWN_LDEV);
    d->*h.peer_ldev = be16_get(r + SP_PEER_LDEV);
    d->*h.pace = r[SP_PACE];
    d->*h.sp157 = r[SP_157];
    d->*h.ctgflags = r[SP_CTGFLAGS];
    // A journal pair of remote copy has no fence of its own.
    if ((d->*h.ctgflags & SPF_JOURNAL) && !(d->copy_mode & CMDF_INARRAY)) d->*h.fence = FENCE_ASYNC;
    d->*h.ctgid = r[SP_CTGID];
    d->*h.sp166 = r[SP_166];
    name_copy(d->*h.emul, EMUL_MAX + 1, reinterpret_cast<const char *>(r + SP_EMUL), EMUL_MAX);
    d->*h.pvol_ldev = be16_get(r + SP_PVOL_LDEV);
    d->*h.svol_ldev = be16_get(r + SP_SVOL_LDEV);
    int32_t *own = d->*h.own_addr;
    own[0] = r[SP_OWN_ADDR];
    own[1] = r[SP_OWN_ADDR + 1];
    // The last two bytes of an address are little-endian, unlike the LDEV numbers above: 34 12
    // reads as 0x1234.
    own[2] = le16_at(r + SP_OWN_ADDR + 2);
    int32_t *peer = d->*h.peer_addr;
    peer[0] = r[SP_PEER_ADDR];
    peer[1] = r[SP_PEER_ADDR + 1];
    peer[2] = le16_at(r + SP_PEER_ADDR + 2);
    d->*h.sp220 = r[SP_220];
    d->*h.sp221 = r[SP_221];
    d->*h.noperm = r[SP_PERM];
    d->*h.altname = r[SP_ALTNAME];
    d->*h.sp237 = r[SP_237];
    d->*h.sp238 = r[SP_238];
    d->*h.sp412 = r[SP_412];
    d->*h.sp239 = r[SP_239];
    d->*h.sp276 = r[SP_276];
    d->*h.sp277 = r[SP_277];
    d->*h.pool_w2 = r[SP_POOL_W2];
    d->*h.sp279 = r[SP_279];
    d->*h.sp280 = static_cast<int32_t>(be32_get(r + SP_280));
    name_copy(d->*h.sp284, sizeof(d->*h.sp284), reinterpret_cast<const char *>(r + SP_284), 31);
    d->*h.sp330 = r[SP_330];
    uint8_t *vid = d->*h.vid;
    std::memcpy(vid, r + SP_VID, VID_LEN);
    static const uint8_t zero4[4] = {};
    // The checked bytes are bytes 4 to 7 of the identity just copied. When they are all zero only
    // its first byte is cleared, and the other 13 stay as received.
    if (std::memcmp(r + SP_VID_CHECK, zero4, 4) == 0) vid[0] = 0;
    std::memcpy(d->*h.peer_vid, r + SP_PEER_VID, VID_LEN);
    d->*h.spw1 = r[SP_W1];
    d->*h.spw2 = r[SP_W2];
    d->*h.spflags = r[SP_FLAGS];
    d->*h.sp367 = r[SP_367];
    name_copy(d->*h.sp_group, sizeof(d->*h.sp_group), reinterpret_cast<const char *>(r + SP_GROUP), 31);
    name_copy(d->*h.sp_device, sizeof(d->*h.sp_device), reinterpret_cast<const char *>(r + SP_DEVICE),
              31);
    name_copy(d->*h.sp_name3, sizeof(d->*h.sp_name3), reinterpret_cast<const char *>(r + SP_NAME3), 63);
    // Copied as raw bytes of the field's full size, with no terminator added.
    std::memcpy(d->*h.sp541, r + SP_541, sizeof(d->*h.sp541));
    d->*h.spver = be16_get(r + SP_VER);
}

// Keeps the whole block and also unpacks single fields from it. The MU counts and the limit come
// from the body's own fields, not from the block.
void getldev_decode(dev_rec *d, const cmd_body *b, int half) {
    const half_fields &h = HALVES[half == QRY_REMOTE ? 1 : 0];
    const uint8_t *blk = b->param;

    std::memcpy(d->*h.ldevblk, blk, LDEVBLK_LEN);
    d->*h.fcaddr = blk[LB_FCADDR];
    d->*h.hglun = be16_get(blk + LB_HGLUN);
    d->*h.mu_rc = b->mu_remote;
    d->*h.mu_ic = b->mu_inarray;
    d->*h.mulimit = b->mu_limit;
    d->*h.rsg = be16_get(blk + LB_RSG);
    d->*h.ldevw434 = be16_get(blk + LB_W434);
    d->*h.ldevw436 = be16_get(blk + LB_W436);
    d->*h.ldevw438 = be16_get(blk + LB_W438);
    // A reply whose identity starts with zero leaves vid alone, so a value stored by an earlier
    // SHOWPAIR survives. In the other order SHOWPAIR overwrites vid unconditionally.
    if (blk[LB_VID] != 0) std::memcpy(d->*h.vid, blk + LB_VID, VID_LEN);
    if (half != QRY_REMOTE) {
        // Each value joins a 16-bit high part and a 32-bit low part that lie apart in the block.
        // High 0x0001 and low 0x00000002 make 0x100000002, stored as 02 00 00 00 01 00 00 00.
        uint64_t first = (static_cast<uint64_t>(be16_get(blk + LB_W406)) << 32) | be32_get(blk + LB_W356);
        uint64_t second = (static_cast<uint64_t>(be16_get(blk + LB_W402)) << 32) | be32_get(blk + LB_W352);
        put_le64(d->l_getldev16, first);
        put_le64(d->l_getldev16 + 8, second);
    }
}

namespace {

// The status queries: SHOWPAIR, or SHOWPAIRP where the device is addressed
// by MU number (want_p).
int showpair(grp_context *ctx, int i, int half, bool want_p) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_INVARG;
    // Even when SHOWPAIRP is wanted, a device that is not addressed by MU number gets a plain
    // SHOWPAIR. The request name passed to the send still follows want_p.
    uint8_t op = want_p && cmd_mu_form(ctx, i) ? CMDOP_SHOWPAIRP : CMDOP_SHOWPAIR;
    const char *reqname = want_p ? "SHOWPAIRP" : "SHOWPAIR";
    // Points into lreq or rreq, which are declared outside the branches so that the reply is still
    // alive when it is decoded.
    const cmd_body *b;
    int rc;
    // Status queries go out even when the pair requests are only built:
    // the engine decides from their answers.
    lcmd_req lreq;
    rcmd_req rreq;
    if (half == QRY_LOCAL) {
        lcmd_prepare(&lreq);
        lreq.body.opcode = op;
        lcmd_setaddr(&lreq.body, ctx, i, CMD_ADDR_DEV);
        rc = lcmd_send(&lreq, cmd_of(ctx), reqname);
        b = &lreq.body;
    } else {
        rcmd_prepare(&rreq, ctx->group);
        rreq.body.opcode = op;
        rcmd_setaddr(&rreq.body, ctx, i, CMD_ADDR_DEV);
        rc = rcmd_send(&rreq, cmd_of(ctx), reqname);
        b = &rreq.body;
    }
    if (rc < 0) return rc;
    showpair_decode(d, b, half);
    // Tests the opcode actually sent, not want_p, so the fallback to SHOWPAIR leaves the address
    // and the wait word untouched.
    if (op == CMDOP_SHOWPAIRP) {
        // The wait word keeps the configured MU number; the address
        // follows the array's.
        dev_addr &a = half == QRY_LOCAL ? d->l_addr : d->r_addr;
        int32_t &w = half == QRY_LOCAL ? d->l_waitw : d->r_waitw;
        // Must run before the address is overwritten, and saves only while the word is -1. With MU
        // 0 configured and 2 reported, the word becomes 0 and the address 2; a repeated query then
        // keeps the 0 instead of saving the 2.
        if (w == -1) w = a.mu_no;
        a.mu_no = b->mu_no;
    }
    return 0;
}

int getldev(grp_context *ctx, int i, int half) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_INVARG;
    const cmd_body *b;
    int rc;
    lcmd_req lreq;
    rcmd_req rreq;
    if (half == QRY_LOCAL) {
        lcmd_prepare(&lreq);
        lreq.body.opcode = CMDOP_GETLDEV;
        lcmd_setaddr(&lreq.body, ctx, i, CMD_ADDR_DEV);
        // The local LDEV numbers are what this request finds out.
        lreq.body.ldev = 0;
        lreq.body.rsg_lo = 0;
        lreq.body.mu_limit = 0xFF;
        rc = lcmd_send(&lreq, cmd_of(ctx), "GETLDEV");
        b = &lreq.body;
    } else {
        rcmd_prepare(&rreq, ctx->group);
        rreq.body.opcode = CMDOP_GETLDEV;
        // The remote request keeps the LDEV fields as the address call leaves them; only the local
        // branch clears them.
        rcmd_setaddr(&rreq.body, ctx, i, CMD_ADDR_DEV);
        rc = rcmd_send(&rreq, cmd_of(ctx), "GETLDEV");
        b = &rreq.body;
    }
    if (rc < 0) return rc;
    getldev_decode(d, b, half);
    return 0;
}

// Devices before the failing one keep what their queries stored, and those after it are not asked.
// An empty group gives 0.
int for_all(grp_context *ctx, int (*fn)(grp_context *, int)) {
    for (int i = 0; i < ctx->count; ++i) {
        int rc = fn(ctx, i);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int lcmd_showpair(grp_context *ctx, int i) { return showpair(ctx, i, QRY_LOCAL, false); }
int rcmd_showpair(grp_context *ctx, int i) { return showpair(ctx, i, QRY_REMOTE, false); }
int lcmd_showpairp(grp_context *ctx, int i) { return showpair(ctx, i, QRY_LOCAL, true); }
int rcmd_showpairp(grp_context *ctx, int i) { return showpair(ctx, i, QRY_REMOTE, true); }
int lcmd_getldev(grp_context *ctx, int i) { return getldev(ctx, i, QRY_LOCAL); }
int rcmd_getldev(grp_context *ctx, int i) { return getldev(ctx, i, QRY_REMOTE); }

int grp_rrdcfg(grp_context *ctx, int i) {
    dev_rec *d = grp_dev(ctx, i);
    if (!d) return EX_INVARG;
    // One buffer serves as request and reply. It is zeroed first, so the fields that only the
    // reply fills go out as zeros.
    rrdcfg_msg m;
    std::memset(&m, 0, sizeof m);
    name_copy(m.group, sizeof m.group, ctx->group, sizeof ctx->group);
    name_copy(m.group2, sizeof m.group2, ctx->group, sizeof ctx->group);
    name_copy(m.device, sizeof m.device, d->name, sizeof d->name);
    int rc = cm_sndrcv(&m, 0, R_RDCFG, R_RDCFG_LEN, &m);
    // On a failed exchange the function returns before anything is stored, so the device record
    // and the remote ring stay as they were.
    if (rc < 0) {
        dg_log("[%s] R_RDCFG ERROR :rc = %d\n", cmd_of(ctx), rc);
        dg_log("grpname=%s devname=%s\n", ctx->group, d->name);
        return rc;
    }
    const pairop_req *req = ctx->req;
    d->r_addr = m.addr;
    // The address has just been replaced, so the saved MU number is dropped too; -1 lets the next
    // remote SHOWPAIRP save the new one.
    d->r_waitw = -1;
    d->r_slotdiv = m.slotdiv;
    d->r_unit = m.unit;
    d->r_multi = m.flags & RDCFG_F_MULTI;
    d->r_firstmark = m.flags & RDCFG_F_FIRSTMARK;
    std::memcpy(ctx->r_grpname, m.grpname, sizeof ctx->r_grpname);
    // The ring holds a node per combination of array, jnl and jnlid. The device that adds a node
    // is marked as its first, replacing the mark taken from the reply, so this has to follow the
    // assignment of r_firstmark. If the node cannot be added, the fields set above keep their new
    // values.
    if (!ctgnode_find_remote(ctx, m.addr.array_id, m.jnl, m.jnlid)) {
        if (!ctgnode_add(&ctx->rring, m.addr.array_id, m.jnl, m.jnlid, i)) return EX_ENOMEM;
        d->r_firstmark = DEV_FIRSTMARK;
    }
    // A request that names an MU number clears the bit; with no request, or with POP_MU_NONE, the
    // reply's bit is kept.
    d->r_ctqm = req && req->mu_no != POP_MU_NONE ? 0 : (m.flags & RDCFG_F_CTQM);
    d->r_fctbl = m.fctbl;
    d->r_cfgword = m.cfgword;
    d->r_jnl = m.jnl;
    d->r_jnlid = m.jnlid;
    // Both journal options must be given: flags with 0x300000 set qualify, 0x100000 alone does
    // not. Otherwise the journal counts as known only when the reply's jnl is nonzero.
    bool both = req && (req->flags & (POPF_JNLP | POPF_JNLS)) == (POPF_JNLP | POPF_JNLS);
    d->r_jnl_known = both || m.jnl != 0 ? 1 : 0;
    return 0;
}

int lcmd_showpair_all(grp_context *ctx) { return for_all(ctx, lcmd_showpair); }
int rcmd_showpair_all(grp_context *ctx) { return for_all(ctx, rcmd_showpair); }
int lcmd_getldev_all(grp_context *ctx) { return for_all(ctx, lcmd_getldev); }
int rcmd_getldev_all(grp_context *ctx) { return for_all(ctx, rcmd_getldev); }
// Running in index order makes the lowest-numbered device that needs a new ring node the one that
// carries its first mark.
int grp_rrdcfg_all(grp_context *ctx) { return for_all(ctx, grp_rrdcfg); }
