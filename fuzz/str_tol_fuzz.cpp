// Numbers come from the command line, the settings file and the arrays.
#include <cstdint>
#include <string>

#include "foundation/shellutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const int bases[] = {0, 10, 16, 8};
    int base = bases[data[0] % 4];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();
    str_tol(t, base);
    str_toul(t, base);
    str_tol_dash(t, base);
    str_tol64(t, base);
    int64_t out = 0;
    size_parse(t, &out, 1024);
    ebcdic_atol(t);
    return 0;
}
