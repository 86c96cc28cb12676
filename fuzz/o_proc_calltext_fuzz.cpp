// Fuzz target: call texts as a client sends them ("{call p(?, ...)}",
// "{? = call s.pkg.f(...)}"), translated, then read as a procedure call is
// at prepare: return value, name parts, argument list and marker map, on a
// cursor without a connection. The first byte picks whether the text is
// read as sent or after the translation. Checks that only the documented
// codes come back and that a map that is kept fits its markers and the
// name fields; out-of-bounds access and leaks show under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/o-sql.h"
#include "oracle/oci/db-proc.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/diag.h"

namespace {

void silence_log() {
  static vnh::LogDest* dest =
      vnh::log_open_callback(nullptr, nullptr, nullptr, vnh::kLogDebug, vnh::kLogSelectDefault, 0);
  (void)dest;
}

void check(bool holds) {
  if (!holds) std::abort();
}

bool Terminated(const char* field, size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

void ReadCall(const char* text, uint16_t n_params) {
  vnh::ORA_DiagList diag;
  vnh::DB_CursShared shared;
  shared.diag = &diag;
  vnh::DB_Curs curs;
  curs.shared = &shared;
  const int rv = vnh::db_ProcHasReturnValue(text);
  check(rv == 0 || rv == 1 || rv == vnh::kDaeSyntaxError);
  if (rv != vnh::kDaeSyntaxError) {
    curs.proc.has_return_value = static_cast<uint8_t>(rv);
    int rc = vnh::db_ProcGetName(&curs, text);
    check(rc == vnh::kDaeOk || rc == vnh::kDaeSyntaxError);
    if (rc == vnh::kDaeOk) {
      check(Terminated(curs.proc.name, sizeof curs.proc.name));
      check(Terminated(curs.proc.package, sizeof curs.proc.package));
      check(Terminated(curs.proc.schema, sizeof curs.proc.schema));
      check(curs.proc.name_start + curs.proc.name_length <= std::strlen(text));
      rc = vnh::db_ProcMapMarkers(&curs, text, n_params);
      check(rc == vnh::kDaeOk || rc == vnh::kDaeGeneralError || rc == vnh::kDaeNotCapable ||
            rc == vnh::kDaeSyntaxError || rc == vnh::kDaeNoMemory);
    }
    if (rc == vnh::kDaeOk) {
      check(curs.proc.n_markers == n_params && n_params <= vnh::kDbProcMaxMarkers);
      for (uint16_t i = 0; i < curs.proc.n_markers; ++i) {
        check(curs.marker_map[i] >= 0 && curs.marker_map[i] <= vnh::kDbProcMaxMarkers);
      }
    }
  }
  std::free(curs.marker_map);
  vnh::DIAG_Free(&diag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  silence_log();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) {
    ReadCall(text.c_str(), static_cast<uint16_t>(data[0] >> 1));
    return 0;
  }
  vnh::ORA_StmtInfo info;
  if (vnh::ORA_p_TranslateSQL(&info, text.c_str(), false) == vnh::kDaeOk &&
      (info.flags & vnh::kStmtProcCall) != 0) {
    ReadCall(info.translated, info.n_params);
  }
  vnh::ORA_p_FreeStmtTexts(&info);
  return 0;
}
