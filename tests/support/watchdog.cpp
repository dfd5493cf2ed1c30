// Linked into every test program: a test that runs far longer than any test
// should is named and the program ends, so that a hang shows where it is
// instead of ending as a bare time-out of the whole program (under Wine one
// program runs every test of its folder). TWIN_TEST_WATCHDOG sets the limit
// in seconds; 0 turns the watchdog off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Kept for the whole life of the program (never freed), so that the watching
// thread never sees it destroyed at exit.
struct watch_state {
    std::mutex mu;
    std::string name;
    std::chrono::steady_clock::time_point start;
    bool running = false;
    int limit = 0;
};
watch_state *g_state = nullptr;

void watch(watch_state *st) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard<std::mutex> l(st->mu);
        if (!st->running) continue;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - st->start).count();
        if (secs < st->limit) continue;
        std::fprintf(stdout, "\nwatchdog: %s still running after %lld s; ending the program\n",
                     st->name.c_str(), static_cast<long long>(secs));
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

class watchdog : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &info) override {
        std::lock_guard<std::mutex> l(g_state->mu);
        g_state->name = std::string(info.test_suite_name()) + "." + info.name();
        g_state->start = std::chrono::steady_clock::now();
        g_state->running = true;
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        std::lock_guard<std::mutex> l(g_state->mu);
        g_state->running = false;
    }
};

// Registered before main runs: gmock_main's main then runs the tests.
const bool registered = [] {
    int limit = 240;
    if (const char *v = std::getenv("TWIN_TEST_WATCHDOG")) limit = std::atoi(v);
    if (limit <= 0) return false;
    g_state = new watch_state;
    g_state->limit = limit;
    std::thread(watch, g_state).detach();
    ::testing::UnitTest::GetInstance()->listeners().Append(new watchdog);
    return true;
}();

}  // namespace
