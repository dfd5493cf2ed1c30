// A small DTLS server over loopback UDP for tests: it speaks DTLS with any
// number of clients on one socket, hands each decrypted datagram to a
// handler and sends the handler's answers back through the client's
// session. The array simulator uses it as its DTLS front end. OpenSSL stays
// inside the implementation; natively only (elsewhere start fails).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct dtls_peer_conf {
    std::string cert;         // PEM file; empty: no certificate (anonymous suites only)
    std::string key;          // PEM file of the certificate's key
    std::string ciphers;      // empty: the library's default
    bool dtls10_only = false; // speaks DTLS 1.0 and nothing later
    bool ipv6 = false;        // ::1 instead of 127.0.0.1
    int port = 0;             // 0: any free port (read it back with port())
};

// One decrypted datagram from the client at from (a 32-byte address record
// of the UDP layer); returns the datagrams to answer with (none, one, more).
using dtls_peer_fn =
    std::function<std::vector<std::vector<uint8_t>>(const uint8_t *from, const uint8_t *data, size_t len)>;

// Answers every datagram with itself.
std::vector<std::vector<uint8_t>> dtls_peer_echo(const uint8_t *from, const uint8_t *data, size_t len);

class dtls_peer {
public:
    dtls_peer();
    ~dtls_peer();
    dtls_peer(const dtls_peer &) = delete;
    dtls_peer &operator=(const dtls_peer &) = delete;

    // Binds, loads the certificate and starts the serving thread; 0 or -1.
    int start(const dtls_peer_conf &conf, dtls_peer_fn fn);
    // Stops the thread and closes the socket (a stopped peer is silent).
    void stop();
    int port() const;
    // The bound address as a 32-byte record.
    const uint8_t *addr() const;

    int handshakes() const { return handshakes_; }  // completed
    int records() const { return records_; }        // application datagrams received
    int closes() const { return closes_; }          // close_notify alerts received
    int failures() const { return failures_; }      // handshakes the server gave up

    struct impl;

private:
    std::unique_ptr<impl> p_;
    std::atomic<int> handshakes_{0}, records_{0}, closes_{0}, failures_{0};
};
