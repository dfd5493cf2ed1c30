// Reading and writing fields of a message at byte offsets, and capturing
// the log lines a test provokes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

template <typename T>
void put_at(unsigned char *m, size_t off, T v) {
    std::memcpy(m + off, &v, sizeof v);
}
template <typename T>
T get_at(const std::vector<uint8_t> &m, size_t off) {
    T v{};
    std::memcpy(&v, m.data() + off, sizeof v);
    return v;
}

// Captures log and trace lines (dg_log and its kin) while alive. Nested
// captures share the sink; the text restarts with the newest.
class log_capture {
public:
    log_capture();
    ~log_capture();
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;
    const std::string &text() const;
};

namespace twintest {

// What a sink installed for a whole test took: a fixture hands capture to
// dg_setsink and clears captured() as each test starts.
inline std::string &captured() {
    static std::string s;
    return s;
}
inline int capture(const char *text) {
    captured() += text;
    return 1;
}

}  // namespace twintest
