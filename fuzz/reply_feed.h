// The daemon as the reply fuzzers play it: the input is consumed reply by
// reply, each request's kind and length noted so that a reply can be
// stamped to match it. One state per fuzz process (libFuzzer runs inputs
// one after another).
#pragma once

#include <cstdint>
#include <cstring>

#include "daemonlink/daxomdc.h"
#include "foundation/daxodg.h"

namespace reply_feed {

inline const uint8_t *data;
inline size_t left;
inline int kind;  // of the last request sent
inline int len;   // its length

inline int sink(const char *) { return 1; }

inline int on_request(void *, const void *msg, int n) {
    memcpy(&kind, static_cast<const char *>(msg) + 112, 4);
    len = n;
    return 0;
}

// Takes the next framed reply into buf: a flag byte, a length byte pair and
// that many bytes (cut to what is left); buf is zeroed first. The reply's
// length, or -1 at the end of the input.
inline int take_framed(void *buf, int size, int *flags) {
    if (left < 3) return -1;
    *flags = data[0];
    int n = data[1] | (data[2] << 8);
    data += 3, left -= 3;
    if (static_cast<size_t>(n) > left) n = static_cast<int>(left);
    memset(buf, 0, static_cast<size_t>(size));
    memcpy(buf, data, static_cast<size_t>(n < size ? n : size));
    data += n, left -= static_cast<size_t>(n);
    return n;
}

// A framed reply whose flag bit 0 stamps the header as the daemon does
// (with the rc the input gives), so that it gets past the sender check.
inline int framed_reply(void *, void *buf, int size) {
    int flags = 0;
    int n = take_framed(buf, size, &flags);
    if (n < 0) return n;
    if ((flags & 1) && n >= CM_HDRLEN && n <= size) {
        int32_t rc;
        memcpy(&rc, static_cast<char *>(buf) + 120, 4);
        cm_stamp_reply(buf, kind, rc, n);
    }
    return n;
}

// Silences the log once per process, points the feed at the input and
// installs the responder as daemon instance 7.
inline void start(const cm_responder *resp, const uint8_t *d, size_t n) {
    static const bool quiet = [] {
        dg_setsink(sink, sink);
        return true;
    }();
    (void)quiet;
    data = d;
    left = n;
    cm_set_responder(resp, 0, 7);
}

}  // namespace reply_feed
