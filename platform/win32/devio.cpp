#include "platform/devio.h"

#include <windows.h>

#include "platform/win32/devhandle.h"

namespace plat {

bool device::open(const char *name, unsigned access) {
    close();
    DWORD acc = ((access & DEV_READ) ? GENERIC_READ : 0) | ((access & DEV_WRITE) ? GENERIC_WRITE : 0);
    DWORD flags = (access & DEV_NOBUFFER) ? FILE_FLAG_NO_BUFFERING : 0;
    HANDLE h = CreateFileA(name, acc, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    impl_ = new dev_impl{h};
    return true;
}

void device::close() {
    if (!impl_) return;
    CloseHandle(impl_->h);
    delete impl_;
    impl_ = nullptr;
}

bool device::seek(int64_t offset) {
    if (!impl_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    LARGE_INTEGER li;
    li.QuadPart = offset;
    return SetFilePointerEx(impl_->h, li, nullptr, FILE_BEGIN) != 0;
}

long device::read(void *buf, size_t n) {
    if (!impl_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(impl_->h, buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
    return static_cast<long>(got);
}

int device::flush() {
    if (!impl_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (FlushFileBuffers(impl_->h)) return 0;
    return GetLastError() == ERROR_WRITE_PROTECT ? DEV_EWPROTECT : -1;
}

}  // namespace plat

namespace plat {
bool dev_described() { return false; }
void dev_reset() {}
}  // namespace plat
