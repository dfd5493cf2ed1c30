// The platform concerns under the link: mailslots, events and threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/mailslot.h"
#include "platform/oserror.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "support/lacks.h"

namespace {

// Checks mailslots, events and threads by using real ones. Slot names join a tag with the process
// number, so that test runs side by side do not meet. The mailslot tests create the reading end,
// open a writer by the same name and compare what is read with what was written. The thread test
// orders its steps with two auto-reset events, each set being used up by one wait.
std::string slot_name(const char *tag) {
    return std::string("\\\\.\\mailslot\\twin_") + tag + "_" + std::to_string(plat::proc_id());
}

// Owns the reading end for one test, so that it is closed even when a failed ASSERT returns early.
// A writer is the test's own to close.
struct Slot {
    plat::mailslot *r = nullptr;
    std::string name;
    explicit Slot(const char *tag, int timeout_ms = 20) : name(slot_name(tag)) {
        r = plat::mailslot_create(name.c_str(), 1024, timeout_ms, true);
    }
    ~Slot() { plat::mailslot_close(r); }
};

TEST(Mailslot, MessagesArriveWholeAndInOrder) {
    Slot s("order");
    ASSERT_NE(s.r, nullptr);
    plat::mailslot *w = plat::mailslot_open(s.name.c_str());
    ASSERT_NE(w, nullptr);
    // The middle message has exactly the 1024 bytes the slot was created for and fills the read
    // buffer to its last byte.
    const std::vector<std::string> msgs = {"first", std::string(1024, 'x'), "third"};
    for (const std::string &m : msgs) {
        int n = 0;
        ASSERT_EQ(plat::mailslot_write(w, m.data(), static_cast<int>(m.size()), &n), plat::ms_ok);
        EXPECT_EQ(n, static_cast<int>(m.size()));
    }
    for (const std::string &m : msgs) {
        char buf[1024];
        int n = 0;
        ASSERT_EQ(plat::mailslot_read(s.r, buf, sizeof buf, &n), plat::ms_ok);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), m);
    }
    // Starts at -1 so that the 0 expected below can only come from the read itself.
    int n = -1;
    char buf[16];
    EXPECT_EQ(plat::mailslot_read(s.r, buf, sizeof buf, &n), plat::ms_empty);  // after the read time-out
    EXPECT_EQ(n, 0);
    plat::mailslot_close(w);
}

TEST(Mailslot, ExistsOnlyWhileItsOwnerHoldsIt) {
    std::string name = slot_name("life");
    EXPECT_EQ(plat::mailslot_open(name.c_str()), nullptr);
    EXPECT_NE(plat::err_system(), 0);
    plat::mailslot *r = plat::mailslot_create(name.c_str(), 1024, 20, false);
    ASSERT_NE(r, nullptr);
    // A second owner of the same name is refused.
    EXPECT_EQ(plat::mailslot_create(name.c_str(), 1024, 20, false), nullptr);
    plat::mailslot *w = plat::mailslot_open(name.c_str());
    EXPECT_NE(w, nullptr);
    // The name goes with its owner although w is still open: a writer does not keep the mailslot
    // alive.
    plat::mailslot_close(r);
    EXPECT_EQ(plat::mailslot_open(name.c_str()), nullptr);
    // A handle opened before fails once the owner is gone.
    int n = 0;
    EXPECT_NE(plat::mailslot_write(w, "x", 1, &n), plat::ms_ok);
    plat::mailslot_close(w);
}

TEST(Mailslot, OverlongMessageIsSeenAsSuch) {
    Slot s("long");
    ASSERT_NE(s.r, nullptr);
    plat::mailslot *w = plat::mailslot_open(s.name.c_str());
    ASSERT_NE(w, nullptr);
    std::vector<char> big(1100, 'y');
    int n = 0;
    const bool taken = plat::mailslot_write(w, big.data(), static_cast<int>(big.size()), &n) == plat::ms_ok;
    // A refused write closes w here, an accepted one at the end of the test.
    if (!taken) plat::mailslot_close(w);
    TWIN_NEED(taken, "the writer refuses a message larger than the mailslot takes");
    std::vector<char> buf(1024);
    // The result is ms_ok although the message did not fit, so a reader must compare n with its
    // buffer size before using the bytes.
    ASSERT_EQ(plat::mailslot_read(s.r, buf.data(), 1024, &n), plat::ms_ok);
    EXPECT_EQ(n, 1100);  // its true length; only 1024 bytes were stored
    plat::mailslot_close(w);
}

TEST(Event, AutoResetAndTimedWait) {
    plat::event *ev = plat::event_create("test");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(plat::event_wait(ev, 0), plat::wait_result::timed_out);
    EXPECT_EQ(plat::event_set(ev), 0);
    EXPECT_EQ(plat::event_set(ev), 0);  // setting twice still lets one wait through
    EXPECT_EQ(plat::event_wait(ev, 0), plat::wait_result::signalled);
    EXPECT_EQ(plat::event_wait(ev, 10), plat::wait_result::timed_out);
    plat::event_close(ev);
}

TEST(Thread, WaitForItsEndAndReleaseWhileRunning) {
    // Static, so that the lambda can use them without a capture and still convert to a plain
    // function pointer.
    static plat::event *go, *done;
    go = plat::event_create("go");
    done = plat::event_create("done");
    auto body = [](void *) -> int {
        plat::event_wait(go, -1);
        plat::event_set(done);
        return 0;
    };
    plat::thread *th = plat::thread_start(body, nullptr);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(plat::thread_wait(th, 10), plat::wait_result::timed_out);
    plat::event_set(go);
    EXPECT_EQ(plat::thread_wait(th, -1), plat::wait_result::signalled);
    // The thread set this before it ended, so a poll is enough. The wait also uses the signal up,
    // leaving the one below to the second thread.
    EXPECT_EQ(plat::event_wait(done, 0), plat::wait_result::signalled);
    plat::thread_close(th);

    // Released while it still runs: it goes on by itself.
    th = plat::thread_start(body, nullptr);
    ASSERT_NE(th, nullptr);
    plat::thread_close(th);
    plat::event_set(go);
    EXPECT_EQ(plat::event_wait(done, 10000), plat::wait_result::signalled);
    plat::event_close(go);
    plat::event_close(done);
}

}  // namespace
