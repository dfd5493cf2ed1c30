// Shared by the configuration-request tests that go through the test
// daemon: what its record shows of the L_CMD requests.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "cfgtest.h"
#include "support/fakedaemon_run.h"

namespace cfgtest {

inline bool has(const std::string &line, const std::string &field) {
    return line.find(" " + field + " ") != std::string::npos;
}

// The L_CMD lines of the daemon's record.
inline std::vector<std::string> lcmd_lines(const twintest::fake_daemon &d) {
    std::vector<std::string> out;
    for (const std::string &l : d.requests())
        if (l.find(" L_CMD ") != std::string::npos) out.push_back(l);
    return out;
}

// The L_CMD requests of the daemon's record, as whole messages (the body
// starts at message byte 128).
inline std::vector<bytes> lcmds(const twintest::fake_daemon &d) {
    std::vector<bytes> out;
    for (const std::string &l : lcmd_lines(d)) {
        size_t at = l.find(" body=");
        if (at == std::string::npos) continue;
        bytes m(128, 0);
        for (size_t i = at + 6; i + 1 < l.size(); i += 2)
            m.push_back(static_cast<uint8_t>(std::stoi(l.substr(i, 2), nullptr, 16)));
        out.push_back(m);
    }
    return out;
}

// Parameter bytes p[at..at+n-1] of a recorded request.
inline bytes params_of(const std::string &line, int at, int n) {
    size_t b = line.find("body=");
    bytes out;
    if (b == std::string::npos) return out;
    b += 5 + 2 * static_cast<size_t>(CFGW_PARAM - 128 + at);
    for (int i = 0; i < n && b + 2 <= line.size(); ++i, b += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(line.substr(b, 2).c_str(), nullptr, 16)));
    return out;
}

}  // namespace cfgtest
