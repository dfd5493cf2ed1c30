/*
 * Takes the daemon's place through two callbacks: sending a request records it and queues its
 * replies at once, and each later receive hands out one queued message. The link's own address
 * travels as the callbacks' context. The responder is shared by the whole file, so a newer link
 * takes over from an older one, and destroying either removes it.
 */
#include "pairlink.h"

#include <cstring>
#include <string>

#include "daemonlink/daxomdc.h"

namespace twintest {

namespace {
cm_responder g_resp;
}

pair_link::pair_link(pair_model &model, int domain, int instance) : model_(model) {
    g_resp = cm_responder{on_request, on_reply, this};
    cm_set_responder(&g_resp, domain, instance);
}

pair_link::~pair_link() { cm_set_responder(nullptr); }

int pair_link::on_request(void *ctx, const void *msg, int len) {
    auto *self = static_cast<pair_link *>(ctx);
    const uint8_t *p = static_cast<const uint8_t *>(msg);
    int n = static_cast<int>(self->requests_.size());
    self->requests_.emplace_back(p, p + len);
    // Replies left unread from the previous request are dropped here, so a receive cannot pick up
    // stale ones.
    self->queue_.clear();
    std::vector<pm_reply> out;
    // The key is the absolute position: after two requests, fail_at(0, rc) stores key 2, which the
    // third request meets as n.
    auto f = self->fails_.find(n);
    if (f != self->fails_.end()) {
        out.push_back(pm_reply{f->second, std::vector<unsigned char>(p, p + len)});
    } else if (!(self->extra_ && self->extra_(p, len, out)) && !self->model_.answer(p, len, out)) {
        out.push_back(pm_reply{0, std::vector<unsigned char>(p, p + len)});
    }
    self->replies_.emplace_back();
    for (pm_reply &r : out) {
        cm_msghdr h;
        std::memcpy(&h, r.msg.data(), sizeof h);
        cm_stamp_reply(r.msg.data(), h.kind, r.rc, static_cast<int>(r.msg.size()));
        // The record needs its own copy because the next line moves the message into the queue.
        self->replies_.back().push_back(r.msg);
        self->queue_.push_back(std::move(r.msg));
    }
    return 0;
}

int pair_link::on_reply(void *ctx, void *buf, int size) {
    auto *self = static_cast<pair_link *>(ctx);
    if (self->queue_.empty()) return -1;  // nothing more: as if the daemon were gone
    std::vector<uint8_t> m = std::move(self->queue_.front());
    self->queue_.pop_front();
    int n = static_cast<int>(m.size());
    // A longer reply is cut to the buffer; its tail is lost, as the message has already left the
    // queue.
    if (n > size) n = size;
    std::memcpy(buf, m.data(), static_cast<size_t>(n));
    return n;
}

int req_kind(const std::vector<uint8_t> &m) {
    cm_msghdr h;
    if (m.size() < sizeof h) return -1;
    std::memcpy(&h, m.data(), sizeof h);
    return h.kind;
}

int req_opcode(const std::vector<uint8_t> &m) {
    int k = req_kind(m);
    if (k == L_CMD && m.size() > 160) return m[160];
    if (k == R_CMD && m.size() > 252) return m[252];
    return -1;
}

std::string req_device(const std::vector<uint8_t> &m) {
    int k = req_kind(m);
    size_t off = k == L_CMD ? 164 : k == R_CMD ? 256 : 0;
    if (!off || m.size() < off + 32) return "";
    const char *s = reinterpret_cast<const char *>(m.data() + off);
    return std::string(s, strnlen(s, 32));
}

int count_requests(const std::vector<std::vector<uint8_t>> &reqs, int kind, int opcode) {
    int n = 0;
    for (const auto &m : reqs)
        if (req_kind(m) == kind && (opcode < 0 || req_opcode(m) == opcode)) ++n;
    return n;
}

}  // namespace twintest
