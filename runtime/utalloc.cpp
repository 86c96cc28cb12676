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

}  // namespace

void* s_alloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* p = calloc(count, size);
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
