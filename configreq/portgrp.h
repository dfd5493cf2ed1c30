// Ports and host groups: a port's settings and its detail block
// (SET_LUN_PORT), the host groups of a port (GET_LUN_GRP_LN in its four
// forms), setting a host group (SET_LUN_GRP) and the host group of a
// device's port (GET_LUN_GRP).
#pragma once
#include "configreq/cfgpage.h"

struct dev_rec;

// GET_LUN_GRP_LN forms (request p[1]; the array answers the form it served
// in p[2]).
enum : int {
    GRPLN_FORM_NAME,
    GRPLN_FORM_EX,
    GRPLN_FORM_ISCSINAME,
    GRPLN_FORM_ALLHGRP,
};
constexpr int GRPLN_COUNT_AT = 20;
constexpr int GRPLN_COUNT2_AT = 16;  // ALLHGRP's second count
constexpr int GRPLN_ENTRIES_AT = 24;
constexpr int GRPLN_PER_PAGE = 30;
constexpr int GRPLN_NAME = 16;
constexpr int GRPLN_EX_PER_PAGE = 7;
constexpr int GRPLN_EX_NAME = 64;
constexpr int GRPLN_ALL_PER_PAGE = 6;
constexpr int GRPLN_ALL_ENTRY = 80;
constexpr int GRPLN_ISCSI_ENTRY = 290;
constexpr int GRPLN_ISCSI_NAME = 223;

// SET_LUN_PORT: where the port's detail block lies in the request and in
// the GET_LUN_PORT/DETAIL reply.
constexpr int PORT_DETAIL_AT = 64;
constexpr int PORT_DETAIL_LEN = 274;

// Option bits of SET_LUN_PORT.
enum : uint32_t {
    PORTOPT_SET0 = 0x100,
    PORTOPT_SET1 = 0x200,
    PORTOPT_SET23 = 0x400,
    PORTOPT_SET4 = 0x800,
    PORTOPT_WINDOW = 0x8000,
};
constexpr int32_t PORT_OP_DETAIL_A = 0x4012;
constexpr int32_t PORT_OP_DETAIL_B = 0x4013;

extern const cfg_row portgrp_rows[];
enum : int {
    PORT_ROW_SET,
    GRPLN_ROW_NAME,
    GRPLN_ROW_EX,
    GRPLN_ROW_LIST,
    GRPLN_ROW_EX_LIST,
    GRPLN_ROW_ALLHGRP,
    GRPLN_ROW_ISCSI,
    GRP_ROW_SET,
    GRP_ROW_GET,
    PORTGRP_ROWS
};

// One row of the detail-block table: what a selector bit of detail_sel
// replaces, in the order the bits are applied.
enum class pdet_src : uint8_t {
    v1, v2, v3, v4,
    v5_first,   // value 5 at d 11, zeros at d 13
    v5_second,  // zeros at d 11, value 5 at d 13
    sw,         // a switch: 1 when the bit is set in pdet_bits
    window,     // the window-size code
    ipv4_addr, ipv4_mask, ipv4_gw, ipv6_local, ipv6_global, ipv6_gw, isns_addr,
};
enum class pdet_conv : uint8_t { none, ipv4, ipv6_auto, ipv6, ipv4or6 };
struct pdet_row {
    int16_t d;  // offset in the detail block
    int8_t width;
    uint32_t bit;
    pdet_src src;
    pdet_conv conv;
    const char *label;
};
extern const pdet_row pdet_rows[];
extern const int pdet_row_count;

// The window-size code 0 to 4 for 128 to 2048 bytes; -1 for any other size.
int port_window_code(int32_t size);

// SET_LUN_PORT; needs the port's GET_LUN_PORT answer in the record. -3 for
// a port outside 0 to 255, an address text that does not convert or a
// window size that has no code.
int lcmd_set_lun_port(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln_list(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln_ex(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln_ex_list(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln_allhgrp(cfgreq_res *res, const char *cmd);
int lcmd_get_lun_grp_ln_iscsiname(cfgreq_res *res, const char *cmd);
int lcmd_set_lun_grp(cfgreq_res *res, const char *cmd);
// The host group of port for a device: into d->l_hostgrp, with the
// answering array and unit into l_addr_array and l_addr_unit.
int lcmd_get_lun_grp(dev_rec *d, int port, int unit, const char *cmd);

