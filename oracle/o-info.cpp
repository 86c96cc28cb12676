// Get-info (see o-info.h).
#include "oracle/o-info.h"

#include <algorithm>
#include <cstring>

#include "oracle/o-conn.h"
#include "oracle/o-exec.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Copies text into buffer (cut, NUL-terminated when size > 0); the full
// length goes to *out_length.
void CopyText(const char* text, void* buffer, int32_t size, uint16_t* out_length) {
  const size_t length = std::strlen(text);
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(std::min<size_t>(length, 65535));
  if (buffer == nullptr || size <= 0) return;
  const size_t copied = std::min(length, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text, copied);
  static_cast<char*>(buffer)[copied] = '\0';
}

}  // namespace

int ORA_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  if (code != kOraInfoDriverName) return kDaeNotSupported;
  ORA_RecordGuard<ORA_Env> env;
  if (!env.Acquire(&ora_env_table, handle)) return kDaeInvalidArgument;
  CopyText(kOraDriverName, buffer, size, out_length);
  ORA_p_NoteDriverNameAsked();
  return kDaeOk;
}

}  // namespace vnh
