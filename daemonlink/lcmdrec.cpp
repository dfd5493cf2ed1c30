/*
 * Provides the common machinery for requests to the local array (L_CMD) and the partner's (R_CMD):
 * clearing, addressing, sending and error logging. A builder prepares the record first, since that
 * wipes it, then fills opcode, address and parameters, and last sends it; the reply overwrites the
 * request in place. Local and remote addressing share one routine that works on a view of either
 * half of a device record. Constant tables map opcodes to request names and loop addresses to
 * targets; the latter are computed at compile time and used for the short parameter-area address.
 */
#include "daemonlink/lcmdrec.h"

#include <cstring>

#include "daemonlink/authrec.h"
#include "daemonlink/dgcmd.h"
#include "daemonlink/grpctx.h"
#include "daemonlink/pairop.h"
#include "foundation/daxodg.h"
#include "foundation/pairstat.h"

// Clearing the whole record lets a builder set only the fields it needs; header, reserved bytes
// and unused parameters go out as 0.
void lcmd_prepare(lcmd_req *req) {
    std::memset(req, 0, sizeof *req);
    req->body.name[0] = '\0';
}

// The same buffer is passed for request and reply, so request fields needed afterwards must be
// saved before the call. cmd and reqname are formatted with %s and must not be null.
int lcmd_send(lcmd_req *req, const char *cmd, const char *reqname) {
    int rc = cm_sndrcv(req, 0, L_CMD, L_CMD_LEN, req);
    if (rc < 0) dg_log("[%s] L_CMD(%s) ERROR :rc = %d\n", cmd, reqname, rc);
    return rc;
}

// The rows cover separate opcode ranges. GETSEQDATA spans 0x22 to 0x25, and the next row starts at
// 0x26. The array size is fixed by CMD_OPCODE_ROWS, so adding a row means raising that constant as
// well.
const cmd_opcode_row cmd_opcode_table[CMD_OPCODE_ROWS] = {
    {CMDOP_CREATEPAIR, 1, "CREATEPAIR"},
    {CMDOP_GETCTQMDATA_LK, 1, "GETCTQMDATA/LK"},
    {CMDOP_SUSPPAIR, 1, "SUSPPAIR"},
    {CMDOP_ERASEPAIR, 1, "ERASEPAIR"},
    {CMDOP_SUSPPAIR2, 1, "SUSPPAIR"},
    {CMDOP_SHOWPAIR, 1, "SHOWPAIR"},
    {CMDOP_SHOWPAIRP, 1, "SHOWPAIRP"},
    {CMDOP_GETSEQDATA, 4, "GETSEQDATA"},
    {CMDOP_GETCTQMDATA, 1, "GETCTQMDATA"},
    {CMDOP_SETCTQMORDER, 1, "SETCTQMORDER"},
    {CMDOP_GETJNLGINFO, 1, "GETJNLGINFO"},
    {CMDOP_GETPOOLINFO, 1, "GETPOOLINFO"},
    {CMDOP_GETLDEV, 1,
     "GETLDEV, GETCTGID, GETCTGIDFROMBITMAP, GETCTGIDFROMALLBITMAP, GETCTGIDFROMCASBITMAP, "
     "GETCTGIDCASALLBITMAP, GETCTGIDFROMCASALLBITMAP, CHECKCTGIDFG"},
    {CMDOP_SETHARDDATA, 1, "SETHARDDATA"},
    {CMDOP_GETHARDDATA, 1, "GETHARDDATA"},
    {CMDOP_LDEV_MAP, 1, "LDEV_MAP"},
    {CMDOP_GET_LUN_PORT, 1, "GET_LUN_PORT, GET_LUN_PORT/DETAIL"},
    {CMDOP_GET_USR_AUTH, 1,
     "GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH, GET_USR_AUTH/GETAUTHSTAT, "
     "GET_USR_AUTH/RSRCGRPLOCK/LOCK, GET_USR_AUTH/RSRCGRPLOCK/UNLOCK, "
     "GET_CLI_PARAM/RSRCGRPLOCK/GETSTAT"},
    {CMDOP_SET_USR_AUTH, 1, "SET_USR_AUTH/LOGOUTAUTH"},
};

// The sum of opcode and span is computed as int, so it cannot wrap at 0xFF. For example, 0x24 is
// found in the GETSEQDATA row because it is below 0x22 + 4, while 0x26 is not.
const cmd_opcode_row *cmd_opcode_find(uint8_t opcode) {
    for (const cmd_opcode_row &r : cmd_opcode_table)
        if (opcode >= r.opcode && opcode < r.opcode + r.span) return &r;
    return nullptr;
}

// The arbitrated loop's AL_PA values in loop-ID order (loop ID 0 first).
constexpr uint8_t fcal_alpa[FIBRE_LOOP_IDS] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1, 0xCE,
    0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5, 0xB4, 0xB3,
    0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F, 0x9E, 0x9D, 0x9B,
    0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79, 0x76, 0x75, 0x74, 0x73,
    0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65, 0x63, 0x5C, 0x5A, 0x59, 0x56,
    0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x47, 0x46, 0x45, 0x43, 0x3C,
    0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26,
    0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17, 0x10, 0x0F, 0x08, 0x04, 0x02, 0x01,
};

namespace {

// The (group, target) entry of loop ID l in table t.
constexpr fibre_addr_ent fibre_entry(int t, int l) {
    // Tables 0, 1 and 3 group the loop IDs by sixteens and differ in the target: loop ID 37 gives
    // (2, 5), (2, 37) and (2, 0).
    switch (t) {
    case 0:
        return {l / 16, l % 16};
    case 1:
        return {l / 16, l};
    case 2:
        if (l == 0) return {5, 1};
        if (l == 1) return {5, 0};
        if (l == 125) return {1, 1};
        // Counts down in runs of 31: loop ID 2 gives (4, 30), loop ID 32 gives (4, 0), and loop ID
        // 33 starts the next run at (3, 30).
        return {4 - (l - 2) / 31, 30 - ((l - 2) % 31)};
    case 3:
        return {l / 16, 0};
    default:
        // FIBRE_NOCONV is 256, above every real loop ID, so it cannot be mistaken for a converted
        // target.
        return {l, FIBRE_NOCONV};
    }
}

}  // namespace

// Turns the list by loop ID into tables indexed by AL_PA. Loop ID 1 has AL_PA 0xE8, so entry 0xE8
// of table 0 becomes (0, 1).
constexpr fibre_table_set make_fibre_tables() {
    fibre_table_set ft{};
    // Marks all 256 bytes as no AL_PA before the 126 valid ones are filled in; the order of the
    // two passes matters.
    for (int t = 0; t < FIBRE_TABLES; ++t)
        for (int a = 0; a < 256; ++a) ft.t[t][a] = {-1, -1};
    for (int t = 0; t < FIBRE_TABLES; ++t)
        for (int l = 0; l < FIBRE_LOOP_IDS; ++l) ft.t[t][fcal_alpa[l]] = fibre_entry(t, l);
    return ft;
}

constexpr fibre_table_set fibre_addr_table = make_fibre_tables();

// ---- R_CMD and the builder pattern ----

void rcmd_prepare(rcmd_req *req, const char *group) {
    std::memset(req, 0, sizeof *req);
    // A null group is sent as an empty name. Only the first 32 bytes of the 88-byte field are
    // used.
    name_copy(req->route.group, 32, group ? group : "", 32);
    req->route.zero = 0;
}

int rcmd_send(rcmd_req *req, const char *cmd, const char *reqname) {
    int rc = cm_sndrcv(req, 0, R_CMD, R_CMD_LEN, req);
    if (rc < 0) dg_log("[%s] R_CMD(%s) ERROR :rc = %d\n", cmd, reqname, rc);
    return rc;
}

namespace {

// A context without a request counts as one that sends.
bool nosend(const grp_context *ctx) { return ctx->req && (ctx->req->flags & POPF_NOSEND); }
const char *cmdname(const grp_context *ctx) { return ctx->cmdname ? ctx->cmdname : ""; }

// One half of a device record, as the address fill reads it.
struct half_view {
    // The view refers into the device record instead of copying the address, so it must not
    // outlive that record.
    const dev_addr &addr;
    const int32_t *own_addr;
    int32_t pvol_ldev;
    const uint8_t *ldevblk;
    int32_t fctbl;
    uint8_t mulimit;
    int32_t rsg;
    int32_t unit;
    int32_t fcaddr;
    uint16_t hglun;
};

// The initialisers are positional: this list, the one in remote_half and the members of half_view
// must keep the same order.
half_view local_half(const dev_rec &d) {
    return {d.l_addr, d.l_own_addr, d.l_pvol_ldev, d.l_ldevblk, d.l_fctbl,
            d.l_mulimit, d.l_rsg, d.l_unit, d.l_fcaddr, d.l_hglun};
}
half_view remote_half(const dev_rec &d) {
    return {d.r_addr, d.r_own_addr, d.r_pvol_ldev, d.r_ldevblk, d.r_fctbl,
            d.r_mulimit, d.r_rsg, d.r_unit, d.r_fcaddr, d.r_hglun};
}

int setaddr(cmd_body *b, const grp_context *ctx, int i, int form, bool remote) {
    const dev_rec *d = grp_dev(ctx, i);
    // Nothing has been written to the body at this point, so a bad index leaves it unchanged.
    if (!d) return -1;
    half_view h = remote ? remote_half(*d) : local_half(*d);
    name_copy(b->devname, sizeof b->devname, d->name, sizeof d->name);
    b->array_id = h.addr.array_id;
    b->flags = static_cast<uint8_t>(d->copy_mode | CMDF_DEVREC);
    b->unit = h.unit;
    // The MU form is used only if the caller allows it and the request calls for it. Queries pass
    // CMD_ADDR_DEV and therefore get the address form even for a device the pair requests address
    // by MU.
    if (form == CMD_ADDR_PAIR && cmd_mu_form(ctx, i)) {
        b->port = h.own_addr[0];
        b->target = h.own_addr[1];
        b->lun = h.own_addr[2];
        b->mu_no = h.addr.mu_no;
        b->ldev = static_cast<uint16_t>(h.pvol_ldev);
        b->fctbl = FCTBL_NONE;
        // The two sides differ here: the local one sends its MU limit with resource group 0, the
        // remote one sends 0xFF with its resource-group byte.
        b->mu_limit = remote ? 0xFF : h.mulimit;
        b->rsg_lo = remote ? static_cast<uint8_t>(h.rsg) : 0;
    } else {
        b->port = h.addr.port;
        b->target = h.addr.target;
        b->lun = h.addr.lun;
        b->mu_no = h.addr.mu_no;
        // In this form the LDEV number is the big-endian 16-bit value in bytes 2 and 3 of the LDEV
        // block, not pvol_ldev.
        b->ldev = be16_get(h.ldevblk + 2);
        b->fctbl = h.fctbl;
        b->mu_limit = h.mulimit;
        b->rsg_lo = static_cast<uint8_t>(h.rsg);
    }
    return 0;
}

}  // namespace

// A suppressed send also returns 0. The body then still holds the request, so a caller must not
// read it as a reply.
int lcmd_exec(lcmd_req *req, const grp_context *ctx, const char *reqname) {
    if (nosend(ctx)) return 0;
    return lcmd_send(req, cmdname(ctx), reqname);
}

int rcmd_exec(rcmd_req *req, const grp_context *ctx, const char *reqname) {
    if (nosend(ctx)) return 0;
    return rcmd_send(req, cmdname(ctx), reqname);
}

bool cmd_mu_form(const grp_context *ctx, int i) {
    const dev_rec *d = grp_dev(ctx, i);
    // A copy_mode of 0 rules out the MU form whatever the request says, and so does a context
    // without a request.
    if (!d || d->copy_mode == 0 || !ctx->req) return false;
    return ctx->req->mu_no != POP_MU_NONE || (ctx->req->flags & POPF_LOCAL);
}

int lcmd_setaddr(cmd_body *b, const grp_context *ctx, int i, int form) {
    return setaddr(b, ctx, i, form, false);
}

int rcmd_setaddr(cmd_body *b, const grp_context *ctx, int i, int form) {
    return setaddr(b, ctx, i, form, true);
}

// ---- Parameter-area addresses ----

void cmd_param_addr(uint8_t *p, const dev_addr *addr, int fcaddr, int fctbl, int hglun) {
    int32_t port = addr->port;
    // Conversion needs a table number from 0 to 4 and an address strictly between 0 and 0xFF.
    // Otherwise the stored target and LUN are used as they are.
    bool conv = fctbl != FCTBL_NONE && fctbl >= 0 && fctbl < FIBRE_TABLES && fcaddr > 0 &&
                fcaddr < 0xFF;
    int32_t e = conv ? fibre_addr_table[fctbl][fcaddr].target : 0;
    int32_t target = conv && e != FIBRE_NOCONV ? e : addr->target;
    int32_t lun;
    // The order of the cases matters: a port word that carries a host group takes hglun even if
    // the conversion table applies.
    if (port / PORT_HG_UNIT != 0)
        lun = hglun;
    else if (conv && e == FIBRE_NOCONV)
        lun = addr->lun + 8 * addr->target;
    else
        lun = addr->lun;
    // The remainder drops the host-group part and leaves the port itself.
    p[0] = static_cast<uint8_t>(port % PORT_HG_UNIT);
    p[1] = static_cast<uint8_t>(target);
    // The LUN goes low byte first, unlike the big-endian fields of the parameter area: 300 is
    // stored as 0x2C, 0x01.
    p[2] = static_cast<uint8_t>(lun);
    p[3] = static_cast<uint8_t>(lun >> 8);
}

int lcmd_param_addr(uint8_t *p, const grp_context *ctx, int i) {
    const dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    cmd_param_addr(p, &d->l_addr, d->l_fcaddr, d->l_fctbl, d->l_hglun);
    return 0;
}

int rcmd_param_addr(uint8_t *p, const grp_context *ctx, int i) {
    const dev_rec *d = grp_dev(ctx, i);
    if (!d) return -1;
    cmd_param_addr(p, &d->r_addr, d->r_fcaddr, d->r_fctbl, d->r_hglun);
    return 0;
}

// ---- Login block ----

void lcmd_loginblk(uint8_t *param, const grp_context *ctx, int i) {
    uint8_t *blk = param + CMD_LOGIN_AT;
    // Zeroed before any check, so every early return below leaves a block of zeros rather than old
    // bytes.
    std::memset(blk, 0, 4);
    const dev_rec *d = grp_dev(ctx, i);
    // A negative dg_rsgchk result means that resource-group checks are on; with 0 or more no login
    // is sent.
    if (!d || !ctx->req || !ctx->req->auth_recs || dg_rsgchk() >= 0) return;
    // The unit comes from the daemon's reply: only the record lookup may
    // index the per-unit array.
    const usr_auth_rec *r = usr_auth_at(ctx->req->auth_recs, d->l_unit);
    // A record whose serial is 0 counts as no login for this unit.
    if (!r || r->serial == 0) return;
    // Only the low 16 bits of the login number fit; the handle follows in the other two bytes.
    be16_put(blk, static_cast<uint32_t>(r->inc) & 0xFFFF);
    be16_put(blk + 2, r->hdl);
}

void rcmd_loginblk(uint8_t *param) { std::memset(param + CMD_LOGIN_AT, 0xFF, 4); }
