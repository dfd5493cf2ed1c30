// The monitor's remote side in a test: the daemon's remote message layer on
// a loopback address of its own with its receiving thread, and partner
// endpoints that the test drives datagram by datagram (what the layer sends
// them is read back; what they send reaches the layer's handlers when the
// test lets the main loop turn). Every port is taken from the system.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "config/sdaxomc_udp.h"
#include "platform/udp.h"

namespace montest {

// One UDP endpoint of the test on 127.0.0.1, port chosen by the system.
class udp_end {
public:
    udp_end();
    ~udp_end();
    udp_end(const udp_end &) = delete;
    udp_end &operator=(const udp_end &) = delete;
    bool ok() const { return sock_ != plat::udp_none; }
    const uint8_t *addr() const { return addr_; }
    int port() const { return (addr_[2] << 8) | addr_[3]; }
    // Sends total bytes of the message to the address; true when all went.
    bool send(const void *msg, int total, const uint8_t *to);
    // The next datagram within ticks (its length), or -1; from gets the
    // source address when given.
    int receive(void *buf, int size, int ticks, uint8_t *from = nullptr);

private:
    plat::udp_sock sock_ = plat::udp_none;
    uint8_t addr_[32] = {};
};

class remote_partner {
public:
    remote_partner();
    ~remote_partner();
    remote_partner(const remote_partner &) = delete;
    remote_partner &operator=(const remote_partner &) = delete;

    // Makes the layer (cmr_repcre) on a free loopback port with the given
    // DAXOMTRFCTL (null: unset) and starts its receiving thread; false with
    // why. The configuration must be read first: the layer's address is set
    // over the configured one.
    bool start(std::string &why, const char *trfctl = nullptr);
    // Ends the thread (without relying on a close to wake it) and forgets
    // the layer.
    void stop();

    // The main loop's turn: waits up to ticks for a message handed over and
    // dispatches it; true when one was.
    bool pump(int ticks = 200);
    // The layer's own endpoint address.
    const uint8_t *layer_addr() const;

    // A message from an endpoint to the layer: type, handle, status and
    // body as given; the sender field names the endpoint.
    bool send(udp_end &from, int type, uint64_t handle, int status, const void *body, int bodylen);
    // What the layer sent to an endpoint within ticks, as a message (the
    // buffer holds the whole datagram); -1 when nothing came.
    int receive(udp_end &at, std::vector<uint8_t> &out, int ticks = 200);

    udp_end peer;   // the group's remote host
    udp_end other;  // a second host, or a stranger

private:
    std::thread rx_;
    bool running_ = false;
};

// A configured remote-host line for the group: "GRP 127.0.0.1 PORT".
std::string inst_line(const std::string &grp, const udp_end &e);

}  // namespace montest
