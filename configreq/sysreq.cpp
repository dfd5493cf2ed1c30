/*
 * Builds and sends array-wide configuration requests. A function picks its row from sysreq_rows,
 * wraps it with the caller's record in a cfg_frame, writes the request bytes at fixed offsets and
 * sends. Queries copy the reply out only after a successful send, into the record's reply area or,
 * for the drive list, the caller's own buffer. Where a function needs the context and the record
 * has none, it sends the frame unfilled and returns what the frame answers. A bad argument is
 * marked on the frame with fail, and the following send then reports it without sending.
 */
#include "configreq/sysreq.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "configreq/addrconv.h"
#include "foundation/exitcodes.h"

namespace {

bool usable(const cfgreq_res *res) { return res && res->ctx; }

// Sends a query whose whole reply the record keeps; the daemon's code as
// it came.
int send_keep(cfg_frame &f, cfgreq_res *res, const char *cmd) {
    // The copy is made only when the send succeeded, so after a failure res->reply still holds
    // what it held before.
    int rc = f.send(cmd);
    if (rc >= 0) f.copy_out(res->reply, 0, CFGREQ_REPLY_SIZE);
    return rc;
}

// Migration sub-operations by p[4], with the full request names the error
// line shows.
const char *const kMigSubops[] = {"MIG_QRY_CHK", "MIG_GET_ENABLE", "MIG_CHK_FINISH", "MIG_CHK_RESTORE_FINISH",
                                  "-"};
// Runs parallel to kMigSubops: one index serves both tables, and the "-" entry must stay last, at
// kMigLast.
const char *const kMigNames[] = {
    "GET_CLI_PARAM/MIG_PW2GX/MIG_QRY_CHK",
    "GET_CLI_PARAM/MIG_PW2GX/MIG_GET_ENABLE",
    "GET_CLI_PARAM/MIG_PW2GX/MIG_CHK_FINISH",
    "GET_CLI_PARAM/MIG_PW2GX/MIG_CHK_RESTORE_FINISH",
    "GET_CLI_PARAM/MIG_PW2GX/-",
};
constexpr int kMigLast = 4;

// Folds a number outside 0..3 onto the "-" entry, so the tables cannot be indexed out of range: 3
// stays 3, while -1 and 7 both give 4.
int mig_index(int p4) { return p4 >= 0 && p4 < kMigLast ? p4 : kMigLast; }

// The SSB text of the last call.
char g_ssb[SYSREQ_SSB_TEXT + 1];

// Fills in the columns that the extension-code requests share. A -1 for p2 or p4 goes with a
// function that writes that byte itself. MP_BUSY is spelled out in full because its addressing and
// its b227 mode differ.
#define SYS_ROW(name, op, code, auth, b227, setting, p2, p4)                                              \
    {name, op, cfg_addr::ext, code, -1, 0x20, false, b227, -1, auth, setting, p2, p4, -1, false, false, false, \
     nullptr}

}  // namespace

const cfg_row sysreq_rows[] = {
    SYS_ROW("GET_USR_AUTH/GETLASTERR", 0xF4, SYSREQ_EXT_LASTERR, cfg_auth::words, cfg_b227::zero, false, 0, 0),
    SYS_ROW("GET_USR_AUTH/GETLASTERR/SSBMSG", 0xF4, SYSREQ_EXT_LASTERR, cfg_auth::ffff, cfg_b227::zero, false, 0,
            1),
    SYS_ROW("SET_USR_AUTH/CLRLASTERR", 0xF7, SYSREQ_EXT_LASTERR, cfg_auth::words, cfg_b227::zero, true, 0, 0),
    SYS_ROW("GET_CLI_PARAM/MIG_PW2GX/-", 0xF2, SYSREQ_EXT_MIG, cfg_auth::words, cfg_b227::zero, false, 0, -1),
    SYS_ROW("SET_CLI_PARAM/MIG_PW2GX", 0xF5, SYSREQ_EXT_MIG, cfg_auth::words, cfg_b227::zero, true, 0, -1),
    SYS_ROW("GET_CLI_PARAM/GET_L_SYSOP", 0xF2, SYSREQ_EXT_SYSOP, cfg_auth::words, cfg_b227::zero, false, 1, 0),
    SYS_ROW("SET_CLI_PARAM/SET_L_SYSOP", 0xF5, SYSREQ_EXT_SYSOP, cfg_auth::words, cfg_b227::zero, true, 3, 1),
    SYS_ROW("GET_CLI_PARAM/GET_QUORUM", 0xF2, SYSREQ_EXT_QUORUM, cfg_auth::words, cfg_b227::zero, false, 0, 0),
    // The quorum setting reports itself under the system-option name.
    SYS_ROW("SET_CLI_PARAM/SET_L_SYSOP", 0xF5, SYSREQ_EXT_QUORUM, cfg_auth::words, cfg_b227::zero, true, 3, 1),
    SYS_ROW("SET_CLI_PARAM/SET_SPRDRIVE", 0xF5, SYSREQ_EXT_SPRDRIVE, cfg_auth::words, cfg_b227::zero, true, -1, 0),
    SYS_ROW("GET_CLI_PARAM/GET_DRIVE", 0xF2, SYSREQ_EXT_DRIVE, cfg_auth::words, cfg_b227::zero, false, 0, 1),
    {"MP_BUSY", 0xE7, cfg_addr::arg, 0, -1, 0x20, false, cfg_b227::mode, -1, cfg_auth::none, false, 0, 0, -1, false,
     false, false, nullptr},
};
#undef SYS_ROW
// Checks the number of rows only. The order must follow the SYSREQ_ROW_ enum by hand, since two
// swapped rows would still compile and send the wrong request.
static_assert(sizeof sysreq_rows / sizeof sysreq_rows[0] == SYSREQ_ROWS);

const char *mig_pw2gx_subop(int p4) { return kMigSubops[mig_index(p4)]; }

int lcmd_get_usr_auth_getlasterr(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_GETLASTERR], res);
    int rc = send_keep(f, res, cmd);
    // A positive result is folded to 0, so callers can tell only success from a negative code.
    return rc < 0 ? rc : 0;
}

int lcmd_set_usr_auth_clrlasterr(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_CLRLASTERR], res);
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

const char *lcmd_get_usr_auth_getlasterr_ssbmsg(int unit, uint16_t code1, uint16_t code2) {
    // No context of the caller's: the unit alone, no serial, no session.
    cfgreq_ctx ctx{};
    // The record and context live on the stack for this one call, so the caller's session and
    // reply area are not involved.
    ctx.unit = unit;
    ctx.serial = -1;
    cfgreq_res res{};
    res.ctx = &ctx;
    // Clearing the buffer first also wipes the text of the previous call when this one fails. The
    // extra last byte stays zero and ends a text of the full 128 characters.
    std::memset(g_ssb, 0, sizeof g_ssb);
    cfg_frame f(sysreq_rows[SYSREQ_ROW_SSBMSG], &res);
    f.be16(12, code1);
    f.be16(14, code2);
    if (f.send("") < 0) return nullptr;
    // Byte 55 is zero when there is no text. Otherwise the text starts at byte 56 and runs to a
    // zero byte or through byte 183.
    if (f.get_u8(55) == 0) return nullptr;
    for (int i = 0; i < SYSREQ_SSB_TEXT; ++i) {
        char ch = static_cast<char>(f.get_u8(56 + i));
        if (ch == '\0') break;
        g_ssb[i] = ch;
    }
    return g_ssb[0] != '\0' ? g_ssb : nullptr;
}

int lcmd_get_cli_param_mig_pw2gx(cfgreq_res *res, const char *cmd) {
    if (!usable(res)) {
        // Without a context there is no kind to choose by, so the generic row is sent as it
        // stands.
        cfg_frame f(sysreq_rows[SYSREQ_ROW_GET_MIG], res);
        return f.send(cmd);
    }
    const cfgreq_ctx *c = res->ctx;
    int p4;
    // The kind selects the sub-operation. Kind 14 gives 2, or 3 when onoff is both marked as given
    // and equal to 1; the row is then named MIG_CHK_RESTORE_FINISH. An unlisted kind returns
    // before a frame exists.
    switch (c->kind) {
    case 11: p4 = 0; break;
    case 3: p4 = 1; break;
    case 14: p4 = ((c->options2 & SYSREQ_OPT2_ONOFF) && c->onoff == 1) ? 3 : 2; break;
    default: return EX_OPTINV;
    }
    // A local copy takes the specific name, leaving the shared table unchanged. It is declared
    // before the frame and so outlives it.
    cfg_row row = sysreq_rows[SYSREQ_ROW_GET_MIG];
    row.name = kMigNames[mig_index(p4)];
    cfg_frame f(row, res);
    f.u8(4, static_cast<uint32_t>(p4));
    f.be32(16, static_cast<uint32_t>(c->rdkc_serial));
    int rc = send_keep(f, res, cmd);
    return rc < 0 ? rc : 0;
}

int lcmd_set_cli_param_mig_pw2gx(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_SET_MIG], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    // The context holds eight addresses; any other count would read past them.
    if (c->tmpaddr_cnt < 0 || c->tmpaddr_cnt > SYSREQ_MIG_ADDRS) {
        f.fail(EX_INVARG);
        return f.send(cmd);
    }
    // An onoff of 1 counts only together with its option bit; without the bit the byte is 0.
    f.u8(4, ((c->options2 & SYSREQ_OPT2_ONOFF) && c->onoff == 1) ? 1 : 0);
    f.be32(16, static_cast<uint32_t>(c->rdkc_serial));
    f.u8(20, static_cast<uint32_t>(c->tmpaddr_cnt));
    // Entry i starts at 24 + 32 * i, with the id in its first byte and the 17 address bytes from
    // offset 3. The eighth entry starts at 248 and its address ends at 267. A text that does not
    // convert leaves the loop before the send, so no partial list goes out.
    for (int i = 0; i < c->tmpaddr_cnt; ++i) {
        char label[40];
        std::snprintf(label, sizeof label, "temporary IP address [%d]", i + 1);
        uint8_t addr[17] = {};
        if (addr_ipv4or6(addr, c->tmpaddr_text[i], label, cmd) < 0) return EX_INVARG;
        int at = SYSREQ_MIG_ENTRY_AT + SYSREQ_MIG_ENTRY * i;
        f.u8(at, c->tmpaddr_id[i][0]);
        f.bytes(at + 3, addr, sizeof addr);
    }
    int rc = f.send(cmd);
    return rc < 0 ? rc : 0;
}

int lcmd_get_cli_param_get_l_sysop(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_GET_SYSOP], res);
    if (!usable(res)) return f.send(cmd);
    // The list fields are reset without freeing, even if the request then fails; the answer is
    // found in res->reply alone.
    res->list = nullptr;
    res->list_len = 0;
    f.u8(16, res->ctx->sysop_sel);
    return send_keep(f, res, cmd);
}

int lcmd_set_cli_param_set_l_sysop(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_SET_SYSOP], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    f.u8(16, c->sysop_sel);
    // Any nonzero onoff is sent as 1, and no option bit is consulted here, unlike in the migration
    // setting.
    f.u8(17, c->onoff != 0 ? 1 : 0);
    // The map ends where the serial word begins: a number past it, or a
    // negative one, is refused by the frame.
    f.bit(SYSREQ_SYSOP_BITS_AT, c->sysop_no);
    return f.send(cmd);
}

int lcmd_get_cli_param_get_quorum(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_GET_QUORUM], res);
    if (!usable(res)) return f.send(cmd);
    // As in the system-option query, a list pointer left in the record is dropped, not freed.
    res->list = nullptr;
    res->list_len = 0;
    f.be16(16, res->ctx->objid);
    return send_keep(f, res, cmd);
}

int lcmd_set_cli_param_quorum(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_SET_QUORUM], res);
    if (!usable(res)) return f.send(cmd);
    f.be16(16, res->ctx->objid);
    f.be16(20, res->ctx->quorum_val);
    return f.send(cmd);
}

int lcmd_set_cli_param_set_sprdrive(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_SET_SPRDRIVE], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    // The row leaves byte 2 open for this choice: 1 when spare_reg is 1, and 2 for every other
    // value. Only the first drive location is sent.
    f.u8(2, c->spare_reg == 1 ? 1 : 2);
    f.be16(16, c->drive_locs[0][0]);
    f.be16(18, c->drive_locs[0][1]);
    return f.send(cmd);
}

int lcmd_get_cli_param_get_drive(cfgreq_res *res, const char *cmd) {
    cfg_frame f(sysreq_rows[SYSREQ_ROW_GET_DRIVE], res);
    if (!usable(res)) return f.send(cmd);
    // The reply goes into the caller's buffer whole, and its continuation
    // comes from there.
    if (!res->list || res->list_len < static_cast<size_t>(SYSREQ_DRIVE_BYTES)) {
        f.fail(EX_INVARG);
        return f.send(cmd);
    }
    const cfgreq_ctx *c = res->ctx;
    f.word(CFGW_PAGE, res->drive_page);
    // The buffer is input as well as output: bytes 12 to 15 go out as the continuation before the
    // reply overwrites them. For a first page the caller must have set them, because whatever they
    // hold is sent.
    f.bytes(12, res->list + 12, 4);
    if (c->options2 & SYSREQ_OPT2_PGRP) {
        f.be16(16, c->grpno);
        f.be16(18, c->grpsub);
        // Byte 20 marks the group filter as present, which keeps group 0 distinct from no filter.
        f.u8(20, 1);
    }
    if (c->options3 & SYSREQ_OPT3_DRIVE) f.u8(21, c->drive_sel);
    int rc = f.send(cmd);
    // Leaving before the copy keeps the previous page and its continuation in the buffer, so the
    // same page can be asked for again.
    if (rc < 0) return rc;
    f.copy_out(res->list, 0, SYSREQ_DRIVE_BYTES);
    return rc;
}

int lcmd_mp_busy(cfgreq_res *res, int a, int b, const char *cmd) {
    // The sum's low 32 bits, without a signed overflow.
    int32_t ext = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    // This row takes its extension code from the argument instead of the table, so a = 1 and b = 2
    // ask for code 3.
    cfg_frame f(sysreq_rows[SYSREQ_ROW_MP_BUSY], res, ext);
    int rc = send_keep(f, res, cmd);
    return rc < 0 ? rc : 0;
}
