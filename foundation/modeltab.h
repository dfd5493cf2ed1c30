// Model codes of the arrays that are not in the identity texts themselves.
#pragma once
#include <cstdint>

// Serial bases of the identifier rows whose serial is a base plus the
// seven decimal digits at positions 9-15.
struct model_serial_base {
    const char *prefix;  // identifier prefix
    int32_t base;
};
inline constexpr model_serial_base MODEL_SERIAL_BASES[] = {
    {"QUENLOR X", 400000},
    {"QUENLOR Y", 500000},
    {"QUENLOR Z", 600000},
};
