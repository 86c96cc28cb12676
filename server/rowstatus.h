// RowStatusSet: the rows of a rowset fetch with one 16-bit status per row.
#pragma once

#include <cstdint>

#include "rpc/xdr.h"
#include "server/dataset.h"

namespace vnh {

// Row statuses (they cross the wire).
enum : uint16_t {
  kRowSuccess = 0,
  kRowDeleted = 1,
  kRowUpdated = 2,  // updated, or changed by another user
  kRowNoRow = 3,    // what a new set holds
  kRowAdded = 4,
  kRowError = 5,
};

struct RowStatusSet {
  uint16_t* statuses = nullptr;  // row_count entries, owned
  DAEDataset* rows = nullptr;    // owned heap dataset
  int32_t row_count = 0;         // number of statuses
};

// A new heap set of n statuses (kRowNoRow) with an empty dataset. 15 for an
// absent out pointer or n < 1, 16 when memory runs out.
[[nodiscard]] int RowStatusSetCreate(RowStatusSet** out, int32_t n);

// Gives the set n new statuses and a new empty dataset, freeing the old
// ones. 15 for an absent set or n < 1; 16 when memory runs out (the set is
// then unchanged).
[[nodiscard]] int RowStatusSetReset(RowStatusSet* set, int32_t n);

// Frees the dataset and the statuses; the set itself stays.
void RowStatusSetClear(RowStatusSet* set);

// Clears and frees a heap set and empties the caller's pointer.
void RowStatusSetFree(RowStatusSet** set);

// i32 row count; when not 0, the dataset and then row count u16 statuses.
// Decoding refuses a negative or too large count (kDaeMaxRows).
[[nodiscard]] bool_t xdr_RowStatusSet(XDR* xdrs, RowStatusSet* set);

}  // namespace vnh
