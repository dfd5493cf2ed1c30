/*
 * Sends event reports to syslog as daemon messages, with the event id in brackets before the text.
 */
#include <syslog.h>

#include <string>

#include "platform/eventlog_impl.h"

namespace plat {
namespace {
std::string g_ident;  // openlog keeps the pointer
}

bool evlog_os_register(const char *source) {
    // A name that is not empty marks the log as open, so later calls keep the first such name.
    if (!g_ident.empty()) return true;
    g_ident = source ? source : "";
    openlog(g_ident.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    return true;
}

bool evlog_os_report(ev_type type, unsigned id, const char *text) {
    int prio = type == ev_type::error ? LOG_ERR : type == ev_type::warning ? LOG_WARNING : LOG_INFO;
    syslog(prio, "[%u] %s", id, text);
    return true;
}

}  // namespace plat
