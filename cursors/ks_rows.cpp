// Rows found again by their key values (see ks.h, KS_RowsByKeys).
//
// A keyed select is the cursor's statement (or its tables' columns) ORDER
// BY its keys, with key equalities for a batch of rows in front of its
// WHERE condition and the key columns at the end of its select list. The
// statement for a whole batch is prepared once and kept; a batch holding a
// NULL key value gets a statement of its own, with IS NULL in that place
// (a NULL never equals a parameter). Rows come back in the statement's
// order, which need not be the keys' order any more (another user, or the
// cursor itself, may have changed the values the statement orders by): so
// every row is matched to its key by the key columns it carries, through
// an index of the keys' hashes.
//
// Groups, in order: the keyed selects; matching rows to keys; the entry.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cursors/ks.h"
#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- The keyed selects ---------------------------------------------------------------

// Analysis 0: the statement ORDER BY its keys, the batch's key equalities,
// the keys at the end of its select list; prepared on the cursor's own
// lower cursor (FOR UPDATE under lock concurrency when the lower layer does
// not lock otherwise).
int PrepareStatementSelect(scs_p_State* s, const KS_KeyBatch& batch) {
  s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  int rc = scs_p_AnalyseInto(s, 0, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 0);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 0, 0);
  if (rc == kDaeOk) rc = KS_BuildKeyWhere(s, 0, batch);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 0, 0);
  if (rc == kDaeOk) rc = KS_AddKeysToSelectList(s, 0);
  const char* tail = scs_p_LockTail(s);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->cursor, scs_p_EditedText(s, 0), tail);
  if (rc != kDaeOk) return rc;
  s->flags = static_cast<uint16_t>((s->flags | kScsKeyOrderAdded | kScsKeyedSelectHeld) &
                                   ~kScsKeyedSelectStale);
  s->keyed_batch = batch.groups;
  return kDaeOk;
}

// Analysis 2: the tables' columns and the keys of the statement's rows,
// ORDER BY the keys, with the batch's key equalities; prepared on
// auxiliary cursor 2.
int PrepareValuesSelect(scs_p_State* s, const KS_KeyBatch& batch) {
  s->generated_flags = static_cast<uint16_t>(s->generated_flags & kScsLowerReplaced);
  int rc = scs_p_AnalyseInto(s, 2, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 2);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 2, 2);
  if (rc == kDaeOk) rc = KS_BuildKeyWhere(s, 2, batch);
  if (rc == kDaeOk) rc = scs_p_AnalyseGenerated(s, scs_p_EditedText(s, 2), 2, true);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[1], scs_p_EditedText(s, 2), nullptr);
  if (rc != kDaeOk) return rc;
  s->generated_flags |= kScsOptSelectReady;
  s->values_batch = batch.groups;
  return kDaeOk;
}

// The select that serves a batch, prepared unless the kept one does. A
// batch with a NULL key value gets its own, which then is not kept.
int PrepareFor(scs_p_State* s, KS_RowsOf what, const KS_KeyBatch& batch) {
  const bool nulls = KS_BatchHasNull(batch);
  const bool dynamic = s->cursor_type == kCursorDynamic;
  if (what == KS_RowsOf::kStatement) {
    const bool held =
        (s->flags & (kScsKeyedSelectHeld | kScsKeyedSelectStale)) == kScsKeyedSelectHeld;
    if (held && !nulls && !dynamic && s->keyed_batch == batch.groups) return kDaeOk;
    const int rc = PrepareStatementSelect(s, batch);
    if (rc == kDaeOk && nulls) s->flags |= kScsKeyedSelectStale;
    return rc;
  }
  const bool held = (s->generated_flags & kScsOptSelectReady) != 0;
  if (held && !nulls && !dynamic && s->values_batch == batch.groups) return kDaeOk;
  const int rc = PrepareValuesSelect(s, batch);
  if (rc == kDaeOk && nulls) s->generated_flags &= static_cast<uint16_t>(~kScsOptSelectReady);
  return rc;
}

// One batch: its keys bound (after the statement's own parameters), run,
// every row it returns appended to rows.
int RunBatch(scs_p_State* s, uint32_t cursor, const KS_KeyBatch& batch, DAEDataset* rows) {
  DAEDataset* params = nullptr;
  int rc = KS_KeyParams(batch, s->lower_terminators != 0, &params);
  if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, cursor, params);
  if (rc == kDaeOk) rc = scs_p_SetKeyEntries(s, cursor, batch);
  if (rc == kDaeOk) rc = ScsDown().Execute(cursor);
  // Every row: a key that is not unique (NULL values) may bring more than one.
  const uint32_t chunk = batch.rows + 1;
  for (uint32_t got = chunk; rc == kDaeOk && got == chunk;) {
    rc = scs_p_FetchAppend(cursor, chunk, rows, &got);
  }
  return rc;
}

// ---- Matching rows to keys --------------------------------------------------------------

// A hash of the values of n columns of a row from column `col` on: each
// with its NULL mark and length.
uint64_t KeyHash(const DAEDataset* ds, uint32_t row, uint16_t col, uint16_t n) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* bytes, uint64_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint64_t i = 0; i < length; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (uint16_t c = col; c < col + n; ++c) {
    CellValue value;
    const bool present =
        ds->cols[c].indicators[row] == kIndValue && DAECellValue(&ds->cols[c], row, &value);
    const uint8_t mark = present ? 1 : 0;
    const uint64_t length = present ? value.bytes : 0;
    mix(&mark, sizeof mark);
    mix(&length, sizeof length);
    if (length > 0) mix(value.data, length);
  }
  return h;
}

// True when n columns of row i of a (from column ca) hold the values of row
// j of b (from column cb): same types, both NULL or the same bytes.
bool SameKey(const DAEDataset* a, uint32_t i, uint16_t ca, const DAEDataset* b, uint32_t j,
             uint16_t cb, uint16_t n) {
  for (uint16_t k = 0; k < n; ++k) {
    const DAEDatasetCol& x = a->cols[ca + k];
    const DAEDatasetCol& y = b->cols[cb + k];
    if (x.type != y.type) return false;
    CellValue vx;
    CellValue vy;
    const bool px = x.indicators[i] == kIndValue && DAECellValue(&x, i, &vx);
    const bool py = y.indicators[j] == kIndValue && DAECellValue(&y, j, &vy);
    if (px != py) return false;
    if (px &&
        (vx.bytes != vy.bytes || (vx.bytes > 0 && std::memcmp(vx.data, vy.data, vx.bytes) != 0))) {
      return false;
    }
  }
  return true;
}

struct HashedKey {
  uint64_t hash;
  uint32_t key;  // 0-based among the keys asked for
};

// *out: one row per key of key_rows [first, first + count), the row of
// `rows` that carries its values in its last n_keys columns (NULL when
// none does), the key columns left out; found[j] set for the keys found.
int MatchRows(const DAEDataset* rows, const DAEDataset* key_rows, uint32_t first, uint32_t count,
              uint16_t n_keys, DAEDataset** out, uint8_t* found) {
  std::fill(found, found + count, uint8_t{0});
  if (rows->col_count <= n_keys || key_rows->col_count != n_keys) return kDaeGeneralError;
  const auto data_cols = static_cast<uint16_t>(rows->col_count - n_keys);
  auto* index =
      static_cast<HashedKey*>(std::malloc(std::max<uint32_t>(count, 1) * sizeof(HashedKey)));
  if (index == nullptr) return kDaeNoMemory;
  for (uint32_t j = 0; j < count; ++j) index[j] = {KeyHash(key_rows, first + j, 0, n_keys), j};
  auto by_hash = [](const HashedKey& a, const HashedKey& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
  };
  std::sort(index, index + count, by_hash);
  DAEDataset* matched = nullptr;
  int rc = DAEDatasetCloneLayout(&matched, rows, count);
  for (uint32_t r = 0; rc == kDaeOk && r < rows->row_count; ++r) {
    const HashedKey probe{KeyHash(rows, r, data_cols, n_keys), 0};
    for (const HashedKey* h = std::lower_bound(index, index + count, probe, by_hash);
         h != index + count && h->hash == probe.hash; ++h) {
      // One row per key: a key already served leaves the row to the next alike.
      if (found[h->key] != 0 || !SameKey(key_rows, first + h->key, 0, rows, r, data_cols, n_keys)) {
        continue;
      }
      rc = DAEDatasetRowCopy(matched, rows, h->key, r, 1);
      found[h->key] = 1;
      break;
    }
  }
  std::free(index);
  while (rc == kDaeOk && matched->col_count > data_cols) {
    rc = DAEDatasetColDelete(matched, static_cast<uint16_t>(matched->col_count - 1));
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&matched);
    return rc;
  }
  *out = matched;
  return kDaeOk;
}

}  // namespace

// ---- The entry -----------------------------------------------------------------------------

int KS_RowsByKeys(scs_p_State* s, KS_RowsOf what, const DAEDataset* key_rows, uint32_t first,
                  uint32_t count, DAEDataset** out, uint8_t* found) {
  *out = nullptr;
  const uint16_t n_keys = static_cast<uint16_t>(scs_p_Keys(s)->count);
  if (key_rows == nullptr || count == 0 || n_keys == 0 || first >= key_rows->row_count ||
      key_rows->row_count - first < count) {
    return kDaeGeneralError;
  }
  const uint32_t cursor = what == KS_RowsOf::kStatement ? s->cursor : s->aux_cursor[1];
  // Batches as wide as a rowset's keys need, so that the kept statement
  // serves every fetch; a shorter batch repeats its last key.
  uint32_t batches = 0, last = 0, per = 0;
  scs_p_KeyBatchSize(s, std::max(count, scs_p_RowsetRows(s)), &batches, &last, &per);
  DAEDataset rows{};
  int rc = kDaeOk;
  for (uint32_t done = 0; rc == kDaeOk && done < count; done += per) {
    const KS_KeyBatch batch{key_rows, first + done, std::min(per, count - done), per};
    rc = PrepareFor(s, what, batch);
    if (rc == kDaeOk) rc = RunBatch(s, cursor, batch, &rows);
  }
  if (rc == kDaeOk) rc = MatchRows(&rows, key_rows, first, count, n_keys, out, found);
  DAEDatasetClear(&rows);
  return rc;
}

}  // namespace vnh
