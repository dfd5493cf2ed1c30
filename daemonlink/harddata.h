// Array requests that read a volume's journal group, pool and consistency
// group sequence data, and read or write its HARD data (data-validation and
// guard attributes). The answers are kept in a device record.
//
// Device forms address device i of a group context on its local (lcmd_) or
// remote (rcmd_) side and take the command name from the context; forms by
// address (_addr) take a record the caller owns and an explicit address.
// A form by address sends the record's addr_serial (flag 0x40) unless it is
// -1, and leaves addr_serial at 0 in every case.
//
// All return 0, the daemon's (or the link's) negative result, or their own
// codes below. The queries send even when the request asks for build-only
// (POPF_NOSEND); only SETHARDDATA honours it.
#pragma once
#include <cstdint>

struct grp_context;
struct dev_rec;

// Parameter-area offsets of SETHARDDATA and of the GETHARDDATA reply.
enum : int {
    HARD_A_AT = 0,
    HARD_W_AT = 2,   // 48 bits
    HARD_X_AT = 8,
    HARD_F_AT = 12,
    HARD_Y_AT = 14,  // 16 bits
    HARD_B_AT = 16,
    HARD_C_AT = 24,
    HARD_D_AT = 32,
    HARD_E_AT = 38,
    HARD_CNT_AT = 40,  // four 32-bit counters (reply)
    HARD_GUARDSET_AT = 60,
    HARD_GUARD_AT = 61,
    HARD_RETFLAGS_AT = 62,  // reply
    HARD_RETTIME_AT = 64,
    HARD_G_AT = 68,        // reply
    HARD_SERIAL_AT = 69,   // reply: the array's serial
    HARD_GROUP_AT = 297,   // reply: pair group name, 32 bytes
    HARD_DEVICE_AT = 329,  // reply: pair device name, 32 bytes
    HARD_NAME3_AT = 361,   // reply: third name, 64 bytes
};

constexpr int JNLGINFO_LEN = 506;  // reply area and reply word
constexpr int POOLINFO_LEN = 506;
constexpr int SEQDATA_LEN = 404;

// Writes the HARD data of device i's local half. -12 (EX_ERANGE) for a
// byte A of 64 or more with byte F 0; -48 (EX_EPRORT) when the new guard
// attributes would drop one still held by its retention time. Neither sends.
int lcmd_setharddata(grp_context *ctx, int i);
// Reads the HARD data of device i's local half into its record.
int lcmd_getharddata(grp_context *ctx, int i);
int lcmd_getharddata_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags,
                          uint16_t ldev, int unit, const char *cmd);

int lcmd_getjnlginfo_addr(dev_rec *d, uint16_t jnlgroup, int mu_no, int unit, const char *cmd);
int lcmd_getjnlginfo(grp_context *ctx, int i);
int rcmd_getjnlginfo(grp_context *ctx, int i);

int lcmd_getpoolinfo_addr(dev_rec *d, uint16_t pool_id, int unit, const char *cmd);
int lcmd_getpoolinfo(grp_context *ctx, int i);
int rcmd_getpoolinfo(grp_context *ctx, int i);

// Opcode 0x22 + CTGID / 64 of the side's CTGID.
int lcmd_getseqdata(grp_context *ctx, int i);
int rcmd_getseqdata(grp_context *ctx, int i);
