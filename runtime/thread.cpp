// Detached threads, counting semaphores, the signal-name table.
#include "runtime/thread.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/invariant.h"

namespace vnh {

// ---- threads ---------------------------------------------------------------

pthread_t thread_create(ThreadFn function, size_t stack_size, void* argument) {
  // The start record is on the heap because the new thread can run after this call returns;
  // thread_start frees it on success, and each failure path below frees it here.
  auto* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
  if (start == nullptr) return 0;
  *start = ThreadStart{function, argument};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    free(start);
    return 0;
  }
  // Detached, so the thread's resources are reclaimed when it ends without a join.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A stack size of 0 skips pthread_attr_setstacksize and keeps the default; a size the library
  // rejects fails the whole call.
  bool ok = stack_size == 0 || pthread_attr_setstacksize(&attr, stack_size) == 0;
  pthread_t id = 0;
  if (ok) ok = pthread_create(&id, &attr, thread_start, start) == 0;
  // The attributes are released on both outcomes, once pthread_create has used them.
  pthread_attr_destroy(&attr);
  if (!ok) {
    free(start);
    return 0;
  }
  return id;
}

void* thread_start(void* start_record) {
  auto* start = static_cast<ThreadStart*>(start_record);
  // Copying first lets the record be freed before the function runs, so a thread that ends through
  // thread_exit leaves nothing behind.
  ThreadStart copy = *start;
  free(start);
  int result = copy.function(copy.argument);
  // The result is widened through intptr_t, so a result of -1 becomes the pointer value -1 rather
  // than 0xFFFFFFFF.
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

void thread_exit(intptr_t value) {
  pthread_exit(reinterpret_cast<void*>(value));
}

// ---- counting semaphores ---------------------------------------------------

namespace {

// Under the semaphore's mutex, where count changes (runtime/README.md, 5).
void check_sem(const CountSem* sem) {
  if constexpr (kCheckInvariants) {
    check_invariant(0 <= sem->count && sem->count <= sem->maximum,
                    "runtime 5: 0 <= count <= maximum for every CountSem");
  }
}

}  // namespace

int sem_create(CountSem* sem, int32_t initial, int32_t maximum) {
  sem->count = initial;
  sem->maximum = maximum;
  sem->waiters = 0;
  if (pthread_mutex_init(&sem->mutex, nullptr) != 0) return -1;
  if (pthread_cond_init(&sem->cond, nullptr) != 0) {
    pthread_mutex_destroy(&sem->mutex);
    return -1;
  }
  return 0;
}

int sem_free(CountSem* sem) {
  pthread_cond_destroy(&sem->cond);
  pthread_mutex_destroy(&sem->mutex);
  return 0;
}

int sem_wait_count(CountSem* sem) {
  if (pthread_mutex_lock(&sem->mutex) != 0) return -1;
  // The waiter is counted before blocking, and pthread_cond_wait releases the mutex, so
  // sem_waiters sees this thread while it sleeps.
  ++sem->waiters;
  while (sem->count <= 0) pthread_cond_wait(&sem->cond, &sem->mutex);
  --sem->waiters;
  --sem->count;
  check_sem(sem);
  pthread_mutex_unlock(&sem->mutex);
  return 0;
}

// Every increment wakes a waiter: waking only on 0 -> 1 would strand a
// second waiter when two posts arrive before either waiter runs.
int sem_post_count(CountSem* sem) {
  if (pthread_mutex_lock(&sem->mutex) != 0) return -1;
  // At the ceiling nothing changes and no one is woken: with maximum 1 and count 1, a second post
  // is lost.
  if (sem->count < sem->maximum) {
    ++sem->count;
    pthread_cond_signal(&sem->cond);
  }
  check_sem(sem);
  pthread_mutex_unlock(&sem->mutex);
  return 0;
}

int32_t sem_waiters(CountSem* sem) {
  pthread_mutex_lock(&sem->mutex);
  // A snapshot only; the count can change once the mutex is released.
  const int32_t n = sem->waiters;
  pthread_mutex_unlock(&sem->mutex);
  return n;
}

// ---- signal names ----------------------------------------------------------

namespace {

struct SignalRow {
  int number;
  const char* name;
};

// Linux numbering. Where a number has two names the first row wins for
// signal_name.
constexpr SignalRow kSignals[] = {
    {1, "HUP"},   {2, "INT"},   {3, "QUIT"},    {4, "ILL"},   {5, "TRAP"},   {6, "ABRT"},
    {6, "IOT"},   {8, "FPE"},   {9, "KILL"},    {7, "BUS"},   {11, "SEGV"},  {31, "SYS"},
    {13, "PIPE"}, {14, "ALRM"}, {15, "TERM"},   {10, "USR1"}, {12, "USR2"},  {17, "CHLD"},
    {17, "CLD"},  {30, "PWR"},  {20, "TSTP"},   {21, "TTIN"}, {22, "TTOU"},  {19, "STOP"},
    {24, "XCPU"}, {25, "XFSZ"}, {26, "VTALRM"}, {27, "PROF"}, {28, "WINCH"}, {18, "CONT"},
    {23, "URG"},  {29, "IO"},   {29, "POLL"},
};
// Adding or removing a row must update this count.
static_assert(std::size(kSignals) == 33);

}  // namespace

const char* signal_name(int number) {
  for (const SignalRow& row : kSignals) {
    // The first matching row wins, so 6 gives "ABRT", 17 gives "CHLD" and 29 gives "IO".
    if (row.number == number) return row.name;
  }
  return nullptr;
}

int signal_number(const char* name) {
  if (name == nullptr) return -1;
  // The comparison is case-sensitive: "SIGTERM" and "TERM" give 15, "sigterm" gives -1.
  if (strncmp(name, "SIG", 3) == 0) name += 3;
  for (const SignalRow& row : kSignals) {
    // Either name of a shared number matches, so "IOT" and "ABRT" both give 6.
    if (strcmp(row.name, name) == 0) return row.number;
  }
  return -1;
}

}  // namespace vnh
