// The SCSI identity decoders on arbitrary INQUIRY answers: the standard
// page, page 0x83 and the command-device signature sector.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/sdaxowin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exact-size heap copies, so that any read past the answer is caught.
    uint8_t *buf = new uint8_t[size ? size : 1];
    if (size) memcpy(buf, data, size);
    sdev_inqinfo info{};
    int bad = 0;
    sdev_decode_std(buf, size, &info);
    sdev_decode_83(buf, size, &info, &bad);
    if (info.port[sizeof info.port - 1] != '\0' || info.vendor[8] != '\0' || info.product[16] != '\0')
        __builtin_trap();
    if (size >= 512) chkcmddev_sector(buf);
    delete[] buf;
    return 0;
}
