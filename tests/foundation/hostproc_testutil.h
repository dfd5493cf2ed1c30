// Helpers of the host-layer tests: a private temporary directory, saved
// environment variables, the captured log and the mountvol stand-in.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/daxodg.h"
#include "platform/childproc.h"
#include "platform/sysinfo.h"

namespace hostproc_test {

inline std::string &captured() {
    static std::string s;
    return s;
}
inline int capture_sink(const char *text) {
    captured() += text;
    return 1;
}

// The mountvol stand-in built beside the test programs.
inline std::string fake_mountvol() {
    std::string dir;
    if (!plat::self_dir(dir)) return "";
    for (const char *name : {"mountvol.exe", "mountvol"}) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p)) return p.string();
    }
    return "";
}

inline std::string fixture_text(const char *name) {
    std::ifstream f(std::filesystem::path(TWIN_SOURCE_DIR) / "tests" / "fixtures" / name,
                    std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A test with its own directory, environment and log capture; everything
// is put back in TearDown.
class HostTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::string fake;

    void SetUp() override {
        static std::atomic<int> seq{0};
        dir = std::filesystem::temp_directory_path() /
              ("twin_hostproc_" + std::to_string(plat::proc_id()) + "_" + std::to_string(seq++));
        std::filesystem::create_directories(dir);
        captured().clear();
        dg_setsink(capture_sink, capture_sink);
        fake = fake_mountvol();
        ASSERT_FALSE(fake.empty()) << "the mountvol stand-in is not built";
    }
    void TearDown() override {
        dg_setsink(nullptr, nullptr);
        for (auto &[name, value] : saved)
            plat::env_set(name.c_str(), value.empty() ? nullptr : value.c_str() + 1);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Sets (or with null removes) a variable for this test only.
    void setenv(const char *name, const char *value) {
        if (!saved.count(name)) {
            const char *old = plat::env_get(name);
            saved[name] = old ? std::string("=") + old : std::string();
        }
        plat::env_set(name, value);
    }
    std::string write(const char *name, const std::string &bytes) {
        std::filesystem::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string read(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::map<std::string, std::string> saved;
};

}  // namespace hostproc_test
