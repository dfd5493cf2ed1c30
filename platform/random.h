// Random bytes from the operating system's entropy source, for sequence
// numbers that outsiders must not guess and for seeding the SSL library.
#pragma once
#include <cstddef>

namespace plat {

// Fills len bytes of buf; 0, or -1 when the source failed (nothing usable
// is in buf then). Blocks only while the system's source is not yet ready
// after boot.
int random_bytes(void *buf, size_t len);

}  // namespace plat
