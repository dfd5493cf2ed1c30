/*
 * Binds getaddrinfo, inet_pton and inet_ntop at run time and builds host lookup and address
 * conversion on them. The in6_ routines share g_bind, which bind_calls fills from the environment.
 * in6_getaddrinfo, in6_pton and in6_ntop only read it, so in6_bindlib, in6_avail or in6_loadlib
 * has to run first for the library's calls to be used; until then in6_getaddrinfo returns -1 and
 * the two conversions use the code here. in6_gethost answers from one set of static arrays, so a
 * caller must copy what it wants to keep before the next lookup.
 */
#include "foundation/sdaxodl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/daxodg.h"
#include "platform/dynlib.h"
#include "platform/netname.h"
#include "platform/sysinfo.h"

namespace {

constexpr int AF_V4 = plat::NET_AF_INET;
constexpr int AF_V6 = plat::NET_AF_INET6;
const char *const DEFAULT_LIB = "Ws2_32.dll";

struct binding {
    void *gai = nullptr;
    void *freeai = nullptr;
    void *pton = nullptr;
    void *ntop = nullptr;
    int flags = 1;
    // Set by in6_bindlib alone; after an in6_loadlib it is unchanged, so a first in6_bindlib still
    // binds again.
    bool once = false;
    std::string lib;
};
binding g_bind;

// The static host record and the storage it points into.
in6_hostent g_host;
char g_hname[256];
char *g_aliases[1];
uint8_t g_haddr[plat::NET_MAX_ADDRS][16];
// One slot more than there are addresses, so that even a full list ends in a null pointer.
char *g_haddrs[plat::NET_MAX_ADDRS + 1];

void dl_report(const char *call, const char *fmt, const char *arg, int line) {
    dg_seterr(0, "sdaxodl", line, call, fmt, arg);
    dg_prterr();
    dg_clrerr();
}

void bind_calls() {
    const char *lib = plat::env_get("IPV6_DLLPATH");
    g_bind.lib = lib ? lib : DEFAULT_LIB;
    g_bind.flags = 1;
    // Text that does not start with a number gives 0 here, not the default 1.
    if (const char *f = plat::env_get("IPV6_GET_ADDR")) g_bind.flags = static_cast<int>(strtol(f, nullptr, 10));
    g_bind.gai = dl_getsym(g_bind.lib.c_str(), "getaddrinfo");
    g_bind.pton = dl_getsym(g_bind.lib.c_str(), "inet_pton");
    g_bind.ntop = dl_getsym(g_bind.lib.c_str(), "inet_ntop");
    // getaddrinfo is used only together with the freeaddrinfo of the same
    // library, so that every answer is released.
    g_bind.freeai = nullptr;
    // dl_getsym does not hand out its handle, so the library is opened again to look up
    // freeaddrinfo. Without that symbol gai is dropped as well, and in6_getaddrinfo answers -1 as
    // if it had never been bound.
    if (g_bind.gai) {
        void *h = plat::dl_open(g_bind.lib.c_str());
        g_bind.freeai = h ? plat::dl_sym(h, "freeaddrinfo") : nullptr;
        if (!g_bind.freeai) {
            plat::dl_close(h);
            g_bind.gai = nullptr;
        }
    }
}

// Wipes the previous answer and points the record at the static arrays. Every slot of g_haddrs
// becomes null, so a caller that fills entries from 0 upwards gets a terminated list wherever it
// stops.
void host_reset(int family, int length) {
    memset(&g_host, 0, sizeof g_host);
    memset(g_haddr, 0, sizeof g_haddr);
    g_hname[0] = '\0';
    g_aliases[0] = nullptr;
    for (auto &p : g_haddrs) p = nullptr;
    g_host.h_name = g_hname;
    g_host.h_aliases = g_aliases;
    g_host.h_addrtype = static_cast<int16_t>(family);
    g_host.h_length = static_cast<int16_t>(length);
    g_host.h_addr_list = g_haddrs;
}

}  // namespace

// On success the library stays open, because the address is valid only while the library is
// loaded.
void *dl_getsym(const char *lib, const char *sym) {
    void *h = plat::dl_open(lib);
    if (!h) {
        dl_report("#LoadLibrary", "Lib = '%s'\n", lib ? lib : "", __LINE__);
        return nullptr;
    }
    void *p = plat::dl_sym(h, sym);
    if (!p) {
        dl_report("#GetProcAddress", "Symbl = '%s'\n", sym ? sym : "", __LINE__);
        plat::dl_close(h);
        return nullptr;
    }
    return p;
}

void in6_bindlib() {
    if (g_bind.once) return;
    // Set before the attempt, so a binding that failed is not tried again until in6_reset.
    g_bind.once = true;
    bind_calls();
}

void in6_loadlib() {
    dg_log("******** starts Loading library for IPv6 *******\n");
    bind_calls();
    const char *lib = g_bind.lib.empty() ? "itself" : g_bind.lib.c_str();
    dg_lograw("[ AF_INET6 = %d, AI_PASSIVE = %d ]\n", AF_V6, g_bind.flags);
    dg_lograw("getaddrinfo() : %s on %s\n", g_bind.gai ? "Linked" : "Unlinked", lib);
    dg_lograw("inet_pton()   : %s on %s\n", g_bind.pton ? "Linked" : "Unlinked", lib);
    dg_lograw("inet_ntop()   : %s on %s\n", g_bind.ntop ? "Linked" : "Unlinked", lib);
    dg_log("******** finished Loading library **************\n");
}

bool in6_avail() {
    in6_bindlib();
    // getaddrinfo is not part of the test: in6_getaddrinfo may still return -1 after a true here.
    return g_bind.pton && g_bind.ntop;
}

void in6_reset() { g_bind = binding{}; }

int in6_getaddrinfo(const char *node, const char *service, const in6_hints *hints,
                    in6_addrinfo *res) {
    if (!g_bind.gai) return -1;
    in6_hints h = hints ? *hints : in6_hints{};
    plat::net_ai first;
    int rc = plat::net_getaddrinfo_call(g_bind.gai, g_bind.freeai, node, service, h.ai_flags,
                                        h.ai_family, h.ai_socktype, h.ai_protocol, &first);
    if (rc == 0 && res) {
        memset(res, 0, sizeof *res);
        res->ai_family = first.family;
        res->sa_family = first.sa_family;
        res->addrlen = first.addrlen;
        memcpy(res->addr, first.addr, sizeof res->addr);
    }
    return rc;
}

in6_hostent *in6_gethost(const char *name) {
    if (!name) return nullptr;
    plat::net_host hb;
    if (plat::net_gethostbyname(name, hb)) {
        host_reset(hb.family == AF_V6 ? AF_V6 : AF_V4, hb.length);
        snprintf(g_hname, sizeof g_hname, "%s", hb.name.c_str());
        for (int i = 0; i < hb.count; ++i) {
            // The full 16-byte slot is copied even for IPv4; h_length tells the reader how many
            // bytes count. hb.count must not exceed NET_MAX_ADDRS.
            memcpy(g_haddr[i], hb.addrs[i], 16);
            g_haddrs[i] = reinterpret_cast<char *>(g_haddr[i]);
        }
        return &g_host;
    }
    in6_hints hints{};
    hints.ai_flags = g_bind.flags;
    hints.ai_family = AF_V6;
    in6_addrinfo ai{};
    // An unbound getaddrinfo gives -1 and takes the same exit as a failed lookup.
    int rc = in6_getaddrinfo(name, nullptr, &hints, &ai);
    if (rc != 0) {
        dg_log("getaddrinfo(EAIerr = %d) : Unable to resolve '%s'\n", rc, name);
        return nullptr;
    }
    if (ai.ai_family == AF_V6) {
        host_reset(AF_V6, 16);
        memcpy(g_haddr[0], ai.addr, 16);
    } else {
        host_reset(AF_V4, 4);
        memcpy(g_haddr[0], ai.addr, 4);
    }
    g_haddrs[0] = reinterpret_cast<char *>(g_haddr[0]);
    dg_log("ai_family = %08x\n", static_cast<unsigned>(ai.ai_family));
    dg_log("ai_addr->sin_family = %08x\n", static_cast<unsigned>(ai.sa_family));
    dg_log("getaddrinfo() : resolved '%s'\n", name);
    return &g_host;
}

// The fallback stores each group as it is read, so out needs room for 16 bytes and may be partly
// overwritten even when 0 is returned.
int in6_pton(int af, const char *text, void *out) {
    if (g_bind.pton) return plat::net_pton_call(g_bind.pton, af, text, out);
    if (af == AF_V4 || !text || !out) return 0;
    // Colon-hexadecimal groups; "::" stands for as many zero groups as
    // make eight.
    std::string t = text;
    uint8_t *o = static_cast<uint8_t *>(out);
    auto store = [&](int idx, unsigned v) {
        o[idx * 2] = static_cast<uint8_t>(v >> 8);
        o[idx * 2 + 1] = static_cast<uint8_t>(v);
    };
    int colons = 0;
    for (char ch : t) colons += (ch == ':');
    int idx = 0, extra = 0;
    size_t p = 0;
    while (idx < 8) {
        size_t q = t.find(':', p);
        if (q == std::string::npos) break;
        if (q == p) {
            store(idx++, 0);
            // n colons separate n + 1 fields, so 7 - n groups are missing from eight. "::1" has 2
            // colons: the first empty field stores one zero and 5 more, the second empty field
            // stores one, and idx is 7 when "1" is left. extra is kept across fields so that the
            // second one does not expand again.
            while (idx < 8 && extra < 7 - colons) {
                store(idx++, 0);
                ++extra;
            }
        } else {
            std::string g = t.substr(p, q - p);
            store(idx++, static_cast<unsigned>(strtol(g.c_str(), nullptr, 16)) & 0xffff);
        }
        p = q + 1;
    }
    bool rest = p < t.size();
    bool ends_dc = t.size() >= 2 && t.compare(t.size() - 2, 2, "::") == 0;
    // The last group has no colon after it, so the loop leaves it for here.
    if (idx == 7 && rest && t.find(':', p) == std::string::npos) {
        store(7, static_cast<unsigned>(strtol(t.c_str() + p, nullptr, 16)) & 0xffff);
        return 1;
    }
    if (idx == 7 && !rest && ends_dc) {
        store(7, 0);
        return 1;
    }
    // Reached when "::" stands for a single group at the end, as in "1:2:3:4:5:6:7::", where the
    // empty field itself was the eighth group.
    if (idx == 8 && !rest && ends_dc) return 1;
    return 0;
}

char *in6_ntop(int af, const void *addr, char *buf, size_t len) {
    if (g_bind.ntop) return const_cast<char *>(plat::net_ntop_call(g_bind.ntop, af, addr, buf, len));
    // The longest text is 8 groups of 4 digits and 7 colons, 39 characters, plus the terminator.
    if (af == AF_V4 || len < 40 || !addr || !buf) return nullptr;
    const uint8_t *a = static_cast<const uint8_t *>(addr);
    unsigned g[8];
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(a[i * 2]) << 8) | a[i * 2 + 1];
    std::string s;
    bool compressed = false, in_run = false;
    for (int i = 0; i < 8; ++i) {
        if (g[i] != 0) {
            in_run = false;
            char h[16];
            snprintf(h, sizeof h, "%x:", g[i]);
            s += h;
            continue;
        }
        if (in_run) continue;  // inside the compressed run
        if (compressed) {
            s += "0:";
            continue;
        }
        // No group has left a colon yet, so a run at the start writes both. A lone zero in first
        // place stays "0:"; in any later place even a single zero is compressed, if it is the
        // first.
        if (i == 0) {
            if (i + 1 < 8 && g[i + 1] == 0) {
                s += "::";
                compressed = in_run = true;
            } else {
                s += "0:";
            }
        } else {
            // The group before has already written its own colon, so one more makes the "::": 1,
            // six zeros, 2 builds "1:", "1::", "1::2:".
            s += ':';
            compressed = in_run = true;
        }
    }
    // Each group ends in a colon, so the last one is cut: "::1:" becomes "::1". A closing "::"
    // stands for zeros up to the end and must stay.
    if (!(s.size() >= 2 && s.compare(s.size() - 2, 2, "::") == 0) && !s.empty() && s.back() == ':')
        s.pop_back();
    snprintf(buf, len, "%s", s.c_str());
    return buf;
}
