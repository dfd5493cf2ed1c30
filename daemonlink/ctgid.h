// Consistency-group ids (CTGID, 0 to 255): obtaining one that is usable on
// the arrays of both sides, testing a designated one, and checking that
// the devices of a group agree with the group's CTGID and volume type.
// The arrays are asked with GETLDEV requests that carry the CTGID flag;
// what is decided is left in the group context.
#pragma once
#include <cstdint>

struct grp_context;

// Offsets in the reply area of a CTGID GETLDEV.
enum : int {
    CTG_RC_FOUND = 259,  // remote copy, old style: nonzero = an id is proposed
    CTG_RC_ID = 260,     // the proposed id; 255 = none left for open volumes
    CTG_MAX = 261,       // largest remote-copy CTGID; 0 = none
    CTG_IA_FOUND = 270,  // in-array copy, old style
    CTG_IA_ID = 271,
    CTG_IA_MAX = 272,
    CTG_HASMAP = 273,    // bit 7: the use bitmap below is valid
    CTG_MAP = 280,       // 32 bytes, CTGID 0 in the top bit of the first byte
    CTG_MAX2 = 313,      // maximum for groups not journal-based on both sides; 0 = none
};
constexpr int CTG_MAP_LEN = 32;
constexpr uint8_t CTG_HASMAP_BIT = 0x80;

// Old style, one side: the array proposes a free id. 0 (also when there is
// nothing to do) or a negative result code.
int lcmd_getctgid(grp_context *ctx, int i);
int rcmd_getctgid(grp_context *ctx, int i);
// The lowest id free on the local and the remote array of the group; an
// array without a bitmap falls back to the old style of side (0 local,
// 1 remote).
int ctgid_frombitmap(grp_context *ctx, int i, int side);
// The lowest id free on every array of both node rings.
int ctgid_fromallbitmap(grp_context *ctx);
// Cascade: the remote arrays of the primary and of the cascaded group; the
// result goes into the primary context.
int ctgid_fromcasbitmap(grp_context *pri, grp_context *cas, int i);
int ctgid_casallbitmap(grp_context *pri, grp_context *cas);
// Tests the designated CTGID before a resync.
int ctgid_checkfg(grp_context *ctx, int i);
// Device i's local (remote) half against the group's reference CTGID and
// CTG bits: 0, -20 (EX_ENQVOL) or -42 (EX_ENQCTG).
int grpchk_lctgid(grp_context *ctx, int i);
int grpchk_rctgid(grp_context *ctx, int i);

// 1 when n is not above the reply's maximum and its bit is clear.
int ctgid_isfree(const uint8_t *reply, int n);
// The first free id from n up to the reply's maximum, or -1.
int ctgid_nextfree(const uint8_t *reply, int n);
