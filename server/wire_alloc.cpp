// Failable allocation with a countdown that tests use to inject failures.
#include "server/wire_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/utalloc.h"

namespace vnh {
namespace {

// Allocations left before the injected failures start; negative: never.
std::atomic<long> g_allocs_before_failure{-1};

// Largest size asked for; only tests read it.
std::atomic<size_t> g_largest_alloc{0};

void NoteSize(size_t n_bytes) {
  size_t seen = g_largest_alloc.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads seen, so the loop ends once the stored maximum is at
  // least n_bytes.
  while (n_bytes > seen &&
         !g_largest_alloc.compare_exchange_weak(seen, n_bytes, std::memory_order_relaxed)) {
  }
}

bool InjectedFailure(size_t n_bytes) {
  NoteSize(n_bytes);
  // The countdown drops by one for each successful call. With 2 left, two calls succeed and every
  // later call fails until a test stores a negative value.
  long left = g_allocs_before_failure.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) return true;
  g_allocs_before_failure.store(left - 1, std::memory_order_relaxed);
  return false;
}

}  // namespace

void* wire_malloc(size_t n_bytes) {
  // A zero-byte request asks for 1 byte, so malloc is never given a size of 0.
  return InjectedFailure(n_bytes) ? nullptr : std::malloc(n_bytes == 0 ? 1 : n_bytes);
}

void* wire_calloc(size_t count, size_t size) {
  size_t n_bytes = 0;
  // An overflowing product returns null before the countdown, so it neither uses up an injected
  // success nor records a size.
  if (__builtin_mul_overflow(count, size, &n_bytes)) return nullptr;
  if (InjectedFailure(n_bytes)) return nullptr;
  return zeroed_alloc(count, size);
}

void* wire_realloc(void* p, size_t n_bytes) {
  return InjectedFailure(n_bytes) ? nullptr : std::realloc(p, n_bytes == 0 ? 1 : n_bytes);
}

char* wire_strdup(const char* text) {
  // Text must not be null. The NUL is counted and copied as well.
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(wire_malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

size_t TEST_wire_largest_alloc(bool reset) {
  return reset ? g_largest_alloc.exchange(0) : g_largest_alloc.load();
}

long TEST_wire_fail_allocs_after(long n) {
  // The previous value is returned, so arming a large n and reading it back later gives the number
  // of allocations made in between.
  return g_allocs_before_failure.exchange(n, std::memory_order_relaxed);
}

}  // namespace vnh
