/*
 * Runs the remote message layer against loopback sockets that the test holds. start picks a free
 * port, writes it into the configuration and creates the layer, then leaves a thread receiving
 * from the socket; pump takes the main loop's part and dispatches one handed-over message on the
 * test's own thread. Partner endpoints send hand-built datagrams to the layer and read what it
 * sends them. stop closes the layer and joins the thread before resetting the shared state.
 */
#include "support/monpartner.h"

#include <cstring>

#include "config/daxomc.h"
#include "foundation/neighbours.h"
#include "platform/event.h"
#include "platform/sysinfo.h"

namespace montest {

namespace {

void loopback(uint8_t *a) {
    std::memset(a, 0, 32);
    uint16_t f = plat::UDP_AF_INET;
    std::memcpy(a, &f, 2);
    a[4] = 127, a[7] = 1;
}

}  // namespace

udp_end::udp_end() {
    loopback(addr_);
    sock_ = plat::udp_open(plat::UDP_AF_INET);
    if (sock_ == plat::udp_none) return;
    // Reading the name back puts the assigned port into addr_, where port() finds it high byte
    // first: C3 50 is 50000. If either call fails the socket is dropped and ok() turns false.
    if (plat::udp_bind(sock_, addr_) != 0 || plat::udp_sockname(sock_, addr_) != 0) {
        plat::udp_close(sock_);
        sock_ = plat::udp_none;
    }
}

udp_end::~udp_end() {
    if (sock_ != plat::udp_none) plat::udp_close(sock_);
}

bool udp_end::send(const void *msg, int total, const uint8_t *to) {
    return ok() && plat::udp_sendto(sock_, msg, total, to) == total;
}

int udp_end::receive(void *buf, int size, int ticks, uint8_t *from) {
    if (!ok()) return -1;
    plat::udp_waitent w{sock_, true, false, false, false};
    // A tick is 10 ms, so 200 ticks wait up to 2 seconds.
    if (plat::udp_wait(&w, 1, ticks * 10) <= 0 || !w.got_read) return -1;
    uint8_t src[32];
    int n = plat::udp_recvfrom(sock_, buf, size, src);
    if (n >= 0 && from) std::memcpy(from, src, 32);
    return n;
}

std::string inst_line(const std::string &grp, const udp_end &e) {
    return grp + " 127.0.0.1 " + std::to_string(e.port()) + "\n";
}

remote_partner::remote_partner() = default;
remote_partner::~remote_partner() { stop(); }

bool remote_partner::start(std::string &why, const char *trfctl) {
    if (!peer.ok() || !other.ok()) {
        why = "no loopback endpoint";
        return false;
    }
    // Set before cmr_repcre, so the layer is created with the setting already in place.
    plat::env_set("DAXOMTRFCTL", trfctl);
    // A port that was free a moment ago: the layer wants one before it binds.
    uint8_t own[32];
    {
        udp_end probe;
        std::memcpy(own, probe.addr(), 32);
    }
    // Must precede cmr_repcre, which makes the layer on the configured address.
    std::memcpy(&cfg_mon_block()->addr, own, sizeof own);
    cmr_reset();
    if (cmr_repcre() != 0) {
        why = "cmr_repcre failed";
        return false;
    }
    rx_ = std::thread([] {
        // The flag tells the two uses of cmr_recv apart: 1 for the receiving thread, 0 for the
        // dispatch in pump.
        int one = 1;
        cmr_recv(&one);
    });
    running_ = true;
    return true;
}

void remote_partner::stop() {
    if (running_) {
        // The close wakes the receiving thread, in a read or waiting for its
        // turn, and it ends on the closed socket.
        cmr_close();
        // The join comes before the reset, so the thread is gone when the layer's state is
        // cleared.
        rx_.join();
        cmr_reset();
        plat::env_set("DAXOMTRFCTL", nullptr);
        running_ = false;
    }
}

bool remote_partner::pump(int ticks) {
    // Only the result 2 means a message is ready to dispatch; a time-out or another wake-up
    // returns false.
    if (cmr_reqwait(ticks) != 2) return false;
    int zero = 0;
    cmr_recv(&zero);
    return true;
}

const uint8_t *remote_partner::layer_addr() const { return cmr_getrep()->own; }

bool remote_partner::send(udp_end &from, int type, uint64_t handle, int status, const void *body, int bodylen) {
    // The vector starts zeroed, so header fields not set below go out as 0.
    std::vector<uint8_t> f(CONMSG_HDR + bodylen);
    auto *m = reinterpret_cast<conmsg *>(f.data());
    std::memcpy(m->sender, from.addr(), 32);
    m->type = type;
    // The 64-bit handle travels as two halves: 0x100000002 becomes 1 and 2.
    m->hdl_hi = static_cast<uint32_t>(handle >> 32);
    m->hdl_lo = static_cast<uint32_t>(handle);
    m->status = status;
    m->msglen = bodylen;
    if (bodylen > 0) std::memcpy(f.data() + CONMSG_HDR, body, bodylen);
    return from.send(f.data(), static_cast<int>(f.size()), layer_addr());
}

int remote_partner::receive(udp_end &at, std::vector<uint8_t> &out, int ticks) {
    // Sized for the largest message first, then cut to the length received; on failure the caller
    // gets an empty vector.
    out.assign(CONMSG_MAX, 0);
    int n = at.receive(out.data(), CONMSG_MAX, ticks);
    if (n < 0) {
        out.clear();
        return -1;
    }
    out.resize(static_cast<size_t>(n));
    return n;
}

}  // namespace montest
