/*
 * Runs functions on detached threads and lets callers wait for their end with a time limit. Since
 * a detached thread cannot be joined, its end is a flag in done_state, set under the mutex and
 * announced through the condition variable.
 */
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace plat {

namespace {
struct done_state {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};
}  // namespace

// The end of the thread is kept in a state shared with the thread itself,
// so that the handle may be released while the thread still runs.
struct thread {
    std::shared_ptr<done_state> st;
};

thread *thread_start(int (*fn)(void *), void *arg) {
    if (!fn) return nullptr;
    thread *th = new (std::nothrow) thread;
    if (!th) return nullptr;
    try {
        th->st = std::make_shared<done_state>();
        // The lambda holds its own reference to the state, so the final lock and notify stay valid
        // after thread_close.
        std::thread t([st = th->st, fn, arg] {
            fn(arg);
            {
                std::lock_guard<std::mutex> lk(st->mu);
                st->done = true;
            }
            st->cv.notify_all();
        });
        t.detach();
    } catch (const std::system_error &e) {
        delete th;
        // Code 0 would read as no error, so EAGAIN replaces it.
        errno = e.code().value() ? e.code().value() : EAGAIN;
        return nullptr;
    } catch (const std::bad_alloc &) {
        delete th;
        errno = ENOMEM;
        return nullptr;
    }
    return th;
}

wait_result thread_wait(thread *th, int ms) {
    if (!th || !th->st) return wait_result::failed;
    done_state &st = *th->st;
    std::unique_lock<std::mutex> lk(st.mu);
    if (ms < 0) {
        // The predicate covers a thread that ended before the wait began as well as spurious
        // wake-ups; done is never reset, so repeated waits succeed at once.
        st.cv.wait(lk, [&st] { return st.done; });
        return wait_result::signalled;
    }
    return st.cv.wait_for(lk, std::chrono::milliseconds(ms), [&st] { return st.done; }) ? wait_result::signalled
                                                                                        : wait_result::timed_out;
}

void thread_close(thread *th) { delete th; }

}  // namespace plat
