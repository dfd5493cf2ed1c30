/*
 * Gives raw access to devices in two separate ways: device objects that each own one handle, and
 * command devices kept in a process-wide table and named by their index. One critical section
 * guards the table; cmddev_guard holds it for the length of a scope. A slot with
 * INVALID_HANDLE_VALUE is free. The reason for a failure is left in the Windows last error.
 */
#include "platform/devio.h"

#include <windows.h>

#include "platform/win32/devhandle.h"

namespace plat {

bool device::open(const char *name, unsigned access) {
    // An object can be opened again; the former handle is gone even if the new open fails.
    close();
    DWORD acc = ((access & DEV_READ) ? GENERIC_READ : 0) | ((access & DEV_WRITE) ? GENERIC_WRITE : 0);
    // Without buffering, Windows wants offsets and lengths in multiples of the sector size.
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
    // Write protection has its own result so that the caller can tell it from other failures.
    return GetLastError() == ERROR_WRITE_PROTECT ? DEV_EWPROTECT : -1;
}

}  // namespace plat

// ---- command devices ----

namespace plat {

namespace {
HANDLE g_cmddevs[CMDDEV_MAX];
bool g_cmddev_init = false;
CRITICAL_SECTION g_cmddev_cs;

struct cmddev_guard {
    cmddev_guard() {
        // First use comes before any second thread of the daemon side.
        if (!g_cmddev_init) {
            InitializeCriticalSection(&g_cmddev_cs);
            // The static table starts out as nulls, which would not count as free slots.
            for (HANDLE &h : g_cmddevs) h = INVALID_HANDLE_VALUE;
            g_cmddev_init = true;
        }
        EnterCriticalSection(&g_cmddev_cs);
    }
    ~cmddev_guard() { LeaveCriticalSection(&g_cmddev_cs); }
};
}  // namespace

// The lock covers the lookup only, so callers must not let another thread close fd while they use
// the handle.
HANDLE cmddev_handle(int fd) {
    cmddev_guard g;
    return fd >= 0 && fd < CMDDEV_MAX ? g_cmddevs[fd] : INVALID_HANDLE_VALUE;
}

int cmddev_open(const char *name) {
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // Taken after CreateFileA, so a slow open does not hold up other users of the table.
    cmddev_guard g;
    for (int i = 0; i < CMDDEV_MAX; ++i)
        if (g_cmddevs[i] == INVALID_HANDLE_VALUE) {
            g_cmddevs[i] = h;
            return i;
        }
    CloseHandle(h);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return -1;
}

int cmddev_close(int fd) {
    HANDLE h;
    {
        cmddev_guard g;
        if (fd < 0 || fd >= CMDDEV_MAX || g_cmddevs[fd] == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_INVALID_HANDLE);
            return -1;
        }
        // Emptying the slot under the lock means that only one of two closes at the same time gets
        // the handle.
        h = g_cmddevs[fd];
        g_cmddevs[fd] = INVALID_HANDLE_VALUE;
    }
    CloseHandle(h);
    return 0;
}

int64_t cmddev_seek(int fd, int64_t offset, int how) {
    HANDLE h = cmddev_handle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (how != 0 && how != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    LONG high = static_cast<LONG>(offset >> 32);
    // 0xFFFFFFFF is both the failure value and a possible low half of a position, so the last
    // error decides and must be cleared first.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(h, static_cast<LONG>(offset & 0xFFFFFFFF), &high, how == 0 ? FILE_BEGIN : FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    // SetFilePointer has put the new upper half into high: high 1 and low 0x200 give 0x100000200.
    return (static_cast<int64_t>(high) << 32) | low;
}

}  // namespace plat

namespace plat {
bool dev_described() { return false; }
void dev_reset() {}
}  // namespace plat
