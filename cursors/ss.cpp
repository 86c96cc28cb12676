// The static result store (see ss.h).
#include "cursors/ss.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {

// Checks rows first because every later check reads through it; the in-memory rule is tested only
// when the cache is not spilled, and check_dsc then checks the cache against the resident window
// starting at first_resident.
void check_result_store_invariants(const SS_ResultSet* rs) {
  check_invariant(rs->rows != nullptr, "result store 1: rows is never null");
  const bool spilled = rs->cache.state == kDscInFiles;
  check_invariant(spilled || rs->first_resident == 0,
                  "result store 2: in memory rows holds the whole result from row 0");
  check_dsc(&rs->cache, rs->rows, rs->first_resident);
  check_invariant(rs->position >= 0 || rs->position == kSsAfterEnd,
                  "result store 3: position is a row number or kSsAfterEnd");
}

int SS_Create(SS_ResultSet** out) {
  if (out == nullptr) return kDaeGeneralError;
  *out = nullptr;
  // nothrow new lets memory exhaustion come back as kDaeNoMemory instead of a throw; *out was
  // nulled above, so every failure leaves it null.
  auto* rs = new (std::nothrow) SS_ResultSet;
  if (rs == nullptr) return kDaeNoMemory;
  // Datasets are released with free() (DAEDatasetFree), so they come from calloc.
  rs->rows = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  // The store is deleted here because no cache was initialised yet, so SS_Free's path would not
  // fit.
  if (rs->rows == nullptr) {
    delete rs;
    return kDaeNoMemory;
  }
  DSC_Init(&rs->cache);
  check_result_store(rs);
  *out = rs;
  return kDaeOk;
}

// rows is cleared but kept allocated, so invariant 1 still holds after a clear.
void SS_Clear(SS_ResultSet* rs) {
  if (rs == nullptr) return;
  DAEDatasetClear(rs->rows);
  DSC_Close(&rs->cache);
  rs->first_resident = 0;
  rs->position = 0;
  check_result_store(rs);
}

void SS_Free(SS_ResultSet** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  SS_Clear(*holder);
  // SS_Clear runs first so the cache is closed before the dataset it fills is freed.
  DAEDatasetFree(&(*holder)->rows);
  delete *holder;
  *holder = nullptr;
}

int SS_GetRsltSet(SS_ResultSet* rs, const DRV_Descriptor* lower, uint32_t cursor,
                  uint32_t* out_rows) {
  return SS_GetRsltSetWith(rs, nullptr, 0, lower, cursor, out_rows);
}

int SS_GetRsltSetWith(SS_ResultSet* rs, DscPart* more, uint16_t n_more, const DRV_Descriptor* lower,
                      uint32_t cursor, uint32_t* out_rows) {
  if (out_rows != nullptr) *out_rows = 0;
  // Part 0 is always the store's own cache, so the eight-slot array leaves room for at most 7
  // extra parts.
  if (rs == nullptr || n_more > 7 || (n_more > 0 && more == nullptr)) return kDaeGeneralError;
  // The store is cleared before the extra parts are checked, so a part rejected for zero columns
  // still leaves the store empty.
  SS_Clear(rs);
  DscPart parts[8];
  parts[0] = DscPart{&rs->cache, rs->rows, 0};
  for (uint16_t p = 0; p < n_more; ++p) {
    if (more[p].columns == 0) return kDaeGeneralError;
    parts[p + 1] = more[p];
  }
  const int rc = dsc_OpenParts(parts, static_cast<uint16_t>(n_more + 1), lower, cursor, out_rows);
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "SS_GetRsltSet: Could not fill dataset cache");
    return rc;
  }
  // A spilled cache has no window read yet; the first SS_GetRows loads one through
  // DSC_EnsureWindow.
  if (rs->cache.state == kDscInFiles) rs->first_resident = kDscNoWindow;
  check_result_store(rs);
  return kDaeOk;
}

namespace {

// Makes *holder an empty heap dataset.
int EmptyHolder(DAEDataset** holder) {
  // An existing holder is reused and only emptied, keeping the caller's allocation.
  if (*holder != nullptr) {
    DAEDatasetClear(*holder);
    return kDaeOk;
  }
  *holder = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  return *holder != nullptr ? kDaeOk : kDaeNoMemory;
}

// Copies k resident rows from result row s into *holder.
int CopyRows(const SS_ResultSet* rs, uint32_t s, uint32_t k, DAEDataset** holder) {
  // On failure a holder the caller passed is only cleared, while one made by the clone here is
  // freed again, so nothing new leaks.
  const bool had_holder = *holder != nullptr;
  int rc = DAEDatasetCloneLayout(holder, rs->rows, k);
  // Rows are addressed within the window: with first_resident 100 and s 130 the copy starts at
  // resident row 30.
  const uint32_t from = s - rs->first_resident;
  for (uint32_t j = 0; rc == kDaeOk && j < k; ++j) {
    rc = DAEDatasetRowCopy(*holder, rs->rows, j, from + j, 0);
  }
  if (rc != kDaeOk && *holder != nullptr) {
    if (had_holder) {
      DAEDatasetClear(*holder);
    } else {
      DAEDatasetFree(holder);
    }
  }
  return rc;
}

}  // namespace

int SS_GetRows(SS_ResultSet* rs, uint32_t first, uint32_t count, DAEDataset** holder) {
  if (rs == nullptr || holder == nullptr) return kDaeGeneralError;
  check_result_store(rs);
  const bool continued = first == kSsContinue;
  // A continued read after the end, or a zero count, returns an empty holder and leaves the
  // position unchanged.
  if ((continued && rs->position == kSsAfterEnd) || count == 0) return EmptyHolder(holder);
  const uint32_t s = continued ? static_cast<uint32_t>(rs->position) : first;
  // DSC_EnsureWindow takes a signed row number, so larger starts are refused rather than wrapped.
  if (s > static_cast<uint32_t>(INT32_MAX)) return kDaeGeneralError;
  int rc =
      DSC_EnsureWindow(&rs->cache, static_cast<int32_t>(s), count, &rs->first_resident, rs->rows);
  if (rc != kDaeOk) return rc;
  // The end is summed in 64 bits so first_resident plus row_count cannot overflow.
  const uint64_t resident_end = uint64_t{rs->first_resident} + rs->rows->row_count;
  // A spilled cache asked beyond its end reloads a window that ends before s.
  const uint32_t k =
      s >= resident_end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, resident_end - s));
  rc = CopyRows(rs, s, k, holder);
  if (rc != kDaeOk) return rc;
  if (continued) {
    // Example: position 40, count 20, k 10 is short, so the position becomes kSsAfterEnd; a full k
    // 20 moves it to 60.
    rs->position =
        k == count && uint64_t{s} + k <= INT32_MAX ? static_cast<int32_t>(s + k) : kSsAfterEnd;
  } else {
    // An explicit read sets the position to its first row, not past the rows it copied.
    rs->position = static_cast<int32_t>(s);
  }
  check_result_store(rs);
  return kDaeOk;
}

}  // namespace vnh
