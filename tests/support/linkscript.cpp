/*
 * Puts a scripted responder under the message layer: each send is copied into a history, and each
 * receive takes one queued function, which edits a copy of the latest request before it is stamped
 * and handed back. A receive therefore needs both an earlier request and a queued entry. The log
 * capture at the end redirects the log sinks into one shared string.
 */
#include "support/linkscript.h"

#include <algorithm>

#include "foundation/daxodg.h"

link_script::link_script() : responder_{&link_script::on_request, &link_script::on_reply, this} {
    cm_set_responder(&responder_);  // kept by address
}

link_script::~link_script() { cm_set_responder(nullptr); }

void link_script::reply(reply_fn fn) { replies_.push_back(std::move(fn)); }

void link_script::reply_rc(int rc) {
    replies_.push_back([rc](std::vector<uint8_t> &) { return rc; });
}

// An empty function marks the failure; on_reply uses the entry up and answers -1.
void link_script::fail_next() { replies_.push_back(nullptr); }

int link_script::on_request(void *ctx, const void *msg, int len) {
    auto *self = static_cast<link_script *>(ctx);
    auto *p = static_cast<const uint8_t *>(msg);
    self->requests_.emplace_back(p, p + len);
    self->last_ = self->requests_.back();
    return 0;
}

int link_script::on_reply(void *ctx, void *buf, int size) {
    auto *self = static_cast<link_script *>(ctx);
    // The stamping below reads the kind from the header, so a request shorter than a header cannot
    // be answered.
    if (self->replies_.empty() || self->last_.size() < sizeof(cm_msghdr)) return -1;
    // Taken off the queue before it runs, so a reply function may itself queue further replies.
    reply_fn fn = std::move(self->replies_.front());
    self->replies_.pop_front();
    if (!fn) return -1;
    std::vector<uint8_t> m = self->last_;
    int rc = fn(m);
    // Read after the function ran, so a script can change the kind as well as the body.
    int kind = get_at<int32_t>(m, offsetof(cm_msghdr, kind));
    cm_stamp_reply(m.data(), kind, rc, static_cast<int>(m.size()));
    int n = std::min(static_cast<int>(m.size()), size);
    std::memcpy(buf, m.data(), n);
    return n;
}

namespace {
std::string g_captured;
int g_depth = 0;
int capture_sink(const char *text) {
    g_captured += text;
    return 1;
}
}  // namespace

// Nested captures share the sink; the text restarts with the newest.
log_capture::log_capture() {
    g_captured.clear();
    // Only the outermost capture installs the sinks, and only the last one to end restores the
    // defaults.
    if (g_depth++ == 0) dg_setsink(capture_sink, capture_sink);
}
log_capture::~log_capture() {
    if (--g_depth == 0) dg_setsink(nullptr, nullptr);
}
const std::string &log_capture::text() const { return g_captured; }
