// User login to the arrays that require one, with the per-user credential
// cache under \DAXOM\usr\var.
#pragma once
#include <cstddef>
#include <cstdint>

#include "daemonlink/authrec.h"  // the per-unit login records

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

// Cache file name for a serial: the per-user authentication path joined
// with "_<serial>". -1 when one of its parts would leave the cache
// directory (a path separator, "..", or too long a result).
int auth_cache_path(int serial, char *buf, size_t size);
// Check word for the first USR_AUTH_FILE_LEN bytes: the XOR of all 32-bit
// little-endian words with the check word counted as 0.
uint32_t auth_cache_checkword(const uint8_t *file);

// Forgets the record array and the remembered answers (tests).
void usr_auth_reset();
