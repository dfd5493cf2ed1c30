// A second thread of a process, and a timed wait for its end.
#pragma once
#include "platform/event.h"

namespace plat {

struct thread;

// Starts fn(arg) on a new thread; null on failure (system error kept).
thread *thread_start(int (*fn)(void *), void *arg);
// Waits until the thread has ended or ms pass (ms < 0: without limit).
wait_result thread_wait(thread *th, int ms);
// Releases the handle. A thread still running goes on by itself.
void thread_close(thread *th);

}  // namespace plat
