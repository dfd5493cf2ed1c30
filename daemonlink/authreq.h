// The user-authentication family of L_CMD requests (login, session status,
// logout, resource-group lock) and the credential scrambler that travels
// with the login.
#pragma once
#include <cstddef>
#include <cstdint>

struct usr_auth_rec;
struct cfgreq_res;

constexpr uint8_t OPC_GET_USR_AUTH = 0xF4;
constexpr uint8_t OPC_SET_USR_AUTH = 0xF7;

int lcmd_loginauth(const char *cmd, int unit, usr_auth_rec *rec);
int lcmd_getauthstat_poll(const char *cmd, int unit, usr_auth_rec *rec);
int lcmd_getauthstat(const char *cmd, int unit, usr_auth_rec *rec);
int lcmd_logoutauth(const char *cmd, int unit, usr_auth_rec *rec);
int lcmd_rsrcgrplock(cfgreq_res *req, const char *cmd);
int lcmd_rsrcgrpunlock(cfgreq_res *req, const char *cmd);
int lcmd_rsrcgrplockstat(cfgreq_res *req, const char *cmd);

// dst[i] = (src[i] ^ key) | 0x80; dst may equal src. Returns length.
int auth_scramble(void *dst, const void *src, int length, int key);
// dst[i] = (src[i] ^ key) & 0x7F: restores 7-bit text. Returns length.
int auth_unscramble(void *dst, const void *src, int length, int key);
// A fresh key pair from the time of day: the second key through the first
// argument, the first key through the second.
int auth_scramble_keys(int *second, int *first);
// Overwrites secrets in a way the compiler does not drop.
void auth_wipe(void *p, size_t n);
// The key pair for a tick count t (the step behind auth_scramble_keys).
void auth_keys_from_ticks(int32_t t, int *first, int *second);
