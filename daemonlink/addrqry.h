// Requests that address a logical volume directly instead of through a
// configured device of a group: SHOWPAIR and GETLDEV by address, the LDEV
// discovery over a port with its process-wide per-unit cache, and LDEV_MAP
// (the resource group of one LDEV number).
#pragma once
#include <cstdint>

struct cmd_body;
struct dev_rec;
struct cfgreq_res;
struct usr_auth_rec;

// The serial rule of the requests by address: addr_serial -1 sends none,
// any other value (-2 included) goes to body 624 with flag 0x40. The word
// is cleared afterwards in every case.
void addr_serial_put(cmd_body *b, dev_rec *d);

// Fill the record's local half from a SHOWPAIR / GETLDEV at this address,
// as the device-index queries do; l_unit := unit. flags is ORed with 0x20.
int lcmd_showpair_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags,
                       uint16_t ldev, int unit, const char *cmd);
int lcmd_getldev_addr(dev_rec *d, int port, int target, int lun, int mu_no, int flags, int unit,
                      const char *cmd);
// As lcmd_getldev_addr with table number 100 and never a serial.
int lcmd_getldev_addr2(dev_rec *d, int port, int target, int lun, int mu_no, int flags, int unit,
                       const char *cmd);

// LDEV_MAP into a device record: l_ldevw438 and map_rsg := the LDEV's
// resource group; l_addr_array, l_addr_unit := the answering array and unit.
// LDEV -1 only clears the two words. addr_serial -2 also names l_addr_array
// at body 68.
int lcmd_ldev_map_dev(dev_rec *d, int ldev, int unit, const char *cmd);
// LDEV_MAP of the context's LDEV into the record's result area (504 bytes).
int lcmd_ldev_map(cfgreq_res *rec, const char *cmd);
// LDEV_MAP of one LDEV into the record's resource-group and second word;
// LDEV -1 only clears the resource-group word.
int lcmd_ldev_map_rsgid(cfgreq_res *rec, int ldev, int unit, const char *cmd);

// ---- LDEV discovery ----

enum : uint32_t {
    LDEVS_F_START = 0x20,  // start at the record's start target
    LDEVS_F_KEY2 = 0x80,   // the second key must match too
};

// The address part of a cache node: where an LDEV was found.
struct ldev_found {
    int32_t port;
    int32_t target;
    int32_t lun;
    uint16_t ldev;
    uint16_t key2;
};

// One search, filled by the caller.
struct ldev_search {
    uint32_t flags;       // LDEVS_F_*
    usr_auth_rec *auth;   // per-unit login records, or null
    int32_t ldev;         // the LDEV number sought
    int32_t unit;
    int32_t serial;       // serial word of the probes (addr_serial rule)
    int32_t port;         // port word; 10000 and up carries a host group
    int32_t start_target;
    int32_t last_target;
    int32_t last_lun;
    int32_t key2;
    const ldev_found *found;  // result: the matching cache entry (valid until
                              // ldev_cache_reset), or null
};

// Finds the target and LUN at which the LDEV is mapped on the port, from
// the cache or by probing address by address with GETLDEV. 0 (found or
// not: see rec->found), -11 out of memory, or a probe's failure.
int ldev_scanaddr(const char *cmd, ldev_search *rec);
// The same for a host-group port: scans from target 0 and keeps no start
// target.
int ldev_scanaddr_hg(const char *cmd, ldev_search *rec);
// Forgets the whole cache (tests).
void ldev_cache_reset();
// The start target the cache keeps for a unit's port; -1 when the unit has
// no entry or the port lies outside 0..255 (tests).
int ldev_cache_start(int unit, int port);
