/*
 * Fills a buffer from the system's preferred random generator, in pieces because size_t can exceed
 * a ULONG. On -1 the buffer may be partly filled.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace plat {

int random_bytes(void *buf, size_t len) {
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        ULONG n = len > 0x40000000u ? 0x40000000u : static_cast<ULONG>(len);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return -1;
        p += n;
        len -= n;
    }
    return 0;
}

}  // namespace plat
