/*
 * Wraps resolver and service lookups so that callers see NET_ family numbers, flat structs and
 * plain byte arrays instead of the system's own types. Families are translated on the way in by
 * to_native and on the way out by from_native, while address bytes stay in network order and ports
 * are given in host order. The three calls that take a function pointer run whatever function the
 * caller supplies, cast to the standard signature. Library results are copied out before
 * returning, because they sit in local, shared or soon-freed memory.
 */
#include "platform/netname.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

namespace plat {

namespace {

// A family other than the two known ones passes through unchanged, so AF_UNSPEC (0) still means
// "either" in a lookup.
int to_native(int family) {
    if (family == NET_AF_INET) return AF_INET;
    if (family == NET_AF_INET6) return AF_INET6;
    return family;
}
int from_native(int family) {
    if (family == AF_INET) return NET_AF_INET;
    if (family == AF_INET6) return NET_AF_INET6;
    return family;
}

}  // namespace

bool net_gethostbyname(const char *name, net_host &out) {
    out = net_host{};
    if (!name) return false;
    struct hostent he, *res = nullptr;
    char buf[8192];
    int herr = 0;
    // A lookup that finds nothing may still return 0, so res has to be tested as well. Everything
    // res points to lies in buf or he and dies with this call.
    if (gethostbyname_r(name, &he, buf, sizeof buf, &res, &herr) != 0 || !res) return false;
    out.name = res->h_name ? res->h_name : "";
    out.family = from_native(res->h_addrtype);
    // Bounds the copies below to 16 bytes, the size of an IPv6 address; an IPv4 host gives 4.
    out.length = res->h_length > 16 ? 16 : res->h_length;
    // The list ends at a null pointer, and addresses beyond NET_MAX_ADDRS are dropped.
    for (int i = 0; res->h_addr_list && res->h_addr_list[i] && i < NET_MAX_ADDRS; ++i) {
        memcpy(out.addrs[i], res->h_addr_list[i], static_cast<size_t>(out.length));
        out.count = i + 1;
    }
    return true;
}

// Reports only the head of the result list. A failed lookup returns the resolver's own code and
// leaves first untouched.
int net_getaddrinfo_call(void *gai, void *freeai, const char *node, const char *service,
                         int flags, int family, int socktype, int protocol, net_ai *first) {
    using gai_fn = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    using free_fn = void (*)(struct addrinfo *);
    if (!gai || !freeai) return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_family = to_native(family);
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    struct addrinfo *res = nullptr;
    int rc = reinterpret_cast<gai_fn>(gai)(node, service, &hints, &res);
    if (rc != 0) return rc;
    if (first) *first = net_ai{};
    if (res && first) {
        first->family = from_native(res->ai_family);
        if (res->ai_addr) {
            first->sa_family = from_native(res->ai_addr->sa_family);
            // The length is checked before the cast so that a short address is never read as a
            // full structure. Any other family leaves addrlen at 0.
            if (res->ai_addr->sa_family == AF_INET6 &&
                res->ai_addrlen >= sizeof(struct sockaddr_in6)) {
                auto *s6 = reinterpret_cast<const struct sockaddr_in6 *>(res->ai_addr);
                memcpy(first->addr, &s6->sin6_addr, 16);
                first->addrlen = 16;
            } else if (res->ai_addr->sa_family == AF_INET &&
                       res->ai_addrlen >= sizeof(struct sockaddr_in)) {
                auto *s4 = reinterpret_cast<const struct sockaddr_in *>(res->ai_addr);
                memcpy(first->addr, &s4->sin_addr, 4);
                first->addrlen = 4;
            }
        }
    }
    // The list must go back to the free function that belongs to the same library as gai, even
    // when the caller passed no first.
    if (res) reinterpret_cast<free_fn>(freeai)(res);
    return 0;
}

int net_pton_call(void *fn, int family, const char *text, void *out) {
    using fn_t = int (*)(int, const char *, void *);
    return reinterpret_cast<fn_t>(fn)(to_native(family), text, out);
}

const char *net_ntop_call(void *fn, int family, const void *addr, char *buf, size_t len) {
    using fn_t = const char *(*)(int, const void *, char *, socklen_t);
    return reinterpret_cast<fn_t>(fn)(to_native(family), addr, buf, static_cast<socklen_t>(len));
}

int net_servport(const char *name) {
    if (!name) return -1;
    struct servent *se = getservbyname(name, nullptr);
    if (!se) return -1;
    // s_port holds network order: on a little-endian machine port 80 arrives as 20480 and ntohs
    // turns it back.
    return ntohs(static_cast<uint16_t>(se->s_port));
}

bool net_servname(int port, char *buf, size_t len) {
    // Tested before the cast to 16 bits, which would turn 65536 into port 0.
    if (!buf || len == 0 || port < 0 || port > 65535) return false;
    struct servent *se = getservbyport(htons(static_cast<uint16_t>(port)), nullptr);
    if (!se || !se->s_name) return false;
    // A name longer than len - 1 is cut to fit, and the call still succeeds.
    snprintf(buf, len, "%s", se->s_name);
    return true;
}

bool net_inet_addr(const char *text, uint8_t out[4]) {
    if (!text) return false;
    unsigned long a = inet_addr(text);
    if (a == INADDR_NONE) return false;
    uint32_t v = static_cast<uint32_t>(a);
    memcpy(out, &v, 4);
    return true;
}

}  // namespace plat
