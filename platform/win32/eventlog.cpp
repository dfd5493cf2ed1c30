/*
 * Writes messages to the Windows event log through one source handle, which is registered once and
 * then reused; reports fail until that has succeeded.
 */
#include <windows.h>

#include "platform/eventlog_impl.h"

namespace plat {
namespace {
HANDLE g_src = nullptr;
}

bool evlog_os_register(const char *source) {
    if (g_src) return true;
    g_src = RegisterEventSourceA(nullptr, source);
    return g_src != nullptr;
}

bool evlog_os_report(ev_type type, unsigned id, const char *text) {
    if (!g_src) return false;
    WORD t = type == ev_type::error     ? EVENTLOG_ERROR_TYPE
             : type == ev_type::warning ? EVENTLOG_WARNING_TYPE
                                        : EVENTLOG_INFORMATION_TYPE;
    LPCSTR strs[1] = {text};
    // The text is the single insertion string for message id.
    return ReportEventA(g_src, t, 0, static_cast<DWORD>(id), nullptr, 1, 0, strs, nullptr) != 0;
}

}  // namespace plat
