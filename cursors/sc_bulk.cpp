// Bulk operations by bookmark: a client names rows of the cursor's keyset
// by bookmark (the row's 1-based position in the keyset) and updates them
// with new values, deletes them, or fetches them again.
//
// Start with scs_BulkOperations. The rows are found again by their key
// values: update and delete run the keyed statements of sc_pos.cpp one row
// at a time on auxiliary cursor 1; fetch re-selects the rows in batches on
// the cursor's own lower cursor (the keyed re-select, which stays prepared
// there for later fetches) and hands them back in the order of the
// client's bookmarks, an empty row with status 1 where a row is gone.
// Add (operation 4) is not offered here (15).
//
// Groups, in order: the rows a call works on; update and delete; fetch;
// the slot.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

enum : uint16_t {
  kBulkAdd = 4,
  kBulkUpdate = 5,
  kBulkDelete = 6,
  kBulkFetch = 7,
};

// ---- The rows a call works on ---------------------------------------------------------------

// Row `row` of source for each bookmark, as a new dataset of source's
// layout: 15 for a bookmark whose row is not there (see row_of), 16.
template <typename RowOf>
int RowsOfBookmarks(const DAEDataset* source, const uint32_t* bookmarks, uint32_t n, RowOf row_of,
                    DAEDataset** out) {
  *out = nullptr;
  if (source == nullptr || source->col_count == 0) return kDaeGeneralError;
  DAEDataset* rows = nullptr;
  int rc = DAEDatasetCloneLayout(&rows, source, n);
  for (uint32_t i = 0; rc == kDaeOk && i < n; ++i) {
    const int64_t row = bookmarks[i] == 0 ? -1 : row_of(uint64_t{bookmarks[i]} - 1);
    rc = row < 0 || row >= source->row_count
             ? int{kDaeGeneralError}
             : DAEDatasetRowCopy(rows, source, i, static_cast<uint32_t>(row), 0);
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&rows);
    return rc;
  }
  *out = rows;
  return kDaeOk;
}

// The bookmarked rows' keys.
int KeyRows(const scs_p_State* s, const uint32_t* bookmarks, uint32_t n, DAEDataset** out) {
  const KSD* ksd = s->keyset;
  return RowsOfBookmarks(
      &ksd->keys, bookmarks, n, [ksd](uint64_t k) { return KS_ResidentRow(ksd, k); }, out);
}

// The bookmarked rows' last-fetched values (values concurrency): the value
// rowset holds the current rowset (a static cursor's: its resident window
// of the whole result).
int OldValueRows(const scs_p_State* s, const uint32_t* bookmarks, uint32_t n, DAEDataset** out) {
  int64_t base = 0;
  if (s->cursor_type == kCursorStatic) {
    if (s->opt_values.state == kDscInFiles) {
      if (s->opt_first_resident == kDscNoWindow) return kDaeGeneralError;
      base = s->opt_first_resident;
    }
  } else if (s->cursor_type != kCursorDynamic) {
    base = int64_t{s->rowset_start} - 1;
  }
  return RowsOfBookmarks(
      s->value_rowset, bookmarks, n, [base](uint64_t k) { return static_cast<int64_t>(k) - base; },
      out);
}

// ---- Update and delete ----------------------------------------------------------------------

// Update (new values given) or delete of the rows of key_rows; statuses[i]
// 2 or 1 for a row changed, else 5 (also for a row whose statement changed
// more than one row).
int ChangeByKeys(scs_p_State* s, ScsKeyedOp* op, const DAEDataset* new_values,
                 const DAEDataset* key_rows, const DAEDataset* old_rows, uint16_t* statuses,
                 uint32_t* out_done) {
  *out_done = 0;
  s->row_count = -1;
  int rc = scs_p_CheckUpdatable(s);
  if (rc == kDaeOk) rc = scs_p_KeyedBegin(s, op);
  if (rc != kDaeOk) return rc;
  const uint32_t n = key_rows->row_count;
  ChangeCount count;
  for (uint32_t i = 0; rc == kDaeOk && i < n; ++i) {
    int32_t changed = -1;
    rc = scs_p_KeyedRow(s, op, new_values, i, key_rows, i, old_rows, i, &changed);
    statuses[i] = count.Add(changed) ? (op->update ? kRowUpdated : kRowDeleted) : kRowError;
  }
  scs_p_KeyedEnd(s);
  if (rc != kDaeOk) return rc;  // a row's statement could not be prepared
  s->row_count = static_cast<int32_t>(count.done);
  *out_done = count.done;
  return count.Result(n);
}

// ---- Fetch ----------------------------------------------------------------------------------

// A bookmark and its place in the client's list.
struct Mark {
  uint32_t bookmark;
  uint32_t place;
};

// The rows of key_rows (keys in keyset order, no two alike) re-selected
// on the cursor's lower cursor: *out one row per key, found[u] set for the
// keys whose row is there. Under lock concurrency the rows stay locked: the
// lower cursor stays open.
int ReselectKeyRows(scs_p_State* s, const DAEDataset* key_rows, DAEDataset** out, uint8_t* found) {
  int rc = KS_RowsByKeys(s, KS_RowsOf::kStatement, key_rows, 0, key_rows->row_count, out, found);
  if (rc == kDaeOk && s->concurrency != kConcurLock) rc = ScsDown().CloseCursor(s->cursor);
  return rc;
}

// The set handed out: row q holds the row of the client's bookmark q.
int PlaceRows(const Mark* sorted, const int64_t* found_of_sorted, uint32_t n,
              const DAEDataset* rows, uint16_t* statuses, RowStatusSet** out_set,
              uint16_t* out_found) {
  RowStatusSet* set = nullptr;
  int rc = RowStatusSetCreate(&set, static_cast<int32_t>(n));
  if (rc == kDaeOk) rc = DAEDatasetCloneLayout(&set->rows, rows, n);
  uint16_t found = 0;
  for (uint32_t i = 0; rc == kDaeOk && i < n; ++i) {
    const uint32_t q = sorted[i].place;
    const int64_t f = found_of_sorted[i];
    if (f >= 0) rc = DAEDatasetRowCopy(set->rows, rows, q, static_cast<uint32_t>(f), 0);
    set->statuses[q] = statuses[q] = f >= 0 ? kRowSuccess : kRowDeleted;
    found = static_cast<uint16_t>(found + (f >= 0 ? 1 : 0));
  }
  if (rc != kDaeOk) {
    RowStatusSetFree(&set);
    return rc;
  }
  *out_set = set;
  *out_found = found;
  return kDaeOk;
}

// Fetch by bookmark. Bookmarks are taken in keyset order (ascending) with
// each key asked once, however often the client names it.
int FetchByBookmarks(scs_p_State* s, const uint32_t* bookmarks, uint32_t n, uint16_t* statuses,
                     uint16_t* out_found, RowStatusSet** out_set) {
  auto* sorted = new (std::nothrow) Mark[n];
  auto* unique = new (std::nothrow) uint32_t[n];
  auto* found_of_unique = new (std::nothrow) uint8_t[n];
  auto* found_of_sorted = new (std::nothrow) int64_t[n];
  DAEDataset* rows = nullptr;
  DAEDataset* key_rows = nullptr;
  int rc = sorted != nullptr && unique != nullptr && found_of_unique != nullptr &&
                   found_of_sorted != nullptr
               ? int{kDaeOk}
               : int{kDaeNoMemory};
  uint32_t n_unique = 0;
  if (rc == kDaeOk) {
    for (uint32_t i = 0; i < n; ++i) sorted[i] = {bookmarks[i], i};
    std::sort(sorted, sorted + n, [](const Mark& a, const Mark& b) {
      return a.bookmark != b.bookmark ? a.bookmark < b.bookmark : a.place < b.place;
    });
    for (uint32_t i = 0; i < n; ++i) {
      if (n_unique == 0 || unique[n_unique - 1] != sorted[i].bookmark) {
        unique[n_unique++] = sorted[i].bookmark;
      }
    }
    rc = KeyRows(s, unique, n_unique, &key_rows);
  }
  if (rc == kDaeOk) rc = ReselectKeyRows(s, key_rows, &rows, found_of_unique);
  if (rc == kDaeOk) {
    for (uint32_t i = 0, u = 0; i < n; ++i) {
      while (unique[u] != sorted[i].bookmark) ++u;
      found_of_sorted[i] = found_of_unique[u] != 0 ? int64_t{u} : int64_t{-1};
    }
    rc = PlaceRows(sorted, found_of_sorted, n, rows, statuses, out_set, out_found);
  }
  delete[] sorted;
  delete[] unique;
  delete[] found_of_unique;
  delete[] found_of_sorted;
  DAEDatasetFree(&rows);
  DAEDatasetFree(&key_rows);
  return rc;
}

}  // namespace

int scs_p_PosUpdateByValues(scs_p_State* s, uint16_t* columns, uint16_t column_count,
                            DAEDataset* new_values, const DAEDataset* key_rows,
                            const DAEDataset* old_rows, uint16_t* statuses, uint32_t* out_updated) {
  *out_updated = 0;
  int rc = kDaeOk;
  // One row of new values per bookmark, one column per listed column.
  if (new_values == nullptr || new_values->col_count != column_count ||
      new_values->row_count < key_rows->row_count) {
    rc = kDaeGeneralError;
  }
  if (rc == kDaeOk) {
    ScsKeyedOp op;
    op.update = true;
    op.columns = columns;
    op.n_columns = column_count;
    rc = ChangeByKeys(s, &op, new_values, key_rows, old_rows, statuses, out_updated);
  }
  DAEDatasetFree(&new_values);
  std::free(columns);
  return rc;
}

// ---- The slot -------------------------------------------------------------------------------

int scs_BulkOperations(uint32_t cursor, uint16_t operation, const uint32_t* bookmarks,
                       uint16_t row_count, DAEDataset* values, uint16_t* columns,
                       uint16_t column_count, uint16_t** out_statuses, uint16_t* out_row_count,
                       RowStatusSet** out_set) {
  // Steps 1 and 2: the cursor, the arguments, the status array (all 5).
  if (out_statuses != nullptr) *out_statuses = nullptr;
  if (out_row_count != nullptr) *out_row_count = 0;
  if (out_set != nullptr) *out_set = nullptr;
  ScsHold hold;
  int rc = hold.Acquire(cursor) ? int{kDaeOk} : int{kDaeInvalidArgument};
  // Add, and any code that is no operation, are refused before anything runs.
  const bool known =
      operation == kBulkUpdate || operation == kBulkDelete || operation == kBulkFetch;
  if (rc == kDaeOk && (!known || bookmarks == nullptr || out_statuses == nullptr ||
                       out_row_count == nullptr || out_set == nullptr)) {
    rc = kDaeGeneralError;
  }
  if (rc == kDaeOk && operation == kBulkUpdate && values == nullptr) rc = kDaeGeneralError;
  uint16_t* statuses = nullptr;
  if (rc == kDaeOk) {
    statuses =
        static_cast<uint16_t*>(std::malloc(std::max<uint16_t>(row_count, 1) * sizeof(uint16_t)));
    if (statuses == nullptr) rc = kDaeNoMemory;
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&values);
    std::free(columns);
    return rc;
  }
  std::fill(statuses, statuses + row_count, kRowError);
  *out_statuses = statuses;
  scs_p_State* s = hold.state();
  // Steps 3 to 5: the bookmarked rows' keys (and old values).
  DAEDataset* key_rows = nullptr;
  DAEDataset* old_rows = nullptr;
  if (row_count == 0 || s->keyset->keys.col_count == 0) rc = kDaeGeneralError;
  if (rc == kDaeOk) rc = KeyRows(s, bookmarks, row_count, &key_rows);
  if (rc == kDaeOk && s->concurrency == kConcurValues && operation != kBulkFetch) {
    rc = OldValueRows(s, bookmarks, row_count, &old_rows);
  }
  uint32_t done = 0;
  if (rc == kDaeOk && operation == kBulkUpdate) {
    rc = scs_p_PosUpdateByValues(s, columns, column_count, values, key_rows, old_rows, statuses,
                                 &done);
    values = nullptr;
    columns = nullptr;
  } else if (rc == kDaeOk && operation == kBulkDelete) {
    ScsKeyedOp op;
    rc = ChangeByKeys(s, &op, nullptr, key_rows, old_rows, statuses, &done);
  } else if (rc == kDaeOk && operation == kBulkFetch) {
    uint16_t found = 0;
    rc = FetchByBookmarks(s, bookmarks, row_count, statuses, &found, out_set);
    done = found;
  }
  *out_row_count = static_cast<uint16_t>(done);
  DAEDatasetFree(&key_rows);
  DAEDatasetFree(&old_rows);
  DAEDatasetFree(&values);
  std::free(columns);
  if (rc != kDaeOk) scs_p_MoveAuxDiagnostics(s);
  return rc;
}

}  // namespace vnh
