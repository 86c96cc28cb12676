// Copy-out of texts into sized buffers.
#include "server/strcopy.h"

#include <cstring>

namespace vnh {
namespace {

// The stored length is 16 bits, so it is capped: a 70000-byte text reports 65535.
void StoreLength(uint16_t* out_length, size_t length) {
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

}  // namespace

int StrCopyOut(const char* text, char* buffer, uint16_t size, uint16_t* out_length) {
  if (text == nullptr || buffer == nullptr) return -1;
  size_t length = std::strlen(text);
  // The text fits with its NUL only when length < size: "hello" (5 bytes) fits in size 6 but not
  // in size 5.
  if (length < size) {
    std::memcpy(buffer, text, length + 1);
    StoreLength(out_length, length);
    return 0;
  }
  // With size 0 not even the NUL fits, so the buffer is left untouched.
  if (size == 0) return -1;
  std::memcpy(buffer, text, size - 1u);
  buffer[size - 1] = '\0';
  StoreLength(out_length, size - 1u);
  return -1;
}

int StrCopyOutLen(const char* text, char* buffer, uint16_t size, uint16_t* out_length) {
  if (text == nullptr) return -1;
  StoreLength(out_length, std::strlen(text));
  if (buffer == nullptr) return 0;
  // Null is passed for out_length so that the cut length does not overwrite the full length stored
  // above.
  return StrCopyOut(text, buffer, size, nullptr);  // the full length stays reported
}

}  // namespace vnh
