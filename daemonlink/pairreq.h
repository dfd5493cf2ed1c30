// The pair requests of one device of a group context: CREATEPAIR (create,
// resync, swap resync), SUSPPAIR (split, swap split) and ERASEPAIR (delete).
// The lcmd_ forms go to the local array, the rcmd_ forms to the remote one;
// the half on the receiving array is the near half of the request.
//
// While the context is in collect mode the builders send nothing and only
// note the device (its half's mark or its node's chosen device, else the
// context's first noted device). With POPF_NOSEND they build and return 0.
// Each returns 0 or a negative result code: the daemon's, the link's, or
// one of CREATEPAIR's own checks.
#pragma once

struct grp_context;

// Parameter-area offsets the builders write.
enum : int {
    CP_TAG = 0,  // 0x62
    CP_MODE = 1,
    CP_PLDEV_LO = 2,
    CP_SLDEV_LO = 3,
    CP_PIDENT = 4,  // 12 EBCDIC digits, then the LDEV big-endian
    CP_SIDENT = 18,
    CP_PACE = 32,
    CP_JNLOPT = 33,
    CP_SLOT = 37,
    CP_PLDEV_HI = 40,
    CP_CTGID = 41,
    CP_OPTS = 42,
    CP_FARBLK312 = 45,
    CP_PADDR = 48,
    CP_SADDR = 52,
    CP_TYPE24 = 61,
    CP_CTGID2 = 88,
    CP_CTGMARK = 89,
    CP_OTIME_FORM = 90,
    CP_OTIME = 91,
    CP_OTIME_OPT1 = 93,
    CP_OTIME_OPT2 = 94,
    CP_MODECODE = 95,
    CP_INRESYNC = 96,
    CP_AUXMODE = 97,
    CP_AUXCODE = 98,
    CP_PJNL = 99,
    CP_SJNL = 100,
    CP_POOL = 105,
    CP_ONESIDED = 107,
    CP_AUX120 = 120,
    CP_AUXID = 121,
    CP_VID = 136,  // 14 bytes, then the LDEV high byte first at 150
    CP_VIDLDEV = 150,
    CP_SELVOL = 200,
};

constexpr int CP_MIN_CAPLEVEL = 24;  // a virtual LDEV needs this array level

int lcmd_createpair(grp_context *ctx, int i);
int rcmd_createpair(grp_context *ctx, int i);
int lcmd_createpair_all(grp_context *ctx);
int rcmd_createpair_all(grp_context *ctx);

int lcmd_susppair(grp_context *ctx, int i);
int rcmd_susppair(grp_context *ctx, int i);
int lcmd_erasepair(grp_context *ctx, int i);
int rcmd_erasepair(grp_context *ctx, int i);
int lcmd_susppair_all(grp_context *ctx);
int rcmd_susppair_all(grp_context *ctx);
int lcmd_erasepair_all(grp_context *ctx);
int rcmd_erasepair_all(grp_context *ctx);
