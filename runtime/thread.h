// Threads, counting semaphores and signal names.
//
// thread_create starts a detached thread that runs one function. CountSem is
// a counting semaphore with a ceiling, built from a mutex and a condition
// variable (the XA worker layer uses its semaphores as binary ones). The
// signal table names signals for log messages ("got SIGTERM").
//
// New threads inherit the creator's signal mask; the agent blocks its
// shutdown signals in main before any thread exists, so only the signal
// thread ever takes them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace vnh {

using ThreadFn = int (*)(void* argument);

// Handed from thread_create to the new thread, which frees it before the
// function runs.
struct ThreadStart {
  ThreadFn function;
  void* argument;
};

// Starts a detached thread running function(argument). A stack size of 0
// keeps the default. Returns the thread id, or 0 when the thread could not be
// started (nothing is logged; the caller cleans up what it meant to hand over).
[[nodiscard]] pthread_t thread_create(ThreadFn function, size_t stack_size, void* argument);

// The new thread's entry; its exit value is the function's result widened
// with its sign.
void* thread_start(void* start_record);

// Ends the calling thread with that value.
[[noreturn]] void thread_exit(intptr_t value);

// Invariant: 0 <= count <= maximum; count and wake-ups change only under mutex.
struct CountSem {
  pthread_mutex_t mutex;  // guards count and waiters
  pthread_cond_t cond;    // signalled on each increment
  int32_t count;          // available units
  int32_t maximum;        // ceiling; posts at the ceiling are dropped
  int32_t waiters;        // threads blocked in sem_wait_count
};

// 0, or -1 when the mutex or condition cannot be created (nothing is left
// initialised then).
[[nodiscard]] int sem_create(CountSem* sem, int32_t initial, int32_t maximum);
// Must not run while a thread waits on the semaphore. Returns 0.
int sem_free(CountSem* sem);
// Waits until the count is positive, then takes one unit. 0, or -1.
[[nodiscard]] int sem_wait_count(CountSem* sem);
// Adds one unit below the ceiling and wakes one waiter. 0, or -1.
int sem_post_count(CountSem* sem);
// Threads blocked in sem_wait_count now (for tests, which must know that a
// waiter waits before they post).
[[nodiscard]] int32_t sem_waiters(CountSem* sem);

// Name without the "SIG" prefix ("TERM"), or null for an unknown number.
[[nodiscard]] const char* signal_name(int number);
// Number of a name, with or without "SIG" ("SIGTERM", "TERM"); -1 if unknown.
[[nodiscard]] int signal_number(const char* name);

}  // namespace vnh
