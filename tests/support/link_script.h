// An in-process stand-in for the daemon under cm_sndrcv and cm_rcv: it
// keeps every request as sent and answers with scripted replies, so that
// request builders can be tested without a process or a mailslot.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace twintest {

class link_script {
public:
    // Installs itself for the given domain and instance (instance < 0:
    // none); the destructor removes it.
    explicit link_script(int domain = 0, int instance = -1);
    ~link_script();
    link_script(const link_script &) = delete;
    link_script &operator=(const link_script &) = delete;

    using editor = std::function<void(unsigned char *msg)>;
    // Queues a reply made from the request it answers (the latest one): a
    // copy of it, stamped as the daemon stamps a reply with the given rc,
    // then changed by edit.
    void reply(int rc = 0, editor edit = nullptr);
    // Queues a datagram exactly as given.
    void reply_raw(std::vector<uint8_t> bytes);
    // Queues a failed receive (as when the daemon is gone).
    void reply_fail();

    const std::vector<std::vector<uint8_t>> &requests() const { return requests_; }
    size_t pending() const { return replies_.size(); }

private:
    struct entry {
        int kind;  // 0 made from the request, 1 raw, 2 failure
        int rc;
        editor edit;
        std::vector<uint8_t> raw;
    };
    static int on_request(void *ctx, const void *msg, int len);
    static int on_reply(void *ctx, void *buf, int size);
    std::vector<std::vector<uint8_t>> requests_;
    std::deque<entry> replies_;
};

}  // namespace twintest
