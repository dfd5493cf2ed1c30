/*
 * Carries messages one way through a Windows mailslot: the creating end reads, and the ends that
 * open it by name write. Both kinds share one struct, whose writer flag decides which calls are
 * accepted. Read and write answer with ms_ codes. For a mailslot open to everyone, mailslot_opensd
 * must have succeeded before mailslot_create, or the default security applies.
 */
#include "platform/mailslot.h"

#include <windows.h>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace plat {

// The read end holds the mailslot handle and a buffer large enough for any
// message, so that the true length of an over-long one is known. A writer
// holds only the name and opens the mailslot for each message: a write
// handle kept open can keep the name of a mailslot alive after its owner
// has gone, and then the open that proves the owner alive would lie.
struct mailslot {
    // INVALID_HANDLE_VALUE in a writer, so code that uses it must check writer first.
    HANDLE h;
    bool writer;
    std::string name;
    std::vector<char> rbuf;
    std::atomic<bool> down{false};  // shut down: reads answer ms_broken
};

namespace {
// g_sa points at g_sd, so both are globals that outlive the create call. g_sd_ready is set last,
// once both are filled in.
SECURITY_DESCRIPTOR g_sd;
SECURITY_ATTRIBUTES g_sa;
bool g_sd_ready = false;

constexpr DWORD READ_ROOM = 65536;

// OPEN_EXISTING fails when no mailslot has this name, which is what makes a plain open a test for
// a living owner.
HANDLE open_writer(const char *name) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // A read_timeout_ms of -1 converts to MAILSLOT_WAIT_FOREVER, and 0 makes reads return at once.
    // A max_msg of 0 sets no size limit.
    HANDLE h = CreateMailslotA(name, static_cast<DWORD>(max_msg), static_cast<DWORD>(read_timeout_ms),
                               open_to_all && g_sd_ready ? &g_sa : nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    mailslot *ms = new (std::nothrow) mailslot{h, false, {}, {}};
    if (ms) {
        try {
            ms->rbuf.resize(READ_ROOM);
        } catch (...) {
            // The struct has no destructor that closes h, so the block below closes it once for
            // either allocation failure.
            delete ms;
            ms = nullptr;
        }
    }
    if (!ms) {
        CloseHandle(h);
        // Set after CloseHandle, so that the close cannot replace the code the caller sees.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ms;
}

mailslot *mailslot_open(const char *name) {
    // A trial open that proves the owner is there; the handle is dropped at once and only the name
    // is kept.
    HANDLE h = open_writer(name);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    CloseHandle(h);
    mailslot *ms = nullptr;
    try {
        ms = new mailslot{INVALID_HANDLE_VALUE, true, name, {}};
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ms;
}

int mailslot_read(mailslot *ms, void *buf, int size, int *count) {
    if (count) *count = 0;
    if (!ms || ms->writer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ms_broken;
    }
    if (ms->down.load()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ms_broken;
    }
    DWORD n = 0;
    if (ReadFile(ms->h, ms->rbuf.data(), READ_ROOM, &n, nullptr)) {
        // A message of zero bytes is thus reported like an absent one.
        if (n == 0) return ms_empty;
        // The caller gets what fits, but count gets the full length: 500 bytes read into a size of
        // 200 copy 200 and set count to 500, so count > size means the message was cut.
        DWORD keep = size > 0 && n > static_cast<DWORD>(size) ? static_cast<DWORD>(size) : n;
        if (size > 0) memcpy(buf, ms->rbuf.data(), keep);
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

bool mailslot_pending(mailslot *ms) {
    if (!ms || ms->writer) return false;
    DWORD next = MAILSLOT_NO_MESSAGE;
    return GetMailslotInfo(ms->h, nullptr, &next, nullptr, nullptr) && next != MAILSLOT_NO_MESSAGE;
}

int mailslot_write(mailslot *ms, const void *data, int len, int *written) {
    if (written) *written = 0;
    if (!ms || !ms->writer) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ms_failed;
    }
    HANDLE h = open_writer(ms->name.c_str());
    if (h == INVALID_HANDLE_VALUE) return ms_failed;
    DWORD n = 0;
    BOOL ok = WriteFile(h, data, static_cast<DWORD>(len > 0 ? len : 0), &n, nullptr);
    // Saved because CloseHandle may change the last error, which both the switch below and the
    // caller need.
    DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
    if (ok) {
        // A successful write that took nothing counts as a shortage, unless the message was empty
        // to begin with.
        if (n == 0 && len > 0) return ms_shortage;
        if (written) *written = static_cast<int>(n);
        return ms_ok;
    }
    switch (err) {
        case ERROR_INVALID_USER_BUFFER:  // 1784
        case ERROR_NOT_ENOUGH_MEMORY:    // 8
        case ERROR_NOT_ENOUGH_QUOTA:     // 1816
            return ms_shortage;
        default:
            return ms_failed;
    }
}

// Raises the flag without touching the handle: a read already waiting ends with a message or its
// time-out, and the next one answers ms_broken.
void mailslot_shutdown(mailslot *ms) {
    if (ms) ms->down = true;
}

// Frees the struct, so no other thread may still be inside a call on it.
void mailslot_close(mailslot *ms) {
    if (!ms) return;
    if (!ms->writer && ms->h != INVALID_HANDLE_VALUE && ms->h) CloseHandle(ms->h);
    delete ms;
}

}  // namespace plat
