// CTQM requests: the orders and reads of the consistency Q-marker exchange
// with which a split or delete of asynchronous pairs commits their data.
// Each comes as an L_CMD for the local half and an R_CMD for the remote
// half of device i of a group context.
#pragma once
#include <cstdint>

struct grp_context;

// Size of the CTQM data kept per half in the device record.
constexpr int CTQM_DATA_LEN = 406;

// Offsets of the CTQM data (parameter/reply area).
enum : int {
    CTQM_BITMAPSTAT = 1,
    CTQM_LATEST = 3,
    CTQM_COMMITTED = 7,
    CTQM_PROMOSTAT = 11,
    CTQM_BITMAPSTAT2 = 392,
    CTQM_SVOLRCV = 394,
    CTQM_SVOLDFW = 398,
    CTQM_PROMOSTAT2 = 402,
    CTQM_LK_UNUSABLE = 405,  // GETCTQMDATA/LK: 1 = the volume cannot be used
};

// SETCTQMORDER parameter bytes.
enum : int {
    CTQM_ORD_CODE = 1,
    CTQM_ORD_SUB = 4,
    CTQM_ORD_MARK = 5,  // four bytes, big-endian
};

// SETCTQMORDER with order 8, 6 or 5 (5 carries the CTQM to commit up to).
// Nothing is sent while the request says build only. 0 or the request's
// negative result.
int lcmd_setctqmorder8(grp_context *ctx, int i);
int rcmd_setctqmorder8(grp_context *ctx, int i);
int lcmd_setctqmorder6(grp_context *ctx, int i);
int rcmd_setctqmorder6(grp_context *ctx, int i);
int lcmd_setctqmorder5(grp_context *ctx, int i, uint32_t ctqm);
int rcmd_setctqmorder5(grp_context *ctx, int i, uint32_t ctqm);

// GETCTQMDATA: always sent; on success the 406 bytes of CTQM data go into
// l_ctqmdata (L form) or r_ctqmdata (R form) of device i.
int lcmd_getctqmdata(grp_context *ctx, int i);
int rcmd_getctqmdata(grp_context *ctx, int i);

// GETCTQMDATA/LK: always sent; -34 (EX_INVVOL) when the array says the
// volume cannot be used. Stores nothing.
int lcmd_getctqmdata_lk(grp_context *ctx, int i);
int rcmd_getctqmdata_lk(grp_context *ctx, int i);
