/*
 * Starts threads with _beginthreadex through a trampoline that unpacks a heap-held function and
 * argument. The object returned wraps the thread handle for waiting and closing; closing it does
 * not stop the thread.
 */
#include "platform/thread.h"

#include <windows.h>
#include <process.h>
#include <new>

#include "platform/win32/waitobj.h"

namespace plat {

struct thread {
    HANDLE h;
};

namespace {
struct start_ctx {
    int (*fn)(void *);
    void *arg;
};

unsigned __stdcall trampoline(void *p) {
    // Copied and freed before the call, so the block is released even if fn ends the thread
    // itself.
    start_ctx c = *static_cast<start_ctx *>(p);
    delete static_cast<start_ctx *>(p);
    return static_cast<unsigned>(c.fn(c.arg));
}
}  // namespace

thread *thread_start(int (*fn)(void *), void *arg) {
    if (!fn) return nullptr;
    start_ctx *c = new (std::nothrow) start_ctx{fn, arg};
    thread *th = new (std::nothrow) thread{nullptr};
    if (!c || !th) {
        delete c;
        delete th;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Once this succeeds the new thread owns c and may already have deleted it.
    uintptr_t h = _beginthreadex(nullptr, 0, trampoline, c, 0, nullptr);
    if (!h) {
        delete c;
        delete th;
        return nullptr;
    }
    th->h = reinterpret_cast<HANDLE>(h);
    return th;
}

wait_result thread_wait(thread *th, int ms) {
    if (!th) return wait_result::failed;
    return wait_object(th->h, ms);
}

void thread_close(thread *th) {
    if (!th) return;
    CloseHandle(th->h);
    delete th;
}

}  // namespace plat
