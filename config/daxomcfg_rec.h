// The records of the daemon's configuration tables: groups, devices,
// remote-instance addresses, command-device paths, the encryption settings
// and the virtual storage machines the arrays report.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/neighbours.h"

constexpr int CFG_NAMESZ = 32;
constexpr int CFG_LDEVBLKSZ = 466;
constexpr int CFG_ADDRTEXTSZ = 65;
constexpr int CFG_SVCTEXTSZ = 64;
constexpr int CFG_PATHNAMESZ = 64;
constexpr int CFG_PATHWNAMESZ = 128;
constexpr int CFG_CIPHERSZ = 4097;

// Host states of a remote-instance address.
enum : int32_t { HST_UNTRIED = 0, HST_REGISTERED = 2, HST_FAILED = -1 };

struct cfg_dev {
    cfg_dev *next, *prev;
    char name[CFG_NAMESZ];
    int32_t port;  // port 0..255 + (host group + 1) * 10000
    int32_t tid, lun;
    int32_t mun;
    int32_t mukind;  // 0 none, 1 MU#, 2 journal mirror
    int32_t rsvword1;
    int32_t serial;  // -1 for a port-addressed device
    int32_t ldev;
    int32_t rsvword2;
    int32_t unit;  // -1 until resolved for a serial-addressed device
    uint8_t ldevblk[CFG_LDEVBLKSZ];
    cfg_dev *uprev, *unext;  // per-unit chain of the group
    int32_t jnlflag, jnl;
    int32_t rsvword3;
    int32_t vserial, vldev;
};

struct cfg_host {
    cfg_host *next, *prev;
    cfg_sockaddr addr;
    int32_t state;
    char addrtext[CFG_ADDRTEXTSZ];
    char svctext[CFG_SVCTEXTSZ];
};

struct cfg_ldevg {
    cfg_ldevg *next, *prev;
    char localgrp[CFG_NAMESZ];
    int32_t serial, mun, mukind, jnlflag, jnl;
};

struct cfg_grp {
    cfg_grp *next, *prev;  // chain 0: configuration groups
    cfg_dev devs;          // device ring head; its unext/uprev head the per-unit chain
    cfg_host hosts;        // host ring head
    char name[CFG_NAMESZ];
    int32_t mixed;
    int32_t pathid;
    int32_t ctqmmode;  // 0 none, 1 run, 2 freeze/run
    int32_t ctqmint;   // -1 not given
    cfg_grp *next1, *prev1;  // chain 1: groups built from the arrays
    cfg_ldevg ldevgs;        // LDEV-group ring head
    char localgrp[CFG_NAMESZ];
};

struct cmddev_path {
    cmddev_path *next, *prev;
    int32_t ready;
    int32_t unit;  // in the ring head: the unit-table count
    int32_t protect, attr6, attr5, attr4;
    uint8_t port, tid;  // port 255 until known
    uint16_t lun;       // low byte first
    char name[CFG_PATHNAMESZ];
    uint8_t fcaddr;
    uint8_t opened;
    char wname[CFG_PATHWNAMESZ];
};
static_assert(offsetof(cmddev_path, tid) == offsetof(cmddev_path, port) + 1);
static_assert(offsetof(cmddev_path, lun) == offsetof(cmddev_path, port) + 2);

struct cfg_enc {
    uint8_t mode[3];  // 0 PLAIN, 1 CIPHER
    char cipher[CFG_CIPHERSZ];
    uint8_t noserverauth;  // 1 for DISABLE
};

// One virtual LUN of a virtual storage machine, as the array reports it.
struct vlun_item {
    uint8_t b[12];  // 0-1 vLDEV (BE), 2 vport, 3 vhostgroup, 4-5 vLUN, 6-7 vSSID, 8 ha
};
static_assert(sizeof(vlun_item) == 12);

// A virtual storage machine reported by one physical array: on the
// reporting unit's vdkc ring (next/prev) and on the carried unit's vunit
// ring (vnext/vprev). A unit's two rings share one head object.
struct vdkc_info {
    vdkc_info *next, *prev;
    vdkc_info *vnext, *vprev;
    int32_t vserial;
    int32_t punit;
    int32_t vlun_count;
    int32_t tried;
    int32_t vmaxldev;
    vlun_item *vluns;
};

struct vcmd_entry {
    int32_t vserial;
    int32_t unit;
};
static_assert(sizeof(vcmd_entry) == 8);
