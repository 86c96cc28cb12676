// Never-failing allocation over the system allocator.
//
// These functions never return null: when memory runs out they log
// "s_alloc: out of memory" / "s_realloc: out of memory" at ERROR and end the
// process through dbsv_Shutdown(1). Use them for sizes the agent chooses
// itself. A size that comes from the wire never goes here: check it against
// its limit and use malloc or new (std::nothrow), so a bad request gets error
// code 16 instead of ending the process.
//
// Memory from these functions is released with free().
#pragma once

#include <cstddef>

namespace vnh {

// Zeroed memory for count elements of size bytes; one zeroed byte when count
// or size is 0. An overflowing product counts as exhaustion.
[[nodiscard]] void* s_alloc(size_t count, size_t size);

// Zeroed memory for count elements of size bytes (one byte for none), or null
// when the product overflows or memory runs out: calloc, except that blocks
// of up to 1 KiB are taken with malloc and zeroed here. glibc's calloc skips
// the thread's cache of small blocks and takes its heap's lock, which the
// threads sharing a heap then wait on; malloc serves small blocks from the
// cache without a lock.
[[nodiscard]] void* zeroed_alloc(size_t count, size_t size);

// realloc; a size of 0 keeps one byte, so the result is never null.
[[nodiscard]] void* s_realloc(void* pointer, size_t size);

// A NUL-terminated copy in zeroed memory.
[[nodiscard]] char* s_strdup(const char* text);

// Makes a failed plain `new` end the process like s_alloc does ("out of
// memory", status 1), while `new (std::nothrow)` still returns null. (A new
// handler that ended the process would also end it inside nothrow new, which
// calls the same handler; so the end is taken where the unhandled bad_alloc
// arrives: the terminate handler.) Start-up calls it once.
void s_install_new_handler();

}  // namespace vnh
