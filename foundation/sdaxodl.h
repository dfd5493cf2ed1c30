// Library loader and IPv6 routines: the name calls bound at run time from a
// sockets library, with the system's own conversions as fallbacks.
#pragma once
#include <cstddef>
#include <cstdint>

// The symbol's address in the library, loading it; null on failure (the
// error is reported and cleared).
void *dl_getsym(const char *lib, const char *sym);

// Binds getaddrinfo, inet_pton and inet_ntop from IPV6_DLLPATH (default
// "Ws2_32.dll") and reads IPV6_GET_ADDR; only the first call does it.
void in6_bindlib();
// The same binding every time, with a report in the log.
void in6_loadlib();
// in6_bindlib, then true when inet_pton and inet_ntop are both bound.
bool in6_avail();

// Lookup hints and the first answer of in6_getaddrinfo; families are the
// system's numbers (2 IPv4, 23 IPv6).
struct in6_hints {
    int32_t ai_flags;
    int32_t ai_family;
    int32_t ai_socktype;
    int32_t ai_protocol;
};
struct in6_addrinfo {
    int32_t ai_family;
    int32_t sa_family;  // the socket address's family word
    int32_t addrlen;    // 4 or 16
    uint8_t addr[16];
};
// The bound getaddrinfo's result (0 with *res filled); -1 when unbound.
// The system's answer list is released before returning.
int in6_getaddrinfo(const char *node, const char *service, const in6_hints *hints,
                    in6_addrinfo *res);

// A host record in the layout of the Windows Sockets hostent.
struct in6_hostent {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list;
};
// Resolves a host name (gethostbyname, then getaddrinfo for IPv6); a
// static record overwritten by the next call, or null.
in6_hostent *in6_gethost(const char *name);

// Text to a 16-byte address in network order; 1 converted, 0 otherwise.
int in6_pton(int af, const char *text, void *out);
// A 16-byte address to text in buf (at least 40 bytes); buf or null.
char *in6_ntop(int af, const void *addr, char *buf, size_t len);

// Forgets the binding (tests).
void in6_reset();
