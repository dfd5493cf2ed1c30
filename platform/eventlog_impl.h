// The operating-system half of the event log, one file per system.
#pragma once
#include "platform/eventlog.h"

namespace plat {

bool evlog_os_register(const char *source);
bool evlog_os_report(ev_type type, unsigned id, const char *text);

}  // namespace plat
