// The command record that carries an order for an array through the
// daemon: L_CMD (kind 5) for the local array, R_CMD (kind 6) for the
// partner's. The fixed part of the body is little-endian; the parameter area
// is big-endian, written byte by byte through the helpers below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/daxomdc.h"

struct grp_context;
struct dev_addr;

constexpr int CMD_PARAM_LEN = 504;

// Request flags of body byte 96.
enum : uint8_t {
    CMDF_INARRAY = 0x01,
    CMDF_CTGID = 0x02,
    CMDF_DEVREC = 0x20,
    CMDF_SERIAL = 0x40,
};

struct cmd_body {
    char name[32];         //   0 always empty
    uint8_t opcode;        //  32
    uint8_t rsv33[3];      //  33
    char devname[32];      //  36 NUL-terminated, at most 31 characters
    int32_t array_id;      //  68 serial of the volume's array; -1 by address
    int32_t rsv72;         //  72
    int32_t port;          //  76 port word (the user-auth family: extension code)
    int32_t target;        //  80
    int32_t lun;           //  84 (the user-auth family: session number)
    int32_t mu_no;         //  88
    uint16_t ldev;         //  92 (the user-auth family: session handle)
    uint16_t rsv94;        //  94
    uint8_t flags;         //  96 CMDF_*
    uint8_t perm;          //  97 reply: permission byte of the volume
    uint8_t rsv98;         //  98
    uint8_t rsg_lo;        //  99 low byte of the resource-group number
    int32_t fctbl;         // 100 fibre address conversion table number
    int32_t unit;          // 104 unit ID
    int32_t rsv108;        // 108
    uint8_t mu_remote;     // 112 reply: remote-copy MU count
    uint8_t mu_inarray;    // 113 reply: in-array copy MU count
    uint8_t mu_limit;      // 114 MU-limit byte, 0xFF when the builder has none
    uint8_t rsv115;        // 115
    uint8_t param[CMD_PARAM_LEN];  // 116 parameter area, the reply area in the answer
    uint8_t reply_word[2];  // 620 big-endian
    uint8_t rsv622[2];      // 622
    uint8_t serial_be[4];   // 624 array serial, big-endian, valid with CMDF_SERIAL
};
static_assert(sizeof(cmd_body) == 628);
static_assert(offsetof(cmd_body, opcode) == 32);
static_assert(offsetof(cmd_body, devname) == 36);
static_assert(offsetof(cmd_body, array_id) == 68);
static_assert(offsetof(cmd_body, port) == 76);
static_assert(offsetof(cmd_body, target) == 80);
static_assert(offsetof(cmd_body, lun) == 84);
static_assert(offsetof(cmd_body, mu_no) == 88);
static_assert(offsetof(cmd_body, ldev) == 92);
static_assert(offsetof(cmd_body, flags) == 96);
static_assert(offsetof(cmd_body, perm) == 97);
static_assert(offsetof(cmd_body, rsg_lo) == 99);
static_assert(offsetof(cmd_body, fctbl) == 100);
static_assert(offsetof(cmd_body, unit) == 104);
static_assert(offsetof(cmd_body, mu_remote) == 112);
static_assert(offsetof(cmd_body, mu_limit) == 114);
static_assert(offsetof(cmd_body, param) == 116);
static_assert(offsetof(cmd_body, reply_word) == 620);
static_assert(offsetof(cmd_body, serial_be) == 624);

struct lcmd_req {
    cm_msghdr hdr;
    cmd_body body;
};
static_assert(sizeof(lcmd_req) == L_CMD_LEN);
static_assert(offsetof(lcmd_req, body) == 128);

// Routing prefix of an R_CMD: the daemon picks the partner by group name.
struct rcmd_route {
    char group[88];  // NUL-terminated, at most 31 characters
    uint8_t zero;    // always 0
    uint8_t rsv[3];
};
static_assert(sizeof(rcmd_route) == 92);

struct rcmd_req {
    cm_msghdr hdr;
    rcmd_route route;
    cmd_body body;
};
static_assert(sizeof(rcmd_req) == R_CMD_LEN);
static_assert(offsetof(rcmd_req, route) == 128);
static_assert(offsetof(rcmd_req, body) == 220);

// Big-endian access to the parameter area and the other byte-wise fields.
inline void be16_put(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void be32_put(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint16_t be16_get(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32_get(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A body offset n as an index into the parameter area (n >= 116).
constexpr int cmd_param_at(int body_off) { return body_off - 116; }

// Steps common to every L_CMD builder: clear the whole record and mark the
// request name empty.
void lcmd_prepare(lcmd_req *req);
// Sends the record and waits for the reply in the same buffer. A negative
// result is logged once as "[cmd] L_CMD(reqname) ERROR :rc = n" and
// returned unchanged; otherwise the daemon's rc (0 or positive).
int lcmd_send(lcmd_req *req, const char *cmd, const char *reqname);

// ---- Opcodes the commands send (body 32) ----
enum : uint8_t {
    CMDOP_CREATEPAIR = 0x10,
    CMDOP_GETCTQMDATA_LK = 0x11,
    CMDOP_SUSPPAIR = 0x12,
    CMDOP_ERASEPAIR = 0x13,
    CMDOP_SUSPPAIR2 = 0x1A,  // SUSPPAIR with split mode 2
    CMDOP_SHOWPAIR = 0x20,
    CMDOP_SHOWPAIRP = 0x21,
    CMDOP_GETSEQDATA = 0x22,  // + CTGID / 64, see cmdop_getseqdata
    CMDOP_GETCTQMDATA = 0x26,
    CMDOP_SETCTQMORDER = 0x27,
    CMDOP_GETJNLGINFO = 0x80,
    CMDOP_GETPOOLINFO = 0x81,
    CMDOP_GETLDEV = 0xA0,
    CMDOP_SETHARDDATA = 0xCB,
    CMDOP_GETHARDDATA = 0xCC,
    CMDOP_LDEV_MAP = 0xD4,
    CMDOP_GET_LUN_PORT = 0xE0,
    CMDOP_GET_USR_AUTH = 0xF4,
    CMDOP_SET_USR_AUTH = 0xF7,
};
constexpr uint8_t cmdop_getseqdata(uint32_t ctgid) {
    return static_cast<uint8_t>(CMDOP_GETSEQDATA + ctgid / 64);
}

// One row per opcode: the request names that travel with it in the error
// lines, separated by ", ".
struct cmd_opcode_row {
    uint8_t opcode;
    uint8_t span;  // number of consecutive opcodes the row covers (GETSEQDATA: 4)
    const char *names;
};
constexpr int CMD_OPCODE_ROWS = 19;
extern const cmd_opcode_row cmd_opcode_table[CMD_OPCODE_ROWS];
// The row of an opcode, or null for one the commands do not send.
const cmd_opcode_row *cmd_opcode_find(uint8_t opcode);

// ---- R_CMD ----

// Clears the whole record, names the group in the routing prefix (cut to 31
// characters) and keeps route byte 88 at 0.
void rcmd_prepare(rcmd_req *req, const char *group);
// As lcmd_send, for an R_CMD: "[cmd] R_CMD(reqname) ERROR :rc = n".
int rcmd_send(rcmd_req *req, const char *cmd, const char *reqname);

// ---- Builder pattern over a group context ----

// Sends a built record unless the context's request has POPF_NOSEND (then
// 0 and nothing goes out). The error line names the context's command.
// Returns the daemon's rc (0 or positive) or the negative result.
int lcmd_exec(lcmd_req *req, const grp_context *ctx, const char *reqname);
int rcmd_exec(rcmd_req *req, const grp_context *ctx, const char *reqname);

// ---- Address of a device half (body 36 to 114) ----

enum : int {
    CMD_ADDR_PAIR = 0,  // the pair requests' choice: MU form or address form
    CMD_ADDR_DEV = 1,   // always the address form (the queries)
};
// Whether device i is addressed by its MU number in the pair requests: an
// in-array-copy device whose request names an MU number or is local only.
bool cmd_mu_form(const grp_context *ctx, int i);
// Fills the device name, array id, port, target ID, LUN, MU number, LDEV,
// flags, table number, unit, MU-limit and resource-group bytes from the
// local (lcmd) or remote (rcmd) half of device i. -1 when i lies outside the device table.
int lcmd_setaddr(cmd_body *b, const grp_context *ctx, int i, int form);
int rcmd_setaddr(cmd_body *b, const grp_context *ctx, int i, int form);

// ---- Fibre address conversion ----

struct fibre_addr_ent {
    int32_t group;
    int32_t target;  // FIBRE_NOCONV: the target is not converted
};
constexpr int FIBRE_TABLES = 5;
constexpr int FIBRE_NOCONV = 256;
constexpr int FIBRE_LOOP_IDS = 126;
constexpr int FCTBL_NONE = 100;  // no conversion (in-array-copy forms by MU)
// The arbitrated loop's AL_PA values by loop ID.
extern const uint8_t fcal_alpa[FIBRE_LOOP_IDS];
// fibre_addr_table[table number][AL_PA]; (-1, -1) for a byte that is no
// AL_PA. Filled at compile time from fcal_alpa.
struct fibre_table_set {
    fibre_addr_ent t[FIBRE_TABLES][256];
    constexpr const fibre_addr_ent *operator[](int table) const { return t[table]; }
};
extern const fibre_table_set fibre_addr_table;

// The four-byte parameter-area address of a volume: port byte, target byte,
// LUN low, LUN high. hglun is used when the port carries a host group.
void cmd_param_addr(uint8_t *p, const dev_addr *addr, int fcaddr, int fctbl, int hglun);
// The same from the local or remote half of device i; -1 for a bad i.
int lcmd_param_addr(uint8_t *p, const grp_context *ctx, int i);
int rcmd_param_addr(uint8_t *p, const grp_context *ctx, int i);

// ---- Login block of the pair requests (parameter bytes 468 to 471) ----

constexpr int CMD_LOGIN_AT = 468;
// Local form: the login number and handle of the half's unit when
// resource-group checks are on and the user is logged in there; else 0.
void lcmd_loginblk(uint8_t *param, const grp_context *ctx, int i);
// Remote form: four 0xFF bytes.
void rcmd_loginblk(uint8_t *param);
