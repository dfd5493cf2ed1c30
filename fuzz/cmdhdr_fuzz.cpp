// Command-log header from arbitrary argument words, and the drive mapping
// of arbitrary paths: bounded texts, every secret masked.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cmdlog.h"
#include "foundation/daxodg.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Words separated by NUL bytes.
    std::vector<std::string> words;
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    words.push_back(cur);
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    dg_cmdhdr("DAXO", static_cast<int>(argv.size()), argv.data());
    const char *cmd = dg_hdrcmd();
    size_t len = strlen(cmd);
    if (len >= 800 || strncmp(cmd, "CMDLINE : ", 10) != 0) __builtin_trap();
    // Rebuild what the header must say and compare.
    std::string want = "CMDLINE : ";
    for (size_t i = 0; i < words.size(); i++) {
        bool secret = (i >= 2 && words[i - 2] == "-login") || (i >= 1 && words[i - 1] == "-pkycd");
        const std::string &w = secret ? std::string("*****") : words[i];
        if (want.size() + w.size() + 1 >= 800) break;
        want += w + " ";
    }
    if (want.size() > 10)
        want.back() = '\n';
    else
        want += '\n';
    if (want != cmd) __builtin_trap();

    char out[64];
    std::string path(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    plat::fs_native_buf(path.c_str(), out, sizeof out);
    return 0;
}
