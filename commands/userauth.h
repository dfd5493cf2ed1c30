// User login to the arrays that require one, with the per-user credential
// cache under \DAXOM\usr\var.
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

// cmddev_auth flags.
enum : int {
    AUTH_F_NOCACHE = 1,  // ignore the cache and log in anew
    AUTH_F_ALLARRAY = 2,  // one prompt for all arrays
    AUTH_F_ASKONLY = 4,  // only report that a login is needed, answer 1
};

int cmddev_auth(const char *cmd, usr_auth_rec **out, int flags, int units, const char *user,
                const char *password, int unit, int timeout);
int cmddev_logout(const char *cmd, usr_auth_rec **out, int units, int unit);
int qry_usr_password(int serial, char *user, char *password);

int auth_cache_read(int serial, usr_auth_rec *rec, int length);
int auth_cache_write(int serial, usr_auth_rec *rec, int length);
int auth_cache_delete(int serial);

int auth_login(const char *cmd, int unit, usr_auth_rec *rec, int timeout);
int auth_check(const char *cmd, int unit, usr_auth_rec *rec, int timeout);
int auth_login_once(const char *cmd, int unit, usr_auth_rec *rec, int timeout);
int auth_login_wait(const char *cmd, int unit, usr_auth_rec *rec, int timeout);
int auth_logout(const char *cmd, int unit, usr_auth_rec *rec);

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

// Cache file name for a serial: the per-user authentication path joined
// with "_<serial>". -1 when one of its parts would leave the cache
// directory (a path separator, "..", or too long a result).
int auth_cache_path(int serial, char *buf, size_t size);
// Check word for the first USR_AUTH_FILE_LEN bytes: the XOR of all 32-bit
// little-endian words with the check word counted as 0.
uint32_t auth_cache_checkword(const uint8_t *file);

// Forgets the record array and the remembered answers (tests).
void usr_auth_reset();
