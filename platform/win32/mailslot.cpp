#include "platform/mailslot.h"

#include <windows.h>
#include <new>

namespace plat {

struct mailslot {
    HANDLE h;
};

namespace {
SECURITY_DESCRIPTOR g_sd;
SECURITY_ATTRIBUTES g_sa;
bool g_sd_ready = false;

mailslot *wrap(HANDLE h) {
    mailslot *ms = new (std::nothrow) mailslot{h};
    if (!ms) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ms;
}
}  // namespace

int mailslot_opensd(const char **failed_call) {
    if (failed_call) *failed_call = nullptr;
    if (g_sd_ready) return 0;
    if (!InitializeSecurityDescriptor(&g_sd, SECURITY_DESCRIPTOR_REVISION)) {
        if (failed_call) *failed_call = "#InitializeSecurityDescriptor";
        return -1;
    }
    // A present but null DACL grants everyone access.
    if (!SetSecurityDescriptorDacl(&g_sd, TRUE, nullptr, FALSE)) {
        if (failed_call) *failed_call = "#SetSecurityDescriptorDacl";
        return -1;
    }
    g_sa.nLength = sizeof g_sa;
    g_sa.lpSecurityDescriptor = &g_sd;
    g_sa.bInheritHandle = FALSE;
    g_sd_ready = true;
    return 0;
}

mailslot *mailslot_create(const char *name, int max_msg, int read_timeout_ms, bool open_to_all) {
    HANDLE h = CreateMailslotA(name, static_cast<DWORD>(max_msg), static_cast<DWORD>(read_timeout_ms),
                               open_to_all && g_sd_ready ? &g_sa : nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return wrap(h);
}

mailslot *mailslot_open(const char *name) {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return wrap(h);
}

int mailslot_read(mailslot *ms, void *buf, int size, int *count) {
    if (count) *count = 0;
    if (!ms) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ms_broken;
    }
    DWORD n = 0;
    if (ReadFile(ms->h, buf, static_cast<DWORD>(size > 0 ? size : 0), &n, nullptr)) {
        if (n == 0) return ms_empty;
        if (count) *count = static_cast<int>(n);
        return ms_ok;
    }
    switch (GetLastError()) {
        case ERROR_SEM_TIMEOUT:  // 121: the read time-out passed
        case ERROR_NO_DATA:      // 232
        case ERROR_ACCESS_DENIED:
            return ms_empty;
        case ERROR_INVALID_HANDLE:
        case ERROR_HANDLE_EOF:
            return ms_broken;
        default:
            return ms_failed;
    }
}

int mailslot_write(mailslot *ms, const void *data, int len, int *written) {
    if (written) *written = 0;
    if (!ms) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ms_failed;
    }
    DWORD n = 0;
    if (WriteFile(ms->h, data, static_cast<DWORD>(len > 0 ? len : 0), &n, nullptr)) {
        if (n == 0 && len > 0) return ms_shortage;
        if (written) *written = static_cast<int>(n);
        return ms_ok;
    }
    switch (GetLastError()) {
        case ERROR_INVALID_USER_BUFFER:  // 1784
        case ERROR_NOT_ENOUGH_MEMORY:    // 8
        case ERROR_NOT_ENOUGH_QUOTA:     // 1816
            return ms_shortage;
        default:
            return ms_failed;
    }
}

void mailslot_close(mailslot *ms) {
    if (!ms) return;
    if (ms->h != INVALID_HANDLE_VALUE && ms->h) CloseHandle(ms->h);
    delete ms;
}

}  // namespace plat
