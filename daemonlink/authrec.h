// The per-unit login records: what a login to an array left for each unit
// (session, rights, resource groups), kept in one process-wide array that the
// daemon link, the configuration requests and the commands consult.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/rdevt.h"

// One record per unit. The first USR_AUTH_FILE_LEN bytes are also the
// layout of a cache file (little-endian); the file never holds the user
// name or the password.
struct usr_auth_rec {
    int32_t serial;      //   0 0: no login needed or none attempted
    int32_t inc;         //   4 session number
    uint16_t hdl;        //   8 session handle, 0 = no session
    uint8_t result;      //  10 0 done, 1 in progress, else the array's failure status
    uint8_t rsv11;       //  11
    uint32_t check;      //  12 check word of the cache file
    char path[256];      //  16 the cache file's own path, zero-padded
    uint8_t masks[64];   // 272 capability n: bit 0x80 >> (n % 8) of byte n / 8
    uint8_t rsg_bitmap[128];  // 336 resource group g: bit 0x80 >> (g % 8) of byte g / 8
    char user[64];       // 464
    char password[64];   // 528
    char host[64];       // 592
    int32_t array_type;  // 656
    int32_t mc_version;  // 660
    uint8_t unit_kind;   // 664 0 no virtual units, 1 virtual, 2 physical
    uint8_t rsv665;
    int16_t unit_word;   // 666
    uint8_t reply16[16];  // 668 kept from the last successful authentication reply
};
constexpr int USR_AUTH_FILE_LEN = 464;
static_assert(offsetof(usr_auth_rec, inc) == 4);
static_assert(offsetof(usr_auth_rec, hdl) == 8);
static_assert(offsetof(usr_auth_rec, result) == 10);
static_assert(offsetof(usr_auth_rec, check) == 12);
static_assert(offsetof(usr_auth_rec, path) == 16);
static_assert(offsetof(usr_auth_rec, masks) == 272);
static_assert(offsetof(usr_auth_rec, rsg_bitmap) == 336);
static_assert(offsetof(usr_auth_rec, user) == USR_AUTH_FILE_LEN);
static_assert(offsetof(usr_auth_rec, reply16) == 668);
static_assert(sizeof(usr_auth_rec) == 684);

constexpr int USR_AUTH_RSG_MAX = 1024;  // resource groups 0..1023
constexpr int USR_AUTH_TEXT_MAX = 63;   // user name and password

// The process's record array for this many units, allocated on first use
// and cleared; null when out of memory.
usr_auth_rec *usr_auth_records(int units);
// The record of a unit in the process's record array, or null when recs is
// not that array or the unit lies outside it. Units and resource groups taken
// from replies are looked up through these, never by raw indexing.
usr_auth_rec *usr_auth_at(usr_auth_rec *recs, int unit);
// Whether resource group g is set in the record's bitmap; false outside
// 0..1023.
bool usr_auth_rsg_allowed(const usr_auth_rec *rec, int g);
// Number of records in the process's array (0 before the first call).
int usr_auth_count();
// The records as the link's permission rule reads them (recs may be null).
cm_authtab usr_auth_table(const usr_auth_rec *recs);

// Forgets the record array (tests, through usr_auth_reset).
void usr_auth_records_reset();

// First and last resource group (from 1; 0 when none) the user may use on
// a unit; both 0 for no records or a unit outside them.
void usr_auth_rsgrange(usr_auth_rec *recs, int unit, uint16_t *first, uint16_t *last);
