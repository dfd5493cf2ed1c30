// Time in ticks of 10 ms, elapsed-time counters, a few OS primitives, small
// path helpers and the timer queue.
#pragma once
#include <cstdint>

struct tm_stamp {
    int32_t sec;   // low 32 bits of the calendar time in seconds
    int32_t usec;  // 0..999999
};

int tm_mark(tm_stamp *st);
int tm_elapsed(const tm_stamp *st);
int tm_lap(tm_stamp *st);
// Ticks since its own first call; the first call answers 0.
int tm_uptime();
void tm_uptime_reset();  // tests: the next call starts again at 0
int os_gettimeofday(tm_stamp *st, void *ignored);
int os_sleep(int ticks);
int os_getpid();

// A child process handle as the process layer hands it out.
typedef intptr_t os_prochandle;
// True while the process has not ended; false when it cannot be queried.
bool os_procalive(os_prochandle handle);

struct os_user {
    char *name;  // a static buffer of 100 bytes
};
os_user *os_getuser(void *ignored);

typedef void (*os_sighandler)(int);
int os_signal(int sig, os_sighandler handler, os_sighandler *prev);

const char *path_sep(const char *text, int sep);
const char *path_rsep(const char *text, int sep);
int getdevno(const char *path, const char **rest, const char **last);
const char *getdevshort(const char *path);

// Timer queue.
struct tm_entry {
    tm_entry *next;
    tm_entry *prev;
    int32_t kind;  // 1 made and freed by the queue, 2 owned by the caller
    void (*callback)(void *);
    void *arg;
    uint32_t expiry;  // ticks since the queue's base stamp
};

int tm_init();
tm_entry *tm_timeout(void *arg, void (*callback)(void *), int ticks, tm_entry *entry);
int tm_untimeout(void *arg);
int tm_service();
