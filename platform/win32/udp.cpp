/*
 * UDP sockets over Winsock, with addresses passed as byte records in the Windows sockaddr layout.
 * The calls that create a socket or look up names start Winsock first; the calls on a socket rely
 * on udp_open having done so. An address to bind, send or connect to is measured by its family and
 * copied into an aligned structure before Winsock sees it. Failing socket calls return -1 and
 * leave their code in a per-thread variable read through udp_lasterr; success does not clear it.
 */
#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/winsock.h"

namespace plat {

namespace {
thread_local int t_lasterr = 0;

int fail() {
    t_lasterr = WSAGetLastError();
    return -1;
}

uint16_t get16(const uint8_t *p) {
    // Copied bytewise, as the record may not be aligned for a 16-bit read.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The records already have the Windows layout; only the length differs.
int addr_len(const uint8_t *a) {
    // A length of 0 stands for an unsupported family, which callers must refuse before copying.
    uint16_t fam = get16(a);
    return fam == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
           : fam == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                             : 0;
}

bool started() {
    // Winsock is started once per process and the outcome kept: a failed start is not tried again,
    // and later calls on any thread report it.
    static int state = [] {
        int code;
        return winsock_start(&code);
    }();
    if (state != ws_ok) t_lasterr = WSANOTINITIALISED;
    return state == ws_ok;
}

SOCKET sk(udp_sock s) { return static_cast<SOCKET>(s); }

// A receive ended by udp_close may see the shutdown before the close and
// fail with another code; wait a moment for the close to tell.
bool closed_under(udp_sock s, int e) {
    if (e == WSAENOTSOCK) return true;
    if (e != WSAEINVAL && e != WSAESHUTDOWN && e != WSAEINTR) return false;
    // Up to 200 tries 5 ms apart, so about a second at the least before the original code is taken
    // as the real one.
    for (int i = 0; i < 200; ++i) {
        int type, len = sizeof type;
        if (getsockopt(sk(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &len) != 0 &&
            WSAGetLastError() == WSAENOTSOCK)
            return true;
        if (e == WSAEINTR) return false;  // a plain interruption: read again
        Sleep(5);
    }
    return false;
}
}  // namespace

int udp_lasterr() { return t_lasterr; }
void udp_setlasterr(int code) { t_lasterr = code; }

udp_sock udp_open(int family) {
    if (!started()) return udp_none;
    SOCKET s = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        fail();
        return udp_none;
    }
    if (family == AF_INET6) {
        // With the option off, an IPv6 socket can also carry IPv4 traffic through mapped
        // addresses. The result is ignored, so a refusal still yields a socket.
        DWORD off = 0;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof off);
    }
    // An ICMP "port unreachable" for an earlier send would otherwise end
    // the next receive with WSAECONNRESET.
    DWORD no = 0, ret = 0;
    WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12), &no, sizeof no, nullptr, 0, &ret, nullptr, nullptr);
    return static_cast<udp_sock>(s);
}

int udp_bind(udp_sock s, const uint8_t *addr) {
    int len = addr_len(addr);
    if (!len) {
        t_lasterr = WSAEAFNOSUPPORT;
        return -1;
    }
    sockaddr_in6 sa;  // the largest of the two, aligned for either
    std::memcpy(&sa, addr, static_cast<size_t>(len));
    return bind(sk(s), reinterpret_cast<sockaddr *>(&sa), len) == 0 ? 0 : fail();
}

int udp_sendto(udp_sock s, const void *data, int len, const uint8_t *addr) {
    int alen = addr_len(addr);
    if (!alen) {
        t_lasterr = WSAEAFNOSUPPORT;
        return -1;
    }
    sockaddr_in6 sa;
    std::memcpy(&sa, addr, static_cast<size_t>(alen));
    int n = sendto(sk(s), static_cast<const char *>(data), len, 0, reinterpret_cast<sockaddr *>(&sa), alen);
    return n == SOCKET_ERROR ? fail() : n;
}

int udp_recvfrom(udp_sock s, void *buf, int size, uint8_t *from) {
    // Cleared first, so a failed receive leaves zeros and a 16-byte IPv4 address has no stale
    // bytes behind it.
    std::memset(from, 0, UDP_ADDR_SIZE);
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    int alen = sizeof ss;
    int n = recvfrom(sk(s), static_cast<char *>(buf), size, 0, reinterpret_cast<sockaddr *>(&ss), &alen);
    if (n == SOCKET_ERROR) {
        // Taken at once, because the getsockopt calls in closed_under overwrite the thread's last
        // error.
        int e = WSAGetLastError();
        if (e == WSAEMSGSIZE) {
            n = size;  // cut, as the POSIX form does
        } else {
            t_lasterr = closed_under(s, e) ? WSAENOTSOCK : e;
            return -1;
        }
    }
    int copy = alen < UDP_ADDR_SIZE ? alen : UDP_ADDR_SIZE;
    if (copy > 0) std::memcpy(from, &ss, static_cast<size_t>(copy));
    return n;
}

int udp_sockname(udp_sock s, uint8_t *addr) {
    std::memset(addr, 0, UDP_ADDR_SIZE);
    sockaddr_storage ss;
    int len = sizeof ss;
    if (getsockname(sk(s), reinterpret_cast<sockaddr *>(&ss), &len) != 0) return fail();
    std::memcpy(addr, &ss, static_cast<size_t>(len < UDP_ADDR_SIZE ? len : UDP_ADDR_SIZE));
    return 0;
}

int udp_connect(udp_sock s, const uint8_t *addr) {
    int len = addr_len(addr);
    if (!len) {
        t_lasterr = WSAEAFNOSUPPORT;
        return -1;
    }
    sockaddr_in6 sa;
    std::memcpy(&sa, addr, static_cast<size_t>(len));
    return connect(sk(s), reinterpret_cast<sockaddr *>(&sa), len) == 0 ? 0 : fail();
}

int udp_disconnect(udp_sock s) {
    // An all-zero address of the socket's own family dissolves the
    // association.
    sockaddr_storage own;
    int olen = sizeof own;
    // An unbound socket has no name to read and fails here.
    if (getsockname(sk(s), reinterpret_cast<sockaddr *>(&own), &olen) != 0) return fail();
    sockaddr_in6 sa;
    std::memset(&sa, 0, sizeof sa);
    // The family field sits at the same offset in both address forms, so one zeroed structure
    // serves either; the length passed to connect tells them apart.
    sa.sin6_family = own.ss_family;
    int len = own.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return connect(sk(s), reinterpret_cast<sockaddr *>(&sa), len) == 0 ? 0 : fail();
}

int udp_nonblock(udp_sock s, bool on) {
    u_long v = on ? 1 : 0;
    return ioctlsocket(sk(s), FIONBIO, &v) == 0 ? 0 : fail();
}

int udp_wait(udp_waitent *ents, int count, int ms) {
    fd_set rd, wr;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        // Cleared for skipped entries too, so no result of an earlier wait survives.
        ents[i].got_read = ents[i].got_write = false;
        if (ents[i].sock < 0) continue;
        if (ents[i].want_read && rd.fd_count < FD_SETSIZE) {
            FD_SET(sk(ents[i].sock), &rd);
            any = true;
        }
        if (ents[i].want_write && wr.fd_count < FD_SETSIZE) {
            FD_SET(sk(ents[i].sock), &wr);
            any = true;
        }
    }
    if (!any) {
        // select refuses empty sets; a wait on nothing is a sleep.
        if (ms < 0) {
            t_lasterr = WSAEINVAL;
            return -1;
        }
        Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    // 2500 ms becomes 2 s and 500000 us. For a negative ms the value is unused: the null pointer
    // passed instead makes select wait without limit.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int r = select(0, &rd, &wr, nullptr, ms < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) return fail();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        if (ents[i].sock < 0) continue;
        ents[i].got_read = ents[i].want_read && FD_ISSET(sk(ents[i].sock), &rd);
        ents[i].got_write = ents[i].want_write && FD_ISSET(sk(ents[i].sock), &wr);
        // An entry ready for both reading and writing counts once.
        if (ents[i].got_read || ents[i].got_write) ++ready;
    }
    return ready;
}

int udp_close(udp_sock s) {
    // Shutting down first wakes a receive blocked in another thread, which then waits in
    // closed_under for the close to show.
    shutdown(sk(s), SD_BOTH);
    return closesocket(sk(s)) == 0 ? 0 : fail();
}

int udp_service_port(const char *name) {
    if (!started()) return -1;
    servent *se = getservbyname(name, "udp");
    // s_port holds the port in network byte order: port 53 is stored as 0x3500 and swapped back to
    // 0x0035. An unknown service gives -1 without touching udp_lasterr.
    return se ? ntohs(static_cast<u_short>(se->s_port)) : -1;
}

int udp_service_name(int port, char *buf, int size) {
    if (size <= 0 || port < 0 || port > 65535 || !started()) return -1;
    servent *se = getservbyport(htons(static_cast<u_short>(port)), "udp");
    if (!se || !se->s_name) return -1;
    std::snprintf(buf, static_cast<size_t>(size), "%s", se->s_name);
    return 0;
}

int udp_hostname(char *buf, int size) {
    if (size <= 0 || !started()) return -1;
    if (gethostname(buf, size) != 0) return fail();
    buf[size - 1] = '\0';
    return 0;
}

int udp_ntoa(const uint8_t *ip4, char *buf, int size) {
    if (size < 16) return -1;
    std::snprintf(buf, static_cast<size_t>(size), "%u.%u.%u.%u", ip4[0], ip4[1], ip4[2], ip4[3]);
    return 0;
}

int udp_aton(const char *text, uint8_t *ip4) {
    unsigned v[4];
    char tail;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4) return -1;
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 255) return -1;
        ip4[i] = static_cast<uint8_t>(v[i]);
    }
    return 0;
}

int udp_native(const uint8_t *addr, void *out, int size) {
    int len = addr_len(addr);
    if (len == 0 || len > size) return -1;
    std::memcpy(out, addr, static_cast<size_t>(len));
    return len;
}

int udp_addrtext(const uint8_t *addr, char *buf, int size) {
    uint16_t fam = get16(addr);
    // The IPv4 bytes follow family and port at offset 4; the IPv6 bytes follow the flow field as
    // well, at offset 8.
    if (fam == AF_INET) return udp_ntoa(addr + 4, buf, size);
    if (fam != AF_INET6 || size < 46) return -1;
    // Colon form, longest zero run shortened, as inet_ntop writes it.
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(addr[8 + 2 * i] << 8 | addr[9 + 2 * i]);
    int best = -1, blen = 0;
    for (int i = 0; i < 8;) {
        if (w[i]) { ++i; continue; }
        int j = i;
        while (j < 8 && !w[j]) ++j;
        // The strict comparison keeps the first of two equal runs, and a single zero word is not
        // shortened.
        if (j - i > blen && j - i > 1) best = i, blen = j - i;
        i = j;
    }
    char *p = buf;
    char *end = buf + size;
    // Five zero words and then ffff mark a mapped IPv4 address, whose last two words are written
    // dotted, as in ::ffff:1.2.3.4.
    bool mapped = best == 0 && blen == 5 && w[5] == 0xFFFF;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The word before the run has already written its own colon, so one more is enough
            // except at the start. For 2001:db8:0:0:0:0:0:1, best is 2 and blen 5: this adds a
            // colon, i moves to 6, the loop step makes it 7, and the result is 2001:db8::1.
            p += std::snprintf(p, static_cast<size_t>(end - p), i == 0 ? "::" : ":");
            i += blen - 1;
            continue;
        }
        if (mapped && i == 6) {
            std::snprintf(p, static_cast<size_t>(end - p), "%u.%u.%u.%u", addr[20], addr[21], addr[22], addr[23]);
            return 0;
        }
        p += std::snprintf(p, static_cast<size_t>(end - p), "%x%s", w[i], i < 7 ? ":" : "");
    }
    return 0;
}

}  // namespace plat
