// An in-process stand-in for the daemon under cm_sndrcv/cm_rcv: records
// every request as sent and answers each receive from a script. A scripted
// reply starts as a copy of the last request (so replies only fill what
// they answer) and is stamped as the daemon stamps it.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "daemonlink/daxomdc.h"

class link_script {
public:
    // Fills the reply (a copy of the last request, its kind's length) and
    // answers the rc it carries.
    using reply_fn = std::function<int(std::vector<uint8_t> &msg)>;

    link_script();
    ~link_script();
    link_script(const link_script &) = delete;
    link_script &operator=(const link_script &) = delete;

    // Queues one reply.
    void reply(reply_fn fn);
    // Queues a reply that only sets rc.
    void reply_rc(int rc);
    // Makes the next receive fail, as when the daemon is gone.
    void fail_next();

    const std::vector<std::vector<uint8_t>> &requests() const { return requests_; }
    size_t pending() const { return replies_.size(); }

    template <typename T>
    T request_as(size_t i) const {
        T v{};
        std::memcpy(&v, requests_.at(i).data(), std::min(sizeof v, requests_.at(i).size()));
        return v;
    }

private:
    static int on_request(void *ctx, const void *msg, int len);
    static int on_reply(void *ctx, void *buf, int size);

    cm_responder responder_;
    std::vector<std::vector<uint8_t>> requests_;
    std::deque<reply_fn> replies_;
    std::vector<uint8_t> last_;
};

// Writes a value of type T at a byte offset of a message.
template <typename T>
void put_at(std::vector<uint8_t> &m, size_t off, T v) {
    std::memcpy(m.data() + off, &v, sizeof v);
}
template <typename T>
T get_at(const std::vector<uint8_t> &m, size_t off) {
    T v{};
    std::memcpy(&v, m.data() + off, sizeof v);
    return v;
}

// Captures log lines (dg_log and dg_lograw) while alive.
class log_capture {
public:
    log_capture();
    ~log_capture();
    const std::string &text() const;
};
