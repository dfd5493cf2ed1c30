/*
 * Puts the model's command devices on local sockets and takes test orders over a loopback UDP
 * channel. Each device has an acceptor thread, which starts one thread per connection; those pass
 * requests to the model and send back what it answers. The threads poll stop_ and the model's down
 * flag instead of being woken, so a change takes effect after a short wait. control_open must
 * succeed before control_serve is called, and stop joins the threads before the state they use
 * goes away.
 */
#include "server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/scsi.h"
#include "platform/sysinfo.h"
#include "platform/udp.h"

namespace fakearray {

namespace {
constexpr int kTick = 20;  // ms between looks at the stop and down flags

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool begins_nocase(const std::string &s, const char *prefix) {
    // A string shorter than the prefix does not match. The casts are needed because tolower is
    // undefined for negative char values.
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || tolower(static_cast<unsigned char>(s[i])) != tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}
}  // namespace

// Held by unique_ptr, so the raw pointers its threads keep stay valid while fronts_ grows. mu
// guards conns; the two atomics let control_serve see the front's progress without it.
struct server::dev_front {
    std::string name, sock;
    std::thread acceptor;
    std::mutex mu;
    std::vector<std::thread> conns;
    std::atomic<bool> listening{false};
    std::atomic<int> open_conns{0};
};

server::server(model &m) : m_(m) {}

server::~server() { stop(); }

std::string server::socket_name(const cmddev &d) const { return d.sock + "." + std::to_string(plat::proc_id()); }

std::string server::fragment() const {
    std::string out = "# command devices of the array simulator (process " + std::to_string(plat::proc_id()) + ")\n";
    for (const auto &ad : m_.devices()) {
        const cmddev *d = ad.second;
        // Its INQUIRY is answered on the socket, as every pass-through.
        out += "disk " + d->name + "\n";
        out += "cmddev " + d->name + " " + socket_name(*d) + "\n";
        // The prefix is 13 letters long, so at least one character must follow it: PhysicalDrive7
        // becomes \Device\Harddisk7\DR7.
        if (d->name.size() > 13 && begins_nocase(d->name, "PhysicalDrive")) {
            std::string n = d->name.substr(13);
            out += "dosdev " + d->name + " \\Device\\Harddisk" + n + "\\DR" + n + "\n";
        }
    }
    return out;
}

bool server::start(std::string &why) {
    // On failure the devices already started go on running until stop() or the destructor ends
    // them.
    for (auto [a, d] : m_.devices()) {
        auto f = std::make_unique<dev_front>();
        f->name = d->name;
        f->sock = socket_name(*d);
        dev_front *fp = f.get();
        // Bind once here, so that a name in use is an error at start-up.
        plat::cmddev_srv *first = plat::cmddev_listen(fp->sock.c_str());
        if (!first) {
            why = "cannot listen on " + fp->sock;
            return false;
        }
        fp->listening = true;
        fp->acceptor = std::thread([this, fp, first]() {
            plat::cmddev_srv *l = first;
            while (!stop_) {
                bool down = m_.is_down(fp->name);
                // Going down gives up the listening socket itself, so new connections are refused.
                // Once the device is up again the name is bound anew, and a bind that fails is
                // tried again after a tick.
                if (down && l) {
                    plat::cmddev_unlisten(l);
                    l = nullptr;
                    fp->listening = false;
                } else if (!down && !l) {
                    l = plat::cmddev_listen(fp->sock.c_str());
                    fp->listening = l != nullptr;
                }
                if (!l) {
                    nap(kTick);
                    continue;
                }
                int c = plat::cmddev_accept(l, kTick);
                if (c < 0) continue;
                // Counted before the thread exists, so that open_conns cannot read 0 while a
                // connection is about to be served. serve_conn takes it off again.
                ++fp->open_conns;
                std::lock_guard<std::mutex> g(fp->mu);
                // A finished thread stays in conns until stop() joins it.
                fp->conns.emplace_back([this, fp, c]() { serve_conn(fp, c); });
            }
            if (l) plat::cmddev_unlisten(l);
            fp->listening = false;
        });
        fronts_.push_back(std::move(f));
    }
    return true;
}

void server::serve_conn(dev_front *fp, int c) {
    std::vector<uint8_t> in(sizeof(plat::cmddev_wire_req) + plat::CMDDEV_WIRE_MAXDATA);
    while (!stop_) {
        if (m_.is_down(fp->name)) break;
        long n = plat::cmddev_recv(c, in.data(), in.size(), kTick);
        // -2 only means another look at the flags; any other result too short for a request header
        // ends the connection.
        if (n == -2) continue;
        if (n < static_cast<long>(sizeof(plat::cmddev_wire_req))) break;
        if (m_.is_down(fp->name)) break;  // dropped with the request unanswered
        plat::cmddev_wire_req h;
        memcpy(&h, in.data(), sizeof h);
        size_t outlen = static_cast<size_t>(n) - sizeof h;
        reply r = m_.passthrough(fp->name, h.cdb, h.cdblen, h.dir, h.len, in.data() + sizeof h, outlen);
        // Silence leaves the connection open, so the next request on it is still served.
        if (!r.send) continue;
        // Delays this connection alone, since each has its own thread; stop() has to wait the
        // delay out.
        if (r.delay_ms > 0) nap(r.delay_ms);
        plat::cmddev_wire_rep rep{};
        rep.status = r.status;
        rep.xferred = r.xferred;
        rep.senselen = static_cast<uint32_t>(std::min<size_t>(r.sense.size(), plat::CMDDEV_WIRE_SENSE));
        if (rep.senselen) memcpy(rep.sense, r.sense.data(), rep.senselen);
        std::vector<uint8_t> pkt(sizeof rep + r.data.size());
        memcpy(pkt.data(), &rep, sizeof rep);
        if (!r.data.empty()) memcpy(pkt.data() + sizeof rep, r.data.data(), r.data.size());
        if (plat::cmddev_send(c, pkt.data(), pkt.size()) != 0) break;
    }
    // Hung up before the count drops, so open_conns == 0 means that the sockets are closed too.
    plat::cmddev_hangup(c);
    --fp->open_conns;
}

int server::control_open() {
    // Byte 0 is the family, bytes 2 and 3 the port with the high byte first, and bytes 4 to 7 the
    // IPv4 address. The port stays 0 for the bind, and udp_sockname then fills in the one given:
    // 0x9C 0x40 is returned as 40000.
    uint8_t addr[plat::UDP_ADDR_SIZE] = {};
    addr[0] = plat::UDP_AF_INET;
    addr[4] = 127, addr[7] = 1;
    plat::udp_sock s = plat::udp_open(plat::UDP_AF_INET);
    if (s == plat::udp_none) return -1;
    if (plat::udp_bind(s, addr) != 0 || plat::udp_sockname(s, addr) != 0) {
        plat::udp_close(s);
        return -1;
    }
    ctl_ = s;
    return addr[2] << 8 | addr[3];
}

// `ctqmstate ID LDEV MU`: a volume's consistency-marker state and its
// last orders, for a test that watches another process drive them.
std::string server::ctqm_report(const std::string &line) {
    std::vector<std::string> w;
    split_words(line, w);
    if (w.size() != 4) return "error: ctqmstate ID LDEV MU";
    int64_t ldev, mu;
    ctqm_rec r;
    if (!num(w[2], ldev) || !num(w[3], mu) || !m_.ctqm_state(w[1], static_cast<int>(ldev), static_cast<int>(mu), r))
        return "error: no such volume";
    char t[160];
    snprintf(t, sizeof t, "ok stat=%d inc=%d sent=0x%x committed=0x%x received=0x%x norders=%zu orders=", r.stat, r.inc,
             r.sent, r.committed, r.received, r.orders.size());
    std::string ans = t;
    // The last few orders only: the answer is one datagram.
    size_t from = r.orders.size() > 8 ? r.orders.size() - 8 : 0;
    for (size_t i = from; i < r.orders.size(); ++i) {
        const ctqm_order_rec &o = r.orders[i];
        // Each order shows as code, "r" if it was refused, and its mark in hex: 5r:1f is a refused
        // order 5 with mark 0x1f. With 11 orders the list starts at index 3, while norders still
        // says 11.
        snprintf(t, sizeof t, "%s%d%s:%x", i == from ? "" : ",", o.code, o.refused ? "r" : "", o.mark);
        ans += t;
    }
    return ans;
}

bool server::control_serve(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    uint8_t from[plat::UDP_ADDR_SIZE];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        plat::udp_waitent w{ctl_, true, false, false, false};
        // Waits at most a second at a time; a wait that yields nothing goes back to the deadline
        // check.
        if (plat::udp_wait(&w, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        // One byte is held back for the terminator written below.
        int n = plat::udp_recvfrom(ctl_, buf, sizeof buf - 1, from);
        if (n < 0) continue;
        buf[n] = '\0';
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string ans;
        bool quit = line == "quit";
        if (line.rfind("ctqmstate ", 0) == 0) {
            ans = ctqm_report(line);
        } else if (!quit && line != "ping") {
            std::string e = m_.apply(line);
            ans = e.empty() ? "ok" : "error: " + e;
            // A path taken down or up has changed when the answer goes out.
            std::vector<std::string> w2;
            split_words(line, w2);
            if (e.empty() && w2.size() >= 2 && (w2[0] == "down" || w2[0] == "up" || w2[0] == "clear")) {
                for (auto &f : fronts_) {
                    // Equal length plus a matching prefix makes this a whole-name comparison that
                    // ignores case.
                    if (f->name.size() != w2[1].size() || !begins_nocase(f->name, w2[1].c_str())) continue;
                    bool want_down = w2[0] == "down";
                    // Waits up to 200 times 5 ms, about a second, for the front's threads to
                    // follow the model. Down needs the listener gone and every connection closed;
                    // up and clear need only the listener back. The answer is "ok" even if the
                    // time runs out.
                    for (int i = 0; i < 200; ++i) {
                        bool ok = want_down ? (!f->listening && f->open_conns == 0) : f->listening.load();
                        if (ok) break;
                        nap(5);
                    }
                }
            }
        } else {
            ans = "ok";
        }
        // Sent before the return, so the sender of "quit" gets its answer too.
        plat::udp_sendto(ctl_, ans.data(), static_cast<int>(ans.size()), from);
        if (quit) return true;
    }
}

// The acceptor is joined first, because only it adds to conns; after that the list is final.
// Holding mu during the joins cannot deadlock, as serve_conn never takes it. A second call finds
// no fronts and ctl_ at -1 and does nothing more. stop_ is not reset, so a stopped server cannot
// serve again.
void server::stop() {
    stop_ = true;
    for (auto &f : fronts_) {
        if (f->acceptor.joinable()) f->acceptor.join();
        std::lock_guard<std::mutex> g(f->mu);
        for (std::thread &t : f->conns)
            if (t.joinable()) t.join();
    }
    fronts_.clear();
    if (ctl_ != -1) plat::udp_close(ctl_);
    ctl_ = -1;
}

}  // namespace fakearray
