// Key-based statements and the key query of a whole keyset (see ks.h).
//
// Which analysis holds what: analysis 0 the cursor's statement (ORDER BY
// its keys once kScsKeyOrderAdded; the keyed re-select while
// kScsKeyedSelectHeld), analysis 1 the statements of auxiliary cursor 1
// (key query, key ranges, a static result with its keys), analysis 2 those
// of auxiliary cursor 2 (the optimistic values).
//
// Groups, in order: statement shaping; the key query.
#include <algorithm>
#include <cstdlib>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Clamps a negative table count to 0 before it is passed to scs_p_AddQualified.
uint32_t TableCount(const scs_p_State* s) {
  return static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
}

// A piece whose text failed to grow is reported as kDaeNoMemory before anything is spliced into
// edited text i.
int Finish(scs_p_State* s, int i, ScsText* piece) {
  if (!piece->ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, i, piece->c_str());
}

// Items of the statement's ORDER BY (0 without one).
uint32_t OrderByItems(const scs_p_State* s) {
  // Items are counted only when the statement's flags say it has an ORDER BY and the item list
  // exists.
  if ((s->stmt_flags & kScrHasOrderBy) == 0 || s->order_by == nullptr) return 0;
  return s->order_by->count;
}

}  // namespace

// ---- Statement shaping -------------------------------------------------------------------

int KS_AddOrderBy(scs_p_State* s, int i) {
  if (s->keyset == nullptr) return kDaeGeneralError;
  int rc = SCR_OrderByToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  // With an ORDER BY already there, items starts at the statement's item count (at least 1, so the
  // first key gets a leading comma); without one, " ORDER BY " opens the piece and items starts at
  // 0.
  const bool had_order_by = (s->analysis[i].flags & kScrHasOrderBy) != 0;
  uint32_t items = had_order_by ? std::max<uint32_t>(OrderByItems(s), 1) : 0;
  ScsText piece;
  if (!had_order_by) piece.Add(" ORDER BY ");
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    const auto* key = GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k);
    // A key with an ORDER BY marker already sits in the ORDER BY. order_by_limit caps the total:
    // with a limit of 3 and two items present, only one key is appended.
    if (key->order_by_marker != 0) continue;
    if (s->order_by_limit != 0 && items >= s->order_by_limit) break;
    if (items > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, TableCount(s), key);
    ++items;
  }
  return Finish(s, i, &piece);
}

int KS_SetKeySelectList(scs_p_State* s, int i) {
  // The spliced piece is the key columns, qualified, comma-separated in key order.
  const int rc = SCR_SelectListToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  ScsText piece;
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    if (k > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, TableCount(s), GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k));
  }
  return Finish(s, i, &piece);
}

uint32_t KS_BatchRow(const KS_KeyBatch& batch, uint32_t g) {
  // Group g reads row first + g, clamped to the batch's last row, so extra groups repeat the last
  // key. With first 10, rows 3 and 5 groups, groups 3 and 4 both read row 12. With rows 0 it
  // returns first.
  return batch.first + (batch.rows == 0 ? 0 : std::min(g, batch.rows - 1));
}

bool KS_BatchHasNull(const KS_KeyBatch& batch) {
  // A null key dataset counts as having no NULL.
  if (batch.keys == nullptr) return false;
  for (uint32_t r = 0; r < batch.rows; ++r) {
    if (scs_p_KeyRowHasNull(batch.keys, batch.first + r)) return true;
  }
  return false;
}

void scs_p_AddKeyGroup(const scs_p_State* s, ScsText* text, const char* joiner, bool qualified,
                       const DAEDataset* keys, uint32_t row) {
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    if (k > 0) text->Add(joiner);
    const KS_KeyColDesc* key = &scs_p_KeyData(s)[k];
    if (qualified) {
      scs_p_AddQualified(text, TableCount(s), key);
    } else {
      text->Add(key->column_name);
    }
    // A NULL cell gets IS NULL and no placeholder, so the number of parameters depends on the
    // row's NULLs. With no dataset or an out-of-range row, every key gets " = ?".
    const bool null = keys != nullptr && k < keys->col_count && row < keys->row_count &&
                      keys->cols[k].indicators[row] == kIndNull;
    text->Add(null ? " IS NULL" : " = ?");
  }
}

bool scs_p_KeyRowHasNull(const DAEDataset* keys, uint32_t row) {
  for (uint16_t c = 0; keys != nullptr && row < keys->row_count && c < keys->col_count; ++c) {
    if (keys->cols[c].indicators[row] == kIndNull) return true;
  }
  return false;
}

int KS_BuildKeyWhere(scs_p_State* s, int i, const KS_KeyBatch& batch) {
  // Zero groups or zero keys would leave an empty disjunction.
  if (s == nullptr || batch.groups == 0 || scs_p_Keys(s)->count == 0) return kDaeGeneralError;
  const int rc = SCR_WhereToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  ScsText piece;
  // " WHERE " is added only when the analysis has none. For two keys and two groups, the second
  // with a NULL second key, the piece reads "( k1 = ? AND k2 = ? OR k1 = ? AND k2 IS NULL )", with
  // the names qualified.
  if ((s->analysis[i].flags & kScrHasWhere) == 0) piece.Add(" WHERE ");
  piece.Add("( ");
  for (uint32_t g = 0; g < batch.groups; ++g) {
    if (g > 0) piece.Add(" OR ");
    scs_p_AddKeyGroup(s, &piece, " AND ", true, batch.keys, KS_BatchRow(batch, g));
  }
  piece.Add(" )");
  return Finish(s, i, &piece);
}

int KS_AddKeysToSelectList(scs_p_State* s, int i) {
  // Each key is preceded by a comma and lands after the statement's own columns. ks_rows.cpp
  // matches rows by these last n_keys columns.
  const int rc = SCR_SelectListEndToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  ScsText piece;
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    piece.Add(", ");
    scs_p_AddQualified(&piece, TableCount(s), &scs_p_KeyData(s)[k]);
  }
  return Finish(s, i, &piece);
}

// ---- The key query ---------------------------------------------------------------------------

namespace {

// Analysis 0 as the cursor's statement ORDER BY its keys (edited[0]).
int StatementOrderedByKeys(scs_p_State* s) {
  // A held keyed re-select has left key equalities in analysis 0, so both flags are cleared and
  // the statement is analysed again. Otherwise an ordered edited[0] is reused as it stands.
  if ((s->flags & kScsKeyedSelectHeld) != 0) {
    s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  }
  if ((s->flags & kScsKeyOrderAdded) != 0 && s->edited[0] != nullptr) return kDaeOk;
  int rc = scs_p_AnalyseInto(s, 0, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 0);
  if (rc == kDaeOk) s->flags |= kScsKeyOrderAdded;
  return rc;
}

// The keys' rows of the executed key query into the keyset.
int FillKeyset(scs_p_State* s, uint32_t aux) {
  KSD* ksd = s->keyset;
  KS_ResetKSD(ksd);
  uint32_t rows = 0;
  int rc = dsc_Open(&ksd->cache, s->lower, aux, &ksd->keys, &rows);
  // row_limit is set from the row count even when the open fails, capped at INT32_MAX.
  s->row_limit = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "KS_GetKeySet_KSD: Could not fill dataset cache");
    return rc;
  }
  return KS_KeysetFilled(ksd, rows);
}

}  // namespace

int KS_KeysetFilled(KSD* ksd, uint32_t rows) {
  // A cache held in files has no resident window. At least one status slot is calloc'd, so zero
  // rows still allocate. The statuses start at 0, and a failed allocation resets the KSD.
  if (ksd->cache.state == kDscInFiles) ksd->first_resident = kDscNoWindow;
  ksd->status = static_cast<uint16_t*>(std::calloc(std::max<uint32_t>(rows, 1), sizeof(uint16_t)));
  if (ksd->status == nullptr) {
    KS_ResetKSD(ksd);
    return kDaeNoMemory;
  }
  ksd->n_status = rows;
  return kDaeOk;
}

int KS_GetKeySet_KSD(scs_p_State* s) {
  const uint32_t aux = s->aux_cursor[0];
  // Order matters: the ordered statement in edited[0] is analysed into analysis 1, its select list
  // becomes the keys, and it is prepared on auxiliary cursor 0. It is then bound with the saved
  // parameters, executed and read into the keyset. Row-array entries are set only when the lower
  // layer uses row arrays and there are parameter entries.
  int rc = StatementOrderedByKeys(s);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 0, 1);
  if (rc == kDaeOk) rc = KS_SetKeySelectList(s, 1);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, aux, scs_p_EditedText(s, 1), nullptr);
  if (rc != kDaeOk) return rc;
  rc = scs_p_BindWithSaved(s, aux, nullptr);
  if (rc == kDaeOk && s->lower_row_arrays != 0 && s->n_param_entries != 0) {
    rc = ScsDown().SetRowArray(aux, s->n_param_entries, s->param_entries);
  }
  if (rc == kDaeOk) rc = ScsDown().Execute(aux);
  if (rc == kDaeOk) rc = FillKeyset(s, aux);
  (void)ScsDown().CloseCursor(aux);  // (void): the keys are in the keyset
  return rc;
}

}  // namespace vnh
