// GA_Array: growable array of fixed-size elements (see array.h).
#include "runtime/array.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace vnh {
namespace {

// Growth is linear: capacities run 10, 20, 30, so n appends copy the elements about n/10 times.
constexpr uint32_t kGrowStep = 10;

// Multiplies in size_t so a large index times elem_size does not wrap in 32 bits; index 3 of
// 8-byte elements is data + 24.
char* element_at(const GA_Array* array, uint32_t index) {
  return static_cast<char*>(array->data) + static_cast<size_t>(index) * array->elem_size;
}

// Moves the elements to a new zeroed block of new_capacity elements.
int resize(GA_Array* array, uint32_t new_capacity) {
  if (new_capacity < array->capacity) return 0;  // 32-bit wrap
  // On failure nothing changes: the old block, count and capacity stay as they were.
  void* block = std::calloc(new_capacity, array->elem_size);
  if (block == nullptr) return 0;
  // An array from GA_CreateEmpty has null data and count 0, so no copy is made from it.
  if (array->count != 0) {
    std::memcpy(block, array->data, static_cast<size_t>(array->count) * array->elem_size);
  }
  std::free(array->data);
  array->data = block;
  array->capacity = new_capacity;
  return 1;
}

}  // namespace

GA_Array* GA_CreateEmpty(size_t elem_size) {
  if (elem_size == 0) return nullptr;
  auto* array = static_cast<GA_Array*>(std::calloc(1, sizeof(GA_Array)));
  if (array != nullptr) array->elem_size = elem_size;
  return array;
}

GA_Array* GA_Create(size_t elem_size) {
  GA_Array* array = GA_CreateEmpty(elem_size);
  if (array == nullptr) return nullptr;
  // When the first 10 slots cannot be had the header is freed too, so no half-made array escapes.
  if (resize(array, kGrowStep) == 0) {
    std::free(array);
    return nullptr;
  }
  return array;
}

int GA_Grow(GA_Array* array) {
  if (array == nullptr) return 0;
  return resize(array, array->capacity + kGrowStep);
}

int GA_Append(GA_Array* array, const void* element) {
  if (array == nullptr || element == nullptr) return 0;
  if (array->count == array->capacity) {
    // An element of the array itself moves with the growth: follow it.
    const auto at = reinterpret_cast<uintptr_t>(element);
    const auto first = reinterpret_cast<uintptr_t>(array->data);
    const auto used = reinterpret_cast<uintptr_t>(element_at(array, array->count));
    const bool inside = at >= first && at < used;
    // With 8-byte elements and element at data + 16, offset is 16 and the element is read from the
    // new block at the same offset.
    const size_t offset = inside ? at - first : 0;
    if (GA_Grow(array) == 0) return 0;
    if (inside) element = static_cast<const char*>(array->data) + offset;
  }
  // After growth count is below capacity, so the slot at count exists.
  std::memcpy(element_at(array, array->count), element, array->elem_size);
  ++array->count;
  return 1;
}

int GA_AppendAll(GA_Array* array, const GA_Array* other) {
  if (array == nullptr || other == nullptr || array->elem_size != other->elem_size) return 0;
  // `other` may be `array` itself: count its elements before appending.
  const uint32_t n = other->count;
  for (uint32_t i = 0; i < n; ++i) {
    if (GA_Append(array, element_at(other, i)) == 0) return 0;
  }
  return 1;
}

void GA_Destroy(GA_Array** array, GA_ElementFn fn) {
  if (array == nullptr || *array == nullptr) return;
  GA_Array* a = *array;
  // fn sees each element while its storage is still allocated.
  for (uint32_t i = 0; fn != nullptr && i < a->count; ++i) fn(element_at(a, i));
  std::free(a->data);
  std::free(a);
  *array = nullptr;
}

int GA_RemoveAt(GA_Array* array, uint32_t index, GA_ElementFn fn) {
  if (array == nullptr || index >= array->count) return 0;
  char* slot = element_at(array, index);
  if (fn != nullptr) fn(slot);
  // index < count, so count - index - 1 does not wrap; count 5, index 1 moves the 3 later elements
  // down.
  const size_t tail = static_cast<size_t>(array->count - index - 1) * array->elem_size;
  std::memmove(slot, slot + array->elem_size, tail);
  --array->count;
  return 1;
}

void* GA_At(const GA_Array* array, uint32_t index) {
  assert(array != nullptr && index < array->count);
  return element_at(array, index);
}

}  // namespace vnh
