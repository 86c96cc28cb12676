// Keysets: the key values by which keyset-driven and dynamic cursors,
// positioned operations and optimistic checks find rows again.
//
// Start with KSD, the keyset descriptor every scroll state owns, then
// KS_GetKeyColDescs (which columns are the keys, chosen once per set of
// tables and connection) and KS_GetKeySet_KSD (the key query that fills a
// whole keyset). The key-based statements are shaped on the state's
// analyses through the edit marker (see sc_stmt.cpp): ORDER BY the keys, a
// select list of the keys, key equalities for a batch of rows. Rows are
// found again in batches of as many rows as the parameter limit leaves room
// for; a short last batch repeats its last row so that one prepared
// statement serves every batch; each row is matched to its key by the key
// values it carries (KS_RowsByKeys). KS_FetchScroll (ks_scroll.cpp) moves a
// window of keys by key ranges instead of reading them all.
//
// Files: ks.cpp (descriptor, key choice), ks_stmt.cpp (statements, key
// query), ks_rows.cpp (rows found again by key), ks_param.cpp (parameter
// sets), ks_scroll.cpp (key-range windows).
//
// Invariants:
//  1. status holds n_status entries, one per keyset row; none while the
//     keyset is not filled.
//  2. keys holds the resident key rows and exactly one column per key
//     column, in key order (the seek values of a window live in the
//     state's key_bounds); while the cache has spilled, row 0 of keys is
//     keyset row first_resident (kDscNoWindow: nothing read yet).
//  3. key_columns is never null between KS_CreateKSD and KS_FreeKSD; its
//     elements' ORDER BY markers are those of the current statement.
// check_keyset asserts 1, 2 (with the invariants of keys and of the cache)
// and 3 but the markers, in the builds that check invariants.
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

// The invariants above; compiled out of the builds that do not check them.
void check_keyset_invariants(const KSD* ksd);
inline void check_keyset(const KSD* ksd) {
  if constexpr (kCheckInvariants) check_keyset_invariants(ksd);
}

// Forgets the keyset's rows: key rowset, statuses and cache. The key columns stay.
void KS_ResetKSD(KSD* ksd);

// KS_ResetKSD and an empty key-column list.
void KS_ClearKSD(KSD* ksd);

// After the cache and keys were filled with `rows` key rows: the statuses
// (all 0) and the window of a spilled cache. 0 or 16 (the keyset reset).
[[nodiscard]] int KS_KeysetFilled(KSD* ksd, uint32_t rows);

// Keyset row k as a row of keys, or -1 when it is not resident.
[[nodiscard]] int64_t KS_ResidentRow(const KSD* ksd, uint64_t k);

// ---- Choosing the key columns (ks.cpp) ----------------------------------------------------

// The key columns of the state's FROM-list tables: from the connection's
// cache, else special columns (best row identifier), else a unique index,
// else the primary key, each source asked for the tables the ones before
// left without a key; columns of unknown type are described. A key names
// exactly one row: a unique index serves only when none of its columns may
// be NULL, no key serves whose columns the lower layer reads as
// floating-point values, and a table whose unique keys all fail so is
// keyed by ROWID.
// 0; 84 when no source gives a key column; a catalog failure's code
// (logged).
[[nodiscard]] int KS_GetKeyColDescs(scs_p_State* state);

// Where a table stands in the choice (one flag per table, `done` below).
enum : uint8_t {
  kKsTableWithoutKey = 0,     // no source has given its key yet
  kKsTableKeyed = 1,          // its key columns are taken
  kKsTableKeyPassedOver = 2,  // none yet: a unique key was passed over (a column may be
                              // NULL, or is read as a floating-point value)
};

// The three sources: append the key columns of every table not yet keyed
// and mark it keyed (or kKsTableKeyPassedOver when its only unique keys
// were passed over). 0; 84 when some table got none; 43 when the lower layer has
// no such catalog function; a catalog failure's code.
[[nodiscard]] int KS_GetKeyColDescs_SpCols(scs_p_State* state, uint8_t* done);
[[nodiscard]] int KS_GetKeyColDescs_Stats(scs_p_State* state, uint8_t* done);
[[nodiscard]] int KS_GetKeyColDescs_PKeys(scs_p_State* state, uint8_t* done);

// ---- Key-based statements (ks_stmt.cpp) -----------------------------------------------------
//
// Each works on analysis i of the state and leaves its text in edited[i]:
// 15 when the tree has no place for the piece, 16 when memory runs out.

// ORDER BY the key columns not already ordered by (within the connection's
// limit of ORDER BY columns).
[[nodiscard]] int KS_AddOrderBy(scs_p_State* state, int i);

// The select list becomes the key columns.
[[nodiscard]] int KS_SetKeySelectList(scs_p_State* state, int i);

// The keys of a batch of rows found again by key: rows [first, first +
// rows) of keys, bound as `groups` groups of the key columns (groups
// beyond the rows repeat the last row, so that one statement serves every
// batch). Without keys, a batch of `groups` groups whose values are not
// known yet (every key column compared with "= ?").
struct KS_KeyBatch {
  const DAEDataset* keys = nullptr;
  uint32_t first = 0;
  uint32_t rows = 0;
  uint32_t groups = 0;
};

// Key row of group g of a batch.
[[nodiscard]] uint32_t KS_BatchRow(const KS_KeyBatch& batch, uint32_t g);
// True when a key value the batch binds is NULL.
[[nodiscard]] bool KS_BatchHasNull(const KS_KeyBatch& batch);

// "( k1 = ? AND k2 IS NULL OR ... )" for the groups of a batch in front of
// the WHERE condition (which follows in parentheses): a NULL key value is
// compared with IS NULL and binds nothing. 15 for no groups.
[[nodiscard]] int KS_BuildKeyWhere(scs_p_State* state, int i, const KS_KeyBatch& batch);

// The select list gets the key columns at its end (a "*" written out as
// "t.*" first), so that every row a keyed select returns names its key.
[[nodiscard]] int KS_AddKeysToSelectList(scs_p_State* state, int i);

// ---- Keysets (ks_stmt.cpp) -------------------------------------------------------------------

// The key query of a whole keyset: the statement ORDER BY its keys with
// the keys as select list, run on auxiliary cursor 1 with the saved
// parameters; its rows fill the keyset (row_limit: their number; statuses
// all 0). 0 or the failing step's code.
[[nodiscard]] int KS_GetKeySet_KSD(scs_p_State* state);

// ---- Rows found again by key (ks_rows.cpp) --------------------------------------------------

// Which keyed select finds the rows: the statement's own select list, on
// the cursor's own lower cursor; or the tables' columns (the values of
// optimistic concurrency), on auxiliary cursor 2.
enum class KS_RowsOf { kStatement, kTableColumns };

// The rows of keys [first, first + count) of key_rows, as they are now:
// *out (a new heap dataset) holds one row per key, in key order, an
// all-NULL row for a key whose row is gone (or no longer satisfies the
// statement); found[j] (count entries) is 1 when key first + j has its
// row. The rows are read in batches by a keyed select whose select list
// ends with the key columns, and each row is matched to its key by those
// values, never by its place among the rows returned: an update that moved
// a row in the statement's order still finds it, and a key gets at most
// one row. The lower cursor is left open (callers close it). 0, 16, or a
// failing step's code.
[[nodiscard]] int KS_RowsByKeys(scs_p_State* state, KS_RowsOf what, const DAEDataset* key_rows,
                                uint32_t first, uint32_t count, DAEDataset** out, uint8_t* found);

// ---- Parameter sets (ks_param.cpp) -------------------------------------------------------------

// A one-row dataset of parameters from rows of source: repetitions groups of
// the source's columns; group r takes row first + r while r < rows - 1 and
// that row exists, every later group repeats the last row taken. Each
// column keeps its type and is fitted to its value: NUL-terminated texts
// to their length (+ terminator), fixed texts cut to their string length
// (trim) and given a terminator (terminators), cells of types 15, 16 and
// 26 deep-copied. With drop_nulls, every column NULL in any of the rows is
// left out: *out_null_count gets their number and *out_null_flags (malloc,
// one u16 per source column, 1 for a dropped one) which they are.
// 15 for a missing source, columns or out pointer, repetitions or rows 0,
// rows > repetitions; 16.
[[nodiscard]] int KS_GetParamSet(const DAEDataset* source, uint32_t first, uint32_t repetitions,
                                 uint32_t rows, DAEDataset** out, bool terminators, bool trim,
                                 bool drop_nulls, uint32_t* out_null_count,
                                 uint16_t** out_null_flags);

// A one-row dataset of n parameters: cell (rows[j], cols[j]) of source as
// parameter j, fitted as by KS_GetParamSet. 0, 15 (a missing cell), 16.
[[nodiscard]] int KS_ParamsFromCells(const DAEDataset* source, const uint32_t* rows,
                                     const uint16_t* cols, uint32_t n, bool terminators, bool trim,
                                     DAEDataset** out);

// The parameters of a batch's key predicates (KS_BuildKeyWhere): every key
// value of its groups in order, NULL values left out (they are compared
// with IS NULL). 0, 15, 16.
[[nodiscard]] int KS_KeyParams(const KS_KeyBatch& batch, bool terminators, DAEDataset** out);

// ---- Key-range windows (ks_scroll.cpp) ---------------------------------------------------------

// Moves the window of keys (orientations 1 next, 2 first, 3 last, 4 prior,
// 6 relative to the window's first row by offset): the keys are read by a
// key range from the window's boundary rows into keys (key order, W =
// window size at most), with statuses 0 and 3 beyond, and key_bounds is
// rebuilt. 82 when the range holds no row (keys then empty); 15 for
// orientation 5 or a missing edit marker; a lower failure's code.
[[nodiscard]] int KS_FetchScroll(scs_p_State* state, uint16_t orientation, int32_t offset);

}  // namespace vnh
