/*
 * Turns address texts into the raw bytes a configuration request carries. The converters parse
 * into a local buffer and copy only on success, so a refused text leaves the caller's output
 * unchanged while the complaint goes to the log.
 */
#include "configreq/addrconv.h"

#include <cstring>

#include "foundation/daxodg.h"
#include "foundation/sdaxodl.h"
#include "platform/netname.h"

namespace {

// Handing a null to %s is undefined, so it is logged as an empty text.
const char *safe(const char *s) { return s ? s : ""; }

// in6_pton returns 1 only for a valid text; a null text fails without a call.
bool v6(uint8_t out[16], const char *text) {
    uint8_t b[16] = {};
    if (!text || in6_pton(plat::NET_AF_INET6, text, b) != 1) return false;
    std::memcpy(out, b, sizeof b);
    return true;
}

int v6_failed(const char *text, const char *label, const char *cmd) {
    dg_log("[%s] inet_pton: Unable to resolve '%s' as %s\n", safe(cmd), safe(text), safe(label));
    return -1;
}

}  // namespace

int addr_ipv4(uint8_t out[4], const char *text, const char *label, const char *cmd) {
    uint8_t b[4] = {};
    if (!text || !plat::net_inet_addr(text, b)) {
        dg_log("[%s] Need a valid %s. (parameter:%s)\n", safe(cmd), safe(label), safe(text));
        return -1;
    }
    std::memcpy(out, b, sizeof b);
    return 0;
}

int addr_ipv6_auto(uint8_t out[17], const char *text, const char *label, const char *cmd) {
    if (text && std::strcmp(text, "auto") == 0) {
        out[0] = 0;
        return 0;
    }
    if (!v6(out + 1, text)) return v6_failed(text, label, cmd);
    out[0] = 1;
    return 0;
}

int addr_ipv6(uint8_t out[16], const char *text, const char *label, const char *cmd) {
    return v6(out, text) ? 0 : v6_failed(text, label, cmd);
}

int addr_ipv4or6(uint8_t out[17], const char *text, const char *label, const char *cmd) {
    uint8_t b[4] = {};
    if (text && plat::net_inet_addr(text, b)) {
        out[0] = 0;
        std::memcpy(out + 1, b, sizeof b);
        std::memset(out + 5, 0, 12);
        return 0;
    }
    if (!v6(out + 1, text)) return v6_failed(text, label, cmd);
    out[0] = 1;
    return 0;
}
