/*
 * Builds the login, session status, logout and resource-group lock requests, sends them to the
 * array and stores the answers. fill_common lays out the fields they share, after which each
 * request adds its own and goes out through lcmd_send. Session requests work on a usr_auth_rec: a
 * login stores the session number and handle there, and later requests send them back, so the
 * login has to come first. Lock requests take the same two values from the context's record and
 * put the reply into a cfgreq_res.
 */
#include "daemonlink/authreq.h"

#include <cstddef>
#include <cstring>

#include "daemonlink/authrec.h"
#include "daemonlink/lcmdrec.h"
#include "foundation/daxodg.h"
#include "daemonlink/cfgreq.h"
#include "foundation/timer.h"
#include "platform/clock.h"

namespace {

// Request names as the error lines give them.
constexpr const char *RQ_LOGIN = "GET_USR_AUTH/GETAUTHSTAT/LOGINAUTH";
constexpr const char *RQ_STAT = "GET_USR_AUTH/GETAUTHSTAT";
constexpr const char *RQ_LOGOUT = "SET_USR_AUTH/LOGOUTAUTH";
constexpr const char *RQ_LOCK = "GET_USR_AUTH/RSRCGRPLOCK/LOCK";
constexpr const char *RQ_UNLOCK = "GET_USR_AUTH/RSRCGRPLOCK/UNLOCK";
constexpr const char *RQ_LOCKSTAT = "GET_CLI_PARAM/RSRCGRPLOCK/GETSTAT";

constexpr int EXT_AUTH = 1;
constexpr int EXT_RSGLOCK = 2;

// Body offsets of the family.
constexpr int B_ACTION = 118;
constexpr int B_USER = 132;
constexpr int B_PASSWORD = 196;
constexpr int B_KEY_USER = 260;
constexpr int B_KEY_PASSWORD = 262;
constexpr int B_HOST = 264;
constexpr int B_RSG = 132;
// Reply.
constexpr int R_HDL = 132;
constexpr int R_INC = 134;
constexpr int R_RESULT = 136;
constexpr int R_MASKS = 138;
constexpr int R_RSG = 202;
constexpr int R_KEPT = 458;
// What a lock request hands back: body 116..627.
constexpr int LOCK_RESULT_LEN = 512;
// lock_request copies LOCK_RESULT_LEN bytes into a reply of this size without a further check.
static_assert(CFGREQ_REPLY_SIZE >= LOCK_RESULT_LEN);

constexpr int64_t FILETIME_EPOCH_SEC = 11644473600LL;  // 1601-01-01 to 1970-01-01

uint8_t *param(lcmd_req &m, int body_off) { return &m.body.param[cmd_param_at(body_off)]; }
// Body 116..627: the parameter area and the fields behind it.
const uint8_t *body_tail(const lcmd_req &m) {
    return reinterpret_cast<const uint8_t *>(&m.body) + offsetof(cmd_body, param);
}

// The session number and handle travel in the lun and ldev fields, so neither field addresses a
// volume in this family. lcmd_prepare runs first and the fields are set on top of it.
void fill_common(lcmd_req &m, uint8_t opcode, int ext, int32_t inc, uint16_t hdl, int unit,
                 uint8_t action) {
    lcmd_prepare(&m);
    cmd_body &b = m.body;
    b.opcode = opcode;
    b.array_id = -1;
    b.port = ext;  // the family carries its extension code here
    b.target = 0;
    b.lun = inc;  // session number
    b.mu_no = 0;
    b.ldev = hdl;  // session handle
    b.flags = CMDF_DEVREC;
    b.rsg_lo = 0;
    b.fctbl = -1;
    b.unit = unit;
    b.mu_limit = 0xFF;
    *param(m, B_ACTION) = action;
}

// Copies all four parts whatever the result byte says, so after a refused login the masks are
// those of the refusing reply. lcmd_getauthstat is narrower and leaves masks and bitmap alone.
void take_status(lcmd_req &m, usr_auth_rec *rec) {
    rec->result = *param(m, R_RESULT);
    std::memcpy(rec->masks, param(m, R_MASKS), sizeof rec->masks);
    std::memcpy(rec->rsg_bitmap, param(m, R_RSG), sizeof rec->rsg_bitmap);
    std::memcpy(rec->reply16, param(m, R_KEPT), sizeof rec->reply16);
}

void log_unsettled(const usr_auth_rec *rec) {
    if (rec->result != 0 && rec->result != 1)
        dg_log("usr auth: hdl:%x inc:%x result:%d\n", rec->hdl, static_cast<unsigned>(rec->inc),
               rec->result);
}

// The ticks that seed the key pair: a time stamp made from the system time
// as a file time (seconds since 1601 cut to 32 bits) measured against the
// clock of the time routines. The arithmetic wraps at 32 bits as the array
// side expects; it is done in 64 bits so that it is defined.
int32_t key_ticks() {
    plat::wall_time w = plat::clock_wall();
    // File time counts in units of 100 ns, hence 10000000 per second and 10 per microsecond.
    int64_t ft = (w.sec + FILETIME_EPOCH_SEC) * 10000000LL + int64_t{w.usec} * 10;
    int64_t s0 = static_cast<int32_t>(static_cast<uint32_t>(ft / 10000000));
    int64_t us0 = (ft / 10) % 1000000;
    tm_stamp now{};
    tm_mark(&now);
    int64_t s = now.sec, us = now.usec;
    // Borrows a second so that the microsecond difference stays positive: 100000 against 900000
    // becomes 1100000 - 900000 = 200000, which adds 20 ticks of 10 ms, with s one lower.
    if (us < us0) {
        us += 1000000;
        s -= 1;
    }
    int64_t t = (s - s0) * 100 + (us - us0) / 10000;
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// The lock requests read inc and hdl of the context's unit, when there is a
// record for it.
void lock_session(const cfgreq_ctx *ctx, int32_t *inc, uint16_t *hdl) {
    *inc = 0;
    *hdl = 0;
    const usr_auth_rec *r = usr_auth_at(ctx->auth, ctx->unit);
    if (r) {
        *inc = r->inc;
        *hdl = r->hdl;
    }
}

// Common path of the three lock requests. The reply area receives body bytes 116..627, either from
// the array's answer or, for a held request, from the request as built. A failed send leaves req
// untouched.
int lock_request(cfgreq_res *req, const char *cmd, uint8_t action, bool with_rsg, bool may_hold,
                 const char *reqname) {
    const cfgreq_ctx *ctx = req->ctx;
    int32_t inc;
    uint16_t hdl;
    lock_session(ctx, &inc, &hdl);
    lcmd_req m;
    fill_common(m, OPC_GET_USR_AUTH, EXT_RSGLOCK, inc, hdl, ctx->unit, action);
    // A serial of -1 means none, and then neither the flag nor the field is set.
    if (ctx->serial != -1) {
        m.body.flags |= CMDF_SERIAL;
        be32_put(m.body.serial_be, static_cast<uint32_t>(ctx->serial));
    }
    if (with_rsg) be16_put(param(m, B_RSG), static_cast<uint32_t>(req->rsgid));
    // A held request returns success with retval and ret_unit unchanged, since no array has
    // answered.
    if (may_hold && (ctx->flags & CFGREQ_NOSEND)) {
        std::memcpy(req->reply, body_tail(m), LOCK_RESULT_LEN);
        return 0;
    }
    int rc = lcmd_send(&m, cmd, reqname);
    if (rc < 0) return rc;
    std::memcpy(req->reply, body_tail(m), LOCK_RESULT_LEN);
    req->retval = m.body.array_id;
    req->ret_unit = m.body.unit;
    return 0;
}

}  // namespace

// The volatile pointer forces each store, even when the buffer is not read again afterwards.
void auth_wipe(void *p, size_t n) {
    volatile uint8_t *v = static_cast<volatile uint8_t *>(p);
    while (n--) *v++ = 0;
}

// With key 0x35 the letter 0x41 becomes 0x74, then 0xF4 with the top bit set. auth_unscramble
// turns 0xF4 into 0xC1 and masks it to 0x41. The eighth bit of the source is lost, so just 7-bit
// text survives the round trip.
int auth_scramble(void *dst, const void *src, int length, int key) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (int i = 0; i < length; i++) d[i] = static_cast<uint8_t>((s[i] ^ key) | 0x80);
    return length;
}

int auth_unscramble(void *dst, const void *src, int length, int key) {
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    for (int i = 0; i < length; i++) d[i] = static_cast<uint8_t>((s[i] ^ key) & 0x7F);
    return length;
}

// For t = 1000, hi is 3 and lo is 232, so the first key is 235 and the second is 3 - 232 = -229,
// cut to 27.
void auth_keys_from_ticks(int32_t t, int *first, int *second) {
    int32_t hi = t / 256, lo = t % 256;  // both truncate toward zero
    int f = static_cast<uint8_t>(lo + hi);
    int s = static_cast<uint8_t>(hi - lo);
    // The scrambler overwrites the top bit, so keys 0 and 128 would leave the seven text bits
    // unchanged. They become 1 and 129.
    if (f == 0 || f == 128) f++;
    if (s == 0 || s == 128) s++;
    *first = f;
    *second = s;
}

int auth_scramble_keys(int *second, int *first) {
    auth_keys_from_ticks(key_ticks(), first, second);
    return 0;
}

int lcmd_loginauth(const char *cmd, int unit, usr_auth_rec *rec) {
    lcmd_req m;
    fill_common(m, OPC_GET_USR_AUTH, EXT_AUTH, rec->inc, rec->hdl, unit, 0);
    int key_user, key_password;
    auth_keys_from_ticks(key_ticks(), &key_user, &key_password);
    // The whole 64-byte fields are scrambled, zero padding included, each under its own key.
    auth_scramble(param(m, B_USER), rec->user, sizeof rec->user, key_user);
    auth_scramble(param(m, B_PASSWORD), rec->password, sizeof rec->password, key_password);
    *param(m, B_KEY_USER) = static_cast<uint8_t>(key_user);
    *param(m, B_KEY_PASSWORD) = static_cast<uint8_t>(key_password);
    std::memcpy(param(m, B_HOST), rec->host, sizeof rec->host);
    int rc = lcmd_send(&m, cmd, RQ_LOGIN);
    // A failed send leaves the record as it was. On success the reply's handle and number replace
    // the ones sent, even when the result byte reports a refusal, so callers must look at
    // rec->result too.
    if (rc >= 0) {
        rec->hdl = be16_get(param(m, R_HDL));
        rec->inc = be16_get(param(m, R_INC));
        take_status(m, rec);
        log_unsettled(rec);
        rc = 0;
    }
    auth_wipe(&m, sizeof m);  // the keys beside it make the scrambled password readable
    return rc;
}

// Same request as the login but without credentials: the record's session number and handle tell
// the array which session is meant. The full status is taken over.
int lcmd_getauthstat_poll(const char *cmd, int unit, usr_auth_rec *rec) {
    lcmd_req m;
    fill_common(m, OPC_GET_USR_AUTH, EXT_AUTH, rec->inc, rec->hdl, unit, 0);
    int rc = lcmd_send(&m, cmd, RQ_STAT);
    if (rc < 0) return rc;
    take_status(m, rec);
    log_unsettled(rec);
    return 0;
}

int lcmd_getauthstat(const char *cmd, int unit, usr_auth_rec *rec) {
    lcmd_req m;
    fill_common(m, OPC_GET_USR_AUTH, EXT_AUTH, rec->inc, rec->hdl, unit, 0);
    int rc = lcmd_send(&m, cmd, RQ_STAT);
    if (rc < 0) return rc;
    uint8_t result = *param(m, R_RESULT);
    // The array may answer a status for a session it still knows as ours.
    if (result != 0 && be16_get(param(m, R_HDL)) == rec->hdl &&
        static_cast<int32_t>(be16_get(param(m, R_INC))) == rec->inc)
        result = 0;
    // For a record with handle 0x12 and number 5, a reply with result 2 and the same pair is
    // stored as 0. With another handle, 2 is stored and reply16 keeps its earlier bytes.
    rec->result = result;
    if (result == 0) std::memcpy(rec->reply16, param(m, R_KEPT), sizeof rec->reply16);
    return 0;
}

// The record is not changed here: handle and session number stay in it after a successful logout.
int lcmd_logoutauth(const char *cmd, int unit, usr_auth_rec *rec) {
    lcmd_req m;
    fill_common(m, OPC_SET_USR_AUTH, EXT_AUTH, rec->inc, rec->hdl, unit, 4);
    int rc = lcmd_send(&m, cmd, RQ_LOGOUT);
    return rc < 0 ? rc : 0;
}

int lcmd_rsrcgrplock(cfgreq_res *req, const char *cmd) {
    uint8_t action = req->ctx->operation == CFGREQ_OP_LOCK_ALT ? 4 : 2;
    return lock_request(req, cmd, action, true, true, RQ_LOCK);
}

int lcmd_rsrcgrpunlock(cfgreq_res *req, const char *cmd) {
    uint8_t action = req->ctx->operation == CFGREQ_OP_UNLOCK_ALT ? 5 : 3;
    return lock_request(req, cmd, action, true, true, RQ_UNLOCK);
}

// Sends no group number and passes may_hold as false, so the query goes out even under
// CFGREQ_NOSEND.
int lcmd_rsrcgrplockstat(cfgreq_res *req, const char *cmd) {
    return lock_request(req, cmd, 0, false, false, RQ_LOCKSTAT);
}
