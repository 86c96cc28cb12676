// The engines that find a rowset's rows again by their keys: the keyset
// engine over a whole keyset, the keyset engine over a moving window of
// keys, and the dynamic engine, which reads the keys of every rowset anew.
//
// Start with DeliverKeyRows: every engine ends there with the resident keys
// of the rowset, re-selects their rows in batches with the keyed re-select
// (the statement ORDER BY its keys with key equalities for a batch of rows,
// prepared on the cursor's own lower cursor), marks the keys whose rows are
// gone (status 1) and reports the keyset statuses. Under values
// concurrency the rows' column values are read for the optimistic checks;
// under lock concurrency the re-select carries FOR UPDATE and the lower
// cursor stays open so that the rows stay locked.
//
// Groups, in order: the keyed re-select; optimistic values; delivering
// rows; the whole keyset; the moving window; the dynamic engine.
#include <algorithm>
#include <cstdlib>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

bool LocksByForUpdate(const scs_p_State* s) {
  return s->concurrency == kScsLock && s->lower_row_locking == 0;
}

bool LocksByUpdate(const scs_p_State* s) {
  return s->concurrency == kScsLock && s->lower_row_locking != 0;
}

}  // namespace

// ---- The keyed re-select ---------------------------------------------------------------

int scs_p_PrepareKeyedSelect(scs_p_State* s, uint32_t per) {
  s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  int rc = scs_p_AnalyseInto(s, 0, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 0);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 0, 0);
  if (rc == kDaeOk) rc = KS_BuildKeyWhere(s, 0, per);
  const char* tail = LocksByForUpdate(s) ? " FOR UPDATE" : nullptr;
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->cursor, scs_p_EditedText(s, 0), tail);
  if (rc != kDaeOk) return rc;
  s->flags = static_cast<uint16_t>((s->flags | kScsKeyOrderAdded | kScsKeyedSelectHeld) &
                                   ~kScsKeyedSelectStale);
  s->keyed_batch = per;
  return kDaeOk;
}

namespace {

// Batches of keys [first, first + count) of key_rows through a prepared
// keyed select on cursor: the rows found are appended to rows.
int RunKeyBatches(scs_p_State* s, uint32_t cursor, const DAEDataset* key_rows, uint32_t first,
                  uint32_t count, uint32_t per, DAEDataset* rows, uint32_t* out_got) {
  *out_got = 0;
  int rc = kDaeOk;
  for (uint32_t done = 0; rc == kDaeOk && done < count; done += per) {
    const uint32_t in_batch = std::min(per, count - done);
    DAEDataset* params = nullptr;
    rc = KS_GetParamSet(key_rows, first + done, per, in_batch, &params, s->lower_terminators != 0,
                        false, false, nullptr, nullptr);
    if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, cursor, params);
    if (rc == kDaeOk && done == 0) rc = scs_p_SetKeyEntries(s, cursor, scs_p_KeyData(s), scs_p_Keys(s)->count, per);
    if (rc == kDaeOk) rc = ScsDown().Execute(cursor);
    uint32_t got = 0;
    if (rc == kDaeOk) rc = scs_p_FetchAppend(cursor, in_batch, rows, &got);
    *out_got += got;
  }
  return rc;
}

// The rows of resident keys [first, first + count), in key order (gone
// rows simply missing), appended to rows.
int ReselectRows(scs_p_State* s, uint32_t first, uint32_t count, DAEDataset* rows,
                 uint32_t* out_got) {
  uint32_t batches = 0, last = 0, per = 0;
  scs_p_KeyBatchSize(s, scs_p_RowsetRows(s), &batches, &last, &per);
  const bool held = (s->flags & (kScsKeyedSelectHeld | kScsKeyedSelectStale)) == kScsKeyedSelectHeld;
  int rc = kDaeOk;
  if (!held || s->keyed_batch != per || s->cursor_type == kScsDynamic) {
    rc = scs_p_PrepareKeyedSelect(s, per);
  }
  if (rc == kDaeOk) rc = RunKeyBatches(s, s->cursor, &s->keyset->keys, first, count, per, rows, out_got);
  return rc;
}

}  // namespace

// ---- Optimistic values -----------------------------------------------------------------

int scs_p_PrepareValuesSelect(scs_p_State* s, uint32_t per) {
  s->generated_flags = static_cast<uint16_t>(s->generated_flags & kScsLowerReplaced);
  int rc = scs_p_AnalyseInto(s, 2, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 2);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 2, 2);
  if (rc == kDaeOk) rc = KS_BuildKeyWhere(s, 2, per);
  if (rc == kDaeOk) rc = scs_p_AnalyseGenerated(s, scs_p_EditedText(s, 2), 2);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[1], scs_p_EditedText(s, 2), nullptr);
  if (rc != kDaeOk) return rc;
  s->generated_flags |= kScsOptSelectReady;
  s->values_batch = per;
  return kDaeOk;
}

int scs_p_GetOptConcColVals(scs_p_State* s, uint32_t first, uint32_t count) {
  uint32_t batches = 0, last = 0, per = 0;
  scs_p_KeyBatchSize(s, scs_p_RowsetRows(s), &batches, &last, &per);
  int rc = kDaeOk;
  if ((s->generated_flags & kScsOptSelectReady) == 0 || s->values_batch != per ||
      s->cursor_type == kScsDynamic) {
    rc = scs_p_PrepareValuesSelect(s, per);
  }
  auto* values = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (values == nullptr) rc = kDaeNoMemory;
  uint32_t got = 0;
  if (rc == kDaeOk) {
    rc = RunKeyBatches(s, s->aux_cursor[1], &s->keyset->keys, first, count, per, values, &got);
    (void)ScsDown().CloseCursor(s->aux_cursor[1]);  // (void): the values are in hand
  }
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
    DAEDatasetFree(&values);
    return rc;
  }
  DAEDatasetFree(&s->value_rowset);
  s->value_rowset = values;
  return kDaeOk;
}

int scs_p_FillOptValues(scs_p_State* s) {
  const uint32_t aux = s->aux_cursor[1];
  int rc = kDaeOk;
  if ((s->generated_flags & kScsOptSelectReady) == 0) {
    s->generated_flags = static_cast<uint16_t>(s->generated_flags & kScsLowerReplaced);
    rc = scs_p_AnalyseGenerated(s, scs_p_EditedText(s, 0), 2);
    if (rc == kDaeOk) rc = scs_p_PrepareOn(s, aux, scs_p_EditedText(s, 2), nullptr);
    if (rc == kDaeOk) s->generated_flags |= kScsOptSelectReady;
  }
  if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, aux, nullptr);
  if (rc == kDaeOk && s->lower_row_arrays != 0 && s->n_param_entries != 0) {
    rc = ScsDown().SetRowArray(aux, s->n_param_entries, s->param_entries);
  }
  if (rc == kDaeOk) rc = ScsDown().Execute(aux);
  if (rc == kDaeOk && s->value_rowset == nullptr) {
    s->value_rowset = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
    if (s->value_rowset == nullptr) rc = kDaeNoMemory;
  }
  uint32_t rows = 0;
  if (rc == kDaeOk) rc = dsc_Open(&s->opt_values, s->lower, aux, s->value_rowset, &rows);
  (void)ScsDown().CloseCursor(aux);  // (void): the values are in the cache
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
    return rc;
  }
  s->opt_first_resident = s->opt_values.state == kDscInFiles ? kDscNoWindow : 0;
  return kDaeOk;
}

namespace {

// ---- Delivering rows ---------------------------------------------------------------------

// The keyset status of keyset row k as a fetch reports it: an error already
// reported is not reported again.
uint16_t ReportedStatus(KSD* ksd, uint64_t k) {
  if (ksd->status == nullptr || k >= ksd->n_status) return kRowSuccess;
  uint16_t& status = ksd->status[k];
  if (status == kRowError) status = kRowSuccess;
  return status;
}

// The rows of resident keys [first, first + count) into set, with their
// statuses; keyset_row is the status index of key `first`.
int DeliverKeyRows(scs_p_State* s, RowStatusSet* set, uint32_t first, uint32_t count,
                   uint32_t keyset_row) {
  KSD* ksd = s->keyset;
  uint32_t got = 0;
  int rc = ReselectRows(s, first, count, set->rows, &got);
  if (rc == kDaeOk && got < count) {
    rc = scs_p_KeysetRowsMatch(s, set->rows, &ksd->keys, first, count, keyset_row);
  }
  if (rc != kDaeOk) return rc;
  for (uint32_t j = 0; j < set->rows->row_count && j < static_cast<uint32_t>(set->row_count); ++j) {
    set->statuses[j] = ReportedStatus(ksd, uint64_t{keyset_row} + j);
  }
  if (s->concurrency == kScsValues && scs_p_IsSimpleQuery(s)) {
    rc = scs_p_GetOptConcColVals(s, first, count);
    if (rc == kDaeOk && s->value_rowset->row_count < count) {
      rc = scs_p_KeysetRowsMatch(s, s->value_rowset, &ksd->keys, first, count, keyset_row);
    }
  } else if (s->select_rebuild == 2) {
    DAEDatasetFree(&s->value_rowset);
    rc = DAEDatasetClone(&s->value_rowset, set->rows);
  }
  if (rc == kDaeOk && LocksByUpdate(s)) rc = scs_p_LockRows(s, keyset_row, count);
  if (rc == kDaeOk && !LocksByForUpdate(s)) rc = ScsDown().CloseCursor(s->cursor);
  return rc;
}

// ---- The whole keyset -------------------------------------------------------------------

int KeysetFetch(scs_p_State* s, RowStatusSet* set, int32_t position) {
  int64_t start = 0;
  int rc = scs_p_PositionStart(s, position, scs_p_RowsetRows(s), &start);
  if (rc != kDaeOk) return rc;
  s->rowset_start = static_cast<int32_t>(start);
  KSD* ksd = s->keyset;
  const auto first = static_cast<uint32_t>(start - 1);
  const uint32_t count =
      std::min<uint32_t>(scs_p_RowsetRows(s), static_cast<uint32_t>(s->row_limit) - first);
  if (ksd->cache.state == kDscInFiles) {
    rc = DSC_EnsureWindow(&ksd->cache, static_cast<int32_t>(first), count, &ksd->first_resident,
                          &ksd->keys);
    if (rc != kDaeOk) return rc;
  }
  const int64_t resident = KS_ResidentRow(ksd, first);
  if (resident < 0 || KS_ResidentRow(ksd, uint64_t{first} + count - 1) < 0) return kDaeGeneralError;
  return DeliverKeyRows(s, set, static_cast<uint32_t>(resident), count, first);
}

// ---- The moving window -----------------------------------------------------------------------

// Loads a window; the marker says how.
int LoadWindow(scs_p_State* s, uint16_t orientation, int32_t offset, int32_t marker) {
  const int rc = KS_FetchScroll(s, orientation, offset);
  s->window_marker = rc == kDaeOk ? marker : kScsNoWindow;
  return rc;
}

uint32_t WindowRows(const scs_p_State* s) {
  return s->keyset->keys.row_count;
}

uint32_t KeysetSize(const scs_p_State* s) {
  return std::max<uint32_t>(static_cast<uint32_t>(std::max(s->keyset_size, 0)),
                            scs_p_RowsetRows(s));
}

bool WindowLoaded(const scs_p_State* s) {
  return s->window_marker != kScsNoWindow && WindowRows(s) > 0 && s->key_bounds != nullptr;
}

// Where the cursor stands before a move: before the first row, after the
// last row, or on a rowset of the window.
enum class Stand { kBefore, kInside, kAfter };

Stand StandOf(const scs_p_State* s) {
  if (s->window_marker == kScsWindowAtEnd || s->rowset_start == kScsPosResetEnd) {
    return Stand::kAfter;
  }
  return WindowLoaded(s) && s->rowset_start >= 1 ? Stand::kInside : Stand::kBefore;
}

int LoadFirst(scs_p_State* s) {
  return LoadWindow(s, kFetchFirst, 0, kScsWindowFromFirst);
}

// A window loaded by a relative move from the window's first row by
// `index` rows; *out_index 0. A move back that runs into the first row
// gives the first rowset, unless the rowset was the first already.
int MoveWindow(scs_p_State* s, int64_t index, int32_t offset, int64_t start, int64_t* out_index) {
  const int64_t r = scs_p_RowsetRows(s);
  const uint32_t held = WindowRows(s);
  *out_index = 0;
  int rc = LoadWindow(s, kFetchRelative, static_cast<int32_t>(index), kScsWindowRelative);
  if (rc == kDaeNoDataFound && index < 0) {
    return start > 1 ? LoadFirst(s) : int{kScsBeforeStart};
  }
  if (rc == kDaeNoDataFound) s->window_marker = kScsWindowAtEnd;
  if (rc == kDaeOk && WindowRows(s) < r && offset < 0 && (r < -int64_t{offset} || WindowRows(s) < held)) {
    rc = LoadFirst(s);
  }
  return rc;
}

// The rowset before the current one: within the window, or in the window
// that ends where the rowset starts.
int MovePrior(scs_p_State* s, int64_t start, int64_t* out_index) {
  const int64_t r = scs_p_RowsetRows(s);
  const int64_t k = KeysetSize(s);
  if (start - 1 - r >= 0) {
    *out_index = start - 1 - r;
    return kDaeOk;
  }
  *out_index = 0;
  if (s->window_marker == kScsWindowFromFirst) return start > 1 ? int{kDaeOk} : int{kScsBeforeStart};
  int rc = LoadWindow(s, kFetchRelative, static_cast<int32_t>(start - k - 1), kScsWindowRelative);
  if (rc == kDaeNoDataFound) return start > 1 ? LoadFirst(s) : int{kScsBeforeStart};
  if (rc != kDaeOk) return rc;
  const int64_t before = WindowRows(s);
  if (before >= k) {
    *out_index = before - r;
    return kDaeOk;
  }
  // Fewer rows than a window lie before the rowset: they start at the
  // first key, and the rowset before ends where they end.
  rc = LoadFirst(s);
  *out_index = std::max<int64_t>(0, before - r);
  return rc;
}

// The first key (0-based in the window) of the rowset a move asks for,
// loading windows as needed.
int WindowMove(scs_p_State* s, int32_t orientation, int32_t offset, int64_t* out_index) {
  const int64_t r = scs_p_RowsetRows(s);
  const int64_t k = KeysetSize(s);
  const Stand stand = StandOf(s);
  const int64_t start = stand == Stand::kInside ? s->rowset_start : 0;
  const bool loaded = WindowLoaded(s);
  *out_index = 0;
  switch (orientation) {
    case kFetchFirst: {
      const bool whole = s->window_marker == kScsWindowFromLast && WindowRows(s) < k;
      if (loaded && (whole || s->window_marker == kScsWindowFromFirst)) return kDaeOk;
      return LoadFirst(s);
    }
    case kFetchLast: {
      int rc = kDaeOk;
      if (!(loaded && s->window_marker == kScsWindowFromLast)) {
        rc = LoadWindow(s, kFetchLast, 0, kScsWindowFromLast);
      }
      *out_index = std::max<int64_t>(0, int64_t{WindowRows(s)} - r);
      return rc;
    }
    case kFetchNext:
      if (stand == Stand::kAfter) return kDaeNoDataFound;
      if (stand == Stand::kBefore) return LoadFirst(s);
      if (start + 2 * r - 1 <= WindowRows(s)) {
        *out_index = start + r - 1;
        return kDaeOk;
      }
      return MoveWindow(s, start + r - 1, static_cast<int32_t>(r), start, out_index);
    case kFetchPrior:
      if (stand == Stand::kAfter) return WindowMove(s, kFetchLast, 0, out_index);
      if (stand == Stand::kBefore) return kScsBeforeStart;
      return MovePrior(s, start, out_index);
    case kFetchRelative: {
      int64_t index = offset + start - 1;
      if (stand == Stand::kAfter) {
        if (offset >= 0) return kDaeNoDataFound;
        const int rc = WindowMove(s, kFetchLast, 0, out_index);
        if (rc != kDaeOk) return rc;
        index = int64_t{WindowRows(s)} + offset;
      } else if (stand == Stand::kBefore) {
        if (offset <= 0) return kScsBeforeStart;
        if (!(loaded && s->window_marker == kScsWindowFromFirst)) {
          const int rc = LoadFirst(s);
          if (rc != kDaeOk) return rc;
        }
      }
      if (index >= 0 && index + r <= WindowRows(s)) {
        *out_index = index;
        return kDaeOk;
      }
      if (index < 0 && s->window_marker == kScsWindowFromFirst) {
        return start > 1 ? int{kDaeOk} : int{kScsBeforeStart};
      }
      return MoveWindow(s, index, offset, start, out_index);
    }
    default:
      return kScsFetchTypeOutOfRange;
  }
}

int KeysetScrollFetch(scs_p_State* s, int32_t offset, int32_t orientation, RowStatusSet* set) {
  if ((s->flags & kScsKeysetSizeSet) != 0) {
    s->window_marker = kScsNoWindow;
    s->flags &= static_cast<uint16_t>(~kScsKeysetSizeSet);
  }
  if (orientation == kFetchAbsolute || orientation > kFetchRelative) return kScsFetchTypeOutOfRange;
  int64_t index = 0;
  int rc = WindowMove(s, orientation, offset, &index);
  const uint32_t held = WindowRows(s);
  if (rc == kDaeOk && index >= held) rc = kDaeNoDataFound;
  if (rc == kDaeNoDataFound && orientation != kFetchFirst && orientation != kFetchLast) {
    s->window_marker = kScsWindowAtEnd;
    (void)scs_p_SetRowPos(s, kScsPosResetEnd);  // (void): a reset always succeeds
  }
  if (rc == kScsBeforeStart) (void)scs_p_SetRowPos(s, kScsPosReset);  // (void): as above
  if (rc != kDaeOk) return rc;
  const uint32_t count = std::min<uint32_t>(scs_p_RowsetRows(s), held - static_cast<uint32_t>(index));
  s->rowset_start = static_cast<int32_t>(index + 1);
  rc = DeliverKeyRows(s, set, static_cast<uint32_t>(index), count, static_cast<uint32_t>(index));
  if (rc != kDaeOk) return rc;
  if (set->rows->row_count < scs_p_RowsetRows(s)) {
    s->row_count = static_cast<int32_t>(set->rows->row_count);
  } else if (held < KeysetSize(s) && (s->window_marker == kScsWindowFromFirst ||
                                      s->window_marker == kScsWindowFromLast)) {
    s->row_count = static_cast<int32_t>(held);
  }
  return kDaeOk;
}

// ---- The dynamic engine -----------------------------------------------------------------------

// The keys of the rowset by a key range, then their rows; a count that
// differs from the keys' (rows went or came meanwhile) starts again.
int ReselectForUpdate(scs_p_State* s, int32_t orientation, int32_t offset, RowStatusSet* set) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    (void)ScsDown().CloseCursor(s->cursor);  // (void): a cursor without a result closes too
    int rc = RowStatusSetReset(set, s->rowset_size);
    if (rc != kDaeOk) return rc;
    rc = attempt == 0 ? KS_FetchScroll(s, static_cast<uint16_t>(orientation), offset)
                      : KS_FetchScroll(s, kFetchRelative, 0);
    if (rc == kDaeNoDataFound) return kDaeOk;  // an empty rowset: the caller decides
    if (rc != kDaeOk) return rc;
    const uint32_t keys = WindowRows(s);
    uint32_t got = 0;
    rc = ReselectRows(s, 0, keys, set->rows, &got);
    if (rc != kDaeOk || got == keys) return rc;
    VNH_LOG(kLogDebug, "scs_p_ReselectForUpdate: %u rows for %u keys, again", got, keys);
  }
  return kScsKeysetChanged;
}

// Statuses, values and locks of the rowset a dynamic fetch re-selected.
int FinishDynamicRowset(scs_p_State* s, RowStatusSet* set) {
  const uint32_t n = set->rows->row_count;
  if (n == 0) return kDaeOk;
  DAEDatasetFree(&s->value_rowset);
  int rc = DAEDatasetClone(&s->value_rowset, set->rows);
  if (rc == kDaeOk && s->concurrency == kScsValues && scs_p_IsSimpleQuery(s)) {
    rc = scs_p_GetOptConcColVals(s, 0, n);
    if (rc == kDaeOk && s->value_rowset->row_count < n) rc = kScsErrorInRow;
  }
  if (rc == kDaeOk && !LocksByForUpdate(s)) rc = ScsDown().CloseCursor(s->cursor);
  if (rc == kDaeOk && LocksByUpdate(s) && scs_p_IsSimpleQuery(s)) rc = scs_p_LockRows(s, 0, n);
  for (uint32_t j = 0; j < n && j < static_cast<uint32_t>(set->row_count); ++j) {
    set->statuses[j] = kRowSuccess;
  }
  if (rc == kDaeOk && s->row_versions_on != 0 && s->row_versions.side_cursor != 0) {
    rc = scs_p_RowVerCheck(&s->row_versions, s->keyset, s->value_rowset, set->statuses);
  }
  return rc;
}

// The rowset start after a dynamic fetch: inside, or at the end.
void MarkDynamic(scs_p_State* s, const RowStatusSet* set) {
  s->rowset_start = set->rows->row_count < scs_p_RowsetRows(s) ? kScsDynamicAtEnd
                                                                : kScsDynamicInside;
}

int DynamicReselect(scs_p_State* s, int32_t orientation, int32_t offset, RowStatusSet* set) {
  const int rc = ReselectForUpdate(s, orientation, offset, set);
  return rc != kDaeOk ? rc : FinishDynamicRowset(s, set);
}

bool DynamicWindow(const scs_p_State* s) {
  return s->key_bounds != nullptr && s->rowset_start != kScsPosReset &&
         s->rowset_start != kScsPosResetEnd;
}

int DynamicFirstOrLast(scs_p_State* s, int32_t orientation, RowStatusSet* set) {
  const int rc = DynamicReselect(s, orientation, 0, set);
  if (rc != kDaeOk) return rc;
  s->rowset_start = kScsDynamicInside;
  if (set->rows->row_count < scs_p_RowsetRows(s)) {
    s->row_count = static_cast<int32_t>(set->rows->row_count);
  }
  return kDaeOk;
}

int DynamicNext(scs_p_State* s, RowStatusSet* set) {
  if (s->rowset_start == kScsPosReset || s->key_bounds == nullptr) {
    return DynamicFirstOrLast(s, kFetchFirst, set);
  }
  if (s->rowset_start == kScsPosResetEnd) return kScsBeyondEnd;
  const int rc = DynamicReselect(s, kFetchNext, 0, set);
  if (rc != kDaeOk) return rc;
  if (set->rows->row_count == 0) {
    (void)scs_p_SetRowPos(s, kScsPosResetEnd);  // (void): a reset always succeeds
    return kScsBeyondEnd;
  }
  MarkDynamic(s, set);
  return kDaeOk;
}

int DynamicPrior(scs_p_State* s, RowStatusSet* set) {
  if (s->rowset_start == kScsPosResetEnd) return DynamicFirstOrLast(s, kFetchLast, set);
  if (!DynamicWindow(s)) return kScsBeforeStart;
  const int rc = DynamicReselect(s, kFetchPrior, 0, set);
  if (rc != kDaeOk) return rc;
  if (set->rows->row_count == 0) {
    (void)scs_p_SetRowPos(s, kScsPosReset);  // (void): a reset always succeeds
    return kScsBeforeStart;
  }
  if (set->rows->row_count < scs_p_RowsetRows(s)) return DynamicFirstOrLast(s, kFetchFirst, set);
  s->rowset_start = kScsDynamicInside;
  return kDaeOk;
}

int DynamicRelative(scs_p_State* s, int32_t offset, RowStatusSet* set) {
  if (s->rowset_start == kScsPosResetEnd && s->key_bounds != nullptr) {
    if (offset >= 0) return kScsBeyondEnd;
    // From after the end, a move back of m rows lands m rows before the
    // end: the last rowset, then moved by what it lacks.
    const int rc = DynamicFirstOrLast(s, kFetchLast, set);
    const int64_t rest = int64_t{offset} + set->rows->row_count;
    if (rc != kDaeOk || rest == 0) return rc;
    return DynamicRelative(s, static_cast<int32_t>(rest), set);
  }
  if (!DynamicWindow(s)) {
    if (offset <= 0) return offset < 0 ? int{kScsBeforeStart} : DynamicFirstOrLast(s, kFetchFirst, set);
    // From before the start, a move of o rows lands on row o: the first
    // rowset, then o - 1 rows on.
    const int rc = DynamicFirstOrLast(s, kFetchFirst, set);
    if (rc != kDaeOk || offset == 1) return rc;
    return DynamicRelative(s, offset - 1, set);
  }
  const bool was_at_end = s->rowset_start == kScsDynamicAtEnd;
  const uint32_t keys_before = WindowRows(s);
  const int rc = DynamicReselect(s, kFetchRelative, offset, set);
  if (rc != kDaeOk) return rc;
  const uint32_t n = set->rows->row_count;
  const uint32_t r = scs_p_RowsetRows(s);
  if (n == 0) {
    (void)scs_p_SetRowPos(s, offset < 0 ? kScsPosReset : kScsPosResetEnd);  // (void): a reset
    return offset < 0 ? kScsBeforeStart : kScsBeyondEnd;
  }
  if (n == r) {
    s->rowset_start = kScsDynamicInside;
    return kDaeOk;
  }
  if (offset >= 0) {
    s->rowset_start = kScsDynamicAtEnd;
    return kDaeOk;
  }
  // A short rowset after a move back is a rowset at the end only when the
  // move started at the end and every row it asked for was there; else it
  // ran into the start, and the first rowset is the answer.
  const uint64_t expected = std::min<uint64_t>(r, uint64_t{keys_before} - offset);
  if (was_at_end && n == expected) {
    s->rowset_start = kScsDynamicAtEnd;
    return kDaeOk;
  }
  return DynamicFirstOrLast(s, kFetchFirst, set);
}

int DynamicFetch(scs_p_State* s, int32_t offset, int32_t orientation, RowStatusSet* set) {
  switch (orientation) {
    case kFetchNext:
      return DynamicNext(s, set);
    case kFetchFirst:
    case kFetchLast:
      return DynamicFirstOrLast(s, orientation, set);
    case kFetchPrior:
      return DynamicPrior(s, set);
    case kFetchRelative:
      return DynamicRelative(s, offset, set);
    default:
      return kScsFetchTypeOutOfRange;
  }
}

}  // namespace

// ---- Entries ----------------------------------------------------------------------------------

int scs_p_KeysetFetch(scs_p_State* s, RowStatusSet* set, int32_t position) {
  return KeysetFetch(s, set, position);
}

int scs_p_KeysetScrollFetch(scs_p_State* s, int32_t offset, int32_t orientation,
                            RowStatusSet* set) {
  return KeysetScrollFetch(s, offset, orientation, set);
}

int scs_p_DynamicFetch(scs_p_State* s, int32_t offset, int32_t orientation, RowStatusSet* set) {
  return DynamicFetch(s, offset, orientation, set);
}

}  // namespace vnh
