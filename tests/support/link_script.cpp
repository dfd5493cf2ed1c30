/*
 * Stands in for the daemon on the link: while a link_script lives, its two callbacks receive each
 * request and supply each reply. Requests are stored as raw bytes, and replies are taken from a
 * queue in the order the test scripted them.
 */
#include "link_script.h"

#include <cstring>

#include "daemonlink/daxomdc.h"

namespace twintest {

namespace {
// Shared by all objects and overwritten by each constructor, so only one link_script may be live
// at a time.
cm_responder g_resp;
}

link_script::link_script(int domain, int instance) {
    g_resp = cm_responder{on_request, on_reply, this};
    cm_set_responder(&g_resp, domain, instance);
}

link_script::~link_script() { cm_set_responder(nullptr); }

// Entry kinds: 0 echoes the last request as a reply, 1 sends given bytes, 2 fails.
void link_script::reply(int rc, editor edit) { replies_.push_back(entry{0, rc, std::move(edit), {}}); }
void link_script::reply_raw(std::vector<uint8_t> bytes) { replies_.push_back(entry{1, 0, nullptr, std::move(bytes)}); }
void link_script::reply_fail() { replies_.push_back(entry{2, 0, nullptr, {}}); }

int link_script::on_request(void *ctx, const void *msg, int len) {
    auto *self = static_cast<link_script *>(ctx);
    const uint8_t *p = static_cast<const uint8_t *>(msg);
    self->requests_.emplace_back(p, p + len);
    return 0;
}

int link_script::on_reply(void *ctx, void *buf, int size) {
    auto *self = static_cast<link_script *>(ctx);
    if (self->replies_.empty()) return -1;  // nothing scripted: as if the daemon were gone
    // Taken off the queue before use, so a scripted failure is also spent once.
    entry e = std::move(self->replies_.front());
    self->replies_.pop_front();
    if (e.kind == 2) return -1;
    if (e.kind == 1) {
        int n = static_cast<int>(e.raw.size());
        memcpy(buf, e.raw.data(), static_cast<size_t>(n < size ? n : size));
        return n;
    }
    if (self->requests_.empty()) return -1;
    const std::vector<uint8_t> &req = self->requests_.back();
    int n = static_cast<int>(req.size());
    // A request longer than the caller's buffer is echoed cut to size.
    if (n > size) n = size;
    memcpy(buf, req.data(), static_cast<size_t>(n));
    cm_msghdr h;
    memcpy(&h, buf, sizeof h);
    cm_stamp_reply(buf, h.kind, e.rc, n);
    // After the stamp, so that an edit may also spoil the header.
    if (e.edit) e.edit(static_cast<unsigned char *>(buf));
    return n;
}

}  // namespace twintest
