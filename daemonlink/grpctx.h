// The group context: the working state of one pair operation on a group.
// It holds the group's device table as the local daemon's configuration
// gives it (L_RDCFG), one record per device with a local and a remote half
// that the later queries fill, and the rings of consistency-group and
// journal-group nodes per array.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"
#include "daemonlink/pairop.h"

// A volume address: six signed 32-bit words.
struct dev_addr {
    int32_t array_id;  // the array's serial number
    int32_t rsv;
    int32_t port;      // port + (host group + 1) * 10000
    int32_t target;
    int32_t lun;
    int32_t mu_no;
};
static_assert(sizeof(dev_addr) == 24);

// Stream markers of the L_RDCFG replies.
enum : int32_t {
    RDCFG_LAST = 256,     // last reply of the listing
    RDCFG_RESTART = 258,  // the listing started over; this is its first device
};

// Flags byte of an L_RDCFG reply.
enum : uint8_t {
    RDCFG_F_MULTI = 0x80,      // the group's devices lie on more than one array
    RDCFG_F_FIRSTMARK = 0x40,  // first device of its array
    RDCFG_F_CTQM = 0x3F,       // the side's CTQM mode
};

// The L_RDCFG message (kind 7): a request for a group (or one volume of it)
// and one reply per device.
struct rdcfg_msg {
    cm_msghdr hdr;
    char group[32];     // 128
    int32_t marker;     // 160 request 0; reply RDCFG_LAST, RDCFG_RESTART or other
    char device[32];    // 164 request: the pair volume, empty = whole group
    dev_addr addr;      // 196 reply: the device's local address
    uint16_t cfgword;   // 220
    uint16_t slotdiv;   // 222
    uint16_t rsv224;    // 224
    uint8_t flags;      // 226 RDCFG_F_*
    uint8_t rsv227;     // 227
    int32_t fctbl;      // 228
    int32_t unit;       // 232
    uint8_t jnl;        // 236 nonzero: jnlid is a journal id; 0: a CTG id
    uint8_t jnlid;      // 237
    uint8_t rsv238[2];  // 238
    char ldevgrp[32];   // 240 not necessarily NUL-terminated
};
static_assert(sizeof(rdcfg_msg) == L_RDCFG_LEN);
static_assert(offsetof(rdcfg_msg, group) == 128);
static_assert(offsetof(rdcfg_msg, marker) == 160);
static_assert(offsetof(rdcfg_msg, device) == 164);
static_assert(offsetof(rdcfg_msg, addr) == 196);
static_assert(offsetof(rdcfg_msg, cfgword) == 220);
static_assert(offsetof(rdcfg_msg, slotdiv) == 222);
static_assert(offsetof(rdcfg_msg, flags) == 226);
static_assert(offsetof(rdcfg_msg, fctbl) == 228);
static_assert(offsetof(rdcfg_msg, unit) == 232);
static_assert(offsetof(rdcfg_msg, jnl) == 236);
static_assert(offsetof(rdcfg_msg, jnlid) == 237);
static_assert(offsetof(rdcfg_msg, ldevgrp) == 240);

// One node of a ring: one per array for devices outside journal groups
// (kind bit 0 clear), one per array and journal id for journal groups.
// A ring is circular with the context's embedded head as its sentinel;
// next leads toward older nodes, prev toward newer ones.
struct ctg_node {
    ctg_node *next;
    ctg_node *prev;
    int32_t key;     // array id of the node's array
    int32_t dev;     // device that created the node, later the one chosen
    int32_t chosen;  // 1: a device of the node was noted by the collect pass
    int32_t id;      // journal id or CTG id
    uint8_t kind;    // journal byte of the configuration reply
    uint8_t l_bmstat;     // local BITMAPSTAT
    uint8_t r_bmstat;     // remote BITMAPSTAT
    uint8_t l_promostat;  // local PROMOSTAT
    uint8_t r_promostat;  // remote PROMOSTAT
};

// Volume type codes; display names in voltype_names.
enum : int32_t {
    VOLTYPE_PVOL = 0,
    VOLTYPE_SVOL = 1,
    VOLTYPE_SMPL = 2,
};
constexpr int VOLTYPE_CODES = 3;
constexpr int FENCE_CODES = 5;
extern const char *const voltype_names[VOLTYPE_CODES];
extern const char *const fence_names[FENCE_CODES];  // six characters, blank-padded

constexpr int LDEVBLK_LEN = 466;
constexpr int DEV_NAME_LEN = 32;

// The device record: the local half (l_) and the remote half (r_) of one
// device. Fields named spN hold byte N of the half's SHOWPAIR reply area.
struct dev_rec {
    char name[DEV_NAME_LEN];
    int32_t l_stat, l_stat2, l_fence, l_voltype;
    int32_t r_stat, r_stat2, r_fence, r_voltype;
    int32_t r_own_serial, r_peer_serial;
    dev_addr r_addr;
    int32_t r_pvol_ldev, r_svol_ldev;
    int32_t r_slotdiv;
    int32_t l_own_serial, l_peer_serial;
    int32_t r_peer_ldev;
    int32_t r_peer_addr[3];  // port, target ID, LUN
    int32_t l_own_ldev;
    int32_t l_own_addr[3];   // port, target ID, LUN
    int32_t r_own_ldev;
    int32_t r_own_addr[3];
    dev_addr l_addr;
    int32_t l_fcaddr;
    int32_t l_pvol_ldev, l_svol_ldev;
    int32_t l_peer_addr[3];
    int32_t r_fcaddr;
    int32_t l_peer_ldev;
    int32_t l_slotdiv;
    int32_t l_unit, r_unit;
    int32_t l_fctbl, r_fctbl;
    int32_t l_waitw, r_waitw;
    int32_t l_cfgword, r_cfgword;
    uint8_t l_ldevblk[LDEVBLK_LEN];  // byte 0, byte 1 = n, n big-endian LDEV numbers, rest
    uint8_t r_ldevblk[LDEVBLK_LEN];
    uint8_t copy_mode;  // bit 0: in-array copy
    uint8_t l_sp157, r_sp157;
    uint8_t l_pace, r_pace;
    uint8_t l_sp166, r_sp166;
    char l_emul[13], r_emul[13];
    uint8_t l_altname, r_altname;
    uint8_t l_sp237, r_sp237, l_sp412, r_sp412, l_sp238, r_sp238;
    uint8_t l_ctgid, r_ctgid;
    uint8_t l_firstmark, r_firstmark;  // 0x40: first of its array in the side's ring
    uint8_t l_ctqm, r_ctqm;
    uint8_t l_noted, r_noted;
    uint8_t l_jnl, r_jnl;
    uint8_t l_jnl_known, r_jnl_known;
    uint8_t l_ctgflags, r_ctgflags;  // bit 7 journal-based pair, bit 0 has a CTGID
    uint8_t l_multi, r_multi;
    uint8_t l_noperm, r_noperm;
    char l_sp_group[32], l_sp_device[32];
    char r_sp_group[32], r_sp_device[32];
    char l_sp_name3[64], r_sp_name3[64];
    uint8_t l_mulimit, r_mulimit;
    uint8_t l_mu_rc, l_mu_ic, r_mu_rc, r_mu_ic;
    uint8_t l_sp541[9], r_sp541[9];
    uint8_t l_sp330, r_sp330;
    int32_t l_sp280, r_sp280;
    uint8_t l_sp279, r_sp279;
    char l_sp284[32], r_sp284[32];
    int32_t jnl_replyw;
    uint8_t l_sp276, r_sp276;
    uint8_t l_jnlginfo[506], r_jnlginfo[506];
    uint8_t l_seqdata[404], r_seqdata[404];
    int32_t l_pool_w1, r_pool_w1, l_pool_w2, r_pool_w2;
    uint8_t l_poolinfo[506], r_poolinfo[506];
    uint8_t hard_a, hard_b, hard_c, hard_d, hard_f, hard_e;  // local half only
    uint8_t l_sp277, r_sp277, l_sp239, r_sp239;
    uint8_t ret_flags;  // local half only, from here to hard_g
    int32_t ret_time;
    uint64_t hard_w;
    uint32_t hard_x;
    uint32_t hard_y;
    int32_t hard_cnt[4];
    uint8_t hard_g;
    uint8_t l_sp220, l_sp221, r_sp220, r_sp221;
    uint16_t l_hglun, r_hglun;
    uint8_t l_getldev16[16];
    int32_t l_rsg, r_rsg;
    int32_t l_jnlid, r_jnlid;
    uint8_t l_ctqmdata[406], r_ctqmdata[406];
    int32_t l_ldevw434, l_ldevw436, l_ldevw438;
    int32_t r_ldevw434, r_ldevw436, r_ldevw438;
    int32_t map_rsg;
    uint16_t l_spver, r_spver;
    int32_t l_spw1, l_spw2, r_spw1, r_spw2;
    int32_t l_spflags, r_spflags;
    uint8_t l_sp367, r_sp367;
    int32_t l_addr_array, r_addr_array;
    int32_t addr_serial;  // -1 none, -2 use l_addr_array; cleared by the request
    int32_t l_addr_unit, r_addr_unit;
    uint8_t l_vid[14], l_peer_vid[14];  // first byte 0 = none
    uint8_t r_vid[14], r_peer_vid[14];
    uint16_t l_hostgrp;  // host group of the device's port (GET_LUN_GRP)
};

constexpr uint8_t DEV_FIRSTMARK = 0x40;

// The group context. Never copied: its ring heads point at themselves.
struct grp_context {
    int32_t count;
    char group[32];
    char ldevgrp[32];    // not NUL-terminated when 32 long
    char r_grpname[32];  // not NUL-terminated when 32 long
    const pairop_req *req;  // not owned
    const char *cmdname;    // not owned; first %s of every message
    int32_t l_ctgid, l_maxctgid;
    int32_t r_ctgid, r_maxctgid;
    int32_t ref_ctgid, ref_ctgflags;
    int32_t tested_ctgid;
    int32_t cur_l_ctgid, cur_r_ctgid;
    int32_t first_noted;  // 255 none
    uint8_t collect;
    uint8_t noted;
    uint8_t issue_side;  // 1 local, 0 remote
    uint8_t ctg_req;
    int32_t commit;
    int32_t ctqm_state;
    ctg_node lring;
    ctg_node rring;
    dev_rec *devs;  // count records
};

// Ring heads start empty: linked to themselves, key and dev -1.
void ctgnode_init(ctg_node *head);
// A new node (key, kind, id, dev) at the head of the ring; null when out of
// memory.
ctg_node *ctgnode_add(ctg_node *head, int key, int kind, int id, int dev);

// Device i's record, or null when i lies outside the table.
dev_rec *grp_dev(grp_context *ctx, int i);
const dev_rec *grp_dev(const grp_context *ctx, int i);

// Copies a name field that may lack its NUL (srclen bytes at most) into dst
// as a terminated text cut to dstsize - 1 characters; the rest of dst is
// zeroed.
void name_copy(char *dst, size_t dstsize, const char *src, size_t srclen);
// Compares a name field that may lack its NUL with a terminated text.
bool name_equal(const char *field, size_t fieldlen, const char *text);

// Reads the group's (or the request's volume's) configuration from the
// local daemon in two passes. 0 and a new context in *out; otherwise a
// negative result and *out null, except -11 for a ring node, which leaves
// the context in *out for the caller to free. A listing that changed
// between the passes gives -58 (EX_CHGOBJ).
int grp_lrdcfg(grp_context **out, const pairop_req *req, const char *cmdname);
// The same for the cascaded group (the second record after req).
int grp_lrdcfg_cas(grp_context **out, const pairop_req *req, const char *cmdname);
// Frees the device table, both rings and the context; null is fine.
void grp_free(grp_context *ctx);

// Accessors of device i; -1 for an index outside the table.
int grp_lstatus(const grp_context *ctx, int i);
int grp_rstatus(const grp_context *ctx, int i);
int grp_lstat2(const grp_context *ctx, int i);
int grp_rstat2(const grp_context *ctx, int i);
// The fence of a journal-based remote-copy pair is ASYNC whatever the
// record held; the record is corrected in place.
int grp_lfence(grp_context *ctx, int i);
int grp_rfence(grp_context *ctx, int i);
int grp_lvoltype(const grp_context *ctx, int i);
int grp_rvoltype(const grp_context *ctx, int i);
// 256 * byte 0 + byte 1 of the half's GETLDEV block: 0 = not on the array.
int grp_lldevs(const grp_context *ctx, int i);
int grp_rldevs(const grp_context *ctx, int i);
// Port name of the half's configured address (static buffer of fmtportname).
const char *grp_lportname(const dev_rec *d);
const char *grp_rportname(const dev_rec *d);

// First node of the ring, oldest first, with this key whose kind agrees in
// bit 0 and, for a journal node, whose id equals id's low byte; or null.
ctg_node *ctgnode_find(ctg_node *head, int key, int kind, int id);
ctg_node *ctgnode_find_local(grp_context *ctx, int key, int kind, int id);
ctg_node *ctgnode_find_remote(grp_context *ctx, int key, int kind, int id);

// Copies device i's remote half of src into device i's local half of dst.
void grp_casdevcopy(grp_context *dst, const grp_context *src, int i);
