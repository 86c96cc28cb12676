// The layer's prepare and execute, and the combined operations that save
// round trips: prepare-and-execute (also with 24-byte row-array entries),
// prepare-bind-execute in two forms, prepare on a connection, describe for
// wide clients, fetch keeping long values aside and get long data in
// pieces, and execute batch. Each is built from the lower layer's primitive
// slots and the layer's own analysis and fetch entries.
//
// Start with scs_p_PrepareAndAnalyse and scs_p_Execute, which every
// combined operation uses. Datasets that pass to an operation are freed on
// every path, also when it fails before using them.
//
// Groups, in order: prepare and execute; the row-array and prepare-execute
// forms; prepare-bind-execute; prepare on a connection; describe for wide
// clients; long values; execute batch.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Values longer than this are kept aside by fetch-keep-long.
constexpr uint32_t kKeptLongMinBytes = 60000;

// Get-long-data's remaining count before any value was chosen.
constexpr int32_t kNoLongValue = -4;

// Identifier of the rowset-size statement option read back after a change.
constexpr uint32_t kOptRowsetSize = kInfoStmtRowsetSize;

// Step 3 of execute: a static, keyset or dynamic cursor whose result was
// closed, or whose lower cursor holds a statement the engine generated,
// prepares its statement again, with its parameters and entries.
int Reopen(scs_p_State* s) {
  if (s->stmt_text != nullptr) {
    int rc = ScsDown().Prepare(s->cursor, s->stmt_text);
    if (rc != kDaeOk) return rc;
  }
  s->flags &= static_cast<uint16_t>(~(kScsClosed | kScsKeyedSelectHeld | kScsKeyOrderAdded));
  s->generated_flags &= static_cast<uint16_t>(~kScsLowerReplaced);
  if ((s->flags & kScsParamsSaved) != 0 && s->saved_params != nullptr) {
    DAEDataset* copy = nullptr;
    int rc = DAEDatasetClone(&copy, s->saved_params);
    if (rc == kDaeOk) rc = ScsDown().BindParams(s->cursor, copy);
    if (rc != kDaeOk) return rc;
  }
  if (s->n_param_entries != 0) {
    return ScsDown().SetRowArray(s->cursor, s->n_param_entries, s->param_entries);
  }
  return kDaeOk;
}

// A statement prepared before the cursor became scrollable is analysed now,
// as the client gave it.
int AnalyseLate(scs_p_State* s) {
  char* text = scs_p_DriverSourceText(s->cursor);
  if (text == nullptr) return kDaeOk;
  const int rc = scs_p_AnalyseStatement(s, text);
  std::free(text);
  return rc;
}

// A new execution starts before its first row: no window of keys, no
// positions, no row count yet.
void ForgetPositions(scs_p_State* s) {
  scs_p_OptInit(s);
  s->window_marker = kScsNoWindow;
  DAEDatasetFree(&s->key_bounds);
  KS_ResetKSD(s->keyset);
}

// Step 4: keyset-driven cursors that read a whole keyset at execution.
bool ReadsKeyset(const scs_p_State* s) {
  return scs_p_IsQuery(s) && s->cursor_type == kCursorKeysetDriven && s->keyset_size == 0;
}

// Step 6: the result columns once, and a read-only static result whole.
int AfterExecute(scs_p_State* s) {
  if (s->cursor_type == kCursorForwardOnly || !scs_p_IsQuery(s)) return kDaeOk;
  if (s->col_descs == nullptr) {
    const int rc = ScsDown().DescribeCols(s->cursor, &s->n_col_descs, &s->col_descs);
    if (rc != kDaeOk) {
      scs_p_MoveAuxDiagnostics(s);
      return rc;
    }
  }
  if (s->cursor_type != kCursorStatic || s->concurrency != kConcurReadOnly) return kDaeOk;
  int rc = scs_p_FillStatic(s);
  if (rc == kDaeOk) rc = ScsDown().CloseCursor(s->cursor);
  if (rc != kDaeOk) return rc;
  s->flags |= kScsStaticFilled;
  return kDaeOk;
}

// Keeps a copy of the entries and hands them to the lower layer.
int ApplyEntries(scs_p_State* s, uint16_t count, const RowArrayEntry* entries) {
  const int rc = scs_p_KeepRowArray(s, count, entries);
  if (rc != kDaeOk) return rc;
  return ScsDown().SetRowArray(s->cursor, count, entries);
}

// The 24-byte entries of procedures 55 and 66 as 16-byte ones.
int ApplyEntries24(scs_p_State* s, uint16_t count, const RowArrayEntry24* entries) {
  if (count != 0 && entries == nullptr) return kDaeInvalidArgument;
  RowArrayEntry* packed = nullptr;
  if (count != 0) {
    packed = static_cast<RowArrayEntry*>(std::malloc(count * sizeof(RowArrayEntry)));
    if (packed == nullptr) return kDaeNoMemory;
    for (uint16_t i = 0; i < count; ++i) {
      packed[i] = RowArrayEntry{entries[i].sql_type, entries[i].c_type, entries[i].column_size,
                                entries[i].decimal_digits, entries[i].direction};
    }
  }
  const int rc = ApplyEntries(s, count, packed);
  std::free(packed);
  return rc;
}

// Prepare (with a text), bind (with values; they pass) and entries: the
// common first steps of the combined operations.
int PrepareBindEntries(scs_p_State* s, const char* sql, DAEDataset* params, uint16_t count,
                       const RowArrayEntry* entries) {
  int rc = sql != nullptr ? scs_p_PrepareAndAnalyse(s, sql) : kDaeOk;
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  if (params != nullptr) rc = scs_p_BindAndKeep(s, params);
  if (rc == kDaeOk && count != 0) rc = ApplyEntries(s, count, entries);
  return rc;
}

void ForgetLongValues(scs_p_State* s) {
  s->long_column = s->long_row = 0;
  s->long_done = s->long_left = 0;
  DAEDatasetClear(s->kept_long);
}

}  // namespace

// ---- Prepare and execute -------------------------------------------------------------

int scs_p_PrepareAndAnalyse(scs_p_State* s, const char* sql) {
  s->row_count = -1;
  int rc = scs_p_EndLocks(s);
  if (rc == kDaeOk) rc = ScsDown().Prepare(s->cursor, sql);
  if (rc != kDaeOk) return rc;
  rc = scs_p_AnalyseStatement(s, sql);
  if (rc != kDaeOk) {
    scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  ScsDriverView driver;
  if (s->cursor_type == kCursorKeysetDriven && scs_p_ReadDriverCursor(s->cursor, &driver) &&
      driver.has_params) {
    s->flags |= kScsParamsSaved;
  }
  s->flags |= kScsPreparedHere;
  return kDaeOk;
}

int scs_p_Execute(scs_p_State* s) {
  ScsDriverView driver;
  if (!scs_p_ReadDriverCursor(s->cursor, &driver)) return kDaeInvalidArgument;
  if (!driver.prepared) {
    VNH_LOG(kLogWarning, "execute without prior prepare");
    scs_p_PostCode(s->cursor, kDaeSequenceError);
    return kDaeSequenceError;
  }
  s->row_count = -1;
  s->flags |= kScsPreparedHere;
  // The execution replaces the result: a static result read for the last
  // one must not be served for this one.
  s->flags &= static_cast<uint16_t>(~kScsStaticFilled);
  int rc = scs_p_EndLocks(s);
  if (rc == kDaeOk && s->cursor_type != kCursorForwardOnly) {
    const bool replaced = (s->generated_flags & kScsLowerReplaced) != 0;
    if ((s->flags & kScsClosed) != 0 || replaced) rc = Reopen(s);
    if (rc == kDaeOk && (s->flags & kScsAnalysed) == 0) rc = AnalyseLate(s);
    if (rc != kDaeOk) return rc;
    ForgetPositions(s);
  }
  if (ReadsKeyset(s)) rc = KS_GetKeySet_KSD(s);
  // A static cursor that may change its rows reads them with their keys in
  // one execution of its own: its statement is not executed besides.
  const bool with_keys = scs_p_ReadsRowsWithKeys(s);
  if (rc == kDaeOk && with_keys) rc = scs_p_FillStaticWithKeys(s);
  if (rc != kDaeOk) {
    scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  if (!with_keys) rc = ScsDown().Execute(s->cursor);
  if (rc != kDaeOk) return rc;
  return AfterExecute(s);
}

int scs_Prepare(uint32_t cursor, const char* sql) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  return scs_p_PrepareAndAnalyse(hold.state(), sql);
}

int scs_Execute(uint32_t cursor) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  return scs_p_Execute(hold.state());
}

int scs_MoreResults(uint32_t cursor) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  const bool read_only = s->concurrency == kConcurReadOnly;
  const bool allowed =
      read_only &&
      (s->cursor_type == kCursorForwardOnly ||
       (s->cursor_type == kCursorStatic &&
        ((s->flags & kScsStaticFilled) == 0 || s->analysis[0].kind == kPtBraceStatement)));
  scs_p_OptInit(s);
  SS_Clear(s->result);
  s->flags &= static_cast<uint16_t>(~kScsStaticFilled);
  if (!allowed) return kScsNoMoreResults;
  return ScsDown().MoreResults(cursor);
}

// ---- The row-array and prepare-execute forms ---------------------------------------------

int scs_SetRowArray24(uint32_t cursor, uint16_t count, const RowArrayEntry24* entries) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  return ApplyEntries24(hold.state(), count, entries);
}

int scs_PrepareExecute(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                       const RowArrayEntry* entries) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  const int rc = PrepareBindEntries(hold.state(), sql, params, entry_count, entries);
  return rc != kDaeOk ? rc : scs_p_Execute(hold.state());
}

int scs_PrepExecRowArray(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                         const RowArrayEntry24* entries) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  scs_p_State* s = hold.state();
  int rc = PrepareBindEntries(s, sql, params, 0, nullptr);
  if (rc == kDaeOk && entry_count != 0) rc = ApplyEntries24(s, entry_count, entries);
  return rc != kDaeOk ? rc : scs_p_Execute(s);
}

// ---- Prepare-bind-execute ---------------------------------------------------------------

namespace {

// Step 1: the rowset size of a scrollable cursor; a changed value is read back.
int SetRowsetSize(scs_p_State* s, int32_t* io_value) {
  if (s->cursor_type == kCursorForwardOnly) return kDaeOk;
  const int rc = ScsDown().SetOption(s->cursor, kOptRowsetSize, io_value);
  if (rc != kDaeOptionChanged) return rc;
  uint16_t length = 0;
  return ScsDown().GetInfo(s->cursor, kOptRowsetSize, io_value, sizeof *io_value, &length);
}

// Steps 1 to 4 of both forms; 80 (output values) counts as success.
int PrepBindExecSteps(scs_p_State* s, const char* sql, DAEDataset* params, uint16_t entry_count,
                      const RowArrayEntry* entries, int32_t* io_value) {
  int rc = SetRowsetSize(s, io_value);
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  rc = PrepareBindEntries(s, sql, params, entry_count, entries);
  if (rc != kDaeOk) return rc;
  ForgetLongValues(s);
  return scs_p_Execute(s);
}

// Step 5: parameters and the row count (negative counts as 0).
int DescribeParamsAndCount(scs_p_State* s, uint16_t* out_param_count, DAEColDesc** out_params,
                           int32_t* out_last) {
  const int rc = ScsDown().DescribeParams(s->cursor, out_param_count, out_params);
  if (rc != kDaeOk) return rc;
  int32_t count = 0;
  *out_last = scs_p_RowCount(s, &count) == kDaeOk ? std::max(count, 0) : 0;
  return kDaeOk;
}

// The result of prepare-bind-execute: 80 when the execution had output values.
int ExecResult(int exec_rc, int rc) {
  if (rc != kDaeOk) return rc;
  return exec_rc == kScsOutputValues ? int{kScsOutputValues} : int{kDaeOk};
}

}  // namespace

int scs_PrepBindExec(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                     const RowArrayEntry* entries, int32_t* io_value, uint16_t* out_col_count,
                     DAEColDesc** out_cols, uint16_t* out_param_count, DAEColDesc** out_params,
                     int32_t* out_last) {
  // The second form without its column attributes.
  return scs_PrepBindExec2(cursor, sql, params, entry_count, entries, io_value, out_col_count,
                           out_cols, out_param_count, out_params, nullptr, nullptr, out_last);
}

int scs_PrepBindExec2(uint32_t cursor, const char* sql, DAEDataset* params, uint16_t entry_count,
                      const RowArrayEntry* entries, int32_t* io_value, uint16_t* out_col_count,
                      DAEColDesc** out_cols, uint16_t* out_param_count, DAEColDesc** out_params,
                      uint16_t* out_attr_count, ATTR_Entry** out_attrs, int32_t* out_last) {
  ScsHold hold;
  if (!hold.Acquire(cursor) || io_value == nullptr || out_col_count == nullptr ||
      out_param_count == nullptr || out_last == nullptr) {
    DAEDatasetFree(&params);
    return kDaeInvalidArgument;
  }
  scs_p_State* s = hold.state();
  const int exec_rc = PrepBindExecSteps(s, sql, params, entry_count, entries, io_value);
  if (exec_rc != kDaeOk && exec_rc != kScsOutputValues) return exec_rc;
  const bool with_attributes = out_attr_count != nullptr && out_attrs != nullptr;
  int rc = with_attributes
               ? ScsDown().ColAttributes(cursor, out_col_count, out_attr_count, out_cols, out_attrs)
               : ScsDown().DescribeCols(cursor, out_col_count, out_cols);
  if (rc == kDaeOk) rc = DescribeParamsAndCount(s, out_param_count, out_params, out_last);
  return ExecResult(exec_rc, rc);
}

// ---- Prepare on a connection ------------------------------------------------------------

int scs_ConnPrepare(uint32_t conn, const char* sql, int32_t concurrency, int32_t type,
                    uint32_t* out_cursor) {
  if (out_cursor == nullptr) return kDaeInvalidArgument;
  ScsConnLock lock(conn);
  int rc = ScsDown().AllocCursor(conn, out_cursor);
  if (rc != kDaeOk) return rc;
  const uint32_t cursor = *out_cursor;
  scs_p_State* s = nullptr;
  rc = scs_p_AttachState(conn, cursor, &s);
  if (rc == kDaeOk && type != 0) {
    rc = ScsDown().SetOption(cursor, kInfoStmtCursorType, &type);
    if (rc == kDaeOk || rc == kDaeOptionChanged) {
      rc = ScsDown().SetOption(cursor, kInfoStmtConcurrency, &concurrency);
    }
    if (rc == kDaeOptionChanged) rc = kDaeOk;
    if (rc == kDaeOk) scs_p_StoreTypeAndConcurrency(s, type, concurrency);
  }
  if (rc == kDaeOk && sql != nullptr) {
    rc = scs_p_PrepareAndAnalyse(s, sql);
    if (rc != kDaeOk) scs_p_MoveDiagnosticsToConn(cursor, conn);
  }
  if (rc == kDaeOk) return kDaeOk;
  if (s != nullptr) scs_p_DropState(s);
  (void)ScsDown().FreeCursor(cursor);  // (void): the failure reported is rc
  *out_cursor = 0;
  return rc;
}

// ---- Describe for wide clients ----------------------------------------------------------

namespace {

// The length a wide client is told for a column of the rowset.
uint32_t WideLength(const DAEDatasetCol& col) {
  switch (col.type) {
    case kCtFixedWide:
    case kCtWideCString:
      return col.width / 4;
    case kCtWide32:
      return col.width >= 4 ? (col.width - 4) / 4 : 0;
    default:
      return col.width;
  }
}

// The columns of the result laid out in rows (no rows). A lower fetch of 0
// rows does that on an open result. The driver answers it with an empty
// dataset, or refuses it once a static result was read and its cursor
// closed; the layout then comes from the lower describe, so that a
// described statement never shows as one without columns.
int LayOutColumns(uint32_t cursor, DAEDataset* rows) {
  const int fetch_rc = ScsDown().Fetch(cursor, 0, rows);
  if (fetch_rc == kDaeOk && rows->col_count != 0) return kDaeOk;
  uint16_t n = 0;
  DAEColDesc* descs = nullptr;
  int rc = ScsDown().DescribeCols(cursor, &n, &descs);
  if (rc == kDaeOk && n > 0) {
    DAEDatasetClear(rows);
    rc = DAEDatasetFromColDescs(descs, n, 0, rows);
  } else {
    rc = fetch_rc;
  }
  DAEColDescsFree(descs, n);
  return rc;
}

}  // namespace

int scs_DescribeColsW(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_cols,
                      DAEDataset* out_rows) {
  if (out_cols != nullptr) *out_cols = nullptr;
  if (out_count == nullptr || out_rows == nullptr) return kDaeInvalidArgument;
  *out_count = 0;
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  const int rc = LayOutColumns(cursor, out_rows);
  if (rc != kDaeOk) return rc;
  const uint16_t n = out_rows->col_count;
  *out_count = n;
  if (out_cols == nullptr || n == 0) return kDaeOk;
  DAEColDesc* descs = DAEColDescsAlloc(n);
  if (descs == nullptr) return kDaeNoMemory;
  for (uint16_t c = 0; c < n; ++c) {
    descs[c].c_type = static_cast<int32_t>(out_rows->cols[c].type);
    descs[c].length = WideLength(out_rows->cols[c]);
  }
  *out_cols = descs;
  return kDaeOk;
}

// ---- Long values ----------------------------------------------------------------------------

namespace {

bool IsLongCellType(uint32_t type) {
  return type == kCtTextCell || type == kCtBinaryCell || type == kCtWideCell;
}

// Bytes of the value of a cell of a long cell type.
uint64_t CellBytes(uint32_t type, const uint8_t* cell) {
  DAEBytesCell value;  // the wide cell has the same layout: count, pointer
  std::memcpy(&value, cell, sizeof value);
  return type == kCtWideCell ? uint64_t{value.length} * 4 : value.length;
}

bool HasLongCells(const DAEDataset* rows) {
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    if (IsLongCellType(rows->cols[c].type)) return true;
  }
  return false;
}

int32_t LongOutType(uint32_t type) {
  switch (type) {
    case kCtTextCell:
      return kCtFixedText;
    case kCtWideCell:
      return kCtFixedWide;
    default:
      return kCtFixedBinary;
  }
}

}  // namespace

// Laid out first, so that a failed allocation changes nothing of rows.
int scs_p_KeepLongValues(DAEDataset* rows, DAEDataset* kept) {
  int rc = DAEDatasetInit(kept, rows->col_count);
  for (uint16_t c = 0; rc == kDaeOk && c < rows->col_count; ++c) {
    kept->cols[c].type = rows->cols[c].type;
    kept->cols[c].width = rows->cols[c].width;
    kept->col_count = static_cast<uint16_t>(c + 1);
    rc = DAEDatasetColAlloc(&kept->cols[c], rows->row_count);
  }
  if (rc != kDaeOk) {
    DAEDatasetClear(kept);
    return rc;
  }
  kept->row_capacity = kept->row_count = rows->row_count;
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    DAEDatasetCol& from = rows->cols[c];
    if (!IsLongCellType(from.type)) continue;
    for (uint32_t r = 0; r < rows->row_count; ++r) {
      uint8_t* cell = DAEDatasetCell(&from, r);
      if (from.indicators[r] != kIndValue || CellBytes(from.type, cell) <= kKeptLongMinBytes) {
        continue;
      }
      std::memcpy(DAEDatasetCell(&kept->cols[c], r), cell, kDaeCellWidth);
      kept->cols[c].indicators[r] = kIndValue;
      std::memset(cell, 0, kDaeCellWidth);
      from.indicators[r] = kIndNotFetched;
    }
  }
  return kDaeOk;
}

int scs_FetchKeepLong(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                      uint32_t* out_rows, int32_t* out_limit, int32_t offset) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  ForgetLongValues(s);
  const int rc = scs_p_ScrollFetch(s, out_set, orientation, out_rows, out_limit, offset);
  if (rc != kDaeOk) return rc;
  DAEDataset* rows = (*out_set)->rows;
  if (rows == nullptr || rows->row_count == 0 || rows->col_count == 0 || !HasLongCells(rows)) {
    return kDaeOk;
  }
  DAEDatasetClear(s->kept_long);
  return scs_p_KeepLongValues(rows, s->kept_long);
}

int scs_p_GetLongPiece(scs_p_State* s, int32_t column, int32_t row, int32_t max_length,
                       uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                       int32_t* out_remaining) {
  *out_data = nullptr;
  *out_data_length = 0;
  *out_c_type = 0;
  *out_remaining = kNoLongValue;
  const DAEDataset* kept = s->kept_long;
  if (kept->col_count == 0) return kDaeNoDataFound;
  if (column < 1 || column > kept->col_count || row < 1 ||
      static_cast<uint32_t>(row) > kept->row_count || max_length < 0) {
    return kDaeInvalidArgument;
  }
  const DAEDatasetCol& col = kept->cols[column - 1];
  if (!IsLongCellType(col.type) || col.indicators[row - 1] != kIndValue) return kDaeNoDataFound;
  const uint8_t* cell = DAEDatasetCell(&col, static_cast<uint32_t>(row - 1));
  if (s->long_column != static_cast<uint32_t>(column) ||
      s->long_row != static_cast<uint32_t>(row)) {
    s->long_column = static_cast<uint32_t>(column);
    s->long_row = static_cast<uint32_t>(row);
    s->long_done = 0;
    s->long_left = static_cast<uint32_t>(std::min<uint64_t>(CellBytes(col.type, cell), UINT32_MAX));
  }
  *out_c_type = LongOutType(col.type);
  *out_remaining = static_cast<int32_t>(std::min<uint32_t>(s->long_left, INT32_MAX));
  const uint64_t units = static_cast<uint32_t>(max_length);
  const uint64_t asked = col.type == kCtWideCell ? units * 4 : units;
  const auto piece = static_cast<uint32_t>(std::min<uint64_t>(asked, s->long_left));
  if (piece == 0) return kDaeOk;
  auto* data = static_cast<uint8_t*>(std::malloc(piece));
  if (data == nullptr) return kDaeNoMemory;
  DAEBytesCell value;  // the wide cell has the same layout: count, pointer
  std::memcpy(&value, cell, sizeof value);
  std::memcpy(data, value.data + s->long_done, piece);
  s->long_done += piece;
  s->long_left -= piece;
  *out_data = data;
  *out_data_length = piece;
  return kDaeOk;
}

int scs_GetLongData(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                    uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                    int32_t* out_length) {
  if (out_data == nullptr || out_data_length == nullptr || out_c_type == nullptr ||
      out_length == nullptr) {
    return kDaeInvalidArgument;
  }
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  if (hold->cursor_type == kCursorForwardOnly) {
    return ScsDown().GetData(cursor, column, row, max_length, out_data, out_data_length, out_c_type,
                             out_length);
  }
  return scs_p_GetLongPiece(hold.state(), column, row, max_length, out_data, out_data_length,
                            out_c_type, out_length);
}

// ---- Execute batch ---------------------------------------------------------------------------

namespace {

// The first word of text, after any leading delimiters, lower-cased into word.
void FirstWord(const char* text, const char* delimiters, char* word, size_t size) {
  auto is_delimiter = [delimiters](char c) { return std::strchr(delimiters, c) != nullptr; };
  while (*text != '\0' && is_delimiter(*text)) ++text;
  size_t n = 0;
  while (text[n] != '\0' && !is_delimiter(text[n]) && n + 1 < size) {
    word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    ++n;
  }
  word[n] = '\0';
}

bool FirstWordIs(const char* text, const char* delimiters, const char* expected) {
  char word[16];
  FirstWord(text, delimiters, word, sizeof word);
  return std::strcmp(word, expected) == 0;
}

// A call whose description holds result columns beyond its parameter
// pseudo-columns ("*I", "*O", "*B", "*U") returned a result set.
bool CallReturnedRows(scs_p_State* s) {
  uint16_t n = 0;
  DAEColDesc* descs = nullptr;
  const int rc = ScsDown().DescribeCols(s->cursor, &n, &descs);
  bool rows = false;
  if (rc == kDaeOk && n > 0) {
    const char* name = descs[0].name;
    rows = !(name[0] == '*' && std::strchr("IOBU", name[1]) != nullptr && name[1] != '\0');
  }
  DAEColDescsFree(descs, n);
  return rows;
}

// One item of the batch; *out_count its row count.
int RunBatchItem(scs_p_State* s, BatchEntry* item, bool first, int32_t* out_count) {
  const char* text = item->sql;
  char* fallback = nullptr;
  if (text == nullptr && first) {
    fallback = s->stmt_text != nullptr ? strdup(s->stmt_text) : scs_p_DriverSourceText(s->cursor);
    text = fallback;
  }
  int rc = kDaeOk;
  const bool query = text != nullptr && FirstWordIs(text, " \t\n\r\f(", "select");
  const bool call = text != nullptr && FirstWordIs(text, " {?=\t\n\r\f", "call");
  std::free(fallback);
  if (query) return kScsOnlyDdlDml;
  if (item->entry_count > 0xFFFF) rc = kDaeInvalidArgument;
  DAEDataset* params = item->params;
  item->params = nullptr;
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  rc = PrepareBindEntries(s, item->sql, params, static_cast<uint16_t>(item->entry_count),
                          item->entries);
  if (rc == kDaeOk) rc = scs_p_Execute(s);
  if (rc != kDaeOk) return rc;
  int32_t count = 0;
  *out_count = scs_p_RowCount(s, &count) == kDaeOk ? std::max(count, 0) : -2;
  if (call && CallReturnedRows(s)) return kScsOnlyDdlDml;
  return kDaeOk;
}

void FreeBatchParams(BatchEntry* items, uint16_t n) {
  for (uint16_t i = 0; items != nullptr && i < n; ++i) DAEDatasetFree(&items[i].params);
}

}  // namespace

int scs_ExecBatch(uint32_t cursor, uint16_t entry_count, BatchEntry* entries,
                  uint16_t* out_result_count, int32_t** out_results) {
  if (out_results != nullptr) *out_results = nullptr;
  if (out_result_count != nullptr) *out_result_count = 0;
  ScsHold hold;
  if (!hold.Acquire(cursor) || out_result_count == nullptr || out_results == nullptr ||
      (entry_count != 0 && entries == nullptr)) {
    FreeBatchParams(entries, entry_count);
    return kDaeInvalidArgument;
  }
  if (entry_count == 0) return kDaeOk;
  auto* counts = static_cast<int32_t*>(std::calloc(entry_count, sizeof(int32_t)));
  if (counts == nullptr) {
    FreeBatchParams(entries, entry_count);
    return kDaeNoMemory;
  }
  *out_results = counts;
  *out_result_count = entry_count;
  for (uint16_t i = 0; i < entry_count; ++i) {
    const int rc = RunBatchItem(hold.state(), &entries[i], i == 0, &counts[i]);
    if (rc != kDaeOk) {
      FreeBatchParams(entries, entry_count);  // the items not reached still own theirs
      *out_result_count = i;
      return rc;
    }
  }
  return kDaeOk;
}

}  // namespace vnh
