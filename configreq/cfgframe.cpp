/*
 * Builds one request in place inside req_, sends it and reads the reply from the same bytes. The
 * constructor fills the frame words from the row and the record, builders then add parameters
 * through the checked writers, and exchange or send passes the frame to lcmd_send. Failures are
 * latched in err_ on the way, so builders need not test each write: exchange refuses to send once
 * anything has failed.
 */
#include "configreq/cfgframe.h"

#include <cstring>

#include "configreq/cfgperm.h"
#include "foundation/daxodg.h"
#include "foundation/exitcodes.h"

// The writers address the message by plain byte offsets, so these tie the offsets to the struct
// layout: 244 + 512 = 756.
static_assert(CFGW_PARAM + CFG_PARAM_READABLE == L_CMD_LEN);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, param) == CFGW_PARAM);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, serial_be) == CFGW_SERIAL);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, opcode) == 160);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, flags) == CFGW_FLAGS);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, rsg_lo) == CFGW_MODE);
static_assert(offsetof(lcmd_req, body) + offsetof(cmd_body, mu_limit) == CFGW_LIMIT);

namespace {

// Indexed by kind: 1 gives 2, 2 gives 1, 4 gives 3. Kind 0 gives -1, which callers cannot tell
// from a kind out of range.
const int8_t kKindCodes[8] = {-1, 2, 1, 0, 3, 0, 0, 0};

void put_word(uint8_t *m, int off, int32_t v) { std::memcpy(m + off, &v, sizeof v); }

}  // namespace

int cfg_kind_code(int kind) {
    if (kind < 0 || kind > 7) return -1;
    return kKindCodes[kind];
}

// Without a record or context only lcmd_prepare has run; the latched EX_COMERR then makes exchange
// return before anything is sent.
cfg_frame::cfg_frame(const cfg_row &row, cfgreq_res *res, int32_t arg) : row_(&row), res_(res) {
    lcmd_prepare(&req_);
    if (!res || !res->ctx) {
        err_ = EX_COMERR;
        return;
    }
    const cfgreq_ctx *c = res->ctx;
    uint8_t *m = raw();
    int32_t serial = c->serial;
    int32_t w196 = row.w196;
    // The marker is cleared as soon as it is taken, so the next frame built from this record uses
    // the context's serial again unless the marker is set anew.
    if (row.follow && res->follow_serial != 0) {
        // Every request of this call answers the previous reply.
        serial = res->follow_serial;
        res->follow_serial = 0;
        w196 = res->retval;
    }
    req_.body.opcode = row.opcode;
    put_word(m, CFGW_VALUE, w196);
    int32_t addr = 0;
    switch (row.addr) {
    case cfg_addr::port: addr = c->port; break;
    case cfg_addr::at_port: addr = res->at_port; break;
    case cfg_addr::arg: addr = arg; break;
    case cfg_addr::ext: addr = row.ext; break;
    case cfg_addr::zero: addr = 0; break;
    case cfg_addr::getldev:
        // Host group 2 and port 5 give (2 + 1) * 10000 + 5 = 30005. The product is formed in 64
        // bits so that it cannot overflow before the cast.
        addr = static_cast<int32_t>((static_cast<int64_t>(res->at_hostgrp) + 1) * 10000 +
                                    res->at_port % 10000);
        break;
    }
    put_word(m, CFGW_ADDR, addr);
    if (row.ldev220) put_word(m, CFGW_HDL, c->ldev);
    cfg_auth_put(&req_, c, row.auth);
    uint8_t flags = row.flagbase;
    // A serial of -1 means none: the flag bit and the serial word are set together or not at all.
    if (serial != -1) {
        flags |= CFG_FLAG_SERIAL;
        be32_put(m + CFGW_SERIAL, static_cast<uint32_t>(serial));
    }
    if (row.reqflags) flags |= c->reqflags;
    m[CFGW_FLAGS] = flags;
    switch (row.b227) {
    case cfg_b227::zero: break;
    case cfg_b227::mode: m[CFGW_MODE] = static_cast<uint8_t>(res->mode); break;
    case cfg_b227::slpr_no: m[CFGW_MODE] = static_cast<uint8_t>(res->slpr_no); break;
    }
    put_word(m, CFGW_228, row.w228);
    put_word(m, CFGW_UNIT, c->unit);
    m[CFGW_LIMIT] = 0xFF;
    if (row.p2 >= 0) u8(2, static_cast<uint32_t>(row.p2));
    if (row.p4 >= 0) u8(4, static_cast<uint32_t>(row.p4));
    if (row.p5 >= 0) u8(5, static_cast<uint32_t>(row.p5));
}

// Comparing n with the space left avoids overflow in at + n: at 506 a write of 2 passes and one of
// 4 is refused.
bool cfg_frame::writable(int at, int n) {
    if (at < 0 || n < 0 || at > CFG_PARAM_WRITABLE || n > CFG_PARAM_WRITABLE - at) {
        fail(EX_INVARG);
        return false;
    }
    // The session words of this form live inside the area.
    if (row_->auth == cfg_auth::block716 && n > 0 && at < CFG_AUTH_BLOCK + 4 &&
        at + n > CFG_AUTH_BLOCK) {
        fail(EX_INVARG);
        return false;
    }
    return true;
}

void cfg_frame::u8(int at, uint32_t v) {
    if (writable(at, 1)) raw()[CFGW_PARAM + at] = static_cast<uint8_t>(v);
}

void cfg_frame::be16(int at, uint32_t v) {
    if (writable(at, 2)) be16_put(raw() + CFGW_PARAM + at, v);
}

void cfg_frame::be32(int at, uint32_t v) {
    if (writable(at, 4)) be32_put(raw() + CFGW_PARAM + at, v);
}

// Stores the low 48 bits, least significant byte last; higher bits are dropped.
void cfg_frame::be48(int at, uint64_t v) {
    if (!writable(at, 6)) return;
    uint8_t *p = raw() + CFGW_PARAM + at;
    for (int i = 5; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

void cfg_frame::be64(int at, uint64_t v) {
    if (!writable(at, 8)) return;
    uint8_t *p = raw() + CFGW_PARAM + at;
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The field is zeroed first, so a null src leaves it blank. A text that fills the whole width has
// no terminating NUL.
void cfg_frame::text(int at, int width, const char *src, int src_width) {
    if (!writable(at, width)) return;
    uint8_t *p = raw() + CFGW_PARAM + at;
    std::memset(p, 0, static_cast<size_t>(width));
    if (!src) return;
    int n = 0;
    while (n < width && n < src_width && src[n] != '\0') ++n;
    std::memcpy(p, src, static_cast<size_t>(n));
}

void cfg_frame::bytes(int at, const void *src, int n) {
    if (writable(at, n) && n > 0) std::memcpy(raw() + CFGW_PARAM + at, src, static_cast<size_t>(n));
}

void cfg_frame::fill(int at, uint8_t v, int n) {
    if (writable(at, n) && n > 0) std::memset(raw() + CFGW_PARAM + at, v, static_cast<size_t>(n));
}

// Bits are ORed in, so calls add up: n = 10 sets mask 0x20 in byte at + 1. A negative n must be
// refused first, because n % 8 would be a negative shift.
void cfg_frame::bit(int at, int n) {
    if (n < 0) {
        fail(EX_INVARG);
        return;
    }
    int byte = at + n / 8;
    if (writable(byte, 1)) raw()[CFGW_PARAM + byte] |= static_cast<uint8_t>(0x80 >> (n % 8));
}

// Offset 224 is accepted too and replaces the flag byte and the mode byte in one write.
void cfg_frame::word(int msg_off, int32_t v) {
    if (msg_off < CFGW_VALUE || msg_off > CFGW_UNIT || (msg_off & 3) != 0) {
        fail(EX_INVARG);
        return;
    }
    put_word(raw(), msg_off, v);
}

uint32_t cfg_frame::get_u8(int at) const {
    if (at < 0 || at >= CFG_PARAM_READABLE) return 0;
    return raw()[CFGW_PARAM + at];
}

uint32_t cfg_frame::get_be16(int at) const {
    if (at < 0 || at > CFG_PARAM_READABLE - 2) return 0;
    return be16_get(raw() + CFGW_PARAM + at);
}

uint32_t cfg_frame::get_be32(int at) const {
    if (at < 0 || at > CFG_PARAM_READABLE - 4) return 0;
    return be32_get(raw() + CFGW_PARAM + at);
}

int cfg_frame::copy_out(void *dst, int at, int n) const {
    if (at < 0 || n < 0 || at > CFG_PARAM_READABLE || n > CFG_PARAM_READABLE - at) return -1;
    if (n > 0) std::memcpy(dst, raw() + CFGW_PARAM + at, static_cast<size_t>(n));
    return 0;
}

// Out of range gives 0, which looks the same as a stored 0.
int32_t cfg_frame::word_at(int msg_off) const {
    if (msg_off < 0 || msg_off > L_CMD_LEN - 4) return 0;
    int32_t v;
    std::memcpy(&v, raw() + msg_off, sizeof v);
    return v;
}

bool cfg_frame::build_only() const {
    return row_->setting && res_ && res_->ctx && (res_->ctx->flags & CFGREQ_NOSEND) != 0;
}

int cfg_frame::exchange(const char *cmd) {
    const char *who = cmd ? cmd : "";
    if (err_ != 0) {
        dg_log("[%s] L_CMD(%s) ERROR :rc = %d\n", who, row_->name, err_);
        return err_;
    }
    return lcmd_send(&req_, who, row_->name);
}

// Uses the record unchecked. send gets here only after a successful exchange, which a null
// record's latched error prevents.
void cfg_frame::keep() const {
    res_->retval = word_at(CFGW_VALUE);
    res_->ret_unit = word_at(CFGW_UNIT);
}

// The latched error is tested before build-only, so a request with a refused write fails even when
// nothing would be sent. A failed query leaves retval and ret_unit as they were.
int cfg_frame::send(const char *cmd) {
    if (err_ == 0 && build_only()) return 0;
    int rc = exchange(cmd);
    if (rc < 0) return rc;
    if (!row_->setting) keep();
    return rc;
}
