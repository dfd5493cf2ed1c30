// Big-endian fields of the command-device records and the general trace
// line, as the configuration and pair-process files read and write them.
#pragma once
#include <cstdint>

#include "foundation/daxodg.h"

namespace cfgwire {

// Big-endian 16- and 32-bit fields read and written in place.
inline int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline int32_t be32s(const uint8_t *p) { return static_cast<int32_t>(be32(p)); }
inline void put_be16(uint8_t *p, int v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}

// A general trace line at that level, when tracing is on.
template <typename... A>
void trc(int level, const char *fmt, A... a) {
    if (dg_trace_on()) dg_trclvl(level, DG_CAT_GENERAL, DG_CAT_END, fmt, a...);
}

// Text that may be null, for a %s.
inline const char *nm(const char *p) { return p ? p : ""; }

}  // namespace cfgwire
