// OCI error records into diagnostics nodes, and the few helpers every file
// of the OCI layer shares (see db-private.h).
#include "oracle/oci/db-private.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Oracle error numbers with a SQLSTATE of their own: the row of the agent
// error table whose SQLSTATE a node takes. Any other number is a general
// error (row 15). A locked account (28000) tells the client its log-on was
// refused for its authorization, not for a fault.
struct OraErrRow {
  uint16_t oracle_error;
  int row;
};
constexpr OraErrRow kOraErrRows[] = {
    {60, 70},   {903, 10},  {942, 10},  {904, 14},  {955, 9},    {1013, 20},
    {1033, 50}, {1034, 50}, {1430, 13}, {1476, 61}, {12571, 54}, {28000, 66},
};

// Reads record err->next_record into node; false at the end of the records.
bool ReadRecord(DB_ErrRec* err, ORA_DiagNode* node) {
  sb4 code = 0;
  char* text = node->message;
  const sword status =
      OCIErrorGet(err->errhp, err->next_record, nullptr, &code, reinterpret_cast<OraText*>(text),
                  kDbErrTextSize, OCI_HTYPE_ERROR);
  if (status != OCI_SUCCESS) return false;
  text[kDbErrTextSize - 1] = '\0';
  // The library's character set is UTF-8, so a Unicode client's text needs
  // no conversion here. OCI ends a text with a line feed: only that goes.
  const size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
  node->native_error = code;
  node->sqlstate = db_OraErrSQLState(code);
  return true;
}

}  // namespace

const char* db_OraErrSQLState(int32_t oracle_error) {
  const auto number = static_cast<uint16_t>(oracle_error & 0xFFFF);
  if (number == 0) return nullptr;
  int row = kDaeGeneralError;
  for (const OraErrRow& r : kOraErrRows) {
    if (r.oracle_error == number) row = r.row;
  }
  return DRV_ErrorLookup(row)->sqlstate;
}

ORA_DiagNode* db_DiagFromOCI(DB_ErrRec* err) {
  if (err == nullptr || err->errhp == nullptr) return nullptr;
  ORA_DiagNode* node = DIAG_NodeAlloc();
  if (node == nullptr) return nullptr;
  if (!ReadRecord(err, node)) {
    std::free(node);
    return nullptr;
  }
  ++err->next_record;
  return node;
}

void db_DiagPushOCI(ORA_DiagList* list, DB_ErrRec* err) {
  if (list == nullptr) return;
  if (list->keep == 0) DIAG_Free(list);
  err->next_record = 1;
  while (ORA_DiagNode* node = db_DiagFromOCI(err)) DIAG_Append(list, node);
}

int db_ReportFailure(sword status, DB_ErrRec* err, ORA_DiagList* list, const char* function,
                     const char* call, const char* detail, int log_level) {
  VNH_LOG(log_level, "%s: %s(%s) failed", function, call, detail != nullptr ? detail : "");
  if (status == OCI_ERROR) db_DiagPushOCI(list, err);
  return kDaeGeneralError;
}

bool db_CallOk(sword status, DB_ErrRec* err, ORA_DiagList* list, const char* function,
               const char* call, int log_level) {
  if (status == OCI_SUCCESS) return true;
  (void)db_ReportFailure(status, err, list, function, call, nullptr, log_level);
  return false;
}

const char* db_FirstErrorText(DB_ErrRec* err, char* buffer) {
  buffer[0] = '\0';
  sb4 code = 0;
  if (err == nullptr || err->errhp == nullptr ||
      OCIErrorGet(err->errhp, 1, nullptr, &code, reinterpret_cast<OraText*>(buffer), kDbErrTextSize,
                  OCI_HTYPE_ERROR) != OCI_SUCCESS) {
    buffer[0] = '\0';
  }
  buffer[kDbErrTextSize - 1] = '\0';
  return buffer;
}

int64_t db_ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  // strtoll saturates at the ends of its range, which is the bound we want.
  return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

std::mutex& db_EnvironLock() {
  static constinit std::mutex lock;  // trivially constructed: safe from any thread at any time
  return lock;
}

}  // namespace vnh
