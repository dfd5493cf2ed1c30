/*
 * Records reported events in memory and passes them on to the operating-system half. One mutex
 * guards the list and the failure switch, and is released before the system is called.
 */
#include "platform/eventlog.h"

#include <mutex>

#include "platform/eventlog_impl.h"

namespace plat {
namespace {

std::mutex g_mu;
std::vector<ev_record> g_rec;
bool g_fail = false;

}  // namespace

bool evlog_register(const char *source) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        if (g_fail) return false;
    }
    return evlog_os_register(source);
}

bool evlog_report(ev_type type, unsigned id, const char *text) {
    {
        std::lock_guard<std::mutex> l(g_mu);
        // From 1000 records on, new events are no longer kept but still go to the system.
        if (g_rec.size() < 1000) g_rec.push_back(ev_record{type, id, text ? text : ""});
    }
    return evlog_os_report(type, id, text ? text : "");
}

std::vector<ev_record> evlog_recorded() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_rec;
}

void evlog_clear_recorded() {
    std::lock_guard<std::mutex> l(g_mu);
    g_rec.clear();
}

void evlog_fail_register(bool fail) {
    std::lock_guard<std::mutex> l(g_mu);
    g_fail = fail;
}

}  // namespace plat
