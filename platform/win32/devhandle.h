// The open device behind plat::device on Windows.
#pragma once
#include <windows.h>

namespace plat {
struct dev_impl {
    HANDLE h;
};
}  // namespace plat
