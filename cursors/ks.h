// Keysets: the key values by which keyset-driven and dynamic cursors,
// positioned operations and optimistic checks find rows again.
//
// Start with KSD, the keyset descriptor every scroll state owns. This file
// holds the record and its life cycle (create, reset, clear, free), which
// every cursor uses. The work done with keys (choosing the key columns,
// running the key query, the key-based statements, re-fetching rows by
// key) belongs to keyset-driven and dynamic cursors; those entry points are
// named here and answer kDaeNotCapable until they are built, so a cursor
// that would need them is refused clearly rather than served half-way.
//
// Invariants:
//  1. status holds n_status entries, one per keyset row; none while the
//     keyset is not filled.
//  2. keys holds the resident key rows; while the cache has spilled, row 0
//     of keys is keyset row first_resident (kDscNoWindow: nothing read yet).
//  3. key_columns is never null between KS_CreateKSD and KS_FreeKSD.
#pragma once

#include <cstdint>

#include "cursors/dsc.h"
#include "runtime/array.h"
#include "server/dataset.h"

namespace vnh {

struct scs_p_State;

struct KSD {
  uint16_t* status = nullptr;       // one row status per keyset row (malloc), owned
  uint32_t n_status = 0;            // entries of status
  DAEDataset keys;                  // resident key rows; buffers owned
  uint32_t first_resident = 0;      // keyset row in keys row 0 once spilled (DSC window)
  int32_t table_count = 0;          // tables in the query's FROM list
  GA_Array* key_columns = nullptr;  // KS_KeyColDesc elements, owned
  DSC cache;                        // every key row of a whole keyset
};

// A zeroed descriptor with an empty key-column list: 0, 15 without an out
// pointer, 16 when memory runs out (*out stays null).
[[nodiscard]] int KS_CreateKSD(KSD** out);

// Frees everything of the descriptor and the descriptor; clears *holder.
void KS_FreeKSD(KSD** holder);

// Forgets the keyset's rows: key rowset, statuses and cache. The key columns stay.
void KS_ResetKSD(KSD* ksd);

// KS_ResetKSD and an empty key-column list.
void KS_ClearKSD(KSD* ksd);

// ---- Keyset work of keyset-driven and dynamic cursors (not built yet) -----------------

// Chooses the key columns of the query's tables (special columns, unique
// index, primary key). Answers kDaeNotCapable for now.
[[nodiscard]] int KS_GetKeyColDescs(scs_p_State* state);

// Runs the key query and fills the keyset. Answers kDaeNotCapable for now.
[[nodiscard]] int KS_GetKeySet_KSD(scs_p_State* state);

// Moves a window of keys by key ranges (orientation, offset). Answers
// kDaeNotCapable for now.
[[nodiscard]] int KS_FetchScroll(scs_p_State* state, uint16_t orientation, int32_t offset);

}  // namespace vnh
