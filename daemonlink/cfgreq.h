// The two records of every array configuration request: the command
// context that the calling command fills, and the result record that a
// builder fills from the array's reply. Records only, so that the daemon
// link and the command frame can include them.
#pragma once
#include <cstddef>
#include <cstdint>

struct usr_auth_rec;

// flags: build a setting request completely but do not send it.
constexpr uint32_t CFGREQ_NOSEND = 0x10000;
// operation codes that select the alternate resource-group lock actions.
constexpr int32_t CFGREQ_OP_LOCK_ALT = 0x80C1;
constexpr int32_t CFGREQ_OP_UNLOCK_ALT = 0x90C1;

constexpr int CFGREQ_REPLY_SIZE = 512;  // p[0..511]: to the end of the message
constexpr int CFGREQ_LDEVS = 64;        // LDEV numbers a context or a reply carries
constexpr int CFGREQ_TEXT = 64;         // name texts
constexpr int CFGREQ_ADDR_TEXT = 65;    // address texts (64 characters and a NUL)
constexpr int CFGREQ_ISCSI_NAME = 224;
constexpr int CFGREQ_GRP_ENTRIES = 48;

// Command context (filled by the calling command; builders only read it,
// except the forced LDEV detail query, which restores what it changes).
struct cfgreq_ctx {
    uint32_t flags;     // CFGREQ_NOSEND
    uint8_t reqflags;   // ORed into the flag byte of the setting requests that name it
    usr_auth_rec *auth; // per-unit records, indexed by unit; may be null
    int32_t unit;
    int32_t serial;     // -1 none; -3 forced for one request
    int32_t kind;
    int32_t operation;
    uint32_t options;
    uint32_t options2;
    int32_t port;
    uint16_t hostgrp;
    // The LDEV list: ldev is its first number, ldev_more the 63 after it
    // (read them through cfgreq_ldev_at).
    uint16_t ldev;
    uint16_t ldev_more[CFGREQ_LDEVS - 1];

    // Ports and host groups.
    uint8_t port_set[5];
    int32_t window_size;
    char name_text[CFGREQ_TEXT];
    uint32_t detail_sel;
    char ipv4_addr[CFGREQ_ADDR_TEXT];
    char ipv4_mask[CFGREQ_ADDR_TEXT];
    char ipv4_gw[CFGREQ_ADDR_TEXT];
    char ipv6_local[CFGREQ_ADDR_TEXT];
    char ipv6_global[CFGREQ_ADDR_TEXT];
    char ipv6_gw[CFGREQ_ADDR_TEXT];
    char isns_addr[CFGREQ_ADDR_TEXT];
    int32_t pdet_v1;
    int32_t pdet_v2;
    int32_t pdet_v3;
    uint32_t pdet_v4;
    int32_t pdet_v5;
    uint32_t pdet_bits;
    char iscsi_name[CFGREQ_ISCSI_NAME];

    // Host entries, WWNs, CHAP users.
    uint16_t hst_id;
    uint8_t wwn[8];
    uint8_t hst_bits_form;
    uint8_t set_hst_bits[32];
    uint8_t set_hst_mode;
    uint8_t hst_attr;
    uint8_t hst_value[6];
    uint8_t hst_byte;
    uint8_t chap_mode;
    uint8_t chap_flag;
    char chap_user[CFGREQ_ISCSI_NAME];
    char chap_secret[32];
    int32_t grp_entries;
    int32_t grp_entry_val[CFGREQ_GRP_ENTRIES];

    // Port priority.
    uint8_t qpx_kind;
    char name_text2[CFGREQ_TEXT];
    uint8_t qpx_flag;
    uint32_t qpx_value;
    uint8_t qpx_unit;

    // LDEV provisioning and external volumes.
    uint32_t options3;
    uint16_t poolid;
    uint8_t objid;
    int32_t ldevcnt;
    uint16_t grpno;
    uint16_t grpsub;
    uint16_t ext_pathgrp;
    uint8_t ext_wwn[8];
    uint16_t ext_lun;
    uint8_t portattr;
    uint8_t onoff;
    uint8_t rdkc_id;
    int32_t rdkc_serial;
    uint8_t v1_800;
    uint8_t v1_2000a;
    uint8_t v1_2000b;
    uint64_t v1_8000;
    uint8_t v1_8000b;
    uint16_t v2_4;
    uint8_t v2_8[6];
    uint8_t v2_10;
    uint8_t v2_20;
    uint8_t v2_20p;
    uint8_t v2_20q;
    uint8_t v2_20r;
    uint8_t v2_20s[4];
    uint8_t v2_40;
    uint32_t v2_80;
    uint8_t v2_200;
    uint8_t v2_40000;
    uint16_t v2_400000;
    uint8_t v2_2000000;
    uint8_t v2_8000000;
    uint8_t v3_4[2];
    uint8_t v3_400;

    // Remote-copy paths.
    int32_t rdkc_form;
    uint16_t rdkc_cu;
    uint16_t rdkc_rcu;
    uint16_t rdkc_pathgrp;
    int32_t ssid_cnt;
    uint16_t ssids[4];
    int32_t path_port;
    int32_t path_rport;
    uint8_t rdkc_set_a;
    uint8_t rdkc_set_b;
    uint8_t rdkc_set_c;
    uint16_t rdkc_set_d;
    uint16_t rdkc_set_e;
    char raddr_text[CFGREQ_ADDR_TEXT];
    uint32_t portopts;
    uint16_t raddr_port;

    // System requests.
    int32_t tmpaddr_cnt;
    uint8_t tmpaddr_id[8][4];
    char tmpaddr_text[8][CFGREQ_ADDR_TEXT];
    uint8_t sysop_sel;
    int32_t sysop_no;
    uint16_t quorum_val;
    uint8_t spare_reg;
    uint8_t drive_sel;

    // RAID and parity groups.
    char raid_level[16];
    uint8_t pgrp_cnt;
    uint16_t pgrp_ids[4][2];
    uint16_t drive_locs[32][2];
    uint8_t v3_100;
    uint8_t v3_200;

    // Snapshot sets.
    int32_t ssmode;
    int32_t ssmode2;
    int32_t v1_10000;
    uint8_t ss_attr;
    uint32_t ss_optbits;

    // Copy groups, LDEV groups and resource groups.
    char name_text3[CFGREQ_TEXT];
    uint8_t mu_form;
    uint16_t v1_1;
    uint16_t v2_800000;

    // Journals and pools.
    uint8_t v1_8000000;
    uint8_t v2_800a;
    uint8_t v2_800b;
    uint16_t v2_10000;
    uint16_t v2_20000;
    uint32_t v2_80000;
    uint16_t v2_100000;
    uint8_t v2_100000a;
    uint8_t v2_100000b;
    uint32_t v2_100000c;
    uint32_t v2_100000d;
    uint8_t v2_1000000;
    uint8_t v2_4000000;
    int32_t v3_2n;
    uint8_t v3_2[4];
};

// LDEV i of the context's list (0 = ldev); 0 outside 0..63.
inline uint16_t cfgreq_ldev_at(const cfgreq_ctx *c, int i) {
    if (i == 0) return c->ldev;
    if (i < 0 || i >= CFGREQ_LDEVS) return 0;
    return c->ldev_more[i - 1];
}

// Result record (allocated and cleared by the caller; the first argument of
// every builder). Beside every list pointer its buffer's length in bytes:
// set by a builder for what it allocates, by the caller for a buffer it
// hands to a builder.
struct cfgreq_res {
    cfgreq_ctx *ctx;
    int32_t mode;
    int32_t count;
    uint8_t reply[CFGREQ_REPLY_SIZE];
    uint8_t *hst_list;
    size_t hst_list_len;
    uint8_t *map_list;
    size_t map_list_len;
    uint8_t *list;
    size_t list_len;
    int32_t entry_size;
    int32_t retval;
    int32_t ret_unit;
    int32_t follow_serial;

    // GET_LUN_PORT, ports and host groups.
    int32_t port_type;
    int32_t port_attr;
    int32_t port_rsgid;
    int32_t at_port;
    int32_t count2;
    char grp_name[65];

    // Host entries, logins.
    int32_t hst_mode;
    uint8_t hst_bits[32];
    uint8_t ldev_list[CFGREQ_LDEVS][2];
    int32_t slpr_no;
    uint8_t qpx_form;
    int32_t qpx_mode;
    uint8_t qpx_sel;

    // LDEV mapping and LDEV detail.
    int32_t at_hostgrp;
    int32_t at_lun;
    int32_t gldev_384;
    uint8_t gldev_408[8];
    int32_t gldev_434;
    int32_t gldev_436;
    int32_t ldev_rsgid;
    uint8_t gldev_448;
    uint8_t gldev_449;

    // iSCSI.
    uint8_t ping_id[4];
    int32_t reg_index;
    uint8_t conn_flag;
    uint8_t conn_addr[16];
    uint8_t wwn_out[8];
    uint8_t qry_id[4];
    uint8_t conn_id[4];
    uint8_t targ_hdl[4];
    char name_out[CFGREQ_ISCSI_NAME + 1];

    // System requests, RAID groups.
    int32_t drive_page;
    int32_t pg_rsgid;

    // Snapshot sets.
    uint8_t *sslist;
    size_t sslist_len;
    int32_t ss_class;
    int32_t ss_setno;
    uint8_t ldev_list2[CFGREQ_LDEVS][2];

    // Listings.
    uint8_t *cache_list;
    size_t cache_list_len;
    uint8_t ext_form;

    // Copy, LDEV and resource groups.
    int32_t rsgid;
    uint8_t *rsg_list;
    size_t rsg_list_len;

    // Journals and pools.
    uint32_t pool_arg;
};
static_assert(offsetof(cfgreq_res, ctx) == 0);
static_assert(sizeof(cfgreq_res{}.reply) == 512);
static_assert(sizeof(cfgreq_res{}.ldev_list) == 128);
static_assert(sizeof(cfgreq_res{}.ldev_list2) == 128);
static_assert(sizeof(cfgreq_res{}.grp_name) == 65);
static_assert(sizeof(cfgreq_ctx{}.grp_entry_val) / sizeof(int32_t) == 48);
static_assert(offsetof(cfgreq_ctx, ldev_more) == offsetof(cfgreq_ctx, ldev) + 2);

// One item of a listing (a heap array of them ends with type 255 and an
// empty name).
struct cfglist_item {
    char name[32];
    uint8_t zero;
    uint8_t type;       // 1, 0xFE, 4, the caller's value, 255 end
    uint8_t data[6];    // from the reply entry
};
static_assert(sizeof(cfglist_item) == 40);
static_assert(offsetof(cfglist_item, zero) == 32);
static_assert(offsetof(cfglist_item, type) == 33);
static_assert(offsetof(cfglist_item, data) == 34);
constexpr uint8_t CFGLIST_END = 255;

// The caller's record of the journal query that list points to.
struct jnlg_query {
    uint16_t number;    // sent at word 220
    uint8_t value;      // sent at word 216
    int32_t retval;     // reply word 196
    uint8_t byte240;    // reply byte 240
    uint8_t param[506]; // reply p[0..505]
};
static_assert(offsetof(jnlg_query, number) == 0);
static_assert(offsetof(jnlg_query, value) == 2);
static_assert(offsetof(jnlg_query, retval) == 4);
static_assert(offsetof(jnlg_query, byte240) == 8);
static_assert(offsetof(jnlg_query, param) == 9);
static_assert(sizeof(jnlg_query) == 516);
