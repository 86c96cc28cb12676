// The rowset fetch engines: rowset fetch (slot 36), scroll fetch by
// orientation (slot 41) and the entry of set-position (slot 37), over the
// static result store or the lower cursor.
//
// Start with scs_p_ScrollFetch. Every fetch delivers a RowStatusSet of
// rowset-size statuses (kRowNoRow for rows beyond the result) with the
// rows in its dataset, at most as many rows as a client can decode in one
// set (scs_p_RowsetRows). Static cursors read their whole result once and
// address rows by position; forward-only cursors take the lower cursor's
// next rows; the keyset and dynamic engines are in sc_keyset.cpp.
//
// Groups, in order: entry checks; the static engine; the forward-only path;
// choosing the engine; the slots.
#include <algorithm>
#include <cstdlib>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Entry checks --------------------------------------------------------------------

bool ServesUnprepared(const scs_p_State* s) {
  return s->cursor_type == kCursorForwardOnly ||
         (s->cursor_type == kCursorStatic && s->concurrency == kConcurReadOnly);
}

// The checks every rowset fetch makes, and its new status set.
int BeginFetch(scs_p_State* s, RowStatusSet** out_set) {
  if ((s->flags & kScsPreparedHere) == 0 && !ServesUnprepared(s)) return kDaeInvalidCursorState;
  s->row_count = -1;
  // A rowset is built and sent whole: its size is bounded by what a client
  // can decode, whatever set-option let through.
  if (s->rowset_size < 1 || s->rowset_size > kScsMaxRowsetSize) return kDaeInvalidArgument;
  return RowStatusSetCreate(out_set, s->rowset_size);
}

// Hands a fetched set out, or frees it after a failure (an empty rowset
// is one: 82).
int FinishFetch(scs_p_State* s, int rc, RowStatusSet* set, RowStatusSet** out_set,
                uint32_t* out_rows, int32_t* out_limit) {
  if (rc == kDaeOk && set->rows->row_count == 0) rc = kDaeNoDataFound;
  if (rc != kDaeOk) {
    RowStatusSetFree(&set);
    scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  *out_rows = set->rows->row_count;
  *out_limit = s->row_limit;
  if (s->return_rows == 0) DAEDatasetClear(set->rows);
  *out_set = set;
  return kDaeOk;
}

// ---- The static engine ----------------------------------------------------------------

// Analysis 1 := the statement ORDER BY its keys (analysis 0) with the
// tables' columns (with_values) and the keys after its own columns.
int StatementWithKeys(scs_p_State* s, bool with_values) {
  s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  int rc = scs_p_AnalyseInto(s, 0, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 0);
  if (rc != kDaeOk) return rc;
  s->flags |= kScsKeyOrderAdded;
  rc = scs_p_AnalyseEdited(s, 0, 1);
  if (rc == kDaeOk) rc = SCR_SelectListEndToMarker(&s->analysis[1]);
  if (rc != kDaeOk) return rc;
  const uint32_t tables = static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
  ScsText piece;
  for (uint32_t c = 0; with_values && c < s->table_columns->count; ++c) {
    piece.Add(", ");
    scs_p_AddQualified(&piece, tables, GA_Get<KS_KeyColDesc>(s->table_columns, c));
  }
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    piece.Add(", ");
    scs_p_AddQualified(&piece, tables, &scs_p_KeyData(s)[k]);
  }
  if (!piece.ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, 1, piece.c_str());
}

}  // namespace

bool scs_p_ReadsRowsWithKeys(const scs_p_State* s) {
  return s->cursor_type == kCursorStatic && s->concurrency != kConcurReadOnly && scs_p_IsQuery(s) &&
         scs_p_IsSimpleQuery(s) && s->keyset->key_columns->count > 0;
}

int scs_p_FillStaticWithKeys(scs_p_State* s) {
  const uint32_t aux = s->aux_cursor[0];
  const bool with_values = s->concurrency == kConcurValues && s->select_rebuild != 2 &&
                           s->table_columns != nullptr && s->table_columns->count > 0;
  KSD* ksd = s->keyset;
  KS_ResetKSD(ksd);
  DSC_Close(&s->opt_values);
  int rc = aux != 0 ? StatementWithKeys(s, with_values) : int{kDaeGeneralError};
  const char* tail = scs_p_LockTail(s);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, aux, scs_p_EditedText(s, 1), tail);
  if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, aux, nullptr);
  if (rc == kDaeOk && s->lower_row_arrays != 0 && s->n_param_entries != 0) {
    rc = ScsDown().SetRowArray(aux, s->n_param_entries, s->param_entries);
  }
  if (rc == kDaeOk) rc = ScsDown().Execute(aux);
  if (rc == kDaeOk && with_values) {
    DAEDatasetFree(&s->value_rowset);
    s->value_rowset = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
    if (s->value_rowset == nullptr) rc = kDaeNoMemory;
  }
  uint32_t rows = 0;
  if (rc == kDaeOk) {
    DscPart more[2];
    uint16_t n_more = 0;
    if (with_values) {
      more[n_more++] =
          DscPart{&s->opt_values, s->value_rowset, static_cast<uint16_t>(s->table_columns->count)};
    }
    more[n_more++] = DscPart{&ksd->cache, &ksd->keys, static_cast<uint16_t>(scs_p_Keys(s)->count)};
    rc = SS_GetRsltSetWith(s->result, more, n_more, s->lower, aux, &rows);
    s->row_limit = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
    // (void): the rows are in hand. Rows locked by FOR UPDATE stay locked
    // while its result is open (scs_p_EndLocks closes it).
    if (!scs_p_LocksByForUpdate(s)) (void)ScsDown().CloseCursor(aux);
  }
  if (rc == kDaeOk) rc = KS_KeysetFilled(ksd, rows);
  if (rc == kDaeOk && with_values) {
    s->opt_first_resident = s->opt_values.state == kDscInFiles ? kDscNoWindow : 0;
  }
  if (rc == kDaeOk && scs_p_LocksByUpdate(s)) {
    rc = scs_p_LockRows(s, 0, rows);
  }
  if (rc != kDaeOk) {
    KS_ResetKSD(ksd);
    SS_Clear(s->result);
    return rc;
  }
  s->flags |= kScsStaticFilled;
  return kDaeOk;
}

int scs_p_FillStaticResult(scs_p_State* s) {
  if (scs_p_ReadsRowsWithKeys(s)) return scs_p_FillStaticWithKeys(s);
  int rc = scs_p_FillStatic(s);
  // A call keeps its cursor for more results; locked rows stay locked.
  if (rc == kDaeOk && s->analysis[0].kind != kPtBraceStatement && s->concurrency != kConcurLock) {
    rc = ScsDown().CloseCursor(s->cursor);
  }
  if (rc != kDaeOk) return rc;
  s->flags |= kScsStaticFilled;
  return kDaeOk;
}

namespace {

// Status of keyset row k as a fetch reports it: a change or error already
// reported is not reported again.
uint16_t KeysetStatus(scs_p_State* s, uint64_t k) {
  KSD* ksd = s->keyset;
  if (ksd->status == nullptr || k >= ksd->n_status) return kRowSuccess;
  uint16_t& status = ksd->status[k];
  if (status == kRowUpdated || status == kRowError) status = kRowSuccess;
  return status;
}

int StaticFetch(scs_p_State* s, RowStatusSet* set, int32_t p) {
  if ((s->flags & kScsStaticFilled) == 0) {
    const int rc = scs_p_FillStaticResult(s);
    if (rc != kDaeOk) return rc;
  }
  const uint32_t r = scs_p_RowsetRows(s);
  int64_t start = 0;
  int rc = scs_p_PositionStart(s, p, r, &start);
  if (rc != kDaeOk) return rc;
  s->rowset_start = static_cast<int32_t>(start);
  const auto first = static_cast<uint32_t>(start - 1);
  KSD* ksd = s->keyset;
  if (ksd->cache.state != kDscInMemory) {
    rc = DSC_EnsureWindow(&ksd->cache, static_cast<int32_t>(first), r, &ksd->first_resident,
                          &ksd->keys);
    if (rc != kDaeOk) return rc;
  }
  if (s->opt_values.state != kDscInMemory && s->value_rowset != nullptr) {
    rc = DSC_EnsureWindow(&s->opt_values, static_cast<int32_t>(first), r, &s->opt_first_resident,
                          s->value_rowset);
    if (rc != kDaeOk) return rc;
  }
  rc = SS_GetRows(s->result, first, r, &set->rows);
  if (rc != kDaeOk) return rc;
  for (uint32_t j = 0; j < set->rows->row_count; ++j) {
    set->statuses[j] = KeysetStatus(s, uint64_t{first} + j);
  }
  if (s->select_rebuild == 2) {
    DAEDatasetFree(&s->value_rowset);
    rc = DAEDatasetClone(&s->value_rowset, set->rows);
  }
  return rc;
}

// ---- The forward-only path ------------------------------------------------------------

int ForwardFetch(scs_p_State* s, RowStatusSet* set) {
  const auto rows = static_cast<uint16_t>(std::min<int32_t>(s->rowset_size, 0xFFFF));
  const int rc = ScsDown().Fetch(s->cursor, rows, set->rows);
  if (rc != kDaeOk) return rc;
  // Rows the result did not have keep kRowNoRow.
  for (uint32_t j = 0; j < set->rows->row_count && j < static_cast<uint32_t>(set->row_count); ++j) {
    set->statuses[j] = kRowSuccess;
  }
  return kDaeOk;
}

// ---- Choosing the engine ------------------------------------------------------------

bool HasAggregate(const scs_p_State* s) {
  return (s->stmt_flags & kScrHasAggregate) != 0;
}

// The engine of a scroll fetch by cursor type.
int ScrollEngine(scs_p_State* s, RowStatusSet* set, int32_t orientation, int32_t offset) {
  switch (s->cursor_type) {
    case kCursorKeysetDriven:
      if (HasAggregate(s)) return kDaeNotCapable;
      if (s->keyset_size >= 1) {
        return orientation == 0 ? kDaeNotCapable
                                : scs_p_KeysetScrollFetch(s, offset, orientation, set);
      }
      return scs_p_KeysetFetch(s, set, offset);
    case kCursorDynamic:
      if (orientation == 0 || HasAggregate(s)) return kDaeNotCapable;
      return scs_p_DynamicFetch(s, offset, orientation, set);
    case kCursorStatic:
      return StaticFetch(s, set, offset);
    case kCursorForwardOnly:
      return ForwardFetch(s, set);
    default:
      return kDaeNotCapable;
  }
}

// The engine of a rowset fetch by cursor type.
int RowsetEngine(scs_p_State* s, RowStatusSet* set, int32_t position) {
  switch (s->cursor_type) {
    case kCursorKeysetDriven:
      if (s->keyset_size != 0 || HasAggregate(s)) return kDaeNotCapable;
      return scs_p_KeysetFetch(s, set, position);
    case kCursorStatic:
      return StaticFetch(s, set, position);
    case kCursorForwardOnly:
      return ForwardFetch(s, set);
    default:
      return kDaeNotCapable;
  }
}

bool OutputsGiven(RowStatusSet** out_set, uint32_t* out_rows, int32_t* out_limit) {
  if (out_set == nullptr || out_rows == nullptr || out_limit == nullptr) return false;
  *out_set = nullptr;
  *out_rows = 0;
  *out_limit = 0;
  return true;
}

}  // namespace

// ---- The slots --------------------------------------------------------------------------

int scs_p_PositionStart(scs_p_State* s, int32_t p, uint32_t rows, int64_t* out_start) {
  const int64_t n = std::max<int32_t>(s->row_limit, 0);
  const int64_t r = rows;
  int64_t start = p;
  if (p == 0) start = std::max<int64_t>(n - r + 1, 1);
  if (p < 0) {
    start = n + p + 1;
    if (start < 1) {
      (void)scs_p_SetRowPos(s, kScsPosReset);  // (void): a reset always succeeds
      return kScsBeforeStart;
    }
  }
  if (start > n) {
    (void)scs_p_SetRowPos(s, kScsPosResetEnd);  // (void): as above
    return kScsBeyondEnd;
  }
  *out_start = start;
  return kDaeOk;
}

int scs_p_FillStatic(scs_p_State* s) {
  uint32_t rows = 0;
  const int rc = SS_GetRsltSet(s->result, s->lower, s->cursor, &rows);
  s->row_limit = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
  return rc;
}

int scs_p_ScrollFetch(scs_p_State* s, RowStatusSet** out_set, int32_t orientation,
                      uint32_t* out_rows, int32_t* out_limit, int32_t offset) {
  if (!OutputsGiven(out_set, out_rows, out_limit)) return kDaeInvalidArgument;
  if (orientation < 0 || orientation > kFetchRelative) return kScsFetchTypeOutOfRange;
  RowStatusSet* set = nullptr;
  int rc = BeginFetch(s, &set);
  if (rc != kDaeOk) return rc;
  rc = ScrollEngine(s, set, orientation, offset);
  return FinishFetch(s, rc, set, out_set, out_rows, out_limit);
}

int scs_ScrollFetch(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                    uint32_t* out_rows, int32_t* out_limit, int32_t offset) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  return scs_p_ScrollFetch(hold.state(), out_set, orientation, out_rows, out_limit, offset);
}

int scs_FetchRowset(uint32_t cursor, RowStatusSet** out_set, uint32_t value, uint32_t* out_rows,
                    int32_t* out_limit) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  if (!OutputsGiven(out_set, out_rows, out_limit)) return kDaeInvalidArgument;
  RowStatusSet* set = nullptr;
  int rc = BeginFetch(s, &set);
  if (rc != kDaeOk) return rc;
  rc = RowsetEngine(s, set, static_cast<int32_t>(value));
  rc = FinishFetch(s, rc, set, out_set, out_rows, out_limit);
  if (rc == kDaeOk) s->positioned_row = 1;
  return rc;
}

int scs_SetPos(uint32_t cursor, int32_t row, uint16_t operation, uint16_t, uint16_t** out_statuses,
               uint32_t* out_status_count, DAEDataset* values, uint16_t* columns,
               uint16_t column_count) {
  if (out_statuses != nullptr) *out_statuses = nullptr;
  if (out_status_count != nullptr) *out_status_count = 0;
  ScsHold hold;
  int rc = hold.Acquire(cursor) ? kDaeOk : kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  if (rc == kDaeOk && (s->flags & kScsPreparedHere) == 0) rc = kDaeInvalidCursorState;
  // A bad operation or row changes nothing: checked before the position moves.
  if (rc == kDaeOk) rc = scs_p_CheckSetPos(s, row, operation);
  if (rc != kDaeOk) {
    DAEDatasetFree(&values);
    std::free(columns);
    return rc;
  }
  s->pending_row = row;
  s->pending_operation = operation;
  s->row_count = -1;
  rc = scs_p_SetPosDataAtExec(s, operation, &values, &columns, column_count);
  if (rc == kDaeNeedData) return rc;  // the values wait for their data as the pending operation
  constexpr uint16_t kOperationAdd = 4;
  if (rc == kDaeOk && operation != kOperationAdd) rc = scs_p_SetRowPos(s, row);
  if (rc == kDaeOk && s->cursor_type == kCursorForwardOnly) rc = kDaeNotCapable;
  if (rc != kDaeOk) {
    DAEDatasetFree(&values);
    std::free(columns);
  } else {
    rc = scs_p_SetPosOp(s, row, operation, out_statuses, out_status_count, values, columns,
                        column_count);
  }
  if (rc != kDaeOk) scs_p_MoveAuxDiagnostics(s);
  return rc;
}

}  // namespace vnh
