// The cursor operations of the Oracle driver (see o-exec.h).
//
// Groups, in order: helpers; the record (create, reset, destroy); the
// statement (prepare, bind, execute, more results); fetching (fetch, the
// empty-string fix, get data); the remaining slots (allocate, free, names,
// row arrays, close, cancel, prepare-and-execute).
//
// Procedure calls take their own road through prepare, execute and more
// results (o-proc.h). Parameter cells sent as data at execution are
// collected by o-param.h; LOB values are read with get data through
// oci/db-lob.h. A fetch in the in-memory mode goes to the type information
// (o-catalog.h).
#include "oracle/o-exec.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "oracle/o-catalog.h"
#include "oracle/o-proc.h"
#include "oracle/oci/db-exec.h"
#include "oracle/oci/db-lob.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/dataset_xdr.h"
#include "server/drv_memory.h"

namespace vnh {
namespace {

// ---- Helpers --------------------------------------------------------------------

std::atomic<bool> driver_name_asked{false};

// Numbers of cursor names: unique for the life of the process. (A name made
// from the record's address would tell every client where the agent's heap
// lies.)
std::atomic<uint64_t> next_cursor_number{1};

bool Has(const ORA_Cursor* cursor, uint16_t bits) {
  return (cursor->state & bits) == bits;
}

bool IsQuery(const ORA_Cursor* cursor) {
  return cursor->stmt.kind == kStmtSelect;
}

// The result has a column that is fetched one row at a time.
bool HasLongColumn(const ORA_Cursor* cursor) {
  const DB_CursShared& shared = cursor->db_shared;
  for (uint16_t i = 0; i < shared.n_col_info; ++i) {
    if (ORA_p_IsLongType(shared.col_info[i].oracle_type)) return true;
  }
  return false;
}

// Under autocommit a query is not committed with its execution (its result
// would go), so nothing else ends the transaction its FOR UPDATE began: its
// locks would outlive the cursor until some later statement of the session
// happened to commit. They end with the result of the last such cursor of
// the connection; 0 or the commit's code.
int EndLocks(ORA_Cursor* cursor) {
  if (!Has(cursor, kCursHoldsLocks)) return kDaeOk;
  cursor->state &= static_cast<uint16_t>(~kCursHoldsLocks);
  ORA_Conn* conn = cursor->conn;
  if (--conn->lock_cursors != 0 || !ORA_p_CommitsOnSuccess(cursor)) return kDaeOk;
  return ORA_p_TransCtl(conn, kOraTransCommit);
}

// Lets go of the rows read ahead, with what their read posted and charged.
void DropAhead(ORA_Cursor* cursor) {
  ORA_Ahead& ahead = cursor->ahead;
  DRV_MemoryGive(cursor->owner, DrvMemoryUse::kCaches, ahead.charged);
  DAEDatasetFree(&ahead.rows);
  DIAG_Free(&ahead.diag);
  ahead.rc = kDaeOk;
  ahead.charged = 0;
}

// Forgets the current result: its OCI arrays, a result set of a call and
// the ones it left, the rows counted, any rows kept for a fetch of 0 rows
// or read ahead, and the locks it holds (EndLocks); 0 or the code of ending
// the locks.
int DropResult(ORA_Cursor* cursor) {
  const int rc = EndLocks(cursor);
  cursor->state &= static_cast<uint16_t>(~(kCursOpen | kCursEndOfData | kCursResultReady));
  cursor->rows_fetched = 0;
  cursor->in_memory = 0;
  DAEDatasetFree(&cursor->first_rowset);
  DropAhead(cursor);
  // A call's own statement first comes back, so that the result sets it
  // still holds go with the reset; its description is its parameters again.
  if (cursor->saved_db != nullptr) {
    ORA_p_RestoreSavedCurs(cursor);
    db_ColInfoFree(&cursor->db_shared);
  }
  if (cursor->db != nullptr) (void)DB_Curs_Reset(cursor->db);  // always 0
  return rc;
}

// Forgets the current result (DropResult) and ends it in the database too
// (DB_Curs_Close): for a close and a reset, which no execute follows to end
// it (an execute ends the open result itself).
int EndResult(ORA_Cursor* cursor) {
  const int rc = DropResult(cursor);
  if (cursor->db != nullptr) DB_Curs_Close(cursor->db);
  return rc;
}

// Releases the OCI statements (under db_mutex, against ORA_Cancel).
void DeleteCursors(ORA_Cursor* cursor) {
  std::lock_guard lock(cursor->db_mutex);
  DB_Curs_Delete(cursor->saved_db);
  DB_Curs_Delete(cursor->db);
  cursor->saved_db = nullptr;
  cursor->db = nullptr;
}

void DestroyCursor(ORA_Handle* record) {
  auto* cursor = static_cast<ORA_Cursor*>(record);
  // Normally free has released the statements under the request mutex. A
  // cursor retired by its connection's disconnect goes here under that
  // mutex too, unless a request still held a pin; then on that request's
  // thread, after the session was logged off, when the handles are plain
  // memory to the client library.
  ORA_p_CursorReset(cursor);
  DeleteCursors(cursor);
  DAEDatasetFree(&cursor->db_shared.params);
  std::free(cursor->row_array);
  std::free(cursor->name);
  DIAG_Free(&cursor->diag);
  ORA_Conn* conn = cursor->conn;
  delete cursor;
  if (conn != nullptr) ORA_p_Unpin(conn);
}

// The text a Unicode client sent, in the session's character set (malloc),
// or a copy of it for any other client. Null when memory runs out.
char* ClientText(const ORA_Cursor* cursor, const char* utf8) {
  if (cursor->conn->unicode_client != 0) return db_Utf8ToCharSet(cursor->conn->db->env, utf8);
  return strdup(utf8);
}

// ---- Statement memory -------------------------------------------------------------

// Statements shorter than this are not charged: with the handle limit they
// stay small, and most requests take no shared counter.
constexpr uint64_t kChargedStatementBytes = 4096;

// Bytes the texts of the prepared statement keep in memory: the driver's
// copies (as sent, as translated, the OCI layer's) and the client
// library's (the statement, its rewriting, SQLite's program source), some
// six times the text.
uint64_t StatementBytes(const ORA_Cursor* cursor) {
  const ORA_StmtInfo& stmt = cursor->stmt;
  const uint64_t source = stmt.source != nullptr ? std::strlen(stmt.source) : 0;
  const uint64_t translated = stmt.translated != nullptr ? std::strlen(stmt.translated) : 0;
  return source + 5 * translated;
}

// Charges a long statement's texts to the client that owns the cursor
// (server/drv_memory.h), before the layers below copy them: 0, or 16
// (logged, the texts freed) when its bound refuses.
int ChargeStatement(ORA_Cursor* cursor) {
  const uint64_t bytes = StatementBytes(cursor);
  if (bytes < kChargedStatementBytes) return kDaeOk;
  if (!DRV_MemoryTake(cursor->owner, DrvMemoryUse::kStatements, bytes)) {
    ORA_p_FreeStmtTexts(&cursor->stmt);
    VNH_LOG(
        kLogWarning, "client %s: a statement of %llu bytes refused: MaxMemoryBytes %llu reached",
        cursor->owner != nullptr ? cursor->owner->name : "", static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(DRV_MemoryLimitsSet().total));
    return kDaeNoMemory;
  }
  cursor->stmt_charged = bytes;
  return kDaeOk;
}

void GiveStatementBack(ORA_Cursor* cursor) {
  DRV_MemoryGive(cursor->owner, DrvMemoryUse::kStatements, cursor->stmt_charged);
  cursor->stmt_charged = 0;
}

// ---- Fetch helpers ----------------------------------------------------------------

// Bytes one rowset's cells may take. A client decodes at most
// kDaeDecodeMaxBytes for a whole dataset, its values included, so a rowset
// near that size could be built here and then refused by the receiver.
constexpr uint64_t kMaxRowsetBytes = kDaeDecodeMaxBytes / 2;

// Bytes the cells of one row of the result take.
uint64_t RowBytes(const ORA_Cursor* cursor) {
  const DB_CursShared& shared = cursor->db_shared;
  uint64_t row_bytes = 0;
  for (uint16_t i = 0; i < shared.n_col_info; ++i) {
    const DAEColDesc& d = shared.col_info[i];
    row_bytes += DAECTypeWidth(static_cast<uint32_t>(d.c_type), d.length) + sizeof(uint16_t);
  }
  return row_bytes;
}

// Rows of the result whose cells fit kMaxRowsetBytes (at least one).
uint32_t RowsThatFit(const ORA_Cursor* cursor) {
  const uint64_t row_bytes = RowBytes(cursor);
  if (row_bytes == 0) return UINT32_MAX;
  return static_cast<uint32_t>(std::max<uint64_t>(1, kMaxRowsetBytes / row_bytes));
}

// Bytes `rows` rows of the result are charged as (a row at least a byte).
uint64_t ChargedBytes(const ORA_Cursor* cursor, uint32_t rows) {
  return uint64_t{rows} * std::max<uint64_t>(RowBytes(cursor), 1);
}

// Charges the rowset to the client of the request until its reply has been
// sent, cutting *rows to what the agent's memory bound leaves that client
// (server/drv_memory.h). 0, or 16 (logged) when not even one row fits.
int ChargeRowset(ORA_Cursor* cursor, uint32_t* rows) {
  DRV_Client* client = DRV_CurrentClient();
  const uint64_t row_bytes = std::max<uint64_t>(RowBytes(cursor), 1);
  *rows = static_cast<uint32_t>(std::min<uint64_t>(*rows, DRV_MemoryRoom(client) / row_bytes));
  if (*rows > 0 && DRV_MemoryTake(client, DrvMemoryUse::kReply, *rows * row_bytes)) {
    return kDaeOk;
  }
  VNH_LOG(kLogWarning, "client %s: a row of %llu bytes refused: MaxMemoryBytes %llu reached",
          client != nullptr ? client->name : "", static_cast<unsigned long long>(row_bytes),
          static_cast<unsigned long long>(DRV_MemoryLimitsSet().total));
  return ORA_p_CursorFail(cursor, kDaeNoMemory);
}

// The rows this fetch may deliver: the request, cut to what maximum rows
// still allows, to what fits one rowset, and to one row when a column is
// fetched piecewise.
uint32_t RowsToFetch(const ORA_Cursor* cursor, uint16_t requested) {
  uint32_t rows = std::min<uint32_t>(requested, RowsThatFit(cursor));
  if (cursor->max_rows != 0) {
    const uint32_t left =
        cursor->rows_fetched < cursor->max_rows ? cursor->max_rows - cursor->rows_fetched : 0;
    rows = std::min(rows, left);
  }
  if (rows > 1 && HasLongColumn(cursor)) rows = 1;
  return rows;
}

// Marks every fetched LOB value as left in the server, to be read with get data.
void MarkDeferredLobs(const ORA_Cursor* cursor, DAEDataset* rows) {
  const DB_CursShared& shared = cursor->db_shared;
  for (uint16_t c = 0; c < rows->col_count && c < shared.n_col_info; ++c) {
    if (!ORA_p_IsLobType(shared.col_info[c].oracle_type)) continue;
    uint16_t* indicators = rows->cols[c].indicators;
    for (uint32_t r = 0; r < rows->row_count; ++r) {
      if (indicators[r] == kIndValue) indicators[r] = kIndNotFetched;
    }
  }
}

// Hooks and fixes every delivered rowset gets.
int FinishRows(ORA_Cursor* cursor, DAEDataset* rows, bool run_hook) {
  if (run_hook && cursor->post_fetch != nullptr) {
    const int rc = cursor->post_fetch(cursor, rows);
    if (rc != kDaeOk) return rc;
  }
  if (cursor->conn->settings.empty_string_isnt_null != 0) ORA_p_FetchEmptyStrFix(rows);
  return kDaeOk;
}

// Hands the rows an execution already produced to a fetch of 0 rows.
int TakeFirstRowset(ORA_Cursor* cursor, DAEDataset* out_rows) {
  *out_rows = *cursor->first_rowset;
  std::free(cursor->first_rowset);
  cursor->first_rowset = nullptr;
  return FinishRows(cursor, out_rows, false);
}

// Fetches up to `rows` rows of the open result into out_rows.
int FetchRows(ORA_Cursor* cursor, uint32_t rows, DAEDataset* out_rows) {
  const DB_CursShared& shared = cursor->db_shared;
  const bool defer_lobs = cursor->lobs_deferred != 0 && HasLongColumn(cursor);
  int rc = DAEDatasetFromColDescs(shared.col_info, shared.n_col_info, rows, out_rows);
  bool end = false;
  if (rc == kDaeOk) rc = DB_Fetch(cursor->db, out_rows, !defer_lobs, &end);
  if (rc == kDaeOk) {
    if (end) cursor->state |= kCursEndOfData;
    cursor->rows_fetched += out_rows->row_count;
    rc = DB_PostProcess(cursor->db, out_rows, false);
  }
  if (rc == kDaeOk && defer_lobs) MarkDeferredLobs(cursor, out_rows);
  if (rc == kDaeOk) rc = FinishRows(cursor, out_rows, true);
  if (rc != kDaeOk) DAEDatasetClear(out_rows);
  return rc;
}

// ---- Reading ahead ------------------------------------------------------------------

bool HoldsAhead(const ORA_Cursor* cursor) {
  return cursor->ahead.rows != nullptr || cursor->ahead.rc != kDaeOk;
}

// A result a read-ahead may take rows of: a plain query, open, not at its
// end, whose rows fit a row buffer and go to the client as fetched.
bool MayReadAhead(const ORA_Cursor* cursor) {
  return Has(cursor, kCursOpen | kCursResultReady) && !Has(cursor, kCursEndOfData) &&
         IsQuery(cursor) && !Has(cursor, kCursProcCall) && !HoldsAhead(cursor) &&
         cursor->first_rowset == nullptr && cursor->post_fetch == nullptr &&
         cursor->in_memory == 0 && cursor->saved_db == nullptr && !HasLongColumn(cursor);
}

// Posts what the read-ahead posted, as its fetch would have then.
void PostAheadDiagnostics(ORA_Cursor* cursor, ORA_DiagList* posted) {
  if (posted->head == nullptr) return;
  if (cursor->diag.keep == 0) DIAG_Free(&cursor->diag);
  DIAG_Move(&cursor->diag, posted);
}

// The rows of `rows` after its first `first` become the rows held ahead,
// still charged as such; *out_kept_bytes is their charge.
int KeepRowsAfter(ORA_Cursor* cursor, DAEDataset* rows, uint32_t first, uint64_t* out_kept_bytes) {
  const uint32_t tail_rows = rows->row_count - first;
  DAEDataset* tail = nullptr;
  int rc = DAEDatasetCloneLayout(&tail, rows, tail_rows);
  for (uint32_t r = 0; rc == kDaeOk && r < tail_rows; ++r) {
    rc = DAEDatasetRowCopy(tail, rows, r, first + r, 1);
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&tail);
    return rc;
  }
  rows->row_count = first;  // the rows moved out hold no buffers now
  *out_kept_bytes = ChargedBytes(cursor, tail_rows);
  cursor->ahead.rows = tail;
  cursor->ahead.charged = *out_kept_bytes;
  return kDaeOk;
}

// Fetches `more` rows after the ones read ahead, into the same dataset.
int FetchMoreRows(ORA_Cursor* cursor, uint32_t more, DAEDataset* rows) {
  if (int rc = ChargeRowset(cursor, &more); rc != kDaeOk) return rc;
  DAEDataset next{};
  int rc = FetchRows(cursor, more, &next);
  if (rc == kDaeOk) rc = DAEDatasetAppend(rows, &next);
  DAEDatasetClear(&next);
  return rc;
}

// A fetch of row_count rows (not 0) served first by the rows read ahead:
// their read's failure, or those rows cut to the request (the rest stay
// held) or followed by more from the result.
int TakeAhead(ORA_Cursor* cursor, uint16_t row_count, DAEDataset* out_rows) {
  ORA_Ahead ahead = std::exchange(cursor->ahead, ORA_Ahead{});
  PostAheadDiagnostics(cursor, &ahead.diag);
  DAEDataset* rows = ahead.rows;
  int rc = ahead.rc;
  const uint32_t wanted = std::min<uint32_t>(row_count, RowsThatFit(cursor));
  uint64_t kept = 0;
  if (rc == kDaeOk && wanted < rows->row_count) rc = KeepRowsAfter(cursor, rows, wanted, &kept);
  DRV_MemoryGive(cursor->owner, DrvMemoryUse::kCaches, ahead.charged - kept);
  if (rc == kDaeOk) {
    // The reply's charge, as a fetch takes it; the bytes were within the
    // bound while held, so a refusal now only leaves them uncounted.
    (void)DRV_MemoryTake(DRV_CurrentClient(), DrvMemoryUse::kReply,
                         ChargedBytes(cursor, rows->row_count));
  }
  if (rc == kDaeOk && wanted > rows->row_count && !Has(cursor, kCursEndOfData)) {
    const uint32_t more = RowsToFetch(cursor, static_cast<uint16_t>(wanted - rows->row_count));
    if (more > 0) rc = FetchMoreRows(cursor, more, rows);
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&rows);
    return rc;
  }
  *out_rows = *rows;
  std::free(rows);
  return kDaeOk;
}

// ---- Empty-string fix ---------------------------------------------------------------

// One blank in a cell of client type `type` becomes an empty value.
void ClearOneBlank(uint32_t type, uint32_t width, uint8_t* cell) {
  switch (type) {
    case kCtFixedText:
    case kCtCString:
      if (cell[0] == ' ' && (width == 1 || cell[1] == '\0')) cell[0] = '\0';
      break;
    case kCtTextCell: {
      auto* c = reinterpret_cast<DAEBytesCell*>(cell);
      if (c->length == 1 && c->data != nullptr && c->data[0] == ' ') {
        c->length = 0;
        c->data[0] = '\0';
      }
      break;
    }
    case kCtWideCell: {
      auto* c = reinterpret_cast<DAEWideCell*>(cell);
      if (c->count == 1 && c->chars != nullptr && c->chars[0] == L' ') {
        c->count = 0;
        c->chars[0] = L'\0';
      }
      break;
    }
    case kCtText8:
    case kCtText16:
    case kCtText32:
    case kCtWide32: {
      CellValue value;
      if (!DAECellValueAt(type, width, cell, &value) || value.units != 1) break;
      wchar_t first = 0;
      if (DAEIsWideType(type)) {
        std::memcpy(&first, value.data, sizeof first);
      } else {
        first = value.data[0];
      }
      if (first == L' ') std::memset(cell, 0, DAEPrefixBytes(type) + DAEUnitBytes(type));
      break;
    }
    case kCtFixedWide:
    case kCtWideCString: {
      auto* chars = reinterpret_cast<wchar_t*>(cell);
      if (chars[0] == L' ' && (width == 4 || chars[1] == L'\0')) chars[0] = L'\0';
      break;
    }
    default:
      break;
  }
}

// ---- The statement ------------------------------------------------------------------

// Step 4 of prepare: the translation, with the cursor's no-scan option.
int Translate(ORA_Cursor* cursor, const char* text) {
  if (cursor->no_scan != 0) {
    const int rc = ORA_p_TranslateNoScan(&cursor->stmt, text);
    if (rc != kDaeOk) VNH_LOG(kLogDebug, "RequestNoScan prepare failed: %s", text);
    return rc;
  }
  const int rc =
      ORA_p_TranslateSQL(&cursor->stmt, text, cursor->conn->settings.empty_string_isnt_null != 0);
  if (rc != kDaeOk) VNH_LOG(kLogDebug, "Request prepare failed: %s", text);
  return rc;
}

// Prepare of a text in the session's character set (steps 2 to 7).
int PrepareText(ORA_Cursor* cursor, const char* text) {
  ORA_p_CursorReset(cursor);
  const uint32_t max_length = cursor->max_length;
  cursor->lobs_deferred =
      cursor->conn->lob_deferral != 0 && (max_length == 0 || max_length > 65535) ? 1 : 0;
  cursor->db_shared.wide_numbers = cursor->conn->wide_numbers;
  int rc = Translate(cursor, text);
  if (rc == kDaeOk) rc = ChargeStatement(cursor);
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor, rc);
  if (cursor->conn->read_only != 0 && !IsQuery(cursor)) {
    VNH_LOG(kLogDebug, "Non SELECT in read-only connection");
    return ORA_p_CursorFail(cursor, kDaeReadOnlyConnection);
  }
  cursor->post_fetch = nullptr;
  if ((cursor->stmt.flags & kStmtProcCall) != 0) return ORA_p_ProcPrepare(cursor);
  const ORA_StmtInfo& stmt = cursor->stmt;
  rc = DB_Prepare(cursor->db, stmt.translated, stmt.n_params, ORA_p_DbKind(stmt));
  if (rc == kDaeOk) rc = DB_InitParamDescs(cursor->db);
  if (rc != kDaeOk) return rc;  // the OCI layer posted its errors
  cursor->state |= kCursPrepared;
  return kDaeOk;
}

// Executes a query and describes its result.
int ExecuteQuery(ORA_Cursor* cursor) {
  int rc = DB_Execute(cursor->db, false);
  if (rc != kDaeOk) return rc;
  cursor->state |= kCursOpen;
  if ((cursor->stmt.flags & kStmtLocksRows) != 0 && ORA_p_CommitsOnSuccess(cursor)) {
    cursor->state |= kCursHoldsLocks;
    ++cursor->conn->lock_cursors;
  }
  rc = DB_DescribeOutput(cursor->db, true);
  if (rc != kDaeOk) return rc;
  cursor->state |= kCursDescribed | kCursResultReady;
  ++cursor->result_sets;
  return kDaeOk;
}

}  // namespace

// Under autocommit, outside a global transaction. DML, blocks, calls, MERGE
// and LOCK alike: a statement of kind "other" left uncommitted would hold
// its locks and changes until some later statement happened to commit them.
bool ORA_p_CommitsOnSuccess(const ORA_Cursor* cursor) {
  const ORA_Conn* conn = cursor->conn;
  return conn->autocommit != 0 && !ORA_p_InGlobalTxn(conn);
}

void ORA_p_RestoreSavedCurs(ORA_Cursor* cursor) {
  if (cursor->saved_db == nullptr) return;
  std::lock_guard lock(cursor->db_mutex);
  DB_Curs_Delete(cursor->db);
  cursor->db = cursor->saved_db;
  cursor->saved_db = nullptr;
}

// ---- Type tests and helpers ---------------------------------------------------------

int ORA_p_CursorFail(ORA_Cursor* cursor, int code) {
  DIAG_PushCode(&cursor->diag, code);
  return code;
}

bool ORA_p_IsLongType(int oracle_type) {
  return oracle_type == kOraLong || oracle_type == kOraLongRaw || ORA_p_IsLobType(oracle_type);
}

bool ORA_p_IsLobType(int oracle_type) {
  return oracle_type == kOraClob || oracle_type == kOraBlob;
}

void ORA_p_NoteDriverNameAsked() {
  driver_name_asked.store(true);
}

bool ORA_p_DriverNameAsked() {
  return driver_name_asked.load();
}

// ---- The record -----------------------------------------------------------------------

int ORA_p_CursorNew(ORA_Conn* conn, ORA_Cursor** out_cursor) {
  *out_cursor = nullptr;
  if (conn->db == nullptr) return kDaeConnectionNotOpen;
  auto* cursor = new (std::nothrow) ORA_Cursor;
  if (cursor == nullptr) return kDaeNoMemory;
  cursor->destroy = DestroyCursor;
  char name[32];
  std::snprintf(name, sizeof name, "CN%" PRIX64, next_cursor_number.fetch_add(1));
  cursor->name = strdup(name);
  cursor->db_shared.diag = &cursor->diag;
  int rc = cursor->name != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = DB_Curs_New(conn->db, &cursor->db_shared, &cursor->db);
  if (rc != kDaeOk) {
    std::free(cursor->name);
    delete cursor;
    return rc;
  }
  // The caller holds conn, so it is live and in its table.
  cursor->conn = static_cast<ORA_Conn*>(ORA_p_Pin(&ora_conn_table, conn->id));
  cursor->serializer = conn;
  cursor->max_rows = conn->settings.maxrows;
  *out_cursor = cursor;
  return kDaeOk;
}

void ORA_p_CursorDelete(ORA_Cursor* cursor) {
  ORA_p_CursorReset(cursor);
  DeleteCursors(cursor);
  ORA_p_Unpin(cursor);  // the creator's pin: the record goes
}

void ORA_p_CursorReset(ORA_Cursor* cursor) {
  (void)EndResult(cursor);  // a failed commit is in the connection's diagnostics
  if (cursor->db != nullptr) (void)DB_Curs_FreeDescs(cursor->db);  // always 0
  cursor->state = 0;
  ORA_p_DAEReset(cursor);
  cursor->result_sets = 0;
  cursor->params_described_by_parse = 0;
  db_ColInfoFree(&cursor->db_shared);
  db_ParamInfoFree(&cursor->db_shared);
  db_StmtTextFree(&cursor->db_shared);
  ORA_p_FreeStmtTexts(&cursor->stmt);
  GiveStatementBack(cursor);
}

uint16_t ORA_p_DbKind(const ORA_StmtInfo& stmt) {
  if (stmt.kind == kStmtSelect) return kDbKindQuery;
  if (stmt.kind != kStmtDml) return kDbKindOther;
  if (stmt.dml == kDmlInsert) return kDbKindInsert;
  if (stmt.dml == kDmlUpdate) return kDbKindUpdate;
  return kDbKindOther;
}

// ---- Statement operations ---------------------------------------------------------

int ORA_p_CursorPrepare(ORA_Cursor* cursor, const char* sql) {
  if (sql == nullptr) return ORA_p_CursorFail(cursor, kDaeInvalidArgument);
  char* text = ClientText(cursor, sql);
  if (text == nullptr) return ORA_p_CursorFail(cursor, kDaeNoMemory);
  const int rc = PrepareText(cursor, text);
  std::free(text);
  return rc;
}

int ORA_p_ExecPrepared(ORA_Cursor* cursor) {
  if ((cursor->state & kCursProcCall) != 0) return ORA_p_ProcExecute(cursor);
  if (IsQuery(cursor)) return ExecuteQuery(cursor);
  const int rc = DB_Execute(cursor->db, ORA_p_CommitsOnSuccess(cursor));
  if (rc == kDaeOk) cursor->state |= kCursOpen;
  return rc;
}

int ORA_p_CursorExecute(ORA_Cursor* cursor) {
  // The in-memory type information is described but has no statement.
  if (!Has(cursor, kCursPrepared) || cursor->stmt.translated == nullptr) {
    VNH_LOG(kLogWarning, "execute without prior prepare");
    return ORA_p_CursorFail(cursor, kDaeSequenceError);
  }
  if (int rc = DropResult(cursor); rc != kDaeOk) return rc;
  if (!IsQuery(cursor)) cursor->state |= kCursEndOfData;
  cursor->result_sets = 0;
  cursor->db_shared.param_row = 0;
  // Cells sent as data at execution: the client sends them first (102).
  if (int rc = ORA_p_DAESetup(cursor); rc != kDaeOk) {
    return rc == kOraNeedData ? rc : ORA_p_CursorFail(cursor, rc);
  }
  return ORA_p_ExecPrepared(cursor);
}

int ORA_Prepare(uint32_t cursor_id, const char* sql) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  return ORA_p_CursorPrepare(cursor.get(), sql);
}

int ORA_BindParams(uint32_t cursor_id, DAEDataset* params) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  DAEDatasetFree(&cursor->db_shared.params);
  cursor->db_shared.params = params;
  return kDaeOk;
}

int ORA_Execute(uint32_t cursor_id) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  return ORA_p_CursorExecute(cursor.get());
}

int ORA_MoreResults(uint32_t cursor_id) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  if (c->in_memory == 0 && Has(c, kCursProcCall)) return ORA_p_ProcMoreResults(c);
  // A query walks its parameter rows.
  if (c->in_memory != 0 || !Has(c, kCursOpen) || !IsQuery(c) || !Has(c, kCursDescribed)) {
    return kOraNoMoreResults;
  }
  const DAEDataset* params = c->db_shared.params;
  if ((c->stmt.flags & kStmtHasParams) == 0 || params == nullptr ||
      params->row_count <= c->result_sets) {
    return kOraNoMoreResults;
  }
  const uint16_t next_row = c->result_sets;
  if (int rc = DropResult(c); rc != kDaeOk) return rc;
  c->db_shared.param_row = next_row;
  c->result_sets = next_row;
  return ExecuteQuery(c);
}

int ORA_PrepareExecute(uint32_t cursor_id, const char* sql, DAEDataset* params,
                       uint16_t entry_count, const RowArrayEntry* entries) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  ORA_Cursor* c = cursor.get();
  int rc = sql != nullptr ? ORA_p_CursorPrepare(c, sql) : kDaeOk;
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  if (params != nullptr) {
    DAEDatasetFree(&c->db_shared.params);
    c->db_shared.params = params;
  }
  if (entry_count != 0) rc = ORA_p_SetRowArray(c, entry_count, entries);
  if (rc != kDaeOk) return rc;
  return ORA_p_CursorExecute(c);
}

// ---- Fetching ----------------------------------------------------------------------------

int ORA_Fetch(uint32_t cursor_id, uint16_t row_count, DAEDataset* out_rows) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  if (c->in_memory == kCursInMemoryTypeInfo) return ORA_p_TypeInfoFetch(c, row_count, out_rows);
  if (!Has(c, kCursOpen | kCursResultReady)) return ORA_p_CursorFail(c, kDaeSequenceError);
  if (row_count == 0 && c->first_rowset != nullptr) return TakeFirstRowset(c, out_rows);
  if (row_count != 0 && HoldsAhead(c)) return TakeAhead(c, row_count, out_rows);
  uint32_t rows = RowsToFetch(c, row_count);
  if (rows == 0 || Has(c, kCursEndOfData)) return kDaeOk;
  if (int rc = ChargeRowset(c, &rows); rc != kDaeOk) return rc;
  return FetchRows(c, rows, out_rows);
}

int ORA_ReadAhead(uint32_t cursor_id, uint16_t row_count) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeOk;
  ORA_Cursor* c = cursor.get();
  if (row_count == 0 || !MayReadAhead(c)) return kDaeOk;
  const uint32_t rows = RowsToFetch(c, row_count);
  const uint64_t bytes = ChargedBytes(c, rows);
  if (rows == 0 || !DRV_MemoryTake(c->owner, DrvMemoryUse::kCaches, bytes)) return kDaeOk;
  auto* ahead = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (ahead == nullptr) {
    DRV_MemoryGive(c->owner, DrvMemoryUse::kCaches, bytes);
    return kDaeOk;
  }
  // What the read posts is kept for the fetch that delivers it: until
  // then the cursor's diagnostics stay as the last request left them.
  ORA_DiagList before;
  DIAG_Move(&before, &c->diag);
  const int rc = FetchRows(c, rows, ahead);
  DIAG_Move(&c->ahead.diag, &c->diag);
  DIAG_Move(&c->diag, &before);
  c->ahead.rc = rc;
  c->ahead.charged = bytes;
  if (rc == kDaeOk) {
    c->ahead.rows = ahead;
  } else {
    std::free(ahead);  // left cleared by the failed fetch
  }
  return kDaeOk;
}

void ORA_p_FetchEmptyStrFix(DAEDataset* rows) {
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    DAEDatasetCol* col = &rows->cols[c];
    if (col->type > kCtLast) continue;
    for (uint32_t r = 0; r < rows->row_count; ++r) {
      if (col->indicators[r] == kIndValue) {
        ClearOneBlank(col->type, col->width, DAEDatasetCell(col, r));
      }
    }
  }
}

int ORA_GetData(uint32_t cursor_id, int32_t column, int32_t row, int32_t max_length,
                uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                int32_t* out_length) {
  if (out_data == nullptr || out_data_length == nullptr || out_c_type == nullptr ||
      out_length == nullptr) {
    return kDaeInvalidArgument;
  }
  *out_data = nullptr;
  *out_data_length = 0;
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  const DB_CursShared& shared = c->db_shared;
  if (!Has(c, kCursOpen | kCursResultReady) || column < 1 || column > shared.n_col_info ||
      row < 1 || max_length < 1) {
    return ORA_p_CursorFail(c, kDaeInvalidArgument);
  }
  // Only values left in the server (LOBs) are read with get data.
  if (!ORA_p_IsLobType(shared.col_info[column - 1].oracle_type)) {
    return ORA_p_CursorFail(c, kDaeGeneralError);
  }
  const int rc = DB_LOBGetData(c->db, static_cast<uint16_t>(column - 1),
                               static_cast<uint32_t>(row - 1), static_cast<uint32_t>(max_length),
                               out_data, out_data_length, out_c_type, out_length);
  return rc == kDaeOk ? rc : ORA_p_CursorFail(c, rc);
}

// ---- Remaining slots -----------------------------------------------------------------------

int ORA_AllocCursor(uint32_t conn_id, uint32_t* out_cursor) {
  *out_cursor = 0;
  ORA_ConnGuard conn;
  if (!conn.Acquire(&ora_conn_table, conn_id)) return kDaeInvalidArgument;
  if (!ORA_p_DriverNameAsked()) {
    DIAG_PushCode(&conn->diag, kDaeNeedNewerBroker);
    return kDaeNeedNewerBroker;
  }
  ORA_Cursor* cursor = nullptr;
  int rc = ORA_p_CursorNew(conn.get(), &cursor);
  if (rc == kDaeOk) {
    rc = ORA_p_Publish(&ora_cursor_table, cursor, out_cursor);
    if (rc != kDaeOk) ORA_p_CursorDelete(cursor);
  }
  if (rc != kDaeOk) DIAG_PushCode(&conn->diag, rc);
  return rc;
}

int ORA_FreeCursor(uint32_t cursor_id) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  // The statement goes now, under the request mutex; the record goes with
  // its last pin.
  ORA_p_CursorReset(cursor.get());
  DeleteCursors(cursor.get());
  (void)ORA_p_Retire(&ora_cursor_table, cursor.get());  // the guard holds it: first retire
  return kDaeOk;
}

int ORA_GetCursorName(uint32_t cursor_id, char* buffer, int32_t size, uint16_t* out_length) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  char* converted = nullptr;
  const char* name = c->name;
  if (c->conn->unicode_client != 0) {
    const size_t room = std::strlen(c->name) * 4 + 1;
    converted = static_cast<char*>(std::malloc(room));
    size_t length = 0;
    if (converted == nullptr ||
        db_CharSetToUtf8(c->conn->db->env, c->name, converted, room, &length) != 0) {
      std::free(converted);
      return ORA_p_CursorFail(c, kDaeNoMemory);
    }
    name = converted;
  }
  const size_t length = std::strlen(name);
  if (out_length != nullptr) *out_length = static_cast<uint16_t>(std::min<size_t>(length, 65535));
  int rc = kDaeOk;
  if (buffer != nullptr && size > 0) {
    const size_t room = static_cast<size_t>(size);
    const size_t copied = std::min(length, room - 1);
    std::memcpy(buffer, name, copied);
    buffer[copied] = '\0';
    if (copied < length) rc = ORA_p_CursorFail(c, kOraDataTruncated);
  } else if (length > 0) {
    rc = ORA_p_CursorFail(c, kOraDataTruncated);
  }
  std::free(converted);
  return rc;
}

int ORA_SetCursorName(uint32_t cursor_id, const char* name) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  if (name == nullptr) return ORA_p_CursorFail(c, kDaeInvalidArgument);
  char* copy = ClientText(c, name);
  if (copy == nullptr) return ORA_p_CursorFail(c, kDaeNoMemory);
  std::free(c->name);
  c->name = copy;
  return kDaeOk;
}

int ORA_p_SetRowArray(ORA_Cursor* cursor, uint16_t count, const RowArrayEntry* entries) {
  std::free(cursor->row_array);
  cursor->row_array = nullptr;
  cursor->n_row_array = 0;
  if (count == 0) return kDaeOk;
  if (entries == nullptr) return ORA_p_CursorFail(cursor, kDaeInvalidArgument);
  auto* copy = static_cast<RowArrayEntry*>(std::malloc(count * sizeof(RowArrayEntry)));
  if (copy == nullptr) return ORA_p_CursorFail(cursor, kDaeNoMemory);
  std::memcpy(copy, entries, count * sizeof(RowArrayEntry));
  cursor->row_array = copy;
  cursor->n_row_array = count;
  return kDaeOk;
}

int ORA_SetRowArray(uint32_t cursor_id, uint16_t count, const RowArrayEntry* entries) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  return ORA_p_SetRowArray(cursor.get(), count, entries);
}

int ORA_CloseCursor(uint32_t cursor_id) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  return EndResult(cursor.get());
}

int ORA_NotCapable(uint32_t /*handle*/, uint16_t /*a*/, uint16_t /*b*/, uint16_t* /*out_value*/) {
  return kDaeNotCapable;
}

int ORA_Cancel(uint32_t cursor_id) {
  // No request mutex: the execution to stop holds it.
  ORA_Ref<ORA_Cursor> cursor(ORA_p_Pin(&ora_cursor_table, cursor_id));
  if (!cursor || cursor->retired.load()) return kDaeInvalidArgument;
  std::lock_guard lock(cursor->db_mutex);
  if (cursor->db == nullptr) return kDaeOk;
  return DB_Cancel(cursor->db);
}

}  // namespace vnh
