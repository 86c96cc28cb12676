// Allocation that may fail, for records that come from or go to the wire
// and for every path that must answer "Memory allocation failure" (code 16)
// instead of ending the process.
//
// Memory from these functions is released with free(): the XDR free pass
// releases wire records that way. Sizes read from the wire are checked
// against their documented caps before they reach these functions.
//
// A test can make allocations fail (TEST_wire_fail_allocs_after) to check
// that every failure is clean, and see the largest size asked for
// (TEST_wire_largest_alloc) to check that bad input never asks for much.
#pragma once

#include <cstddef>

namespace vnh {

[[nodiscard]] void* wire_malloc(size_t n_bytes);
[[nodiscard]] void* wire_calloc(size_t count, size_t size);
[[nodiscard]] void* wire_realloc(void* p, size_t n_bytes);
[[nodiscard]] char* wire_strdup(const char* text);

// Typed zeroed array of count elements; null when count * sizeof(T)
// overflows or memory runs out.
template <typename T>
[[nodiscard]] T* wire_alloc_array(size_t count) {
  return static_cast<T*>(wire_calloc(count, sizeof(T)));
}

// Test hook: after n more successful allocations every allocation fails;
// a negative n switches failures off again. Returns the allocations that
// were still to succeed, so that a test counts the allocations of an
// operation by arming a large n first.
long TEST_wire_fail_allocs_after(long n);

// Test hook: the largest size asked for since the last reset.
size_t TEST_wire_largest_alloc(bool reset);

}  // namespace vnh
