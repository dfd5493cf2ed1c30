// The open device behind plat::device on Windows.
#pragma once
#include <windows.h>

namespace plat {
struct dev_impl {
    HANDLE h;
};
// The handle behind a command-device descriptor (devio.h);
// INVALID_HANDLE_VALUE when it is not open.
HANDLE cmddev_handle(int fd);
}  // namespace plat
