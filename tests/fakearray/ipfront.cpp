/*
 * Serves the model's command devices over UDP on the loopback address. The thread that start
 * launches records each request, takes a pending fault, lets run carry out the command on the
 * model and sends the reply, altered as the fault asks. answer builds such a reply from a buffer
 * without a socket and without faults. The mutex guards the request record and the fault queue,
 * which callers reach from outside the thread.
 */
#include "ipfront.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/udp.h"

namespace fakearray {

namespace {
constexpr int kHdr = 56, kMax = 2048, kBlk = 512;
// Offsets in the message header, whose first 32 bytes hold the sender's address.
constexpr int kType = 32, kStatus = 44, kLen = 48, kInc = 52;

// memcpy copes with any alignment. These header fields stay in host byte order, unlike the block
// count in the CDB, which is read high byte first.
int32_t rd32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
void wr32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

void loopback(int family, uint8_t *a) {
    memset(a, 0, 32);
    uint16_t f = static_cast<uint16_t>(family);
    memcpy(a, &f, 2);
    if (family == plat::UDP_AF_INET)
        a[4] = 127, a[7] = 1;
    else
        a[23] = 1;
}
}  // namespace

ip_front::ip_front(model &m) : m_(m) {}
ip_front::~ip_front() { stop(); }

int ip_front::start(int family) {
    family_ = family;
    uint8_t a[32];
    loopback(family, a);
    sock_ = plat::udp_open(family);
    other_ = plat::udp_open(family);
    if (sock_ == plat::udp_none || other_ == plat::udp_none) return -1;
    if (plat::udp_bind(sock_, a) != 0 || plat::udp_bind(other_, a) != 0) return -1;
    // Reads back the port chosen by bind, high byte first: 0x1F 0x90 gives 8080. Sockets opened
    // before a failed step stay open until stop closes them.
    if (plat::udp_sockname(sock_, a) != 0) return -1;
    th_ = std::thread([this] { loop(); });
    return a[2] << 8 | a[3];
}

// The thread must be joined before the sockets it uses are closed. A second call, as from the
// destructor, finds nothing left to do. stop_ is not set back, so one object serves once.
void ip_front::stop() {
    stop_ = true;
    if (th_.joinable()) th_.join();
    if (sock_ != -1) plat::udp_close(sock_);
    if (other_ != -1) plat::udp_close(other_);
    sock_ = other_ = -1;
}

void ip_front::fault(const ip_fault &f) {
    std::lock_guard<std::mutex> l(mu_);
    faults_.push_back(f);
}

std::vector<ip_seen> ip_front::seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
}

// Returns 0 with the data read in out, a device status with its sense bytes in out, 0x30000 for a
// request too short or naming no device, or -1 when the device stays silent and no answer may be
// sent.
int32_t ip_front::run(const uint8_t *body, int32_t msglen, std::vector<uint8_t> &out) {
    out.clear();
    if (msglen < 6) return 0x30000;
    uint8_t cdb[16] = {};
    memcpy(cdb, body, msglen < 16 ? static_cast<size_t>(msglen) : 16);
    auto devs = m_.devices();
    if (cdb[1] >= devs.size()) return 0x30000;
    std::string dev = devs[cdb[1]].second->name;
    const uint8_t *data = body + 16;
    // msglen counts the fixed 16-byte CDB area, so data exists only beyond it.
    int dlen = msglen > 16 ? msglen - 16 : 0;
    int blocks = cdb[7] << 8 | cdb[8];
    auto sense_out = [&](const reply &r) {
        out.assign(r.sense.begin(), r.sense.end());
        return static_cast<int32_t>(r.status);
    };
    if (cdb[0] == 0x28 && dlen > 0) {
        // A held command block travels with the read of its reply.
        uint8_t w[16];
        memcpy(w, cdb, 16);
        // Turns the read into a write to the same block address, with the count taken from the
        // data: 1024 bytes give 2 blocks. If this write fails, its sense is the answer and the
        // read is not run.
        w[0] = 0x2A;
        w[7] = static_cast<uint8_t>((dlen / kBlk) >> 8), w[8] = static_cast<uint8_t>(dlen / kBlk);
        reply r = m_.passthrough(dev, w, 10, 0, static_cast<uint32_t>(dlen), data, static_cast<size_t>(dlen));
        if (!r.send) return -1;
        if (r.status != 0) return sense_out(r);
    }
    if (cdb[0] == 0x2A) {
        reply r = m_.passthrough(dev, cdb, 10, 0, static_cast<uint32_t>(dlen), data, static_cast<size_t>(dlen));
        if (!r.send) return -1;
        if (r.status != 0) return sense_out(r);
        return 0;
    }
    uint32_t len = cdb[0] == 0x28 ? static_cast<uint32_t>(blocks) * kBlk : 256;
    int cdblen = cdb[0] == 0x12 ? 6 : 10;
    // Byte 1 chose the device: the INQUIRY that reaches it is the standard one.
    if (cdb[0] == 0x12) cdb[1] = 0;
    reply r = m_.passthrough(dev, cdb, cdblen, 1, len, nullptr, 0);
    if (!r.send) return -1;
    if (r.status != 0) return sense_out(r);
    out = r.data;
    // Fills a short reply with zeros, or cuts a long one, to the length requested.
    out.resize(len);
    return 0;
}

void ip_front::loop() {
    alignas(16) uint8_t buf[kMax];
    uint8_t from[32];
    while (!stop_) {
        // The wait ends after 20 ms at the latest, so that the loop notices stop_ without any
        // traffic.
        plat::udp_waitent w{sock_, true, false, false, false};
        if (plat::udp_wait(&w, 1, 20) <= 0 || !w.got_read) continue;
        int n = plat::udp_recvfrom(sock_, buf, kMax, from);
        if (n < kHdr) continue;
        int32_t msglen = rd32(buf + kLen);
        // Limits the claimed length to the bytes that arrived; the copies below rely on it to stay
        // inside the datagram.
        if (msglen < 0 || msglen > n - kHdr) msglen = n - kHdr;
        ip_seen s{};
        memcpy(s.cdb, buf + kHdr, msglen < 16 ? static_cast<size_t>(msglen) : 16);
        s.msglen = msglen;
        memcpy(&s.incno, buf + kInc, 4);
        if (msglen > 16) s.data.assign(buf + kHdr + 16, buf + kHdr + msglen);
        ip_fault f;
        {
            // Held just for the record and the fault, so a slow command or a delay does not block
            // seen or fault.
            std::lock_guard<std::mutex> l(mu_);
            seen_.push_back(s);
            if (!faults_.empty()) {
                f = faults_.front();
                // f was copied before the count falls, so the last use still applies. A fault with
                // times -1 is never removed and keeps later ones waiting.
                if (f.times > 0 && --faults_.front().times == 0) faults_.erase(faults_.begin());
            }
        }
        std::vector<uint8_t> out;
        int32_t st = run(buf + kHdr, msglen, out);
        // Tested after run: with the silence fault the command has still taken effect on the
        // model.
        if (st == -1 || f.kind == "silence") continue;
        uint8_t rep[kMax] = {};
        memcpy(rep, buf, kHdr);
        memcpy(rep + kHdr, buf + kHdr, 16);
        // Leaves 2048 - 56 - 16 = 1976 bytes for data; anything beyond that is cut off.
        size_t room = static_cast<size_t>(kMax - kHdr - 16);
        size_t olen = out.size() < room ? out.size() : room;
        if (olen) memcpy(rep + kHdr + 16, out.data(), olen);
        int32_t rlen = 16 + static_cast<int32_t>(olen);
        if (f.kind == "status") st = f.value, rlen = 0;
        uint8_t own[32];
        plat::udp_sockname(sock_, own);
        // The header was copied from the request, so its incno comes back unchanged for the client
        // to match; the sender field must now name this socket.
        memcpy(rep, own, 32);
        wr32(rep + kType, 14);
        wr32(rep + kStatus, st);
        wr32(rep + kLen, rlen);
        int total = kHdr + rlen;
        if (f.kind == "delay") plat::real_clock_sleep_ms(f.value);
        if (f.kind == "late") {
            uint8_t early[kMax];
            memcpy(early, rep, static_cast<size_t>(total));
            // Unsigned, so an incno of 0 gives 0xFFFFFFFF.
            uint32_t prev = s.incno - 1;
            memcpy(early + kInc, &prev, 4);
            plat::udp_sendto(sock_, early, total, from);
        }
        // Done after total is fixed, so the header's claim changes and the number of bytes sent
        // does not.
        if (f.kind == "badlen") wr32(rep + kLen, rlen + f.value);
        plat::udp_sendto(f.kind == "other" ? other_ : sock_, rep, total, from);
        if (f.kind == "repeat") plat::udp_sendto(sock_, rep, total, from);
    }
}

}  // namespace fakearray

namespace fakearray {

// own must point to 32 bytes, which become the sender field. A datagram shorter than the header is
// dropped without being recorded; one that the device leaves unanswered is recorded all the same.
std::vector<uint8_t> ip_front::answer(const uint8_t *dg, size_t n, const uint8_t *own) {
    if (n < static_cast<size_t>(kHdr)) return {};
    int32_t msglen = rd32(dg + kLen);
    if (msglen < 0 || static_cast<size_t>(msglen) > n - kHdr) msglen = static_cast<int32_t>(n - kHdr);
    {
        // The block ends before run, so the lock is not held while the model works.
        ip_seen s{};
        memcpy(s.cdb, dg + kHdr, msglen < 16 ? static_cast<size_t>(msglen) : 16);
        s.msglen = msglen;
        memcpy(&s.incno, dg + kInc, 4);
        if (msglen > 16) s.data.assign(dg + kHdr + 16, dg + kHdr + msglen);
        std::lock_guard<std::mutex> l(mu_);
        seen_.push_back(s);
    }
    std::vector<uint8_t> out;
    int32_t st = run(dg + kHdr, msglen, out);
    if (st == -1) return {};
    size_t room = static_cast<size_t>(kMax - kHdr - 16);
    size_t olen = out.size() < room ? out.size() : room;
    std::vector<uint8_t> rep(static_cast<size_t>(kHdr) + 16 + olen, 0);
    memcpy(rep.data(), dg, kHdr);
    // Copies just the CDB bytes that were received; the rest of the 16-byte area stays zero.
    memcpy(rep.data() + kHdr, dg + kHdr, msglen < 16 ? static_cast<size_t>(msglen) : 16);
    if (olen) memcpy(rep.data() + kHdr + 16, out.data(), olen);
    memcpy(rep.data(), own, 32);
    wr32(rep.data() + kType, 14);
    wr32(rep.data() + kStatus, st);
    wr32(rep.data() + kLen, static_cast<int32_t>(16 + olen));
    return rep;
}

}  // namespace fakearray
