/*
 * Builds and sends the requests that register, delete, change and list remote ports, remote
 * arrays, their SSIDs and the paths to them. Each public function picks its row of rcupath_rows,
 * lays the context's values into a cfg_frame through the small put_ helpers, and sends it. The
 * listings instead hand the frame to cfg_page_run, which uses the page spec their row points at
 * and stores the pages through put_list or put_paths. Those two callbacks also keep the running
 * entry count in the caller's res, starting it anew on page 0.
 */
#include "configreq/rcupath.h"

#include <algorithm>
#include <cstring>

#include "configreq/addrconv.h"
#include "foundation/exitcodes.h"
#include "foundation/shellutil.h"

namespace {

constexpr int kSerialDigits = 12;
constexpr int kRecordBytes = static_cast<int>(sizeof(rcupath_rdkc_rec));

// Entries a page reports, never more than it can hold.
int on_page(const cfg_frame &f, int per_page) {
    // With 12 entries a page, a reported 20 counts as 12 and a reported 5 as 5, so count cannot
    // run past the bytes copied for a page.
    return std::min(per_page, static_cast<int>(f.get_be16(RCUP_ON_PAGE_AT)));
}

// Page i of a 480-byte listing: its bytes, and its entries added to count.
int put_list(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *) {
    cfgreq_res *res = f.res();
    // Only page 0 clears the count, so the total is right only when the pages come in order from
    // 0.
    if (page == 0) res->count = 0;
    res->count += on_page(f, RCUP_LIST_PER_PAGE);
    size_t n = std::min<size_t>(room, RCUP_LIST_PAGE_BYTES);
    return f.copy_out(dst, RCUP_LIST_AT, static_cast<int>(n)) < 0 ? EX_INVARG : 0;
}

// The path block: the remote-array record, then every page's 64 bytes.
uint64_t path_bytes(uint64_t pages, const cfg_page_spec &s) {
    // Sizes the whole block before any page is stored: with a 24-byte record, three pages take 24
    // + 3 x 64 = 216 bytes.
    return static_cast<uint64_t>(kRecordBytes) + pages * static_cast<uint64_t>(s.stride);
}

// The engine hands page i the block at i x 64; its entries lie one record
// further on, and page 0 also fills the record.
int put_paths(const cfg_frame &f, int page, uint8_t *dst, size_t room, void *) {
    cfgreq_res *res = f.res();
    // Every page needs space for the record as well as its own 64 bytes, because its entries are
    // shifted by the record. Of three pages the last is handed offset 128 and ends at 128 + 24 +
    // 64 = 216, exactly the size path_bytes gives.
    if (room < static_cast<size_t>(kRecordBytes + RCUP_PATH_PAGE_BYTES)) return EX_INVARG;
    if (page == 0) {
        rcupath_rdkc_rec rec{};
        rec.p33 = static_cast<uint8_t>(f.get_u8(33));
        f.copy_out(rec.p40, 40, sizeof rec.p40);
        rec.p48 = static_cast<uint8_t>(f.get_u8(48));
        // The pointer leads into the same block, so it holds only while that block stays where it
        // is; a copy of the block would still point at the old one.
        rec.paths = dst + kRecordBytes;
        std::memcpy(dst, &rec, sizeof rec);
        res->count = 0;
    }
    res->count += on_page(f, RCUP_PATH_PER_PAGE);
    return f.copy_out(dst + kRecordBytes, RCUP_PATH_AT, RCUP_PATH_PAGE_BYTES) < 0 ? EX_INVARG : 0;
}

// p[at..at+11]: the remote array's serial as EBCDIC digits.
void put_serial(cfg_frame &f, int at, int32_t serial) {
    char digits[kSerialDigits + 1] = {};
    // The field is written only when the conversion yields exactly twelve digits; otherwise its
    // bytes stay as they were and the caller is not told.
    if (ebcdic_ltoa_r(digits, serial) == kSerialDigits) f.bytes(at, digits, kSerialDigits);
}

// cu, rcu and the first four SSIDs (zero behind fewer).
void put_ssids(cfg_frame &f, const cfgreq_ctx *c) {
    f.be16(RCUP_SSIDBLK_AT, c->rdkc_cu);
    f.be16(RCUP_SSIDBLK_AT + 2, c->rdkc_rcu);
    // A count of 6 sends the first four SSIDs and a negative count sends none, which keeps the
    // loop inside p[36..43].
    int n = std::clamp<int32_t>(c->ssid_cnt, 0, 4);
    for (int i = 0; i < n; ++i) f.be16(RCUP_SSIDS_AT + 2 * i, c->ssids[i]);
}

// The remote array as its form names it; -8 for an unknown form.
int put_rdkc(cfg_frame &f, const cfgreq_ctx *c) {
    // The form is tested before anything is written, so a refused request returns with its frame
    // untouched.
    if (c->rdkc_form != RCUPATH_FORM_PATHGRP && c->rdkc_form != RCUPATH_FORM_CU) return EX_OPTINV;
    put_serial(f, RCUP_SERIAL_AT, c->rdkc_serial);
    if (c->rdkc_form == RCUPATH_FORM_PATHGRP) {
        f.u8(RCUP_FORM_AT, 1);
        f.u8(RCUP_ID_AT, c->rdkc_id);
        f.be16(RCUP_PATHGRP_AT, c->rdkc_pathgrp);
    } else {
        // This form does not put rdkc_id; a request that needs it as well has to add it, as the
        // registration of a remote array does.
        f.u8(RCUP_FORM_AT, 0);
        put_ssids(f, c);
    }
    return 0;
}

void put_ports(cfg_frame &f, const cfgreq_ctx *c) {
    f.be16(RCUP_LPORT_AT, static_cast<uint32_t>(c->path_port));
    f.be16(RCUP_RPORT_AT, static_cast<uint32_t>(c->path_rport));
}

// Guards each read of the context. When it is false the builders put no parameters and let the
// frame's own send or page run give the result.
bool usable(const cfgreq_res *res) { return res && res->ctx; }

// A row whose frame needs nothing more than the remote array and the ports.
int rdkc_and_ports(int row, cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[row], res);
    if (!usable(res)) return f.send(cmd);
    int rc = put_rdkc(f, res->ctx);
    if (rc < 0) return rc;
    put_ports(f, res->ctx);
    return f.send(cmd);
}

// Shared by registration and deletion. Both name the remote port by serial, id and the two ports;
// only registration (reg) goes on to the address and its port.
int remoteport(int row, bool reg, cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[row], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    put_serial(f, RCUP_SERIAL_AT, c->rdkc_serial);
    f.u8(RCUP_ID_AT, c->rdkc_id);
    // The local port of a remote port is the context's port, not path_port.
    f.be16(RCUP_LPORT_AT, static_cast<uint32_t>(c->port));
    f.be16(RCUP_RPORT_AT, static_cast<uint32_t>(c->path_rport));
    if (reg) {
        uint8_t addr[17] = {};
        // The converted address is 17 bytes, a flag and then 16 address bytes, and goes out as one
        // piece from p[59]. A text that does not convert ends the call here, before anything is
        // sent.
        if (addr_ipv4or6(addr, c->raddr_text, "ELUN target address", cmd) < 0) return EX_INVARG;
        f.bytes(RCUP_ADDR_AT, addr, sizeof addr);
        if (c->portopts & RCUPATH_PORTOPT_RPORT) {
            f.u8(RCUP_NO_RADDR_PORT_AT, 0);
            f.be16(RCUP_RADDR_PORT_AT, c->raddr_port);
        } else {
            // Without a given port the flag byte is 1 and the port field holds 0xFFFF; with one
            // the flag is 0. The two fields have to change together.
            f.u8(RCUP_NO_RADDR_PORT_AT, 1);
            f.be16(RCUP_RADDR_PORT_AT, 0xFFFF);
        }
    }
    return f.send(cmd);
}

// Shared by registration and deletion of SSIDs; the id byte is put only when registering.
int ssid(int row, bool reg, cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[row], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    put_serial(f, RCUP_SERIAL_AT, c->rdkc_serial);
    put_ssids(f, c);
    if (reg) f.u8(RCUP_ID_AT, c->rdkc_id);
    return f.send(cmd);
}

constexpr const char *kQueryName = "GET_CLI_PARAM, ext. code:RCUPATH";

}  // namespace

// The rows below point at these specs by index, so their order matters. Only the path listing
// sizes its own block, through path_bytes, since it needs room for the record ahead of the pages.
const cfg_page_spec rcupath_pages[] = {
    // remote ports
    {RCUP_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::pages, RCUP_LIST_PER_PAGE, RCUP_LIST_ENTRY,
     RCUP_LIST_AT, RCUP_LIST_PAGE_BYTES, RCUP_LIST_PAGE_BYTES, cfg_zero::no_buffer, cfg_fail::free_null,
     cfg_target::list, nullptr, nullptr, put_list},
    // remote arrays
    {RCUP_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::pages, RCUP_LIST_PER_PAGE, RCUP_LIST_ENTRY,
     RCUP_LIST_AT, RCUP_LIST_PAGE_BYTES, RCUP_LIST_PAGE_BYTES, cfg_zero::no_buffer, cfg_fail::keep,
     cfg_target::list, nullptr, nullptr, put_list},
    // paths of one remote array
    {RCUP_PAGES_AT, 2, -1, cfg_pages::as_given, cfg_buf::own, RCUP_PATH_PER_PAGE, RCUP_PATH_ENTRY,
     RCUP_PATH_AT, RCUP_PATH_PAGE_BYTES, RCUP_PATH_PAGE_BYTES, cfg_zero::no_buffer, cfg_fail::keep,
     cfg_target::list, path_bytes, nullptr, put_paths},
};

// In the rows below p2 is the action (1 register, 2 delete, 3 change) and p4 the object (0 remote
// array, 1 path, 2 remote port). p5 is 1 where the request concerns the SSIDs of a remote array.
#define RCUP_SET(name, p2, p4, p5)                                                                          \
    {name, 0xF5, cfg_addr::ext, RCUPATH_EXT, -1, 0x20, false, cfg_b227::zero, -1, cfg_auth::words, true, p2, \
     p4, p5, false, false, false, nullptr}

// Indexed by the RCUP_ROW_ enumeration, so a row must stand at the place its enumerator has.
const cfg_row rcupath_rows[] = {
    {"GET_CLI_PARAM/RCUPATH/REMOTEPORT", 0xF2, cfg_addr::ext, RCUPATH_EXT, -1, 0x20, false, cfg_b227::zero, -1,
     cfg_auth::words, false, 0, 2, 0, false, false, false, &rcupath_pages[0]},
    RCUP_SET("SET_CLI_PARAM/RCUPATH/REG/REMOTEPORT", 1, 2, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/DEL/REMOTEPORT", 2, 2, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC", 1, 0, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC", 2, 0, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/SET/REMOTEDKC", 3, 0, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/REG/REMOTEDKC/SSID", 1, 0, 1),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/DEL/REMOTEDKC/SSID", 2, 0, 1),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/REG/REMOTEPATH", 1, 1, 0),
    RCUP_SET("SET_CLI_PARAM/RCUPATH/DEL/REMOTEPATH", 2, 1, 0),
    {kQueryName, 0xF2, cfg_addr::ext, RCUPATH_EXT, -1, 0x20, false, cfg_b227::mode, -1, cfg_auth::none, false, 1,
     0, 0, false, false, false, &rcupath_pages[1]},
    {kQueryName, 0xF2, cfg_addr::ext, RCUPATH_EXT, -1, 0x20, false, cfg_b227::mode, -1, cfg_auth::none, false, 1,
     1, 1, false, false, false, &rcupath_pages[2]},
};
#undef RCUP_SET
// Catches a missing or surplus row, but not two rows that changed places.
static_assert(sizeof rcupath_rows / sizeof rcupath_rows[0] == RCUP_ROWS);

int lcmd_set_cli_param_rcupath_reg_remoteport(cfgreq_res *res, const char *cmd) {
    return remoteport(RCUP_ROW_REG_REMOTEPORT, true, res, cmd);
}

int lcmd_set_cli_param_rcupath_del_remoteport(cfgreq_res *res, const char *cmd) {
    return remoteport(RCUP_ROW_DEL_REMOTEPORT, false, res, cmd);
}

int lcmd_set_cli_param_rcupath_reg_remotedkc(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_REG_REMOTEDKC], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    // Registration sends fixed settings, 1, 1, 1 and 15, and takes none from the context; changing
    // them is left to the SET request.
    f.u8(RCUP_SET_AT, 1);
    f.u8(RCUP_SET_AT + 1, 1);
    f.be16(RCUP_SET_AT + 4, 1);
    f.be16(RCUP_SET_AT + 6, 15);
    int rc = put_rdkc(f, c);
    if (rc < 0) return rc;
    // put_rdkc has already put the id for the path-group form, so only the other form needs it
    // here.
    if (c->rdkc_form == RCUPATH_FORM_CU) f.u8(RCUP_ID_AT, c->rdkc_id);
    put_ports(f, c);
    return f.send(cmd);
}

int lcmd_set_cli_param_rcupath_del_remotedkc(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_DEL_REMOTEDKC], res);
    if (!usable(res)) return f.send(cmd);
    int rc = put_rdkc(f, res->ctx);
    return rc < 0 ? rc : f.send(cmd);
}

int lcmd_set_cli_param_rcupath_set_remotedkc(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_SET_REMOTEDKC], res);
    if (!usable(res)) return f.send(cmd);
    const cfgreq_ctx *c = res->ctx;
    // 0xFF leaves a setting as the array has it.
    f.fill(RCUP_SET_AT, 0xFF, 3);
    // Byte 47, between the two fills, belongs to no setting and is left alone.
    f.fill(RCUP_SET_AT + 4, 0xFF, 4);
    int rc = put_rdkc(f, c);
    if (rc < 0) return rc;
    // This must follow the fills, which would otherwise overwrite the given values. The five
    // settings are sent together or not at all.
    if (c->options2 & RCUPATH_OPT2_SETTINGS) {
        f.u8(RCUP_SET_AT, c->rdkc_set_a);
        f.u8(RCUP_SET_AT + 1, c->rdkc_set_b);
        f.u8(RCUP_SET_AT + 2, c->rdkc_set_c);
        f.be16(RCUP_SET_AT + 4, c->rdkc_set_d);
        f.be16(RCUP_SET_AT + 6, c->rdkc_set_e);
    }
    return f.send(cmd);
}

int lcmd_set_cli_param_rcupath_reg_remotedkc_ssid(cfgreq_res *res, const char *cmd) {
    return ssid(RCUP_ROW_REG_SSID, true, res, cmd);
}

int lcmd_set_cli_param_rcupath_del_remotedkc_ssid(cfgreq_res *res, const char *cmd) {
    return ssid(RCUP_ROW_DEL_SSID, false, res, cmd);
}

int lcmd_set_cli_param_rcupath_reg_remotepath(cfgreq_res *res, const char *cmd) {
    return rdkc_and_ports(RCUP_ROW_REG_REMOTEPATH, res, cmd);
}

int lcmd_set_cli_param_rcupath_del_remotepath(cfgreq_res *res, const char *cmd) {
    return rdkc_and_ports(RCUP_ROW_DEL_REMOTEPATH, res, cmd);
}

int lcmd_get_cli_param_rcupath_remoteport(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_GET_REMOTEPORT], res);
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_rcupath_remotedkcs(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_GET_REMOTEDKCS], res);
    // put_list clears the count only once page 0 arrives; clearing it here keeps an old count from
    // surviving a failure before that.
    if (usable(res)) res->count = 0;
    return cfg_page_run(f, cmd);
}

int lcmd_get_cli_param_rcupath_remotepaths(cfgreq_res *res, const char *cmd) {
    cfg_frame f(rcupath_rows[RCUP_ROW_GET_REMOTEPATHS], res);
    if (!usable(res)) return cfg_page_run(f, cmd);
    const cfgreq_ctx *c = res->ctx;
    put_serial(f, 20, c->rdkc_serial);
    // Unlike put_rdkc, the listing refuses no form: anything but RCUPATH_FORM_CU is sent as 1. The
    // path group as well as cu and rcu are put whatever the form.
    f.u8(32, c->rdkc_form == RCUPATH_FORM_CU ? 0 : 1);
    f.u8(33, c->rdkc_id);
    f.be16(34, c->rdkc_pathgrp);
    f.be16(36, c->rdkc_cu);
    f.be16(38, c->rdkc_rcu);
    return cfg_page_run(f, cmd);
}
