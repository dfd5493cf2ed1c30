// The request frame shared by every array configuration request: one row
// per request form says how the frame words are filled, and cfg_frame
// builds the 756-byte L_CMD on the builder's stack from a row and the
// result record. Parameter bytes go through checked writers only; a write
// outside what the form may touch is refused and latches -3, so that the
// request is never sent half built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/cfgreq.h"
#include "daemonlink/lcmdrec.h"

struct cfg_page_spec;

// Message offsets of the frame words.
enum : int {
    CFGW_VALUE = 196,
    CFGW_ADDR = 204,
    CFGW_208 = 208,
    CFGW_INC = 212,
    CFGW_PAGE = 216,
    CFGW_HDL = 220,
    CFGW_FLAGS = 224,
    CFGW_MODE = 227,
    CFGW_228 = 228,
    CFGW_UNIT = 232,
    CFGW_LIMIT = 242,
    CFGW_PARAM = 244,
    CFGW_SERIAL = 752,
};
constexpr int CFG_PARAM_WRITABLE = 508;   // p[0..507]; p[508..511] is the serial word
constexpr int CFG_PARAM_READABLE = CFGREQ_REPLY_SIZE;  // p[0..511]
constexpr int CFG_AUTH_BLOCK = 716 - CFGW_PARAM;       // p[472..475]
constexpr uint8_t CFG_FLAG_DEV = 0x20;
constexpr uint8_t CFG_FLAG_SERIAL = 0x40;

// Where word 204 comes from.
enum class cfg_addr : uint8_t {
    port,     // the context's port
    at_port,  // the result record's at_port
    arg,      // the builder's argument
    ext,      // the row's extension code
    zero,
    getldev,  // (at_hostgrp + 1) * 10000 + at_port mod 10000
};
// Where the unit's authentication words go.
enum class cfg_auth : uint8_t {
    none,
    words,     // inc at word 212, hdl at word 220
    block716,  // low 16 bits of inc and hdl big-endian at bytes 716 to 719
    ffff,      // 0xFFFF in words 212 and 220
};
// Source of byte 227.
enum class cfg_b227 : uint8_t { zero, mode, slpr_no };

struct cfg_row {
    const char *name;  // request name as the error line spells it
    uint8_t opcode;
    cfg_addr addr;
    int32_t ext;       // extension code (word 204 with cfg_addr::ext)
    int32_t w196;      // -1 or 0
    uint8_t flagbase;  // 0x20 or 0
    bool reqflags;     // OR the context's reqflags into the flag byte
    cfg_b227 b227;
    int32_t w228;      // -1 or 100
    cfg_auth auth;
    bool setting;      // honours build-only
    int16_t p2, p4, p5;  // fixed action code, option, sub-option; -1 = the builder's
    bool rsg_guard;    // the resource-group permission test applies
    bool ldev220;      // word 220 = the context's ldev (LDEV-addressed)
    bool follow;       // honours the one-shot follow-up marker
    const cfg_page_spec *page;  // paged query; null for single requests
};

// The code sent for a port or host kind 0 to 7; -1 outside.
int cfg_kind_code(int kind);

class cfg_frame {
public:
    // Builds the frame words from the row and the record (taking and
    // resetting the follow-up marker when the row honours it). arg is word
    // 204 for rows with cfg_addr::arg.
    cfg_frame(const cfg_row &row, cfgreq_res *res, int32_t arg = 0);
    cfg_frame(const cfg_frame &) = default;
    cfg_frame &operator=(const cfg_frame &) = default;

    // Checked writers of the parameter area.
    void u8(int at, uint32_t v);
    void be16(int at, uint32_t v);
    void be32(int at, uint32_t v);
    void be48(int at, uint64_t v);
    void be64(int at, uint64_t v);
    // At most width bytes of src, zero-padded; src is read only up to its
    // own field width src_width (and its first NUL).
    void text(int at, int width, const char *src, int src_width);
    void bytes(int at, const void *src, int n);
    void fill(int at, uint8_t v, int n);
    // Bit n of the area starting at p[at]: byte n / 8, mask 0x80 >> n % 8.
    void bit(int at, int n);
    // A frame word 196 to 232 (host order); other offsets are refused.
    void word(int msg_off, int32_t v);
    // Latches a failure (the first one is kept).
    void fail(int rc) {
        if (err_ == 0) err_ = rc;
    }
    int error() const { return err_; }

    // Bounded readers of p[0..511]; 0 outside.
    uint32_t get_u8(int at) const;
    uint32_t get_be16(int at) const;
    uint32_t get_be32(int at) const;
    // Copies n bytes from p[at]; a range outside p[0..511] copies nothing
    // and returns -1.
    int copy_out(void *dst, int at, int n) const;
    int32_t word_at(int msg_off) const;

    // One exchange: -3 (logged as the row's error line) when a write was
    // refused; otherwise lcmd_send with the row's name. Returns the daemon's
    // rc. No build-only test here.
    int exchange(const char *cmd);
    // Build-only test, exchange, and for a query retval/ret_unit. 0 or the
    // daemon's non-negative rc; negative on failure.
    int send(const char *cmd);
    // retval and ret_unit from words 196 and 232 of the reply.
    void keep() const;
    bool build_only() const;

    lcmd_req &msg() { return req_; }
    const lcmd_req &msg() const { return req_; }
    const cfg_row &row() const { return *row_; }
    cfgreq_res *res() const { return res_; }

private:
    bool writable(int at, int n);
    uint8_t *raw() { return reinterpret_cast<uint8_t *>(&req_); }
    const uint8_t *raw() const { return reinterpret_cast<const uint8_t *>(&req_); }
    lcmd_req req_;
    const cfg_row *row_;
    cfgreq_res *res_;
    int err_ = 0;
};
