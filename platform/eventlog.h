// The system event log. On Windows events go to the event log through a
// registered source; the Linux stand-in sends them to syslog under the
// source's name. Every reported event is also kept by a small in-memory
// recorder that tests read.
#pragma once
#include <string>
#include <vector>

namespace plat {

enum class ev_type { error, warning, information };

// Registers an event source on the local computer; false when the system
// refuses.
bool evlog_register(const char *source);
// Reports one event with a single string; false when the system refused.
bool evlog_report(ev_type type, unsigned id, const char *text);

struct ev_record {
    ev_type type;
    unsigned id;
    std::string text;
};
std::vector<ev_record> evlog_recorded();
void evlog_clear_recorded();
// Test switch: makes the next registrations fail.
void evlog_fail_register(bool fail);

}  // namespace plat
