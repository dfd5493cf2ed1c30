// Records of neighbouring subsystems that the foundation touches: the
// monitor address block and the configured instance id. (The array
// configuration records are in daemonlink/cfgreq.h.)
#pragma once
#include <cstdint>

// Socket address of an endpoint as the configuration keeps it: family
// (2 IPv4, 23 IPv6), port in network byte order, the IPv4 address at byte 4
// or the IPv6 address at bytes 8-23.
struct cfg_sockaddr {
    uint16_t family;
    uint16_t port;
    uint8_t v4[4];
    uint8_t v6[16];
    uint8_t pad[8];
};
static_assert(sizeof(cfg_sockaddr) == 32);

// This instance's DAXOM_MON settings. The block lives here so that the
// foundation can hand it out (getmonaddr); the configuration reader fills it.
struct cfg_mon {
    cfg_sockaddr addr;   // first 32 bytes: the daemon's remote endpoint
    int32_t poll;        // units of 10 ms
    int32_t timeout;     // units of 10 ms
    char addrtext[65];
    char svctext[64];
};

cfg_mon *cfg_mon_block();
// Instance id from the configuration's DAXOM_INSTID; -1 none (the initial value).
int32_t cfg_instid();
void cfg_setinstid(int32_t id);
void neighbours_reset();  // tests
