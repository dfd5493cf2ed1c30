// The INQUIRY identity text comes from the arrays.
#include <cstdint>
#include <cstring>

#include "foundation/shellutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // With 36 or more input bytes the text has no terminating NUL.
    char text[36] = {};
    memcpy(text, data, size < sizeof text ? size : sizeof text);
    int serial = 0, ldev = 0;
    const char *t12 = nullptr, *t16 = nullptr;
    inq_parse(text, &serial, &ldev, &t12, &t16);
    // Both pointers must be set whatever the text, since strlen takes no null.
    if (strlen(t12) > 12 || strlen(t16) > 16) __builtin_trap();
    return 0;
}
