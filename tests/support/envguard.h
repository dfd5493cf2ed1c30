// Sets or removes environment variables for its lifetime, so that a test
// leaves the process environment as it found it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/sysinfo.h"

struct env_guard {
    std::vector<std::pair<std::string, std::string>> saved;  // name, old value ("\1" = unset)
    void set(const char *name, const char *value) {
        const char *old = plat::env_get(name);
        saved.emplace_back(name, old ? old : "\1");
        plat::env_set(name, value);
    }
    void restore() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            plat::env_set(it->first.c_str(), it->second == "\1" ? nullptr : it->second.c_str());
        saved.clear();
    }
    ~env_guard() { restore(); }
};
