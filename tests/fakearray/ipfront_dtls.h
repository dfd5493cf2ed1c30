// The simulator's out-of-band front end over DTLS: the UDP front end's
// answers (ip_front::answer, its record of requests included) sent back
// through the sessions of the test tree's DTLS peer. OpenSSL belongs to
// that peer, so this lives in a header that only the DTLS tests include;
// natively only (elsewhere start fails).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "ipfront.h"
#include "support/dtlspeer.h"

namespace fakearray {

class ip_front_dtls {
public:
    explicit ip_front_dtls(model &m) : front_(m) {}
    ~ip_front_dtls() { stop(); }
    ip_front_dtls(const ip_front_dtls &) = delete;
    ip_front_dtls &operator=(const ip_front_dtls &) = delete;

    // Starts the DTLS peer with the certificate and settings given; the port
    // it serves, or -1.
    int start(const dtls_peer_conf &conf) {
        int rc = peer_.start(conf, [this](const uint8_t *, const uint8_t *data, size_t len) {
            std::vector<std::vector<uint8_t>> out;
            std::vector<uint8_t> a = front_.answer(data, len, peer_.addr());
            if (!a.empty()) out.push_back(std::move(a));
            return out;
        });
        return rc == 0 ? peer_.port() : -1;
    }
    void stop() { peer_.stop(); }
    std::vector<ip_seen> seen() { return front_.seen(); }
    dtls_peer &peer() { return peer_; }

private:
    ip_front front_;
    dtls_peer peer_;
};

}  // namespace fakearray
