// Host names and addresses: gethostbyname, and calls into a name library
// bound at run time (getaddrinfo, inet_pton, inet_ntop). Address families
// are given in the numbers the system's records carry (2 IPv4, 23 IPv6)
// and translated to the host's numbers here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

constexpr int NET_AF_INET = 2;
constexpr int NET_AF_INET6 = 23;
constexpr int NET_MAX_ADDRS = 8;

struct net_host {
    std::string name;
    int family = 0;  // NET_AF_INET or NET_AF_INET6 (other families as given)
    int length = 0;  // bytes of each address, at most 16
    int count = 0;   // addresses in addrs, at most NET_MAX_ADDRS
    uint8_t addrs[NET_MAX_ADDRS][16] = {};
};

// gethostbyname; false when the name does not resolve.
bool net_gethostbyname(const char *name, net_host &out);

// The first answer of a getaddrinfo call.
struct net_ai {
    int family = 0;     // ai_family
    int sa_family = 0;  // the family word of its socket address
    int addrlen = 0;    // 4 or 16 (0 for another family)
    uint8_t addr[16] = {};
};
// Calls a bound getaddrinfo with the given hints, copies its first answer
// and releases the list with the bound freeaddrinfo. Its result code.
int net_getaddrinfo_call(void *gai, void *freeai, const char *node, const char *service,
                         int flags, int family, int socktype, int protocol, net_ai *first);
// Call a bound inet_pton / inet_ntop.
int net_pton_call(void *fn, int family, const char *text, void *out);
const char *net_ntop_call(void *fn, int family, const void *addr, char *buf, size_t len);

// The services database (getservbyname with no protocol): the port in
// host byte order, or -1 when the name is unknown.
int net_servport(const char *name);
// The services database by port (host byte order, no protocol): the name
// copied into buf, false when the port has no name.
bool net_servname(int port, char *buf, size_t len);
// inet_addr: a dotted IPv4 text to its 4 bytes in network order; false for
// a text that is no such address (and for 255.255.255.255, as inet_addr).
bool net_inet_addr(const char *text, uint8_t out[4]);

}  // namespace plat
