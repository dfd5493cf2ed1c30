// Port names come from the command line and the configuration file.
#include <cstdint>
#include <string>

#include "foundation/pairstat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    int code = cfg_port_code(text.c_str());
    if (code < -1 || code > 255) __builtin_trap();
    int word = cfg_port_parse(text.c_str());
    if (word < -1) __builtin_trap();
    if (word >= 0 && !fmtportname(word, static_cast<int>(size % 4))) __builtin_trap();
    return 0;
}
