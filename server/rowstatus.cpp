// Row-status sets and their codec.
#include "server/rowstatus.h"

#include <algorithm>
#include <cstdlib>

#include "server/dae_errors.h"
#include "server/dataset_int.h"
#include "server/dataset_xdr.h"
#include "server/wire_alloc.h"

namespace vnh {

int RowStatusSetReset(RowStatusSet* set, int32_t n) {
  // Both allocations happen before the old contents are cleared, so a failure returns with the set
  // unchanged.
  if (set == nullptr || n < 1) return kDaeGeneralError;
  auto* statuses = wire_alloc_array<uint16_t>(static_cast<uint32_t>(n));
  DAEDataset* rows = NewDataset();
  if (statuses == nullptr || rows == nullptr) {
    std::free(statuses);
    std::free(rows);
    return kDaeNoMemory;
  }
  // Every row starts as kRowNoRow until a status is stored for it.
  std::fill_n(statuses, n, kRowNoRow);
  RowStatusSetClear(set);
  *set = RowStatusSet{statuses, rows, n};
  return kDaeOk;
}

int RowStatusSetCreate(RowStatusSet** out, int32_t n) {
  if (out == nullptr || n < 1) return kDaeGeneralError;
  // On failure the new struct is released and *out is not written.
  auto* set = wire_alloc_array<RowStatusSet>(1);
  if (set == nullptr) return kDaeNoMemory;
  int rc = RowStatusSetReset(set, n);
  if (rc != kDaeOk) {
    std::free(set);
    return rc;
  }
  *out = set;
  return kDaeOk;
}

void RowStatusSetClear(RowStatusSet* set) {
  // Clear keeps the RowStatusSet struct itself, so it can be reset again. RowStatusSetFree
  // releases the struct as well.
  if (set == nullptr) return;
  DAEDatasetFree(&set->rows);
  std::free(set->statuses);
  set->statuses = nullptr;
  set->row_count = 0;
}

void RowStatusSetFree(RowStatusSet** set) {
  if (set == nullptr || *set == nullptr) return;
  RowStatusSetClear(*set);
  std::free(*set);
  *set = nullptr;
}

namespace {

bool_t Statuses(XDR* xdrs, RowStatusSet* set) {
  // row_count entries are coded in place, so on decode the array must already have row_count
  // slots.
  if (set->statuses == nullptr) return kFalse;
  for (int32_t r = 0; r < set->row_count; ++r) {
    if (!xdr_u_short(xdrs, &set->statuses[r])) return kFalse;
  }
  return kTrue;
}

bool_t EncodeSet(XDR* xdrs, RowStatusSet* set) {
  // Wire form: an int count; when nonzero, a dataset and then count u16 statuses. A negative count
  // fails before anything is written.
  if (set->row_count < 0 || !xdr_int(xdrs, &set->row_count)) return kFalse;
  if (set->row_count == 0) return kTrue;
  DAEDataset empty;
  // When rows is null, the local DAEDataset is encoded in its place.
  return xdr_DAEDataset(xdrs, set->rows != nullptr ? set->rows : &empty) && Statuses(xdrs, set);
}

bool_t DecodeSet(XDR* xdrs, RowStatusSet* set) {
  int32_t n = 0;
  // The count is capped at kDaeMaxRows. A zero count leaves the set cleared.
  if (!xdr_int(xdrs, &n) || n < 0 || static_cast<uint32_t>(n) > kDaeMaxRows) return kFalse;
  if (n == 0) return kTrue;
  return RowStatusSetReset(set, n) == kDaeOk && xdr_DAEDataset(xdrs, set->rows) &&
         Statuses(xdrs, set);
}

}  // namespace

bool_t xdr_RowStatusSet(XDR* xdrs, RowStatusSet* set) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return EncodeSet(xdrs, set);
    case XDR_DECODE: {
      // The old contents are dropped before decoding, and dropped again on failure, so a partial
      // decode keeps no allocation.
      RowStatusSetClear(set);
      bool_t ok = DecodeSet(xdrs, set);
      if (!ok) RowStatusSetClear(set);
      return ok;
    }
    case XDR_FREE:
      RowStatusSetClear(set);
      return kTrue;
  }
  // Reached only for an x_op outside the three modes above.
  return kFalse;
}

}  // namespace vnh
