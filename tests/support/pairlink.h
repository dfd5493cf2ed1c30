// The pair model of pairmodel.h installed under cm_sndrcv and cm_rcv: every
// request is kept as sent and answered from the model; a request the model
// does not take comes back as itself with rc 0. Requests can also be made
// to fail on demand, by position.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "pairmodel.h"

namespace twintest {

class pair_link {
public:
    explicit pair_link(pair_model &model, int domain = 0, int instance = -1);
    ~pair_link();
    pair_link(const pair_link &) = delete;
    pair_link &operator=(const pair_link &) = delete;

    // The n-th request from now on (0 = the next) is answered with rc
    // instead of the model's answer.
    void fail_at(int n, int rc) { fails_[static_cast<int>(requests_.size()) + n] = rc; }
    // Requests that fn answers (it returns true) never reach the model:
    // other array state (CTQM data, say) can stand beside it.
    using answerer = std::function<bool(const unsigned char *req, int len, std::vector<pm_reply> &out)>;
    void intercept(answerer fn) { extra_ = std::move(fn); }

    const std::vector<std::vector<uint8_t>> &requests() const { return requests_; }
    void clear() { requests_.clear(), fails_.clear(); }
    // Replies of every request, in order (for a replay).
    const std::vector<std::vector<std::vector<uint8_t>>> &replies() const { return replies_; }

private:
    static int on_request(void *ctx, const void *msg, int len);
    static int on_reply(void *ctx, void *buf, int size);
    pair_model &model_;
    std::vector<std::vector<uint8_t>> requests_;
    std::vector<std::vector<std::vector<uint8_t>>> replies_;
    std::deque<std::vector<uint8_t>> queue_;
    std::map<int, int> fails_;
    answerer extra_;
};

// Requests of one kind and opcode (L_CMD, R_CMD: the body's opcode byte;
// -1: any) among the recorded ones.
int count_requests(const std::vector<std::vector<uint8_t>> &reqs, int kind, int opcode = -1);
// Kind of a recorded request and its command opcode (-1 for other kinds).
int req_kind(const std::vector<uint8_t> &m);
int req_opcode(const std::vector<uint8_t> &m);
// Device name of an L_CMD / R_CMD.
std::string req_device(const std::vector<uint8_t> &m);

}  // namespace twintest
