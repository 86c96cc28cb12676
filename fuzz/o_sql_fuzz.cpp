// Fuzz target: statement texts as a client sends them, through the SQL
// translator (full and no-scan) and native SQL into a short buffer. The
// first byte picks the settings and the buffer size; the rest is the text.
// Checks what the translator promises: only its documented codes, a
// classified statement on success, a NUL-terminated buffer and the same
// length as the full translation; out-of-bounds access, deep recursion and
// leaks show under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle/o-sql.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace {

// Unknown escapes are logged; keep thousands of them off standard error.
void silence_log() {
  static vnh::LogDest* dest =
      vnh::log_open_callback(nullptr, nullptr, nullptr, vnh::kLogDebug, vnh::kLogSelectDefault, 0);
  (void)dest;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  silence_log();
  if (size == 0) return 0;
  const bool empty_string_isnt_null = (data[0] & 1) != 0;
  vnh::TEST_ORA_SetHandleEscQuote((data[0] >> 1) & 1);
  const auto buffer_size = static_cast<uint16_t>(data[0] >> 2);  // 0 to 63
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  vnh::ORA_StmtInfo info;
  const int rc = vnh::ORA_p_TranslateSQL(&info, text.c_str(), empty_string_isnt_null);
  check(rc == vnh::kDaeOk || rc == vnh::kDaeSyntaxError);
  size_t translated_length = 0;
  if (rc == vnh::kDaeOk) {
    check(info.source != nullptr && info.translated != nullptr);
    check(info.kind >= vnh::kStmtSelect && info.kind <= vnh::kStmtOther);
    check((info.n_params > 0) == ((info.flags & vnh::kStmtHasParams) != 0));
    translated_length = std::strlen(info.translated);
  }
  vnh::ORA_p_FreeStmtTexts(&info);

  const int no_scan_rc = vnh::ORA_p_TranslateNoScan(&info, text.c_str());
  check(no_scan_rc == vnh::kDaeOk || no_scan_rc == vnh::kDaeSyntaxError);
  vnh::ORA_p_FreeStmtTexts(&info);

  std::vector<char> buffer(buffer_size + 1, 'x');
  uint16_t length = 0;
  const int native_rc = vnh::ORA_p_NativeSQL(text.c_str(), empty_string_isnt_null, buffer.data(),
                                             buffer_size, &length);
  if (rc != vnh::kDaeOk) {
    check(native_rc == rc && length == 0);
  } else {
    check(length == (translated_length < UINT16_MAX ? translated_length : UINT16_MAX));
    check(native_rc == (translated_length < buffer_size ? vnh::kDaeOk : vnh::kNativeSqlTruncated));
    if (buffer_size > 0) check(std::memchr(buffer.data(), '\0', buffer_size) != nullptr);
    check(buffer[buffer_size] == 'x');
  }
  return 0;
}
