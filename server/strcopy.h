// Copying a text into a caller's sized buffer, as get-info, native SQL and
// get-cursor-name answer: the whole text and 0 when it fits with its NUL,
// else a cut, NUL-terminated text and -1.
#pragma once

#include <cstdint>

namespace vnh {

// -1 for an absent text or buffer. When the text and its NUL fit in size
// bytes: copies them, stores the length, returns 0. Otherwise, for a size
// above 0, copies size - 1 bytes and a NUL and stores size - 1; returns -1.
// out_length may be null.
[[nodiscard]] int StrCopyOut(const char* text, char* buffer, uint16_t size, uint16_t* out_length);

// As StrCopyOut, but the length stored is always the text's full length
// (cut to 65535),
// and an absent buffer only reports it and returns 0.
[[nodiscard]] int StrCopyOutLen(const char* text, char* buffer, uint16_t size,
                                uint16_t* out_length);

}  // namespace vnh
