#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace plat {

struct event {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
};

event *event_create(const char *) { return new (std::nothrow) event; }

int event_set(event *ev) {
    if (!ev) return -1;
    {
        std::lock_guard<std::mutex> lk(ev->mu);
        ev->set = true;
    }
    ev->cv.notify_one();
    return 0;
}

wait_result event_wait(event *ev, int ms) {
    if (!ev) return wait_result::failed;
    std::unique_lock<std::mutex> lk(ev->mu);
    if (ms < 0) {
        ev->cv.wait(lk, [ev] { return ev->set; });
    } else if (!ev->cv.wait_for(lk, std::chrono::milliseconds(ms), [ev] { return ev->set; })) {
        return wait_result::timed_out;
    }
    ev->set = false;  // auto-reset: one waiter takes it
    return wait_result::signalled;
}

void event_close(event *ev) { delete ev; }

}  // namespace plat
