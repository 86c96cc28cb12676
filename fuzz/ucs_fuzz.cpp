// Fuzz target: UTF-8 text as a client sends it, through the decoders, the
// counted streaming forms and in-place case mapping. Checks the bounds each
// function promises; any out-of-bounds access shows under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/ucs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: destination size for the bounded forms.
  const size_t room = data[0] % 32;
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  std::vector<wchar_t> wide(room + 1);
  uint16_t consumed = 0;
  const size_t chars = vnh::utf8_to_wide_n(text, wide.data(), n, room, &consumed);
  if (chars > room || consumed > n) std::abort();

  // Streaming in chunks always moves on or stops at an invalid sequence.
  size_t pos = 0;
  while (pos < n) {
    const size_t got = vnh::utf8_to_wide_n(text + pos, wide.data(), n - pos, room + 1, &consumed);
    if (got == 0 || consumed == 0) break;
    pos += consumed;
  }

  std::vector<char> buffer(n + 1);
  std::memcpy(buffer.data(), text, n);
  buffer[n] = '\0';
  (void)vnh::utf8_char_count(buffer.data(), vnh::kNulTerminated);
  const size_t cap = room == 0 ? 1 : room;
  if (cap <= buffer.size()) {
    vnh::utf8_upper(buffer.data(), cap);
    if (std::strlen(buffer.data()) >= cap) std::abort();
    vnh::utf8_lower(buffer.data(), cap);
  }

  wchar_t* decoded = vnh::utf8_n_to_wide_dup(text, static_cast<long>(n));
  if (decoded != nullptr) {
    char* encoded = vnh::wide_to_utf8_dup(decoded);
    std::vector<char> out(room + 1);
    uint16_t written = 0;
    (void)vnh::wide_to_utf8_out(decoded, out.data(), out.size(), &written);
    if (written >= out.size() || out[written] != '\0') std::abort();
    std::free(encoded);
    std::free(decoded);
  }
  return 0;
}
