// Records of neighbouring subsystems that the foundation and the request
// builders touch: the array configuration request context and record, the
// monitor address block and the configured instance id.
#pragma once
#include <cstdint>

struct usr_auth_rec;

// Command context of an array configuration request (owned by the
// configuration requests; only the fields used on this side are here).
struct cfgreq_ctx {
    int32_t port;    // port word (GET_LUN_PORT: plain port number)
    int32_t unit;    // unit ID of the array
    int32_t serial;  // array serial, -1 none
    int32_t ldev;
    int32_t opcode;  // 0x80C1 / 0x90C1 select the alternate lock actions
    uint32_t flags;  // CFGREQ_NOSEND: build the lock request, do not send
    usr_auth_rec *auth;  // per-unit records, may be null
};
constexpr uint32_t CFGREQ_NOSEND = 0x10000;
constexpr int32_t CFGREQ_OP_LOCK_ALT = 0x80C1;
constexpr int32_t CFGREQ_OP_UNLOCK_ALT = 0x90C1;

constexpr int CFGREQ_RESULT_SIZE = 512;
constexpr int LUNPORT_ENTRY_SIZE = 16;

// Request record of one array configuration request; cleared by its owner.
struct cfgreq_rec {
    cfgreq_ctx *ctx;
    int32_t serial_once;  // 0 none, -1 send no serial; cleared after use
    int32_t rsgid;        // resource-group word
    int32_t rsg_second;   // second word of the LDEV_MAP form for one LDEV
    uint8_t result[CFGREQ_RESULT_SIZE];
    int32_t value;        // result value
    int32_t total;        // total of the whole-table form
    uint8_t *ports;       // table of 16-byte port entries; owner releases
    int32_t value2;       // second value
    int32_t port_type;
    int32_t port_attr;
    int32_t kept_value;   // reply command-body offset 68
    int32_t kept_unit;    // reply command-body offset 104
};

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
