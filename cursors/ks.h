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
// statement serves every batch. KS_FetchScroll (ks_scroll.cpp) moves a
// window of keys by key ranges instead of reading them all.
//
// Files: ks.cpp (descriptor, key choice), ks_stmt.cpp (statements, key
// query, re-fetch by keys), ks_param.cpp (parameter sets), ks_scroll.cpp
// (key-range windows).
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

// Keyset row k as a row of keys, or -1 when it is not resident.
[[nodiscard]] int64_t KS_ResidentRow(const KSD* ksd, uint64_t k);

// ---- Choosing the key columns (ks.cpp) ----------------------------------------------------

// The key columns of the state's FROM-list tables: from the connection's
// cache, else special columns (best row identifier), else a unique index,
// else the primary key, each source asked for the tables the ones before
// left without a key; columns of unknown type are described. 0; 84 when no
// source gives a key column; a catalog failure's code (logged).
[[nodiscard]] int KS_GetKeyColDescs(scs_p_State* state);

// The three sources: append the key columns of every table whose done
// flag is clear and set its flag. 0; 84 when some table got none; 43 when
// the lower layer has no such catalog function; a catalog failure's code.
[[nodiscard]] int KS_GetKeyColDescs_SpCols(scs_p_State* state, uint8_t* done);
[[nodiscard]] int KS_GetKeyColDescs_Stats(scs_p_State* state, uint8_t* done);
[[nodiscard]] int KS_GetKeyColDescs_PKeys(scs_p_State* state, uint8_t* done);

// ---- Key-based statements (ks_stmt.cpp) -----------------------------------------------------
//
// Each works on analysis i of the state and leaves its text in edited[i]:
// 15 when the tree has no place for the piece, 16 when memory runs out.

// ORDER BY the key columns not already ordered by (within the connection's
// limit of ORDER BY columns). The checked form gives 15 for a missing state.
[[nodiscard]] int KS_AddOrderBy(scs_p_State* state, int i);
[[nodiscard]] int KS_AddOrderByChecked(scs_p_State* state, int i);

// The select list becomes the key columns.
[[nodiscard]] int KS_SetKeySelectList(scs_p_State* state, int i);

// "( k1 = ? AND k2 = ? OR ... )" for n rows in front of the WHERE condition
// (which follows in parentheses). 15 for n = 0.
[[nodiscard]] int KS_BuildKeyWhere(scs_p_State* state, int i, uint32_t n);

// ---- Keysets and re-fetches (ks_stmt.cpp) ---------------------------------------------------

// The key query of a whole keyset: the statement ORDER BY its keys with
// the keys as select list, run on auxiliary cursor 1 with the saved
// parameters; its rows fill the keyset (row_limit: their number; statuses
// all 0). 0 or the failing step's code.
[[nodiscard]] int KS_GetKeySet_KSD(scs_p_State* state);

// The rows of keys [first, first + count) of key_rows that still exist
// (and still satisfy the statement), as key rows in keyset order, into
// *out (a new heap dataset). Runs on auxiliary cursor 2.
[[nodiscard]] int KS_FetchByKeys(scs_p_State* state, const DAEDataset* key_rows, uint32_t first,
                                 uint32_t count, DAEDataset** out);

// Marks the rows that are gone among keys [first, first + count) of
// key_rows, whose rows rowset holds in key order except for the missing
// ones: each missing key gets an empty (NULL) row at its place in rowset
// and, when key_rows row first is keyset row keyset_row, status 1
// (deleted) in the keyset. 0, 16, or the re-fetch's code.
[[nodiscard]] int scs_p_KeysetRowsMatch(scs_p_State* state, DAEDataset* rowset,
                                        const DAEDataset* key_rows, uint32_t first, uint32_t count,
                                        uint32_t keyset_row);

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

// ---- Key-range windows (ks_scroll.cpp) ---------------------------------------------------------

// Moves the window of keys (orientations 1 next, 2 first, 3 last, 4 prior,
// 6 relative to the window's first row by offset): the keys are read by a
// key range from the window's boundary rows into keys (key order, W =
// window size at most), with statuses 0 and 3 beyond, and key_bounds is
// rebuilt. 82 when the range holds no row (keys then empty); 15 for
// orientation 5 or a missing edit marker; a lower failure's code.
[[nodiscard]] int KS_FetchScroll(scs_p_State* state, uint16_t orientation, int32_t offset);

}  // namespace vnh
