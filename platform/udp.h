// UDP datagram sockets. Addresses travel as 32-byte records in the Windows
// layout whatever the host: u16 family (2 IPv4, 23 IPv6), u16 port in
// network order, then the IPv4 address at 4, or for IPv6 a u32 flow
// information at 4, the address at 8 and a u32 scope at 24; zero elsewhere.
// Failures keep a Windows Sockets code (udp_lasterr) for the '@' error
// records, so that a record reads the same on every host.
#pragma once
#include <cstdint>

namespace plat {

// A socket is a plain value so that it fits a 64-bit field of a wire or
// table record; udp_none is no socket.
typedef int64_t udp_sock;
constexpr udp_sock udp_none = -1;

constexpr int UDP_AF_INET = 2;
constexpr int UDP_AF_INET6 = 23;
constexpr int UDP_ADDR_SIZE = 32;

// Outcomes; a failure leaves its code in udp_lasterr().
enum udp_result : int {
    udp_ok = 0,
    udp_failed = -1,
};

// The Windows Sockets codes the callers tell apart.
enum udp_code : int {
    UDP_EINTR = 10004,        // interrupted
    UDP_EBADF = 10009,
    UDP_EACCES = 10013,
    UDP_EFAULT = 10014,
    UDP_EINVAL = 10022,
    UDP_EWOULDBLOCK = 10035,  // non-blocking socket with nothing to do
    UDP_ENOTSOCK = 10038,     // not a socket (closed under the caller)
    UDP_EMSGSIZE = 10040,
    UDP_EAFNOSUPPORT = 10047,
    UDP_EADDRINUSE = 10048,
    UDP_EADDRNOTAVAIL = 10049,
    UDP_ENETUNREACH = 10051,
    UDP_ECONNABORTED = 10053,
    UDP_ECONNRESET = 10054,
    UDP_ENOBUFS = 10055,      // no buffer space; worth another try
    UDP_ETIMEDOUT = 10060,
    UDP_ECONNREFUSED = 10061,
    UDP_EHOSTUNREACH = 10065,
};

// The calling thread's code of the last failed call of this layer.
int udp_lasterr();
// Sets it (tests, and callers that fail on their own account).
void udp_setlasterr(int code);

// A datagram socket of family 2 or 23; udp_none on failure. Starts the
// sockets library where it needs one.
udp_sock udp_open(int family);

// Binds to a 32-byte address; 0 or -1.
int udp_bind(udp_sock s, const uint8_t *addr);

// Sends one datagram to the address; the count sent, or -1.
int udp_sendto(udp_sock s, const void *data, int len, const uint8_t *addr);

// Reads one datagram of at most size bytes (a longer one is cut) and its
// source address (32 bytes, zeroed first); the count read, or -1. A socket
// closed by udp_close under a blocked receive ends it with UDP_ENOTSOCK.
int udp_recvfrom(udp_sock s, void *buf, int size, uint8_t *from);

// The address the socket is bound to (a port of 0 at bind is filled in);
// 0 or -1.
int udp_sockname(udp_sock s, uint8_t *addr);

// Associates the socket with a peer, so that only its datagrams arrive; 0
// or -1. udp_disconnect drops the association (0 or -1).
int udp_connect(udp_sock s, const uint8_t *addr);
int udp_disconnect(udp_sock s);

// Switches non-blocking mode; 0 or -1.
int udp_nonblock(udp_sock s, bool on);

// One entry of a readiness wait: the wishes in, what was found out.
struct udp_waitent {
    udp_sock sock;
    bool want_read;
    bool want_write;
    bool got_read;   // out
    bool got_write;  // out
};
// Waits until one of the sockets is ready for a wish or ms pass (ms < 0:
// without limit). The count of ready sockets, 0 on time-out, -1 on failure
// (UDP_EINTR when a signal cut the wait short). Sockets of value udp_none
// are skipped.
int udp_wait(udp_waitent *ents, int count, int ms);

// Shuts the socket down, waking a thread blocked in a receive on it, and
// closes it. 0 or -1.
int udp_close(udp_sock s);

// Service database: the port (host order) of a service name over "udp",
// or -1; the name of a port (host order) into buf, or -1 when it has none.
int udp_service_port(const char *name);
int udp_service_name(int port, char *buf, int size);

// The host name into buf; 0 or -1.
int udp_hostname(char *buf, int size);

// IPv4 dotted text both ways: address (4 bytes, network order) to text
// (buf of 16 bytes or more); text to address, 0 or -1 when not dotted text.
int udp_ntoa(const uint8_t *ip4, char *buf, int size);
int udp_aton(const char *text, uint8_t *ip4);

// The record as the system's own socket address structure, for libraries
// that take one: its length, or -1 for an unknown family or a buffer that is
// too small.
int udp_native(const uint8_t *addr, void *out, int size);

// The address of a 32-byte record as text (IPv4 dotted, IPv6 colon form);
// 0 or -1.
int udp_addrtext(const uint8_t *addr, char *buf, int size);

}  // namespace plat
