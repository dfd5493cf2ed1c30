/*
 * Wraps IPv4 and IPv6 datagram sockets in calls that show failure by their return value and keep a
 * code for it in t_lasterr. Addresses cross the interface as byte records of UDP_ADDR_SIZE, which
 * to_host and from_host turn into the system's structures and back. udp_open, udp_recvfrom and
 * udp_close share g_recv, guarded by g_recv_mu, to settle who closes a descriptor when a receive
 * and a close overlap. The name and text helpers at the end need no socket.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {
// Kept per thread, like errno; a success does not reset it, so it means something only after a
// failed call.
thread_local int t_lasterr = 0;

// Receives in progress per descriptor. A close while a receive is blocked
// shuts the socket down at once but leaves the descriptor to the last
// receiver to close, so that its number cannot be reused under a receive.
// A closed descriptor stays marked until a new socket takes its number, so
// that a receiving thread that comes round again after the close fails
// instead of reading a descriptor that is gone.
struct recv_state {
    int inflight = 0;
    bool closing = false;
};
std::mutex g_recv_mu;
std::unordered_map<int, recv_state> g_recv;

// An error with no case of its own comes back as the plain errno value; EBADF is merged with
// ENOTSOCK and ENOMEM with ENOBUFS.
int code_of(int e) {
    switch (e) {
        case EINTR: return UDP_EINTR;
        case EBADF:
        case ENOTSOCK: return UDP_ENOTSOCK;
        case EACCES: return UDP_EACCES;
        case EFAULT: return UDP_EFAULT;
        case EINVAL: return UDP_EINVAL;
        case EAGAIN: return UDP_EWOULDBLOCK;
        case EMSGSIZE: return UDP_EMSGSIZE;
        case EAFNOSUPPORT: return UDP_EAFNOSUPPORT;
        case EADDRINUSE: return UDP_EADDRINUSE;
        case EADDRNOTAVAIL: return UDP_EADDRNOTAVAIL;
        case ENETUNREACH: return UDP_ENETUNREACH;
        case ECONNABORTED: return UDP_ECONNABORTED;
        case ECONNRESET: return UDP_ECONNRESET;
        case ENOBUFS:
        case ENOMEM: return UDP_ENOBUFS;
        case ETIMEDOUT: return UDP_ETIMEDOUT;
        case ECONNREFUSED: return UDP_ECONNREFUSED;
        case EHOSTUNREACH: return UDP_EHOSTUNREACH;
        default: return e;
    }
}

// Reads errno, so nothing that could change it may come between the failed call and this one.
int fail() {
    t_lasterr = code_of(errno);
    return -1;
}

uint16_t get16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Record to host structure; the length, or 0 for an unknown family.
socklen_t to_host(const uint8_t *a, sockaddr_storage *ss) {
    // Port and address are copied without swapping, so a record holds them in network order: port
    // 53 is the bytes 0 and 53 at offsets 2 and 3. IPv4 has its address at 4; IPv6 has the flow
    // information at 4, the address at 8 and the scope at 24, ending at 28.
    std::memset(ss, 0, sizeof *ss);
    uint16_t fam = get16(a);
    if (fam == UDP_AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(ss);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_port, a + 2, 2);
        std::memcpy(&in->sin_addr, a + 4, 4);
        return sizeof *in;
    }
    if (fam == UDP_AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(ss);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_port, a + 2, 2);
        std::memcpy(&in6->sin6_flowinfo, a + 4, 4);
        std::memcpy(&in6->sin6_addr, a + 8, 16);
        std::memcpy(&in6->sin6_scope_id, a + 24, 4);
        return sizeof *in6;
    }
    return 0;
}

// The reverse of to_host with the same offsets; a family other than these two leaves the record
// all zero.
void from_host(const sockaddr_storage *ss, uint8_t *a) {
    std::memset(a, 0, UDP_ADDR_SIZE);
    uint16_t fam;
    if (ss->ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(ss);
        fam = UDP_AF_INET;
        std::memcpy(a, &fam, 2);
        std::memcpy(a + 2, &in->sin_port, 2);
        std::memcpy(a + 4, &in->sin_addr, 4);
    } else if (ss->ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(ss);
        fam = UDP_AF_INET6;
        std::memcpy(a, &fam, 2);
        std::memcpy(a + 2, &in6->sin6_port, 2);
        std::memcpy(a + 4, &in6->sin6_flowinfo, 4);
        std::memcpy(a + 8, &in6->sin6_addr, 16);
        std::memcpy(a + 24, &in6->sin6_scope_id, 4);
    }
}

// Limits the handle to what a non-negative int can hold, so the callers' casts to int lose
// nothing.
bool valid(udp_sock s) {
    if (s < 0 || s > 0x7fffffff) {
        t_lasterr = UDP_ENOTSOCK;
        return false;
    }
    return true;
}
}  // namespace

int udp_lasterr() { return t_lasterr; }
void udp_setlasterr(int code) { t_lasterr = code; }

udp_sock udp_open(int family) {
    int af = family == UDP_AF_INET ? AF_INET : family == UDP_AF_INET6 ? AF_INET6 : -1;
    if (af < 0) {
        t_lasterr = UDP_EAFNOSUPPORT;
        return udp_none;
    }
    int fd = socket(af, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail();
        return udp_none;
    }
    {
        // The system has just given out this number, so a closing mark under it belongs to an
        // earlier socket; left there, the first receive on the new one would fail with
        // UDP_ENOTSOCK.
        std::lock_guard<std::mutex> lk(g_recv_mu);
        g_recv.erase(fd);
    }
    if (af == AF_INET6) {
        // Both families on one IPv6 socket, as the mapped peers need.
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    return fd;
}

int udp_bind(udp_sock s, const uint8_t *addr) {
    if (!valid(s)) return -1;
    sockaddr_storage ss;
    socklen_t len = to_host(addr, &ss);
    if (!len) {
        t_lasterr = UDP_EAFNOSUPPORT;
        return -1;
    }
    return bind(static_cast<int>(s), reinterpret_cast<sockaddr *>(&ss), len) == 0 ? 0 : fail();
}

int udp_sendto(udp_sock s, const void *data, int len, const uint8_t *addr) {
    if (!valid(s)) return -1;
    sockaddr_storage ss;
    socklen_t alen = to_host(addr, &ss);
    if (!alen) {
        t_lasterr = UDP_EAFNOSUPPORT;
        return -1;
    }
    ssize_t n = sendto(static_cast<int>(s), data, static_cast<size_t>(len), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&ss), alen);
    return n < 0 ? fail() : static_cast<int>(n);
}

int udp_recvfrom(udp_sock s, void *buf, int size, uint8_t *from) {
    std::memset(from, 0, UDP_ADDR_SIZE);
    if (!valid(s)) return -1;
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    // Stays unspecified when the system names no source, which the test after the receive relies
    // on.
    ss.ss_family = AF_UNSPEC;
    socklen_t alen = sizeof ss;
    int fd = static_cast<int>(s);
    {
        // Test and count happen under one lock, so udp_close either sees this receive in inflight
        // or has set closing before it starts.
        std::lock_guard<std::mutex> lk(g_recv_mu);
        recv_state &rs = g_recv[fd];
        if (rs.closing) {
            t_lasterr = UDP_ENOTSOCK;
            return -1;
        }
        ++rs.inflight;
    }
    // Runs unlocked: it may block for long, and udp_close needs the mutex to mark the socket.
    ssize_t n = recvfrom(fd, buf, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr *>(&ss), &alen);
    // Saved because the locking and map work below may change errno.
    int err = errno;
    {
        std::lock_guard<std::mutex> lk(g_recv_mu);
        auto it = g_recv.find(fd);
        // With two receives blocked, udp_close finds inflight at 2 and leaves the descriptor open;
        // the first to wake brings it to 1 and goes on, the second brings it to 0 and closes. The
        // entry is kept in that case, as its closing mark must outlast the descriptor.
        if (--it->second.inflight == 0) {
            if (it->second.closing) {
                close(fd);
                t_lasterr = UDP_ENOTSOCK;
                return -1;
            }
            g_recv.erase(it);
        }
    }
    errno = err;
    if (n < 0) return fail();
    // A shut-down socket reads as an empty datagram from nobody; a real
    // datagram always names its source.
    if (n == 0 && (alen == 0 || ss.ss_family == AF_UNSPEC)) {
        t_lasterr = UDP_ENOTSOCK;
        return -1;
    }
    from_host(&ss, from);
    return static_cast<int>(n);
}

int udp_sockname(udp_sock s, uint8_t *addr) {
    std::memset(addr, 0, UDP_ADDR_SIZE);
    if (!valid(s)) return -1;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr *>(&ss), &len) != 0) return fail();
    from_host(&ss, addr);
    return 0;
}

int udp_connect(udp_sock s, const uint8_t *addr) {
    if (!valid(s)) return -1;
    sockaddr_storage ss;
    socklen_t len = to_host(addr, &ss);
    if (!len) {
        t_lasterr = UDP_EAFNOSUPPORT;
        return -1;
    }
    return connect(static_cast<int>(s), reinterpret_cast<sockaddr *>(&ss), len) == 0 ? 0 : fail();
}

int udp_disconnect(udp_sock s) {
    if (!valid(s)) return -1;
    int fd = static_cast<int>(s);
    sockaddr_storage own;
    socklen_t olen = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&own), &olen) != 0) return fail();
    sockaddr sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_family = AF_UNSPEC;
    if (connect(fd, &sa, sizeof sa) != 0) return fail();
    // Linux forgets a port that the system chose at bind time along with
    // the peer; the socket keeps it elsewhere, so bind it again.
    sockaddr_storage now;
    socklen_t nlen = sizeof now;
    // sin_port serves for IPv6 too, as both structures keep the port at offset 2. If the system
    // had chosen port 40000, own holds 40000 and now holds 0, so the bind restores it; a port that
    // survived is left alone.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&now), &nlen) == 0 &&
        reinterpret_cast<sockaddr_in *>(&now)->sin_port == 0 &&
        reinterpret_cast<sockaddr_in *>(&own)->sin_port != 0) {
        if (bind(fd, reinterpret_cast<sockaddr *>(&own), olen) != 0) return fail();
    }
    return 0;
}

int udp_nonblock(udp_sock s, bool on) {
    if (!valid(s)) return -1;
    int fd = static_cast<int>(s);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return fail();
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0 ? 0 : fail();
}

int udp_wait(udp_waitent *ents, int count, int ms) {
    std::vector<pollfd> fds;
    // Skipped entries get no poll slot, so idx leads back to the caller's array: with entries 0
    // and 2 in use, idx is {0, 2} and slot 1 belongs to entry 2.
    std::vector<int> idx;
    for (int i = 0; i < count; ++i) {
        ents[i].got_read = ents[i].got_write = false;
        if (ents[i].sock < 0 || (!ents[i].want_read && !ents[i].want_write)) continue;
        short ev = 0;
        if (ents[i].want_read) ev |= POLLIN;
        if (ents[i].want_write) ev |= POLLOUT;
        fds.push_back(pollfd{static_cast<int>(ents[i].sock), ev, 0});
        idx.push_back(i);
    }
    int r = poll(fds.data(), fds.size(), ms < 0 ? -1 : ms);
    if (r < 0) return fail();
    int ready = 0;
    for (size_t k = 0; k < fds.size(); ++k) {
        udp_waitent &e = ents[idx[k]];
        short re = fds[k].revents;
        // One bad descriptor fails the whole call; flags already set for entries before it stay
        // set.
        if (re & POLLNVAL) {
            t_lasterr = UDP_ENOTSOCK;
            return -1;
        }
        // An error or a hang-up is reported as readable, as select does:
        // the read that follows tells what happened.
        e.got_read = e.want_read && (re & (POLLIN | POLLERR | POLLHUP));
        e.got_write = e.want_write && (re & (POLLOUT | POLLERR));
        if (e.got_read || e.got_write) ++ready;
    }
    return ready;
}

int udp_close(udp_sock s) {
    if (!valid(s)) return -1;
    int fd = static_cast<int>(s);
    // A plain close leaves a blocked receive waiting; the shutdown wakes it.
    shutdown(fd, SHUT_RDWR);
    // A receive woken by the shutdown may get the mutex first; it then finds no closing mark, and
    // the descriptor is closed here instead.
    std::lock_guard<std::mutex> lk(g_recv_mu);
    recv_state &rs = g_recv[fd];
    if (rs.closing) {
        t_lasterr = UDP_ENOTSOCK;
        return -1;
    }
    // Marked before close frees the number: udp_open may be given it at once and erase the entry,
    // and a mark set later would hit the new socket.
    rs.closing = true;
    if (rs.inflight > 0) return 0;
    return close(fd) == 0 ? 0 : fail();
}

int udp_service_port(const char *name) {
    servent *se = getservbyname(name, "udp");
    return se ? ntohs(static_cast<uint16_t>(se->s_port)) : -1;
}

int udp_service_name(int port, char *buf, int size) {
    if (size <= 0 || port < 0 || port > 65535) return -1;
    servent *se = getservbyport(htons(static_cast<uint16_t>(port)), "udp");
    if (!se || !se->s_name) return -1;
    std::snprintf(buf, static_cast<size_t>(size), "%s", se->s_name);
    return 0;
}

int udp_hostname(char *buf, int size) {
    if (size <= 0) return -1;
    if (gethostname(buf, static_cast<size_t>(size)) != 0) return fail();
    buf[size - 1] = '\0';
    return 0;
}

int udp_ntoa(const uint8_t *ip4, char *buf, int size) {
    return inet_ntop(AF_INET, ip4, buf, static_cast<socklen_t>(size)) ? 0 : -1;
}

// Accepts only four decimal parts with dots, so 10.1 is refused; ip4 is written only on success.
int udp_aton(const char *text, uint8_t *ip4) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return -1;
    std::memcpy(ip4, &a, 4);
    return 0;
}

// The structure is copied only if it fits whole: on Linux 16 bytes for IPv4 and 28 for IPv6, which
// is also the value returned.
int udp_native(const uint8_t *addr, void *out, int size) {
    sockaddr_storage ss;
    socklen_t len = to_host(addr, &ss);
    if (len == 0 || static_cast<int>(len) > size) return -1;
    std::memcpy(out, &ss, len);
    return static_cast<int>(len);
}

// Writes the address alone, without port or scope; a buffer too short for it also gives -1.
int udp_addrtext(const uint8_t *addr, char *buf, int size) {
    uint16_t fam = get16(addr);
    if (fam == UDP_AF_INET) return inet_ntop(AF_INET, addr + 4, buf, static_cast<socklen_t>(size)) ? 0 : -1;
    if (fam == UDP_AF_INET6) return inet_ntop(AF_INET6, addr + 8, buf, static_cast<socklen_t>(size)) ? 0 : -1;
    return -1;
}

}  // namespace plat
