#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace plat {

// The state is an atomic flag, so that setting an event nobody waits for
// costs no lock, and a waiter looks at it for a short while before it
// sleeps: the daemon's two threads hand each message over through a pair
// of events, and a hand-over that needs no wake-up keeps a round trip
// close to the bare transport. The looking gives the processor away
// between looks (the thread that will set the event may be queued on this
// very processor), and stops as soon as the processor is contended; see
// spin_for().
struct event {
    std::atomic<bool> set{false};
    std::atomic<int> sleepers{0};
    std::mutex mu;
    std::condition_variable cv;
    // The handle and each event_set under way: a thread may set an event
    // and another close it as soon as it sees it set, as Windows allows.
    std::atomic<int> users{1};
};

namespace {
using clk = std::chrono::steady_clock;
constexpr auto SPIN = std::chrono::microseconds(50);
// A yield that returns this late handed the processor to other work for
// a time slice (milliseconds, not microseconds): waiters stop looking and
// sleep at once for SPIN_PAUSE, so that a loaded host sees wake-ups, not
// a slice lost per look.
constexpr auto YIELD_SLOW = std::chrono::microseconds(200);
constexpr auto SPIN_PAUSE = std::chrono::seconds(1);
std::atomic<clk::rep> g_nospin_until{0};

// Waiters on two events sleep here, since neither event's own condition
// covers the other; event_set wakes them only when there are any.
std::mutex g_any_mu;
std::condition_variable g_any_cv;
std::atomic<int> g_any_waiters{0};

bool take(event *ev) {
    bool expected = true;
    return ev->set.compare_exchange_strong(expected, false);
}

// Looks for up to SPIN (less when ms is shorter) whether got() succeeds,
// yielding between looks; false when it did not, or when the host is
// contended and the waiter must sleep instead.
template <class F>
bool spin_for(clk::time_point start, int ms, F got) {
    if (start.time_since_epoch().count() < g_nospin_until.load(std::memory_order_relaxed)) return false;
    auto end = start + (ms < 0 || std::chrono::milliseconds(ms) > SPIN ? SPIN : std::chrono::milliseconds(ms));
    for (auto now = start; now < end;) {
        std::this_thread::yield();
        if (got()) return true;
        auto after = clk::now();
        if (after - now > YIELD_SLOW) {
            g_nospin_until.store((after + SPIN_PAUSE).time_since_epoch().count(), std::memory_order_relaxed);
            return false;
        }
        now = after;
    }
    return false;
}
}  // namespace

event *event_create(const char *) { return new (std::nothrow) event; }

namespace {
void release(event *ev) {
    if (ev->users.fetch_sub(1) == 1) delete ev;
}
}  // namespace

int event_set(event *ev) {
    if (!ev) return -1;
    ev->users.fetch_add(1);
    ev->set.store(true);
    if (ev->sleepers.load() > 0) {
        // Taking the lock orders the store before a sleeper's last look.
        { std::lock_guard<std::mutex> lk(ev->mu); }
        ev->cv.notify_one();
    }
    if (g_any_waiters.load() > 0) {
        { std::lock_guard<std::mutex> lk(g_any_mu); }
        g_any_cv.notify_all();
    }
    release(ev);
    return 0;
}

wait_result event_wait(event *ev, int ms) {
    if (!ev) return wait_result::failed;
    if (take(ev)) return wait_result::signalled;
    auto start = clk::now();
    if (spin_for(start, ms, [ev] { return take(ev); })) return wait_result::signalled;
    std::unique_lock<std::mutex> lk(ev->mu);
    ev->sleepers.fetch_add(1);
    bool got;
    if (ms < 0) {
        ev->cv.wait(lk, [ev] { return take(ev); });
        got = true;
    } else {
        got = ev->cv.wait_until(lk, start + std::chrono::milliseconds(ms), [ev] { return take(ev); });
    }
    ev->sleepers.fetch_sub(1);
    return got ? wait_result::signalled : wait_result::timed_out;
}

wait_result event_wait2(event *first, event *second, int ms, int *which) {
    if (!first || !second) return wait_result::failed;
    auto got = [&] {
        if (take(first)) {
            *which = 0;
            return true;
        }
        if (take(second)) {
            *which = 1;
            return true;
        }
        return false;
    };
    if (got()) return wait_result::signalled;
    auto start = clk::now();
    if (spin_for(start, ms, got)) return wait_result::signalled;
    std::unique_lock<std::mutex> lk(g_any_mu);
    g_any_waiters.fetch_add(1);
    bool ok;
    if (ms < 0) {
        g_any_cv.wait(lk, got);
        ok = true;
    } else {
        ok = g_any_cv.wait_until(lk, start + std::chrono::milliseconds(ms), got);
    }
    g_any_waiters.fetch_sub(1);
    return ok ? wait_result::signalled : wait_result::timed_out;
}

void event_close(event *ev) {
    if (ev) release(ev);
}

}  // namespace plat
