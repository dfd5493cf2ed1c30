/*
 * Sink lines go into one buffer shared by every capture; a depth count installs the sink with the
 * first and removes it with the last.
 */
#include "support/msgfield.h"

#include "foundation/daxodg.h"

namespace {
std::string g_captured;
int g_depth = 0;
int capture_sink(const char *text) {
    g_captured += text;
    return 1;
}
}  // namespace

log_capture::log_capture() {
    g_captured.clear();
    if (g_depth++ == 0) dg_setsink(capture_sink, capture_sink);
}
log_capture::~log_capture() {
    if (--g_depth == 0) dg_setsink(nullptr, nullptr);
}
const std::string &log_capture::text() const { return g_captured; }
