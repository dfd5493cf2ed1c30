// Device facts that the pair operations read from a device record without a
// field of their own. Every such fact is read here and nowhere else, and the
// reply bytes that carry the ones the arrays define for us are named here,
// so that the test daemon's pair model writes exactly what we read.
//
// | fact                          | where it lives                                   |
// |-------------------------------|--------------------------------------------------|
// | array serial                  | array id of l_addr / r_addr                      |
// | array-type byte               | SHOWPAIR reply byte 237 (l_sp237 / r_sp237)      |
// | operation bits (per-device    | SHOWPAIR reply byte 238 (l_sp238 / r_sp238):     |
// |   only: 0x1 resync, 0x2 split,|   a set bit asks for one request per device      |
// |   0x4 delete, 0x8 swap resync,|                                                  |
// |   0x10 swap split)            |                                                  |
// | S-VOL disable                 | bit 0x08 of l_sp239 / r_sp239                    |
// | journal volume                | bit 0x10 of l_sp221 / r_sp221                    |
// | volume migration              | bit 0x20 of l_sp221 / r_sp221                    |
// | journal group                 | l_jnl_known / r_jnl_known                        |
// | CTQM mode                     | l_ctqm / r_ctqm                                  |
// | create pending (collect mode) | l_noted / r_noted                                |
// | ZP-volume mark (1 = ZP)       | GETLDEV block byte 296                           |
// | ZP INQUIRY image (36 bytes)   | GETLDEV block bytes 316..351                     |
// | pool LDEV (0xFFFF: none)      | GETPOOLINFO bytes 0..1, big-endian               |
// | TPV pool mark (1 = TPV)       | GETPOOLINFO byte 2                               |
// | pool used percentage          | GETPOOLINFO byte 3                               |
// | pool high-water mark (%)      | GETPOOLINFO byte 4                               |
//
// SHOWPAIR bytes are offsets of the command body (the reply area starts at
// 116); GETLDEV block and GETPOOLINFO bytes are offsets of the reply area.
#pragma once
#include <cstdint>

#include "daemonlink/grpctx.h"

// The side of a device record. The values are those of the context's
// issuing-side byte.
enum dev_side : int {
    DEV_REMOTE = 0,
    DEV_LOCAL = 1,
};

// Reply bytes of our own choosing (see the table above).
constexpr int SP_ARRTYPE = 237;
constexpr int SP_OPBITS = 238;
constexpr int LDEVBLK_ZPMARK = 296;
constexpr int LDEVBLK_ZPINQ = 316;
constexpr int ZPINQ_LEN = 36;
constexpr int POOLINFO_LDEV = 0;
constexpr int POOLINFO_TPV = 2;
constexpr int POOLINFO_USED = 3;
constexpr int POOLINFO_HWM = 4;
constexpr int POOL_NOLDEV = 0xFFFF;

// Operation bits: the array wants one request per device for the operation.
enum : uint8_t {
    DEVOP_RESYNC = 0x01,
    DEVOP_SPLIT = 0x02,
    DEVOP_DELETE = 0x04,
    DEVOP_SWAPRESYNC = 0x08,
    DEVOP_SWAPSPLIT = 0x10,
};

// Bits of the named bytes.
constexpr uint8_t SP239_SVOLDIS = 0x08;
constexpr uint8_t SP221_JNLVOL = 0x10;
constexpr uint8_t SP221_MIGRATE = 0x20;
// Consistency-group flags: asynchronous (journal) CTG, synchronous CTG.
constexpr uint8_t CTGF_ASYNC = 0x80;
constexpr uint8_t CTGF_SYNC = 0x01;

inline bool dev_local(int side) { return side == DEV_LOCAL; }

inline int dev_serial(const dev_rec &d, int side) { return dev_local(side) ? d.l_addr.array_id : d.r_addr.array_id; }
inline int dev_arrtype(const dev_rec &d, int side) { return dev_local(side) ? d.l_sp237 : d.r_sp237; }
inline int dev_opbits(const dev_rec &d, int side) { return dev_local(side) ? d.l_sp238 : d.r_sp238; }
inline bool dev_svoldis(const dev_rec &d, int side) {
    return ((dev_local(side) ? d.l_sp239 : d.r_sp239) & SP239_SVOLDIS) != 0;
}
inline bool dev_jnlvol(const dev_rec &d, int side) {
    return ((dev_local(side) ? d.l_sp221 : d.r_sp221) & SP221_JNLVOL) != 0;
}
inline bool dev_migrate(const dev_rec &d, int side) {
    return ((dev_local(side) ? d.l_sp221 : d.r_sp221) & SP221_MIGRATE) != 0;
}
inline bool dev_jnlgrp(const dev_rec &d, int side) { return (dev_local(side) ? d.l_jnl_known : d.r_jnl_known) != 0; }
inline int dev_ctqm(const dev_rec &d, int side) { return dev_local(side) ? d.l_ctqm : d.r_ctqm; }
inline bool dev_noted(const dev_rec &d, int side) { return (dev_local(side) ? d.l_noted : d.r_noted) != 0; }
inline int dev_ctgflags(const dev_rec &d, int side) { return dev_local(side) ? d.l_ctgflags : d.r_ctgflags; }
inline int dev_ctgid(const dev_rec &d, int side) { return dev_local(side) ? d.l_ctgid : d.r_ctgid; }
inline bool dev_inarray(const dev_rec &d) { return (d.copy_mode & 1) != 0; }
inline int dev_mu(const dev_rec &d, int side) { return dev_local(side) ? d.l_addr.mu_no : d.r_addr.mu_no; }
inline int dev_stat2(const dev_rec &d, int side) { return dev_local(side) ? d.l_stat2 : d.r_stat2; }
inline int dev_altname(const dev_rec &d, int side) { return dev_local(side) ? d.l_altname : d.r_altname; }
inline bool dev_noperm(const dev_rec &d, int side) { return (dev_local(side) ? d.l_noperm : d.r_noperm) != 0; }
// First LDEV number of the half's GETLDEV block, high byte first.
inline int dev_ldev(const dev_rec &d, int side) {
    const uint8_t *b = dev_local(side) ? d.l_ldevblk : d.r_ldevblk;
    return (b[2] << 8) | b[3];
}
inline int dev_zpmark(const dev_rec &d, int side) {
    return (dev_local(side) ? d.l_ldevblk : d.r_ldevblk)[LDEVBLK_ZPMARK];
}
inline const char *dev_zpinq(const dev_rec &d, int side) {
    return reinterpret_cast<const char *>((dev_local(side) ? d.l_ldevblk : d.r_ldevblk) + LDEVBLK_ZPINQ);
}
static_assert(LDEVBLK_ZPINQ + ZPINQ_LEN <= LDEVBLK_LEN);

// Pool information of a GETPOOLINFO by address (the local half's area).
inline int pool_ldev(const dev_rec &d) { return (d.l_poolinfo[POOLINFO_LDEV] << 8) | d.l_poolinfo[POOLINFO_LDEV + 1]; }
inline bool pool_tpv(const dev_rec &d) { return d.l_poolinfo[POOLINFO_TPV] == 1; }
inline int pool_used(const dev_rec &d) { return d.l_poolinfo[POOLINFO_USED]; }
inline int pool_hwm(const dev_rec &d) { return d.l_poolinfo[POOLINFO_HWM]; }

// The same of a GETPOOLINFO of device i's half (a cascaded create asks the
// remote array).
inline const uint8_t *pool_area(const dev_rec &d, int side) { return dev_local(side) ? d.l_poolinfo : d.r_poolinfo; }
inline bool pool_tpv(const dev_rec &d, int side) { return pool_area(d, side)[POOLINFO_TPV] == 1; }
inline int pool_used(const dev_rec &d, int side) { return pool_area(d, side)[POOLINFO_USED]; }
inline int pool_hwm(const dev_rec &d, int side) { return pool_area(d, side)[POOLINFO_HWM]; }
