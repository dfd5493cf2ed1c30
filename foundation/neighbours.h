// Records of neighbouring subsystems that the foundation touches: the
// monitor address block and the configured instance id. (The array
// configuration records are in configreq/cfgreq.h.)
#pragma once
#include <cstdint>

// Monitor address block, filled by the daemon-side configuration reader
// from its DAXOM_MON section.
struct mon_addr {
    int32_t family;
    int32_t port;
    uint8_t addr[16];
    char host[256];
    char service[64];
    int32_t poll;     // poll interval
    int32_t timeout;
};

mon_addr *mon_addr_block();
// Instance id from the configuration; -1 none (the initial value).
int32_t cfg_instid();
void cfg_setinstid(int32_t id);
void neighbours_reset();  // tests
