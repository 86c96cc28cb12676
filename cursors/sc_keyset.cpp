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

// ---- Optimistic values -----------------------------------------------------------------

int scs_p_GetOptConcColVals(scs_p_State* s, uint32_t first, uint32_t count, uint32_t* out_found) {
  *out_found = 0;
  DAEDataset* values = nullptr;
  auto* found = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(count, 1)));
  int rc = found != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) {
    rc = KS_RowsByKeys(s, KS_RowsOf::kTableColumns, &s->keyset->keys, first, count, &values, found);
    (void)ScsDown().CloseCursor(s->aux_cursor[1]);  // (void): the values are in hand
  }
  for (uint32_t j = 0; rc == kDaeOk && j < count; ++j) *out_found += found[j];
  std::free(found);
  if (rc != kDaeOk) {
    VNH_LOG(kLogError,
            "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
    return rc;
  }
  DAEDatasetFree(&s->value_rowset);
  s->value_rowset = values;
  return kDaeOk;
}

namespace {

// ---- Delivering rows ---------------------------------------------------------------------

// The rows of resident keys [first, first + count) into rows (its content
// replaced): one per key in key order, empty where found[j] is 0.
int ReselectRows(scs_p_State* s, uint32_t first, uint32_t count, DAEDataset* rows, uint8_t* found) {
  DAEDataset* got = nullptr;
  const int rc =
      KS_RowsByKeys(s, KS_RowsOf::kStatement, &s->keyset->keys, first, count, &got, found);
  if (rc != kDaeOk) return rc;
  DAEDatasetClear(rows);
  *rows = *got;
  std::free(got);
  return kDaeOk;
}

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
  auto* found = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(count, 1)));
  int rc = found != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = ReselectRows(s, first, count, set->rows, found);
  // A key whose row is gone (or no longer satisfies the statement) is a
  // row deleted; its row stays empty.
  for (uint32_t j = 0; rc == kDaeOk && j < count; ++j) {
    const uint64_t k = uint64_t{keyset_row} + j;
    if (found[j] == 0 && k < ksd->n_status) ksd->status[k] = kRowDeleted;
  }
  std::free(found);
  if (rc != kDaeOk) return rc;
  for (uint32_t j = 0; j < set->rows->row_count && j < static_cast<uint32_t>(set->row_count); ++j) {
    set->statuses[j] = ReportedStatus(ksd, uint64_t{keyset_row} + j);
  }
  if (s->concurrency == kConcurValues && scs_p_IsSimpleQuery(s)) {
    uint32_t found = 0;  // rows gone since keep NULL values: they match nothing
    rc = scs_p_GetOptConcColVals(s, first, count, &found);
  } else if (s->select_rebuild == 2) {
    DAEDatasetFree(&s->value_rowset);
    rc = DAEDatasetClone(&s->value_rowset, set->rows);
  }
  if (rc == kDaeOk && scs_p_LocksByUpdate(s)) rc = scs_p_LockRows(s, keyset_row, count);
  if (rc == kDaeOk && !scs_p_LocksByForUpdate(s)) rc = ScsDown().CloseCursor(s->cursor);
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
  if (rc == kDaeOk && WindowRows(s) < r && offset < 0 &&
      (r < -int64_t{offset} || WindowRows(s) < held)) {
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
  if (s->window_marker == kScsWindowFromFirst)
    return start > 1 ? int{kDaeOk} : int{kScsBeforeStart};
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
  const uint32_t count =
      std::min<uint32_t>(scs_p_RowsetRows(s), held - static_cast<uint32_t>(index));
  s->rowset_start = static_cast<int32_t>(index + 1);
  rc = DeliverKeyRows(s, set, static_cast<uint32_t>(index), count, static_cast<uint32_t>(index));
  if (rc != kDaeOk) return rc;
  if (set->rows->row_count < scs_p_RowsetRows(s)) {
    s->row_count = static_cast<int32_t>(set->rows->row_count);
  } else if (held < KeysetSize(s) &&
             (s->window_marker == kScsWindowFromFirst || s->window_marker == kScsWindowFromLast)) {
    s->row_count = static_cast<int32_t>(held);
  }
  return kDaeOk;
}

// ---- The dynamic engine -----------------------------------------------------------------------

// The keys of the rowset by a key range, then their rows; a key whose row
// went meanwhile starts again.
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
    auto* found = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(keys, 1)));
    rc = found != nullptr ? ReselectRows(s, 0, keys, set->rows, found) : int{kDaeNoMemory};
    const uint32_t got =
        rc == kDaeOk ? static_cast<uint32_t>(std::count(found, found + keys, 1)) : 0;
    std::free(found);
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
  if (rc == kDaeOk && s->concurrency == kConcurValues && scs_p_IsSimpleQuery(s)) {
    uint32_t found = 0;
    rc = scs_p_GetOptConcColVals(s, 0, n, &found);
    if (rc == kDaeOk && found < n) rc = kScsErrorInRow;
  }
  if (rc == kDaeOk && !scs_p_LocksByForUpdate(s)) rc = ScsDown().CloseCursor(s->cursor);
  if (rc == kDaeOk && scs_p_LocksByUpdate(s) && scs_p_IsSimpleQuery(s))
    rc = scs_p_LockRows(s, 0, n);
  for (uint32_t j = 0; j < n && j < static_cast<uint32_t>(set->row_count); ++j) {
    set->statuses[j] = kRowSuccess;
  }
  if (rc == kDaeOk && s->row_versions_on != 0) {
    rc = scs_p_EnsureRowVersions(s);
    if (rc == kDaeOk)
      rc = scs_p_RowVerCheck(&s->row_versions, s->keyset, s->value_rowset, set->statuses);
  }
  return rc;
}

// The rowset start after a dynamic fetch: inside, or at the end.
void MarkDynamic(scs_p_State* s, const RowStatusSet* set) {
  s->rowset_start =
      set->rows->row_count < scs_p_RowsetRows(s) ? kScsDynamicAtEnd : kScsDynamicInside;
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
    if (offset <= 0)
      return offset < 0 ? int{kScsBeforeStart} : DynamicFirstOrLast(s, kFetchFirst, set);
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
