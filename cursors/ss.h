// The static result store: the whole result of a static cursor, read once
// from the lower cursor into a dataset cache (cursors/dsc.h), from which
// blocks of rows are handed out in any order.
//
// Start with SS_GetRsltSet (fill) and SS_GetRows (copy rows out). A store
// belongs to one scroll state and is used by the one thread serving that
// cursor; no lock.
//
// Invariants:
//  1. rows is never null between SS_Create and SS_Free.
//  2. While the cache is in memory, rows holds the whole result and
//     first_resident is 0; once spilled, rows holds the window that starts
//     at first_resident (kDscNoWindow: none read yet). The type is the
//     cache's own u32 (kDscNoWindow stands for the documented -1), so it
//     goes to DSC_EnsureWindow without a cast.
//  3. position is the 0-based number of the next row a continued read
//     serves, or kSsAfterEnd once a continued read came up short.
// check_result_store asserts them (and those of its cache and dataset) in
// the builds that check invariants.
#pragma once

#include <cstdint>

#include "cursors/dsc.h"
#include "server/dataset.h"
#include "server/drv.h"

namespace vnh {

inline constexpr int32_t kSsAfterEnd = -2;           // position after a short continued read
inline constexpr uint32_t kSsContinue = 0xFFFFFFFF;  // SS_GetRows: go on from the position

struct SS_ResultSet {
  DAEDataset* rows = nullptr;   // resident rows (heap dataset), owned
  uint32_t first_resident = 0;  // result row held in rows row 0; kDscNoWindow: none
  int32_t position = 0;         // next row of a continued read; kSsAfterEnd
  DSC cache;                    // every row once the result spilled
};

// A new store: empty rows, positions 0, cache in memory. 15 without an out
// pointer, 16 when memory runs out (*out stays null).
[[nodiscard]] int SS_Create(SS_ResultSet** out);

// The invariants above; compiled out of the builds that do not check them.
void check_result_store_invariants(const SS_ResultSet* rs);
inline void check_result_store(const SS_ResultSet* rs) {
  if constexpr (kCheckInvariants) check_result_store_invariants(rs);
}

// Forgets the result: rows cleared, cache closed, positions 0.
void SS_Clear(SS_ResultSet* rs);

// SS_Clear, then frees the store; clears *holder.
void SS_Free(SS_ResultSet** holder);

// Reads the whole result of an executed lower cursor into the store (what
// it held is cleared first); *out_rows (when given) the number of rows
// read. 0, or the cache's code (15, 16, a lower fetch's), logged.
[[nodiscard]] int SS_GetRsltSet(SS_ResultSet* rs, const DRV_Descriptor* lower, uint32_t cursor,
                                uint32_t* out_rows);

// SS_GetRsltSet from a lower cursor whose rows bring more columns after
// the result's: the last columns go to the caches of `more` (n_more parts,
// each of its own column count, at most 7), row for row with the result.
[[nodiscard]] int SS_GetRsltSetWith(SS_ResultSet* rs, DscPart* more, uint16_t n_more,
                                    const DRV_Descriptor* lower, uint32_t cursor,
                                    uint32_t* out_rows);

// Copies up to count result rows from first (kSsContinue: from the
// position) into *holder, a heap dataset made when absent and replaced
// otherwise; fewer rows when the result ends first, none after the end.
// A continued read advances the position (to kSsAfterEnd when it came up
// short); an explicit first becomes the position. 0, 15 (no store or
// holder; rows not resident), 16.
[[nodiscard]] int SS_GetRows(SS_ResultSet* rs, uint32_t first, uint32_t count, DAEDataset** holder);

}  // namespace vnh
