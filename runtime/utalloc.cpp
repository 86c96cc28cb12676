// Never-failing allocation: calloc/realloc, or an orderly end of the process.
#include "runtime/utalloc.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "runtime/exit.h"
#include "runtime/log.h"

namespace vnh {
namespace {

bool is_bad_alloc(const std::type_info* type) {
  return type != nullptr &&
         (*type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length));
}

// Reached when an exception nobody catches arrives; in this code base that
// is a failed plain `new`. Anything else is a programmer error: abort.
[[noreturn]] void on_terminate() {
  if (is_bad_alloc(abi::__cxa_current_exception_type())) {
    VNH_LOG(kLogError, "out of memory");
    dbsv_Shutdown(1);
  }
  abort();
}

// Blocks up to this size are zeroed by hand (zeroed_alloc).
constexpr size_t kCachedBlockBytes = 1024;

// Called through a volatile pointer, so that the compiler cannot merge
// malloc and the zeroing back into calloc.
void* (*volatile const zero_bytes)(void*, int, size_t) = memset;

}  // namespace

void* zeroed_alloc(size_t count, size_t size) {
  size_t n_bytes = 0;
  if (__builtin_mul_overflow(count, size, &n_bytes)) return nullptr;
  if (n_bytes == 0) n_bytes = 1;
  if (n_bytes > kCachedBlockBytes) return calloc(n_bytes, 1);
  void* p = malloc(n_bytes);
  if (p != nullptr) zero_bytes(p, 0, n_bytes);
  return p;
}

void* s_alloc(size_t count, size_t size) {
  void* p = zeroed_alloc(count, size);
  if (p == nullptr) {
    VNH_LOG(kLogError, "s_alloc: out of memory");
    dbsv_Shutdown(1);
  }
  return p;
}

void* s_realloc(void* pointer, size_t size) {
  void* p = realloc(pointer, size == 0 ? 1 : size);
  if (p == nullptr) {
    VNH_LOG(kLogError, "s_realloc: out of memory");
    dbsv_Shutdown(1);
  }
  return p;
}

char* s_strdup(const char* text) {
  size_t len = strlen(text);
  char* copy = static_cast<char*>(s_alloc(len + 1, 1));
  memcpy(copy, text, len);
  return copy;
}

void s_install_new_handler() {
  std::set_terminate(on_terminate);
}

}  // namespace vnh
