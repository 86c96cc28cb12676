// Data at execution (see o-param.h). In this file, in order:
//   1. piece lists: building, finding marked cells, appending pieces;
//   2. the merge of pieces into a dataset;
//   3. EMPTY_STRING_ISNT_NULL for values sent in the dataset or in pieces;
//   4. set-up, param data and put data.
#include "oracle/o-param.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/o-exec.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/drv_memory.h"

namespace vnh {
namespace {

std::atomic<ORA_SetPosResumeFn> set_pos_resume{nullptr};

// ---- 1. Piece lists ---------------------------------------------------------------

bool IsVariableType(uint32_t type) {
  return type == kCtFixedText || (type >= kCtFixedBinary && type <= kCtLast);
}

bool HasMark(const DAEDatasetCol* col, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    if (col->indicators[r] == kIndDataAtExec) return true;
  }
  return false;
}

// A piece list of the dataset's shape, recording the marked cells of its
// first `columns` columns (only columns with marks get row entries). 0 or
// kDaeNoMemory.
int BuildPieceList(const DAEDataset* ds, uint16_t columns, DRV_Client* client, ORA_PieceList* out) {
  *out = ORA_PieceList{};
  out->client = client;
  out->cols = new (std::nothrow) ORA_PieceCol[ds->col_count ? ds->col_count : 1];
  if (out->cols == nullptr) return kDaeNoMemory;
  out->n_cols = ds->col_count;
  out->n_rows = ds->row_count;
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    const DAEDatasetCol* col = &ds->cols[c];
    out->cols[c].col_type = col->type;
    if (c >= columns || !HasMark(col, ds->row_count)) continue;
    out->cols[c].rows = new (std::nothrow) ORA_Piece[ds->row_count];
    if (out->cols[c].rows == nullptr) {
      ORA_p_DAEFreePieces(out);
      return kDaeNoMemory;
    }
    for (uint32_t r = 0; r < ds->row_count; ++r) {
      out->cols[c].rows[r].marked = col->indicators[r] == kIndDataAtExec ? 1 : 0;
    }
  }
  return kDaeOk;
}

bool IsMarked(const ORA_PieceList& list, uint32_t row, uint16_t column) {
  const ORA_PieceCol& col = list.cols[column];
  return col.rows != nullptr && col.rows[row].marked != 0;
}

// The first marked cell after `after` in row-by-row order (the same row's
// later columns first); kDaeAfterLast when there is none.
ORA_DaeCell NextMarked(const ORA_PieceList& list, ORA_DaeCell after) {
  uint32_t row = after.row < 0 ? 0 : static_cast<uint32_t>(after.row);
  uint32_t column = after.row < 0 ? 0 : static_cast<uint32_t>(after.column + 1);
  for (; row < list.n_rows; ++row, column = 0) {
    for (; column < list.n_cols; ++column) {
      if (IsMarked(list, row, static_cast<uint16_t>(column))) {
        return {static_cast<int32_t>(row), static_cast<int32_t>(column)};
      }
    }
  }
  return {kDaeAfterLast, kDaeAfterLast};
}

// Piece bytes the list no longer holds: they leave its client's count.
void ReleasePieceBytes(ORA_PieceList* list, uint64_t n) {
  list->bytes -= n;
  DRV_MemoryGive(list->client, DrvMemoryUse::kPieces, n);
}

// Charges n more piece bytes of one value (now `value_bytes` long) to the
// list's client. 0, or 16 (logged) past a bound.
int TakePieceBytes(ORA_PieceList* list, uint64_t value_bytes, uint64_t n) {
  const DRV_MemoryLimits& limits = DRV_MemoryLimitsSet();
  const char* bound = nullptr;
  if (list->bytes + n > kOraMaxPieceBytes) {
    bound = "the cursor's bound";
  } else if (limits.value != 0 && value_bytes + n > limits.value) {
    bound = "MaxValueBytes";
  } else if (!DRV_MemoryTake(list->client, DrvMemoryUse::kPieces, n)) {
    bound = "MaxPendingDataBytes or MaxMemoryBytes";
  }
  if (bound != nullptr) {
    VNH_LOG(kLogWarning, "ORA_PutData: client %s: a piece of %llu bytes refused: %s reached",
            list->client != nullptr ? list->client->name : "", static_cast<unsigned long long>(n),
            bound);
    return kDaeNoMemory;
  }
  list->bytes += n;
  return kDaeOk;
}

void DropPieceData(ORA_PieceList* list, ORA_Piece* piece) {
  ReleasePieceBytes(list, piece->length);
  std::free(piece->data);
  piece->data = nullptr;
  piece->length = 0;
}

// ---- 2. The merge ------------------------------------------------------------------

// The declared length a marked cell's value needs in a column of `type`
// (characters for the wide types, bytes otherwise).
uint32_t ValueUnits(uint32_t type, uint32_t bytes) {
  switch (type) {
    case kCtFixedWide:
    case kCtWideCString:
    case kCtWideCell:
    case kCtWide32:
      return bytes / 4;
    default:
      return bytes;
  }
}

// The width the column needs for its marked cells, never less than it
// has; false when a value cannot be held by the type's length prefix.
bool MergedWidth(const DAEDatasetCol* col, const ORA_PieceCol& pieces, uint32_t rows,
                 uint32_t* out_width) {
  uint64_t width = col->width;
  for (uint32_t r = 0; r < rows; ++r) {
    const ORA_Piece& p = pieces.rows[r];
    if (col->indicators[r] != kIndDataAtExec || p.received == 0 || p.indicator == kIndNull) {
      continue;
    }
    const uint32_t units = ValueUnits(col->type, p.length);
    if (((col->type == kCtText8 || col->type == kCtBinary8) && units > 0xFF) ||
        ((col->type == kCtText16 || col->type == kCtBinary16) && units > 0xFFFF)) {
      return false;
    }
    uint64_t needed = DAECTypeWidth(col->type, units);
    if (col->type == kCtFixedText) ++needed;  // room for a terminating NUL
    width = std::max(width, needed);
  }
  if (width > UINT32_MAX) return false;
  *out_width = static_cast<uint32_t>(width);
  return true;
}

// Gives the column cells of `width` bytes, the old cells copied over.
int WidenValues(DAEDatasetCol* col, uint32_t capacity, uint32_t width) {
  if (width == col->width) return kDaeOk;
  const uint64_t bytes = uint64_t{width} * capacity + 1;
  if (bytes > (uint64_t{1} << 30)) return kDaeNoMemory;
  auto* values = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (values == nullptr) return kDaeNoMemory;
  for (uint32_t r = 0; r < capacity; ++r) {
    std::memcpy(values + uint64_t{r} * width, DAEDatasetCell(col, r), col->width);
  }
  std::free(col->values);
  col->values = values;
  col->width = width;
  return kDaeOk;
}

// Moves the piece's bytes into a cell of type 15, 16 or 26 ({u32 length;
// pointer}), with a terminating NUL (character) behind text.
int MoveIntoCell(ORA_PieceList* list, ORA_Piece* p, uint32_t type, uint8_t* cell) {
  const uint32_t unit = type == kCtWideCell ? 4 : 1;
  const uint32_t count = p->length / unit;
  const uint64_t bytes = uint64_t{count} * unit;
  auto* buffer = static_cast<uint8_t*>(std::realloc(p->data, bytes + unit));
  if (buffer == nullptr) return kDaeNoMemory;
  std::memset(buffer + bytes, 0, unit);
  auto* c = reinterpret_cast<DAEBytesCell*>(cell);
  std::free(c->data);
  c->length = count;
  c->data = buffer;
  ReleasePieceBytes(list, p->length);  // the cell owns them now
  p->data = nullptr;
  p->length = 0;
  return kDaeOk;
}

// Writes the piece's value into one cell (width bytes) of the column's type.
int StoreValue(ORA_PieceList* list, ORA_Piece* p, uint32_t type, uint32_t width, uint8_t* cell) {
  const uint8_t* data = p->data;
  const uint32_t n = p->length;
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) {
    // The column was widened to hold the value (MergedWidth).
    const uint32_t units = n / DAEUnitBytes(type);
    DAEStorePrefix(cell, prefix, units);
    if (units > 0) std::memcpy(cell + prefix, data, uint64_t{units} * DAEUnitBytes(type));
    return kDaeOk;
  }
  switch (type) {
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      return MoveIntoCell(list, p, type, cell);
    default: {
      // Fixed and NUL-terminated types: the bytes that fit, zeros behind.
      uint32_t room = width;
      if (type == kCtFixedText || type == kCtCString) room = width > 0 ? width - 1 : 0;
      if (type == kCtWideCString) room = width >= 4 ? width - 4 : 0;
      std::memset(cell, 0, width);
      if (n > 0) std::memcpy(cell, data, std::min(n, room));
      return kDaeOk;
    }
  }
}

// Checks one column before anything changes: the pieces' type and the
// width its marked cells need.
int CheckColumn(const DAEDatasetCol* col, const ORA_PieceCol& pieces, uint32_t rows,
                uint32_t* out_width) {
  *out_width = col->width;
  if (pieces.rows == nullptr || !HasMark(col, rows)) return kDaeOk;
  if (pieces.type != 0 && pieces.type != col->type && pieces.type != kCtFixedBinary) {
    VNH_LOG(kLogError, "DAEDatasetMerge: Type mismatch.");
    return kOraTypeMismatch;
  }
  if (IsVariableType(col->type) && !MergedWidth(col, pieces, rows, out_width)) {
    VNH_LOG(kLogError, "DAEDatasetMerge: a value is too long for its column");
    return kDaeGeneralError;
  }
  return kDaeOk;
}

int MergeColumn(DAEDataset* ds, DAEDatasetCol* col, ORA_PieceList* list, ORA_PieceCol* pieces,
                uint32_t width) {
  if (int rc = WidenValues(col, ds->row_capacity, width); rc != kDaeOk) return rc;
  for (uint32_t r = 0; r < ds->row_count; ++r) {
    if (col->indicators[r] != kIndDataAtExec) continue;
    ORA_Piece* p = pieces->rows != nullptr ? &pieces->rows[r] : nullptr;
    // A marked cell that no piece came for is sent as NULL, never as the
    // marker's placeholder bytes.
    const uint16_t indicator =
        p != nullptr && p->received != 0 ? p->indicator : static_cast<uint16_t>(kIndNull);
    if (indicator == kIndValue) {
      if (int rc = StoreValue(list, p, col->type, col->width, DAEDatasetCell(col, r));
          rc != kDaeOk) {
        return rc;
      }
    }
    col->indicators[r] = indicator;
  }
  return kDaeOk;
}

// ---- 3. EMPTY_STRING_ISNT_NULL ----------------------------------------------------------

// A text value of no characters; a fixed-width text value counts as empty
// when its first character is NUL.
bool IsEmptyValue(uint32_t type, const uint8_t* cell, uint32_t width) {
  if (type == kCtFixedText) return width == 0 || cell[0] == 0;
  if (type == kCtFixedWide) {
    uint32_t first = 0;
    if (width >= 4) std::memcpy(&first, cell, 4);
    return first == 0;
  }
  if (!DAEIsTextType(type)) return false;
  CellValue value;
  (void)DAECellValueAt(type, width, cell, &value);  // (void): a damaged length is read cut
  return value.units == 0;
}

// Room a cell needs for one blank (and its terminator, or its prefix).
uint32_t BlankWidth(uint32_t type) {
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) {
    return prefix + DAEUnitBytes(type);
  }
  switch (type) {
    case kCtFixedText:
    case kCtCString:
      return 2;
    case kCtFixedWide:
    case kCtWideCString:
      return 8;
    default:
      return 0;
  }
}

int PutBlank(uint32_t type, uint8_t* cell) {
  const wchar_t blank[2] = {L' ', L'\0'};
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) {
    DAEStorePrefix(cell, prefix, 1);
    if (DAEIsWideType(type)) {
      std::memcpy(cell + prefix, blank, sizeof(wchar_t));
    } else {
      cell[prefix] = ' ';
    }
    return kDaeOk;
  }
  switch (type) {
    case kCtFixedText:
    case kCtCString:
      cell[0] = ' ';
      cell[1] = 0;
      return kDaeOk;
    case kCtFixedWide:
    case kCtWideCString:
      std::memcpy(cell, blank, 8);
      return kDaeOk;
    case kCtTextCell: {
      auto* c = reinterpret_cast<DAEBytesCell*>(cell);
      auto* text = static_cast<uint8_t*>(std::malloc(2));
      if (text == nullptr) return kDaeNoMemory;
      text[0] = ' ';
      text[1] = 0;
      std::free(c->data);
      *c = {1, text};
      return kDaeOk;
    }
    case kCtWideCell: {
      auto* c = reinterpret_cast<DAEWideCell*>(cell);
      auto* text = static_cast<wchar_t*>(std::malloc(sizeof blank));
      if (text == nullptr) return kDaeNoMemory;
      std::memcpy(text, blank, sizeof blank);
      std::free(c->chars);
      *c = {1, text};
      return kDaeOk;
    }
    default:
      return kDaeOk;
  }
}

// Every non-NULL empty text value becomes one blank: Oracle would take ''
// for NULL. A column too narrow for the blank is widened first.
int EmptyStringsAsBlanks(DAEDataset* ds) {
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    DAEDatasetCol* col = &ds->cols[c];
    if (!DAEIsTextType(col->type)) continue;
    bool any = false;
    for (uint32_t r = 0; r < ds->row_count && !any; ++r) {
      any = col->indicators[r] != kIndNull &&
            IsEmptyValue(col->type, DAEDatasetCell(col, r), col->width);
    }
    if (!any) continue;
    if (col->width < BlankWidth(col->type)) {
      if (int rc = DAEDatasetColResize(ds, c, 2, 0); rc != kDaeOk) return rc;
    }
    for (uint32_t r = 0; r < ds->row_count; ++r) {
      uint8_t* cell = DAEDatasetCell(col, r);
      if (col->indicators[r] == kIndNull || !IsEmptyValue(col->type, cell, col->width)) continue;
      if (int rc = PutBlank(col->type, cell); rc != kDaeOk) return rc;
    }
  }
  return kDaeOk;
}

// ---- 4. The exchange -----------------------------------------------------------------

void Report(ORA_DaeCell cell, int32_t* out_column, int32_t* out_row) {
  if (out_column != nullptr) *out_column = cell.column;
  if (out_row != nullptr) *out_row = cell.row;
}

// Starts an exchange over the marked cells of the first `columns` columns
// of ds: 102, 0 (none) or 16.
int BeginExchange(ORA_DaeState* dae, const DAEDataset* ds, uint16_t columns, DRV_Client* client,
                  ORA_PieceList* list, uint32_t state) {
  dae->current = ORA_DaeCell{};
  dae->pieces = 0;
  bool marked = false;
  for (uint16_t c = 0; c < ds->col_count && c < columns && !marked; ++c) {
    marked = HasMark(&ds->cols[c], ds->row_count);
  }
  if (!marked) {
    dae->next = {kDaeAfterLast, kDaeAfterLast};
    return kDaeOk;
  }
  if (int rc = BuildPieceList(ds, columns, client, list); rc != kDaeOk) return rc;
  dae->next = NextMarked(*list, ORA_DaeCell{});
  dae->state = state;
  return kOraNeedData;
}

bool SameShape(const DAEDataset* ds, const ORA_PieceList& list) {
  return ds != nullptr && ds->col_count == list.n_cols && ds->row_count == list.n_rows;
}

// The last param data of an execution: merge, then run the statement. The
// values that came in pieces follow the empty-string rule like the others.
int FinishExecution(ORA_Cursor* cursor) {
  ORA_DaeState* dae = &cursor->dae;
  DAEDataset* params = cursor->db_shared.params;
  int rc = SameShape(params, dae->exec_pieces) ? DAEDatasetMerge(params, &dae->exec_pieces)
                                               : kDaeSequenceError;
  if (rc == kDaeOk && cursor->conn->settings.empty_string_isnt_null != 0) {
    rc = EmptyStringsAsBlanks(params);
  }
  ORA_p_DAEReset(cursor);
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor, rc);
  return ORA_p_ExecPrepared(cursor);
}

}  // namespace

// ---- Piece lists ---------------------------------------------------------------------------

void ORA_p_DAEFreePieces(ORA_PieceList* list) {
  DRV_MemoryGive(list->client, DrvMemoryUse::kPieces, list->bytes);
  for (uint16_t c = 0; list->cols != nullptr && c < list->n_cols; ++c) {
    ORA_Piece* rows = list->cols[c].rows;
    for (uint32_t r = 0; rows != nullptr && r < list->n_rows; ++r) std::free(rows[r].data);
    delete[] rows;
  }
  delete[] list->cols;
  *list = ORA_PieceList{};
}

void ORA_p_DAEReset(ORA_Cursor* cursor) {
  ORA_p_DAEFreePieces(&cursor->dae.exec_pieces);
  ORA_p_DAEFreePieces(&cursor->dae.pos_pieces);
  cursor->dae = ORA_DaeState{};
}

int ORA_p_DAEAppendPiece(ORA_PieceList* list, ORA_PieceCol* col, uint32_t row, uint32_t type,
                         uint16_t indicator, const uint8_t* data, uint32_t size) {
  ORA_Piece* p = &col->rows[row];
  if (indicator == kIndNull) {
    DropPieceData(list, p);
    p->indicator = kIndNull;
    p->received = 1;
    return kDaeOk;
  }
  const bool first = p->received == 0 || p->indicator == kIndNull;
  if (!first && type != col->type) {
    VNH_LOG(kLogError, "ORA_PutData: a piece of type %u for a value of type %u", type, col->type);
    return kOraTypeMismatch;
  }
  if (first) {
    DropPieceData(list, p);
    col->type = type;
    p->indicator = kIndValue;
    p->received = 1;
  }
  if (size == 0) return kDaeOk;
  if (int rc = TakePieceBytes(list, p->length, size); rc != kDaeOk) return rc;
  auto* grown = static_cast<uint8_t*>(std::realloc(p->data, uint64_t{p->length} + size));
  if (grown == nullptr) {
    ReleasePieceBytes(list, size);
    return kDaeNoMemory;
  }
  std::memcpy(grown + p->length, data, size);
  p->data = grown;
  p->length += size;
  return kDaeOk;
}

int DAEDatasetMerge(DAEDataset* dataset, ORA_PieceList* pieces) {
  if (!SameShape(dataset, *pieces)) return kDaeGeneralError;
  // Every column is checked before any changes, so a refused merge leaves
  // the dataset as it was.
  auto* widths = new (std::nothrow) uint32_t[dataset->col_count ? dataset->col_count : 1];
  if (widths == nullptr) return kDaeNoMemory;
  int rc = kDaeOk;
  for (uint16_t c = 0; rc == kDaeOk && c < dataset->col_count; ++c) {
    rc = CheckColumn(&dataset->cols[c], pieces->cols[c], dataset->row_count, &widths[c]);
  }
  for (uint16_t c = 0; rc == kDaeOk && c < dataset->col_count; ++c) {
    rc = MergeColumn(dataset, &dataset->cols[c], pieces, &pieces->cols[c], widths[c]);
  }
  delete[] widths;
  return rc;
}

// ---- Set-up ----------------------------------------------------------------------------------

int ORA_p_DAESetup(ORA_Cursor* cursor) {
  ORA_p_DAEReset(cursor);
  // Only the columns the statement's markers bind count: a dataset bound
  // for an earlier statement may have more, or the statement none.
  DAEDataset* params = cursor->db_shared.params;
  const uint16_t markers = cursor->stmt.n_params;
  if (params == nullptr || markers == 0) return kDaeOk;
  const int rc = BeginExchange(&cursor->dae, params, markers, cursor->owner,
                               &cursor->dae.exec_pieces, kDaeExecReporting);
  if (rc != kDaeOk || cursor->conn->settings.empty_string_isnt_null == 0) return rc;
  return EmptyStringsAsBlanks(params);
}

int ORA_p_DAESetupPos(uint32_t cursor_id, int32_t operation, const DAEDataset* values) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_DaeState* dae = &cursor->dae;
  ORA_p_DAEFreePieces(&dae->pos_pieces);
  if (dae->state == kDaePosReporting || dae->state == kDaePosReported) dae->state = kDaeNone;
  constexpr int32_t kUpdate = 2;
  constexpr int32_t kAdd = 4;
  if ((operation != kUpdate && operation != kAdd) || values == nullptr) return kDaeOk;
  ORA_p_DAEFreePieces(&dae->exec_pieces);  // one exchange at a time
  dae->state = kDaeNone;
  const int rc = BeginExchange(dae, values, values->col_count, cursor->owner, &dae->pos_pieces,
                               kDaePosReporting);
  if (rc != kDaeOk && rc != kOraNeedData) return ORA_p_CursorFail(cursor.get(), rc);
  return rc;
}

int ORA_p_DAEMergePos(uint32_t cursor_id, DAEDataset* values) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_DaeState* dae = &cursor->dae;
  int rc = kDaeSequenceError;
  if (dae->state == kDaePosReported && SameShape(values, dae->pos_pieces)) {
    rc = DAEDatasetMerge(values, &dae->pos_pieces);
  }
  ORA_p_DAEReset(cursor.get());
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor.get(), rc);
  return kDaeOk;
}

void ORA_p_InstallSetPosResume(ORA_SetPosResumeFn fn) {
  set_pos_resume.store(fn);
}

// ---- Param data and put data -------------------------------------------------------------------

int ORA_ParamData(uint32_t cursor_id, int32_t* out_column, int32_t* out_row,
                  uint16_t** out_statuses, uint32_t* out_count) {
  if (out_statuses != nullptr) *out_statuses = nullptr;
  if (out_count != nullptr) *out_count = 0;
  const ORA_DaeCell done{kDaeAfterLast, kDaeAfterLast};
  {
    ORA_CursorGuard cursor;
    if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
    ORA_DaeState* dae = &cursor->dae;
    dae->current = dae->next;
    dae->pieces = 0;
    switch (dae->state) {
      case kDaeExecReporting:
      case kDaePosReporting: {
        const bool exec = dae->state == kDaeExecReporting;
        dae->next = NextMarked(exec ? dae->exec_pieces : dae->pos_pieces, dae->current);
        if (dae->next.row == kDaeAfterLast) dae->state = exec ? kDaeExecReported : kDaePosReported;
        Report(dae->current, out_column, out_row);
        return kOraNeedData;
      }
      case kDaeExecReported:
        Report(done, out_column, out_row);
        return FinishExecution(cursor.get());
      case kDaePosReported:
        break;  // resumed below, without the request mutex
      default:
        Report(dae->current, out_column, out_row);
        return ORA_p_CursorFail(cursor.get(), kDaeSequenceError);
    }
  }
  Report(done, out_column, out_row);
  ORA_SetPosResumeFn resume = set_pos_resume.load();
  if (resume == nullptr) {
    VNH_LOG(kLogError, "ORA_ParamData: no positioned operation to resume");
    return kDaeNotCapable;
  }
  return resume(cursor_id, out_statuses, out_count);
}

int ORA_PutData(uint32_t cursor_id, int32_t c_type, int32_t indicator, const uint8_t* data,
                uint32_t length) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  ORA_DaeState* dae = &c->dae;
  ++dae->pieces;
  ORA_PieceList* list = nullptr;
  switch (dae->state) {
    case kDaeExecReporting:
    case kDaeExecReported:
      list = &dae->exec_pieces;
      break;
    case kDaePosReporting:
    case kDaePosReported:
      list = &dae->pos_pieces;
      break;
    case kDaeNone:
      return ORA_p_CursorFail(c, kDaeSequenceError);
    default:
      return kDaeOk;
  }
  const ORA_DaeCell at = dae->current;
  if (at.row < 0 || at.column < 0 || static_cast<uint32_t>(at.row) >= list->n_rows ||
      static_cast<uint32_t>(at.column) >= list->n_cols ||
      !IsMarked(*list, static_cast<uint32_t>(at.row), static_cast<uint16_t>(at.column))) {
    VNH_LOG(kLogWarning, "ORA_PutData: no cell has been asked for");
    return ORA_p_CursorFail(c, kDaeSequenceError);
  }
  ORA_PieceCol* col = &list->cols[at.column];
  if (dae->pieces > 1 && !IsVariableType(col->col_type)) {
    VNH_LOG(kLogError, "ORA_PutData: Called more than once for a fixed length type.");
    return ORA_p_CursorFail(c, kDaeSequenceError);
  }
  if (c_type < 0 || (data == nullptr && length > 0))
    return ORA_p_CursorFail(c, kDaeInvalidArgument);
  const uint16_t ind = static_cast<uint16_t>(indicator) == kIndNull ? kIndNull : kIndValue;
  const int rc = ORA_p_DAEAppendPiece(list, col, static_cast<uint32_t>(at.row),
                                      static_cast<uint32_t>(c_type), ind, data, length);
  return rc == kDaeOk ? rc : ORA_p_CursorFail(c, rc);
}

}  // namespace vnh
