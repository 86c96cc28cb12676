// Statement execution through OCI (see db-exec.h). In this file, in order:
//   1. prepare and default parameter descriptions;
//   2. binds;
//   3. execution: serializable begin, time-out, cancel;
//   4. describe;
//   5. fetch and post-processing.
#include "oracle/oci/db-exec.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-lob.h"
#include "oracle/oci/db-lobdml.h"
#include "oracle/oci/db-param.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// A step that OCI did: success, or success with a warning (a truncated
// value, a NULL in an aggregate). Only the statuses named by a caller
// (no data, need data, still executing) are handled beyond this.
bool Passed(sword status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO;
}

OCISvcCtx* SvcCtx(const DB_Curs* curs) {
  return curs->conn->h.svchp;
}

// ---- 1. Prepare ------------------------------------------------------------------

sword PrepareCached(DB_Curs* curs, const char* text, const char** out_call) {
  const bool first = curs->stmthp == nullptr;
  if (!first) {
    *out_call = "OCIStmtRelease";
    const sword status = OCIStmtRelease(curs->stmthp, curs->err.errhp, nullptr, 0, OCI_DEFAULT);
    curs->stmthp = nullptr;
    if (status != OCI_SUCCESS) return status;
  }
  *out_call = "OCIStmtPrepare2";
  const sword status = OCIStmtPrepare2(SvcCtx(curs), &curs->stmthp, curs->err.errhp, db_Text(text),
                                       db_TextLen(text), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (status != OCI_SUCCESS) {
    curs->stmthp = nullptr;
    return status;
  }
  if (first && db_SetOCIPrefetching(curs) != kDaeOk) return OCI_ERROR;
  return OCI_SUCCESS;
}

// ---- 2. Binds ---------------------------------------------------------------------

bool IsWideType(uint32_t client_type) {
  return client_type >= kCtFixedWide && client_type <= kCtWide32;
}

// Binds parameter p (from 0) at bind position `position` (from 1).
int BindOne(DB_Curs* curs, uint16_t p, ub4 position, uint32_t first_row, uint32_t rows) {
  const size_t at = static_cast<size_t>(p) * rows;
  const DB_SlotArrays& slots = curs->bind_slots;
  DB_BindValue v;
  if (int rc = db_ParamDetail(curs, p, first_row, rows, &curs->params[p], &slots.indicators[at],
                              &slots.lengths[at], &v);
      rc != kDaeOk) {
    return rc;
  }
  const bool array = rows > 1;
  const sword status =
      OCIBindByPos(curs->stmthp, &curs->binds[p], curs->err.errhp, position, v.value,
                   static_cast<sb4>(v.elem_size), static_cast<ub2>(v.oci_type),
                   &slots.indicators[at], array ? &slots.lengths[at] : nullptr,
                   array ? &slots.rcodes[at] : nullptr, 0, nullptr, OCI_DEFAULT);
  if (status != OCI_SUCCESS) {
    return db_CursFailure(curs, status, "DB_Bind", "OCIBindByPos");
  }
  if (IsWideType(curs->shared->params->cols[p].type)) {
    ub2 charset = OCI_UTF16ID;
    const sword cs = OCIAttrSet(curs->binds[p], OCI_HTYPE_BIND, &charset, 0, OCI_ATTR_CHARSET_ID,
                                curs->err.errhp);
    if (cs != OCI_SUCCESS) {
      return db_CursFailure(curs, cs, "DB_Bind", "OCIAttrSet");
    }
  }
  return kDaeOk;
}

// Binds the marker of a LOB parameter p (one row) as an integer that is
// NULL exactly when the client's value is.
int BindPresence(DB_Curs* curs, uint16_t p, ub4 position, uint32_t row) {
  static int32_t present = 1;  // never written: an input bind
  const DAEDatasetCol* col = &curs->shared->params->cols[p];
  sb2* indicator = &curs->bind_slots.indicators[p];
  *indicator = col->indicators[row] == kIndNull ? -1 : 0;
  curs->params[p].define_type = SQLT_INT;
  const sword status =
      OCIBindByPos(curs->stmthp, &curs->binds[p], curs->err.errhp, position, &present,
                   sizeof present, SQLT_INT, indicator, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  if (status != OCI_SUCCESS) {
    return db_CursFailure(curs, status, "DB_Bind", "OCIBindByPos");
  }
  return kDaeOk;
}

// ---- 3. Execution --------------------------------------------------------------------

// A serializable transaction begins before the first statement of any kind,
// so that a query sees the same snapshot as the changes after it; the
// driver decides when (not under autocommit, not inside a global
// transaction).
int BeginSerializable(DB_Curs* curs) {
  const DB_ConnConfig& config = curs->conn->config;
  if (config.begins_serializable == nullptr || !config.begins_serializable(config.owner)) {
    return kDaeOk;
  }
  return DB_TransCtl(curs->conn, kDbTransBegin);
}

// Switches the server handle between blocking and non-blocking mode (the
// attribute toggles).
bool ToggleNonBlocking(DB_Curs* curs) {
  return OCIAttrSet(curs->conn->h.srvhp, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE,
                    curs->err.errhp) == OCI_SUCCESS;
}

void StartExecution(DB_Curs* curs, bool nonblocking) {
  std::lock_guard lock(curs->exec_mutex);
  curs->cancel_requested = 0;
  curs->executing = 1;
  if (nonblocking && ToggleNonBlocking(curs)) curs->nonblocking = 1;
}

void EndExecution(DB_Curs* curs) {
  std::lock_guard lock(curs->exec_mutex);
  curs->executing = 0;
  if (curs->nonblocking != 0) {
    if (!ToggleNonBlocking(curs)) VNH_LOG(kLogError, "DB_Execute: cannot leave non-blocking mode");
    curs->nonblocking = 0;
  }
}

bool CancelRequested(DB_Curs* curs) {
  std::lock_guard lock(curs->exec_mutex);
  return curs->cancel_requested != 0;
}

// Stops the call in progress on the session: break, then reset.
int BreakAndReset(OCISvcCtx* svchp, OCIError* errhp) {
  const sword b = OCIBreak(svchp, errhp);
  if (b != OCI_SUCCESS) {
    VNH_LOG(kLogError, "Cancellation of statement execution failed (OCIBreak: %d)", b);
  }
  const sword r = OCIReset(svchp, errhp);
  if (r != OCI_SUCCESS) VNH_LOG(kLogDebug, "OCIReset returned: %d", r);
  return b == OCI_SUCCESS && r == OCI_SUCCESS ? kDaeOk : kDaeGeneralError;
}

enum class Stop { kNone, kDeadline, kCancel };

// Runs OCIStmtExecute, polling while it is still executing until it ends,
// the deadline passes or a cancel arrives.
sword RunExecute(DB_Curs* curs, ub4 iters, ub4 mode, bool timed,
                 std::chrono::steady_clock::time_point deadline, Stop* stop) {
  *stop = Stop::kNone;
  for (;;) {
    const sword status = OCIStmtExecute(SvcCtx(curs), curs->stmthp, curs->err.errhp, iters, 0,
                                        nullptr, nullptr, mode);
    if (status != OCI_STILL_EXECUTING) return status;
    if (timed && std::chrono::steady_clock::now() > deadline) {
      *stop = Stop::kDeadline;
    } else if (CancelRequested(curs)) {
      *stop = Stop::kCancel;
    }
    if (*stop != Stop::kNone) {
      (void)BreakAndReset(SvcCtx(curs), curs->err.errhp);
      return status;
    }
  }
}

// The code of a failed execution.
int ExecutionFailure(DB_Curs* curs, sword status, Stop stop, const char* function) {
  if (stop == Stop::kDeadline) return kDaeTimeout;
  std::lock_guard lock(curs->exec_mutex);
  if (stop == Stop::kCancel || curs->cancel_requested != 0) {
    curs->cancel_requested = 0;
    return kDaeCancelled;
  }
  return db_CursFailure(curs, status, function, "OCIStmtExecute");
}

void ReadRowCount(DB_Curs* curs) {
  ub4 count = 0;
  curs->shared->row_count = OCIAttrGet(curs->stmthp, OCI_HTYPE_STMT, &count, nullptr,
                                       OCI_ATTR_ROW_COUNT, curs->err.errhp) == OCI_SUCCESS
                                ? static_cast<int64_t>(count)
                                : -1;
}

// A statement whose LOB parameter values are written after it ran (its
// RETURNING binds) is undone as a whole when a write fails. Under autocommit
// it is the whole transaction; otherwise this savepoint, taken just before
// it runs, keeps what the client changed earlier in its transaction.
constexpr const char* kSaveLobStatement = "SAVEPOINT VNH_LOB_STATEMENT";
constexpr const char* kUndoLobStatement = "ROLLBACK TO SAVEPOINT VNH_LOB_STATEMENT";

int TakeLobStatementSavepoint(DB_Curs* curs) {
  // The serializable begin comes first: the savepoint opens the transaction.
  if (int rc = BeginSerializable(curs); rc != kDaeOk) return rc;
  return DB_Conn_Exec(curs->conn, kSaveLobStatement);
}

void UndoLobStatement(DB_Curs* curs, bool commit) {
  const bool undone =
      commit ? OCITransRollback(SvcCtx(curs), curs->err.errhp, OCI_DEFAULT) == OCI_SUCCESS
             : DB_Conn_Exec(curs->conn, kUndoLobStatement) == kDaeOk;
  if (!undone) VNH_LOG(kLogError, "DB_Execute: the statement could not be undone");
}

// After an execution with RETURNING binds: the LOB parameter values go
// through the returned locators, then the commit the execution left out. A
// failed write, or a failed commit, undoes the statement, so that no row
// with an empty LOB in place of the client's value is ever committed.
int WriteReturnedLobs(DB_Curs* curs, bool commit) {
  int rc = db_LOBColsPut(curs);
  // The locators are done with: each holds its whole value in the client
  // library until freed.
  db_RetValuesFree(curs);
  if (rc == kDaeOk && commit &&
      !db_CallOk(OCITransCommit(SvcCtx(curs), curs->err.errhp, OCI_DEFAULT), &curs->err,
                 curs->shared->diag, "DB_Execute", "OCITransCommit")) {
    rc = kDaeGeneralError;
  }
  if (rc != kDaeOk) UndoLobStatement(curs, commit);
  return rc;
}

// ---- 5. Fetch and post-processing ------------------------------------------------------

ub4 RowCountNow(DB_Curs* curs) {
  ub4 count = 0;
  (void)OCIAttrGet(curs->stmthp, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT,
                   curs->err.errhp);  // a failed read counts 0, the fetch then reports its own
  return count;
}

bool HasLobColumn(const DB_Curs* curs) {
  for (uint16_t i = 0; i < curs->n_cols; ++i) {
    if (curs->cols[i].data_type == kOraClob || curs->cols[i].data_type == kOraBlob) return true;
  }
  return false;
}

uint16_t DatasetIndicator(sb2 oci_indicator) {
  if (oci_indicator == -1) return kIndNull;
  return oci_indicator == -2 || oci_indicator > 0 ? 1 : kIndValue;
}

// Oracle's 7-byte date (at the start of the cell) into the timestamp cell.
void DateToTimestamp(uint8_t* cell) {
  uint8_t b[7];
  std::memcpy(b, cell, sizeof b);
  DAETimestamp t{};
  t.year = static_cast<int16_t>(b[0] * 100 + b[1] - 10100);
  t.month = b[2];
  t.day = b[3];
  t.hour = static_cast<uint16_t>(b[4] - 1);
  t.minute = static_cast<uint16_t>(b[5] - 1);
  t.second = static_cast<uint16_t>(b[6] - 1);
  std::memcpy(cell, &t, sizeof t);
}

int DescriptorToTimestamp(DB_Curs* curs, void* descriptor, uint8_t* cell) {
  auto* dt = static_cast<OCIDateTime*>(descriptor);
  sb2 year = 0;
  ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ub4 fraction = 0;
  if (OCIDateTimeGetDate(curs->err.env, curs->err.errhp, dt, &year, &month, &day) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "DB_PostProcess: OCIDateTimeGetDate() failed");
    return kDaeGeneralError;
  }
  if (OCIDateTimeGetTime(curs->err.env, curs->err.errhp, dt, &hour, &minute, &second, &fraction) !=
      OCI_SUCCESS) {
    VNH_LOG(kLogError, "DB_PostProcess: OCIDateTimeGetTime() failed");
    return kDaeGeneralError;
  }
  const DAETimestamp t{year, month, day, hour, minute, second, fraction};
  std::memcpy(cell, &t, sizeof t);
  return kDaeOk;
}

// Type 24 from a blank-padded UTF-16 CHAR value of `bytes` bytes (a
// surrogate pair gives one character); a zero unit of a CHAR column
// becomes a blank.
void WidenFixed(const uint8_t* src, size_t bytes, const DAEDatasetCol* col, uint8_t* cell,
                bool blank_zero) {
  std::memset(cell, 0, col->width);
  const size_t n = utf16_to_wide(src, bytes / 2, cell, col->width / 4, nullptr);
  if (!blank_zero) return;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = 0;
    std::memcpy(&c, cell + 4 * i, 4);
    if (c == 0) {
      c = ' ';
      std::memcpy(cell + 4 * i, &c, 4);
    }
  }
}

// Type 27 from a counted UTF-16 value {u16 byte count; units}.
void WidenCounted(const uint8_t* src, const DAEDatasetCol* col, uint8_t* cell) {
  uint16_t bytes = 0;
  std::memcpy(&bytes, src, 2);
  const uint32_t room = col->width >= 4 ? (col->width - 4) / 4 : 0;
  std::memset(cell, 0, col->width);
  const auto n = static_cast<uint32_t>(utf16_to_wide(src + 2, bytes / 2u, cell + 4, room, nullptr));
  std::memcpy(cell, &n, 4);
}

// One converted cell of a column with the conversion flag.
int ConvertCell(DB_Curs* curs, const OciColDesc* d, const DAEDatasetCol* col, uint32_t row,
                ub2 length) {
  uint8_t* cell = DAEDatasetCell(col, row);
  const uint8_t* src = d->buf != nullptr
                           ? static_cast<const uint8_t*>(d->buf) + size_t{row} * d->buf_elem_size
                           : nullptr;
  switch (col->type) {
    case kCtTimestamp:
      if (d->define_type == SQLT_DAT) {
        DateToTimestamp(cell);
        return kDaeOk;
      }
      if (src == nullptr) return kDaeGeneralError;
      return DescriptorToTimestamp(curs, *reinterpret_cast<void* const*>(src), cell);
    case kCtFixedWide:
      if (src == nullptr) return kDaeGeneralError;
      WidenFixed(src, length, col, cell, d->data_type == kOraChar);
      return kDaeOk;
    case kCtWide32:
      if (src == nullptr) return kDaeGeneralError;
      WidenCounted(src, col, cell);
      return kDaeOk;
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      return kDaeOk;  // filled by the LOB and LONG readers
    default:
      VNH_LOG(kLogError, "DB_PostProcess: Unhandled conversion for external type: %d",
              static_cast<int>(col->type));
      return kDaeGeneralError;
  }
}

// The slots OCI wrote for one column: its descriptor and its slice of the
// per-fetch (or, for parameters, per-execution) arrays.
struct ColumnSlots {
  const OciColDesc* desc = nullptr;
  const sb2* indicators = nullptr;
  const ub2* lengths = nullptr;
};

// The indicators first, in a loop of their own (every column has them);
// then the cells of a column with the conversion flag.
int PostProcessColumn(DB_Curs* curs, const ColumnSlots& s, DAEDatasetCol* col, uint32_t rows) {
  uint16_t* const indicators = col->indicators;
  for (uint32_t r = 0; r < rows; ++r) indicators[r] = DatasetIndicator(s.indicators[r]);
  if (s.desc->convert == 0) return kDaeOk;
  for (uint32_t r = 0; r < rows; ++r) {
    if (indicators[r] == kIndNull) continue;
    if (int rc = ConvertCell(curs, s.desc, col, r, s.lengths[r]); rc != kDaeOk) return rc;
  }
  return kDaeOk;
}

// The slots of dataset column c: result column c, or the c-th output
// parameter (found from *next_param on).
bool FindSlots(DB_Curs* curs, uint16_t c, bool params, uint16_t* next_param, ColumnSlots* out) {
  if (!params) {
    const DB_SlotArrays& fetch = curs->fetch_slots;
    if (c >= curs->n_cols || fetch.indicators == nullptr) return false;
    const size_t at = size_t{c} * fetch.rows;
    *out = {&curs->cols[c], &fetch.indicators[at], &fetch.lengths[at]};
    return true;
  }
  while (*next_param < curs->n_params && curs->params[*next_param].direction == kDbDirIn) {
    ++*next_param;
  }
  // The slots of the execution under way; none between executions.
  const DB_SlotArrays& bind = curs->bind_slots;
  if (*next_param >= curs->n_params || bind.rows == 0) return false;
  const size_t at = size_t{*next_param} * bind.rows;
  *out = {&curs->params[*next_param], &bind.indicators[at], &bind.lengths[at]};
  ++*next_param;
  return true;
}

}  // namespace

// ---- 1. Prepare --------------------------------------------------------------------------

int DB_Prepare(DB_Curs* curs, const char* text, uint16_t n_markers, uint16_t kind) {
  curs->flags &= static_cast<uint16_t>(~kDbCursExecuted);
  db_LobColsFree(curs);
  DB_CursShared* shared = curs->shared;
  if (text == nullptr) {
    VNH_LOG(kLogError, "DB_Prepare: no statement text");
    return kDaeSyntaxError;
  }
  if (int rc = db_StmtTextSet(shared, text, n_markers); rc != kDaeOk) return rc;
  curs->kind = kind;
  if (n_markers > 0 && (kind == kDbKindInsert || kind == kDbKindUpdate)) {
    if (int rc = db_Check4LOBParams(curs, &shared->sql); rc != kDaeOk) return rc;
  }
  return db_PrepareText(curs, shared->sql, "DB_Prepare");
}

int db_PrepareText(DB_Curs* curs, const char* text, const char* function) {
  const char* call = "OCIStmtPrepare";
  const sword status = curs->stmt_cache != 0
                           ? PrepareCached(curs, text, &call)
                           : OCIStmtPrepare(curs->stmthp, curs->err.errhp, db_Text(text),
                                            db_TextLen(text), OCI_NTV_SYNTAX, OCI_DEFAULT);
  curs->described = 0;
  if (!Passed(status)) {
    (void)db_CursFailure(curs, status, function, call);
    return kDaeSyntaxError;
  }
  return kDaeOk;
}

int db_BindStateAlloc(DB_Curs* curs, uint32_t rows, uint16_t n_params) {
  if (!db_SlotArraysAlloc(&curs->bind_slots, rows, n_params)) return kDaeNoMemory;
  if (int rc = db_ParamDescsReset(curs, n_params); rc != kDaeOk) return rc;
  if (curs->binds != nullptr && curs->n_binds != n_params) {
    delete[] curs->binds;
    curs->binds = nullptr;
    curs->n_binds = 0;
  }
  if (curs->binds == nullptr) {
    curs->binds = new (std::nothrow) OCIBind*[n_params]();
    if (curs->binds == nullptr) return kDaeNoMemory;
    curs->n_binds = n_params;
  }
  return kDaeOk;
}

void db_BindStateFree(DB_Curs* curs) {
  db_SlotArraysRelease(&curs->bind_slots);
  db_ParamDescsFree(curs);
}

int DB_InitParamDescs(DB_Curs* curs) {
  return db_ParamInfoAlloc(curs->shared, curs->shared->n_markers);
}

// ---- 2. Binds ---------------------------------------------------------------------------

int DB_Bind(DB_Curs* curs) {
  const DAEDataset* ds = curs->shared->params;
  const uint16_t n_params = curs->shared->n_markers;
  if (ds == nullptr) {
    VNH_LOG(kLogWarning, "execute without prior parameters set");
    return kDaeParamsNotSet;
  }
  const bool query = curs->kind == kDbKindQuery;
  const uint32_t first_row = query ? curs->shared->param_row : 0;
  const uint32_t rows = query ? 1 : ds->row_count;
  if (ds->col_count < n_params || rows == 0 || first_row >= ds->row_count) {
    VNH_LOG(kLogWarning, "DB_Bind: %u parameter columns and %u rows for %u markers", ds->col_count,
            ds->row_count, n_params);
    return kDaeParamsNotSet;
  }
  if (n_params == 0) return kDaeOk;
  int rc = db_BindStateAlloc(curs, rows, n_params);
  // Parameters that assign LOB columns of a rewritten INSERT or UPDATE are
  // written through the returned locators after the execution; their
  // markers only tell NULL from a value.
  uint16_t lob_params = 0;
  for (uint16_t p = 0; rc == kDaeOk && p < n_params; ++p) {
    const ub4 position = p + 1u;
    if (!query && db_LobColOfParam(curs, p) >= 0) {
      ++lob_params;
      if (rows > 1) {
        VNH_LOG(kLogError, "DB_Bind: Array binding against LOB columns is not supported.");
        rc = kDaeNotCapable;
      } else {
        rc = BindPresence(curs, p, position, first_row);
      }
      continue;
    }
    rc = BindOne(curs, p, position, first_row, rows);
  }
  if (rc == kDaeOk && lob_params > 0) rc = db_BindReturningLobs(curs, n_params);
  if (rc != kDaeOk) db_BindStateFree(curs);
  return rc;
}

// ---- 3. Execution ------------------------------------------------------------------------

int DB_Execute(DB_Curs* curs, bool commit) {
  DB_CursShared* shared = curs->shared;
  const uint16_t n_params = shared->n_markers;
  shared->row_count = -1;
  if (n_params > 0) {
    if (int rc = DB_Bind(curs); rc != kDaeOk) return rc;
  }
  const bool query = curs->kind == kDbKindQuery;
  uint32_t iters = 1;
  if (query) {
    iters = 0;
  } else if (n_params > 0) {
    iters = std::max<uint32_t>(shared->params->row_count, 1);
  }
  // With RETURNING binds the LOB values are written after the execution
  // and the commit waits for them; outside autocommit a savepoint comes first.
  if (curs->n_ret_binds > 0 && !commit) {
    if (int rc = TakeLobStatementSavepoint(curs); rc != kDaeOk) return rc;
  }
  const int rc = db_ExecuteStatement(curs, iters, commit && curs->n_ret_binds == 0, "DB_Execute");
  if (rc != kDaeOk) return rc;
  if (curs->n_ret_binds > 0) {
    if (int lob_rc = WriteReturnedLobs(curs, commit); lob_rc != kDaeOk) return lob_rc;
  }
  curs->flags |= kDbCursExecuted;
  return kDaeOk;
}

int db_ExecuteStatement(DB_Curs* curs, uint32_t iters, bool commit, const char* function) {
  DB_BreakableCall call(curs->conn);  // open before the execution is marked (DB_Cancel)
  if (int rc = BeginSerializable(curs); rc != kDaeOk) return rc;
  const uint32_t timeout = curs->shared->query_timeout;
  const bool timed = timeout > 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  StartExecution(curs, timed);
  Stop stop = Stop::kNone;
  const sword status =
      RunExecute(curs, iters, commit ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT, timed, deadline, &stop);
  const int rc = Passed(status) && stop == Stop::kNone
                     ? kDaeOk
                     : ExecutionFailure(curs, status, stop, function);
  EndExecution(curs);
  if (rc == kDaeOk) ReadRowCount(curs);
  return rc;
}

int DB_Cancel(DB_Curs* curs) {
  std::lock_guard lock(curs->exec_mutex);
  if (curs->executing == 0) return kDaeOk;
  curs->cancel_requested = 1;
  if (curs->nonblocking != 0) return kDaeOk;  // the polling execution sees the request
  // No reset here: it would clear a break the execution has not met yet
  // (its OCI call not begun); the execution resets when it ends.
  const sword status = db_BreakCall(curs->conn);
  if (status == OCI_SUCCESS) return kDaeOk;
  VNH_LOG(kLogError, "Cancellation of statement execution failed (OCIBreak: %d)", status);
  return kDaeGeneralError;
}

// ---- 4. Describe ---------------------------------------------------------------------------

int DB_DescribeOutput(DB_Curs* curs, bool build_client_descs) {
  if (curs->described != 0) return kDaeOk;
  ub4 count = 0;
  bool describable = true;
  if ((curs->flags & kDbCursExecuted) == 0) {
    const ub4 iters = curs->kind == kDbKindQuery ? 0 : 1;
    const sword status = OCIStmtExecute(SvcCtx(curs), curs->stmthp, curs->err.errhp, iters, 0,
                                        nullptr, nullptr, OCI_DESCRIBE_ONLY);
    if (!Passed(status)) {
      // A statement that cannot be described has no columns.
      if (db_IsOciError(status)) db_DiagPushOCI(curs->shared->diag, &curs->err);
      describable = false;
    }
  }
  if (describable) {
    const sword status = OCIAttrGet(curs->stmthp, OCI_HTYPE_STMT, &count, nullptr,
                                    OCI_ATTR_PARAM_COUNT, curs->err.errhp);
    if (status != OCI_SUCCESS) {
      return db_CursFailure(curs, status, "DB_DescribeOutput", "OCIAttrGet");
    }
  }
  if (count > 0xFFFF) {
    VNH_LOG(kLogError, "DB_DescribeOutput: %u result columns are too many", count);
    return kDaeGeneralError;
  }
  const auto n = static_cast<uint16_t>(count);
  delete[] curs->defines;
  curs->defines = new (std::nothrow) OCIDefine*[n ? n : 1]();
  curs->n_defines = curs->defines != nullptr ? n : 0;
  if (curs->defines == nullptr) return kDaeNoMemory;
  if (build_client_descs) {
    if (int rc = db_ColInfoAlloc(curs->shared, n); rc != kDaeOk) return rc;
  }
  if (int rc = db_ColDescsAlloc(curs, n); rc != kDaeOk) return rc;
  for (uint16_t i = 1; i <= n; ++i) {
    if (int rc = db_GetColDesc(curs, i); rc != kDaeOk) return rc;
  }
  curs->described = 1;
  return kDaeOk;
}

// ---- 5. Fetch and post-processing -------------------------------------------------------

int DB_Fetch(DB_Curs* curs, DAEDataset* rowset, bool read_lobs, bool* out_end) {
  DB_BreakableCall call(curs->conn);  // a client that goes stops a long fetch too
  *out_end = false;
  db_LOBFetchReset(curs);
  rowset->row_count = 0;
  if (int rc = db_BindFetchCols(curs, rowset); rc != kDaeOk) return rc;
  const ub4 before = RowCountNow(curs);
  sword status = OCIStmtFetch(curs->stmthp, curs->err.errhp, rowset->row_capacity, OCI_FETCH_NEXT,
                              OCI_DEFAULT);
  const ub4 after = RowCountNow(curs);  // a fetch in pieces counts its rows at its first call
  if (status == OCI_NEED_DATA) {
    if (int rc = db_ColsGetPieces(curs, rowset, &status); rc != kDaeOk) return rc;
  }
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO && status != OCI_NO_DATA) {
    return db_CursFailure(curs, status, "DB_Fetch", "OCIStmtFetch");
  }
  if (status == OCI_NO_DATA) *out_end = true;
  const ub4 fetched = after >= before ? after - before : 0;
  const uint32_t rows = std::min<uint32_t>(fetched, rowset->row_capacity);
  if (HasLobColumn(curs)) {
    int rc = read_lobs ? db_LOBColsGet(curs, rowset, rows) : kDaeOk;
    if (rc == kDaeOk) rc = db_LOBKeepRows(curs, rows);  // for get-data
    if (rc != kDaeOk) return rc;
  }
  rowset->row_count = rows;
  return kDaeOk;
}

int DB_PostProcess(DB_Curs* curs, DAEDataset* dataset, bool params) {
  int rc = kDaeOk;
  uint16_t next_param = 0;
  for (uint16_t c = 0; rc == kDaeOk && c < dataset->col_count; ++c) {
    ColumnSlots slots;
    if (!FindSlots(curs, c, params, &next_param, &slots)) {
      VNH_LOG(kLogError, "DB_PostProcess: iOciColDesc out of bounds");
      rc = kDaeGeneralError;
      break;
    }
    const uint32_t rows =
        params ? dataset->row_count : std::min(dataset->row_count, curs->fetch_slots.rows);
    rc = PostProcessColumn(curs, slots, &dataset->cols[c], rows);
  }
  db_SlotArraysRelease(params ? &curs->bind_slots : &curs->fetch_slots);
  return rc;
}

}  // namespace vnh
