/*
 * Measures time in 10 ms ticks and runs callbacks when their time comes, beside thin wrappers for
 * sleep, process, user and signal calls and for device path names. The timer queue is a ring
 * sorted by expiry, with every expiry counted from one shared base stamp. tm_timeout inserts
 * entries, tm_untimeout takes them out, and tm_service runs what is due and returns the ticks to
 * wait. The queue and the static text buffers have no lock, so calls that use them must not
 * overlap.
 */
#include "foundation/timer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/daxodg.h"
#include "platform/clock.h"
#include "platform/procalive.h"
#include "platform/sysinfo.h"

namespace {

constexpr int USER_NAME_SIZE = 100;
constexpr int DEVNO_COPY = 100;
constexpr int DEVSHORT_SIZE = 104;
constexpr int TRC_LEVEL = 7;
constexpr int TRC_CAT_TIMER = 24;

const char *const MSG_BASE = "[TIMER] :Set to %d(10ms) base timer for queue null.\n";
const char *const MSG_RESTIME = "[TIMER] :Set to %d(10ms) restime for event waitting.\n";
const char *const MSG_NOMEM = "tm_timeout():malloc() failed\n";
const char *const MSG_NOTFOUND = "tm_untimeout():Can't find on the timer_queue \n";
const char *const MSG_OVERTIME = "tm_untimeout():over time = %dms \n";

bool g_uptime_set = false;
tm_stamp g_uptime{};

char g_username[USER_NAME_SIZE];
os_user g_user{g_username};

char g_devno[DEVNO_COPY + 1];
char g_devshort[DEVSHORT_SIZE];

struct timer_queue {
    // An empty ring is the sentinel pointing at itself, so inserting and unlinking need no null
    // checks.
    tm_entry head;  // sentinel of the ring
    tm_stamp base;
};
// Linked to itself from the start, so the queue counts as empty even before tm_init.
timer_queue g_tq = {{&g_tq.head, &g_tq.head, 0, nullptr, nullptr, 0}, {0, 0}};

bool tq_empty() { return g_tq.head.next == &g_tq.head; }
uint32_t tq_now() { return static_cast<uint32_t>(tm_elapsed(&g_tq.base)); }

// Takes only an entry that is in a ring; the cleared links mean a second unlink would follow null
// pointers.
void tq_unlink(tm_entry *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

void tq_insert_before(tm_entry *pos, tm_entry *e) {
    e->next = pos;
    e->prev = pos->prev;
    pos->prev->next = e;
    pos->prev = e;
}

void timer_trace(const char *fmt, int v) {
    if (dg_trace_on()) dg_trclvl(TRC_LEVEL, TRC_CAT_TIMER, DG_CAT_GENERAL, DG_CAT_END, fmt, v);
}

// The value of a run of digits, saturating instead of overflowing.
int digits_value(const char *p) {
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v is at most INT32_MAX before the next multiplication and
        // cannot overflow long long.
        if (v > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(v);
}

const char *last_component(const char *s) {
    const char *b = strrchr(s, '\\');
    return b ? b + 1 : s;
}

}  // namespace

int os_gettimeofday(tm_stamp *st, void *) {
    plat::wall_time w = plat::clock_wall();
    st->sec = static_cast<int32_t>(w.sec);
    st->usec = w.usec;
    return 0;
}

int tm_mark(tm_stamp *st) { return os_gettimeofday(st, nullptr); }

int tm_elapsed(const tm_stamp *st) {
    tm_stamp now;
    os_gettimeofday(&now, nullptr);
    if (now.usec < st->usec) {
        // Borrows a second so the microsecond difference is not negative: from 3.9 s to 5.2 s
        // becomes 4 s and 1200000 us, giving 1 * 100 + 30 = 130 ticks.
        now.usec += 1000000;
        now.sec -= 1;
    }
    // Wraps like the 32-bit counter it is, rather than overflowing.
    uint32_t ds = static_cast<uint32_t>(now.sec) - static_cast<uint32_t>(st->sec);
    return static_cast<int>(ds * 100u + static_cast<uint32_t>((now.usec - st->usec) / 10000));
}

int tm_lap(tm_stamp *st) {
    int r = tm_elapsed(st);
    tm_mark(st);
    return r;
}

// Counts from the first call, which itself returns 0, and not from the start of the process.
int tm_uptime() {
    if (!g_uptime_set) {
        tm_mark(&g_uptime);
        g_uptime_set = true;
        return 0;
    }
    return tm_elapsed(&g_uptime);
}

void tm_uptime_reset() { g_uptime_set = false; }

int os_sleep(int ticks) {
    // Zero or a negative count still sleeps one tick, so a loop that polls with it does not spin.
    // The multiplication is done in 64 bits to hold large counts.
    plat::clock_sleep_ms(ticks <= 0 ? 10 : static_cast<int64_t>(ticks) * 10);
    return 0;
}

int os_getpid() {
    int p = plat::proc_id();
    return p < 0 ? -p : p;
}

bool os_procalive(os_prochandle handle) { return plat::proc_alive(handle); }

os_user *os_getuser(void *) {
    std::string name;
    // A name that does not fit the buffer fails as the system call would.
    if (plat::user_name(name) && name.size() < sizeof g_username)
        memcpy(g_username, name.c_str(), name.size() + 1);
    // The same static record each time; when the name could not be fetched it still holds the
    // earlier one, or an empty text at first.
    return &g_user;
}

int os_signal(int sig, os_sighandler handler, os_sighandler *prev) {
    os_sighandler old = std::signal(sig, handler);
    if (old == SIG_ERR) return -1;
    // Written only on success, so the caller's saved handler survives a failure.
    if (prev) *prev = old;
    return 0;
}

// A forward slash ends the search too, whatever sep is.
const char *path_sep(const char *text, int sep) {
    if (!text) return nullptr;
    for (const char *p = text; *p; ++p)
        if (*p == static_cast<char>(sep) || *p == '/') return p;
    return nullptr;
}

const char *path_rsep(const char *text, int sep) {
    if (!text) return nullptr;
    const char *found = nullptr;
    for (const char *p = text; *p; ++p)
        if (*p == static_cast<char>(sep) || *p == '/') found = p;
    return found;
}

// Finds the first run of digits. For \Device\Harddisk3\Partition1 it returns 3, rest is
// \Partition1 and last is Harddisk3. rest points into the caller's path and is null when nothing
// follows the digits; last points into a static copy that the next call overwrites, and is left
// unset when the result is -1.
int getdevno(const char *path, const char **rest, const char **last) {
    if (rest) *rest = nullptr;
    if (!path) return -1;
    size_t n = strnlen(path, DEVNO_COPY);
    memcpy(g_devno, path, n);
    g_devno[n] = '\0';
    char *d = g_devno;
    while (*d && !(*d >= '0' && *d <= '9')) ++d;
    if (!*d) return -1;
    char *e = d;
    while (*e >= '0' && *e <= '9') ++e;
    if (*e) {
        *e = '\0';
        if (rest) *rest = path + (e - g_devno);
    }
    if (last) *last = last_component(g_devno);
    return digits_value(d);
}

const char *getdevshort(const char *path) {
    if (!path) path = "";
    const char *rest = nullptr;
    const char *last = nullptr;
    if (getdevno(path, &rest, &last) < 0) {
        snprintf(g_devshort, sizeof g_devshort, "%s ", path);
        return g_devshort;
    }
    // last must be copied out before the second getdevno below, which reuses the buffer it points
    // into; rest is unaffected because it points into path.
    snprintf(g_devshort, sizeof g_devshort, "%s ", last);
    static const char partition[] = "\\Partition";
    static const char device[] = "\\Device\\";
    const char *plast = nullptr;
    if (rest && strncmp(rest, partition, sizeof partition - 1) == 0 &&
        getdevno(rest, nullptr, &plast) >= 0) {
        size_t used = strlen(g_devshort);
        // Appends behind the blank already written, giving "Harddisk3 Partition1".
        snprintf(g_devshort + used, sizeof g_devshort - used, "%s", plast);
    } else if (strncmp(path, device, sizeof device - 1) == 0) {
        snprintf(g_devshort, sizeof g_devshort, "%s ", path + sizeof device - 1);
    }
    return g_devshort;
}

// Drops pending timers without running their callbacks, then starts a new base.
int tm_init() {
    // Entries the queue made are freed; the caller's own are just dropped.
    while (!tq_empty()) {
        tm_entry *e = g_tq.head.next;
        tq_unlink(e);
        if (e->kind == 1) delete e;
    }
    tm_mark(&g_tq.base);
    return 0;
}

// Without an entry of its own the caller gets an allocated one, which the queue deletes once it
// runs or is cancelled. A caller's entry must not already be queued and must stay alive until it
// has left the ring.
tm_entry *tm_timeout(void *arg, void (*callback)(void *), int ticks, tm_entry *entry) {
    // The base may move only while the queue is empty, because waiting entries hold expiries
    // counted from it.
    if (tq_empty()) {
        tm_mark(&g_tq.base);
        timer_trace(MSG_BASE, static_cast<int>(tq_now()));
    }
    if (entry) {
        entry->kind = 2;
    } else {
        entry = new (std::nothrow) tm_entry{};
        if (!entry) {
            dg_log("%s", MSG_NOMEM);
            return nullptr;
        }
        entry->kind = 1;
    }
    entry->callback = callback;
    entry->arg = arg;
    entry->expiry = static_cast<uint32_t>(ticks) + tq_now();
    tm_entry *pos = g_tq.head.next;
    while (pos != &g_tq.head && pos->expiry <= entry->expiry) pos = pos->next;
    tq_insert_before(pos, entry);
    return entry;
}

// Removes the first entry whose arg matches; the callback is not compared. Returns the ticks left,
// or a negative count when overdue: expiry 120 at tick 150 gives -30, logged as 300 ms.
int tm_untimeout(void *arg) {
    tm_entry *e = g_tq.head.next;
    while (e != &g_tq.head && e->arg != arg) e = e->next;
    if (e == &g_tq.head) {
        dg_log("%s", MSG_NOTFOUND);
        return 0;
    }
    int r = static_cast<int>(e->expiry - tq_now());
    tq_unlink(e);
    if (e->kind == 1) delete e;
    // Exactly due is reported as 1, since 0 means that no entry was found.
    if (r == 0) return 1;
    if (r < 0) dg_log(MSG_OVERTIME, -r * 10);
    return r;
}

// Runs at most one due callback per call. The result is 200 when the queue is empty, the ticks
// until the next expiry, or 2 when another entry is already due.
int tm_service() {
    if (!tq_empty()) {
        tm_entry *first = g_tq.head.next;
        if (tq_now() >= first->expiry) {
            tq_unlink(first);
            // The entry is unlinked, copied and freed before the callback runs, so the callback
            // may itself set or cancel timers, or queue its own entry again.
            tm_entry run = *first;
            if (first->kind == 1) delete first;
            if (run.callback) run.callback(run.arg);
        }
    }
    if (tq_empty()) return 200;
    uint32_t now = tq_now();
    tm_entry *next = g_tq.head.next;
    if (next->expiry > now) {
        int r = static_cast<int>(next->expiry - now);
        timer_trace(MSG_RESTIME, r);
        return r;
    }
    return 2;
}
