// Helpers of the diagnostics, file-layer and command-log tests: a private
// root directory, a capturing sink and file reading.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysinfo.h"

namespace diagtest {

// A temporary directory that is also the drive root of the Linux stand-in
// (DAXO_ROOT). path("a\\b") names a file in it in the form the file layer
// takes: root-relative on Linux, absolute on Windows.
class TempRoot {
public:
    TempRoot() {
        static std::atomic<int> seq{0};
        auto base = std::filesystem::temp_directory_path();
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = base / ("twin_" + std::to_string(plat::proc_id()) + "_" + std::to_string(seq++) + "_" +
                       std::to_string(stamp % 1000000007));
        std::filesystem::create_directories(dir_);
        old_ = plat::env_get("DAXO_ROOT") ? plat::env_get("DAXO_ROOT") : "";
        had_ = plat::env_get("DAXO_ROOT") != nullptr;
        plat::env_set("DAXO_ROOT", dir_.string().c_str());
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        plat::env_set("DAXO_ROOT", had_ ? old_.c_str() : nullptr);
    }
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    std::string path(const std::string &rel) const {
#ifdef _WIN32
        return dir_.string() + "\\" + rel;
#else
        return "\\" + rel;
#endif
    }
    std::filesystem::path native(const std::string &rel) const {
        std::string r = rel;
        for (char &c : r)
            if (c == '\\') c = '/';
        return dir_ / r;
    }
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string old_;
    bool had_ = false;
};

inline std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path &p, const std::string &s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// Sets or removes an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char *name, const char *value) : name_(name) {
        const char *o = plat::env_get(name);
        had_ = o != nullptr;
        if (o) old_ = o;
        plat::env_set(name, value);
    }
    ~EnvVar() { plat::env_set(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace diagtest
