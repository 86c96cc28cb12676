// GA_Array: a growable array of fixed-size elements, copied in by value.
//
// It starts with room for 10 elements (or none, GA_CreateEmpty) and grows
// by 10 at a time. Growth
// allocates a new zeroed block, copies the elements and frees the old one,
// so element addresses change on every growth: keep indexes, not pointers.
// Storage comes from calloc/malloc and failures are reported (0 / null),
// never fatal, so arrays may be built on paths that answer "out of memory".
//
// Not thread-safe: an array belongs to one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnh {

struct GA_Array {
  uint32_t count = 0;      // elements in use
  uint32_t capacity = 0;   // elements the storage can hold
  void* data = nullptr;    // capacity * elem_size bytes, owned (malloc family)
  uint64_t elem_size = 0;  // bytes per element, fixed at creation
};

// Called with each element's address by GA_Destroy and GA_RemoveAt.
using GA_ElementFn = void (*)(void* element);

// A new empty array of capacity 10; null for elem_size 0 or no memory.
GA_Array* GA_Create(size_t elem_size);

// A new empty array of capacity 0 (data null): its storage comes with the
// first append, for arrays that many owners never fill. Null for elem_size
// 0 or no memory.
GA_Array* GA_CreateEmpty(size_t elem_size);

// Copies one element (elem_size bytes) to the end, growing first when full.
// 1, or 0 for a null array or element or when memory runs out.
[[nodiscard]] int GA_Append(GA_Array* array, const void* element);

// Appends every element of other (same element size required, else 0).
// 1 when all were appended (also for an empty other), 0 when growth failed.
[[nodiscard]] int GA_AppendAll(GA_Array* array, const GA_Array* other);

// Calls fn (if any) on each element in index order, frees the storage and
// the array and sets *array to null. A null pointer does nothing.
void GA_Destroy(GA_Array** array, GA_ElementFn fn);

// Capacity + 10. 1, or 0 for a null array or no memory.
[[nodiscard]] int GA_Grow(GA_Array* array);

// For index < count: calls fn (if any) on the element, moves the later
// elements down by one, count - 1, returns 1. Otherwise 0.
int GA_RemoveAt(GA_Array* array, uint32_t index, GA_ElementFn fn);

// Address of element index (no bounds check beyond an assert).
void* GA_At(const GA_Array* array, uint32_t index);

// Typed access for callers that know the element type.
template <typename T>
T* GA_Get(const GA_Array* array, uint32_t index) {
  return static_cast<T*>(GA_At(array, index));
}

}  // namespace vnh
