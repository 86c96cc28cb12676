// Key-based statements, the key query of a whole keyset, and finding rows
// again by their keys (see ks.h).
//
// Which analysis holds what: analysis 0 the cursor's statement (ORDER BY
// its keys once kScsKeyOrderAdded; the keyed re-select while
// kScsKeyedSelectHeld), analysis 1 the statements of auxiliary cursor 1
// (key query, key ranges), analysis 2 those of auxiliary cursor 2 (the
// re-fetch of keys, the optimistic values).
//
// Groups, in order: statement shaping; the key query; re-fetch by keys.
#include <algorithm>
#include <cstdlib>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

uint32_t TableCount(const scs_p_State* s) {
  return static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
}

int Finish(scs_p_State* s, int i, ScsText* piece) {
  if (!piece->ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, i, piece->c_str());
}

// Items of the statement's ORDER BY (0 without one).
uint32_t OrderByItems(const scs_p_State* s) {
  if ((s->stmt_flags & kScrHasOrderBy) == 0 || s->order_by == nullptr) return 0;
  return s->order_by->count;
}

}  // namespace

// ---- Statement shaping -------------------------------------------------------------------

int KS_AddOrderBy(scs_p_State* s, int i) {
  if (s->keyset == nullptr) return kDaeGeneralError;
  int rc = SCR_OrderByToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  const bool had_order_by = (s->analysis[i].flags & kScrHasOrderBy) != 0;
  uint32_t items = had_order_by ? std::max<uint32_t>(OrderByItems(s), 1) : 0;
  ScsText piece;
  if (!had_order_by) piece.Add(" ORDER BY ");
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    const auto* key = GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k);
    if (key->order_by_marker != 0) continue;
    if (s->order_by_limit != 0 && items >= s->order_by_limit) break;
    if (items > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, TableCount(s), key);
    ++items;
  }
  return Finish(s, i, &piece);
}

int KS_AddOrderByChecked(scs_p_State* s, int i) {
  if (s == nullptr || i < 0 || i > 2) return kDaeGeneralError;
  return KS_AddOrderBy(s, i);
}

int KS_SetKeySelectList(scs_p_State* s, int i) {
  const int rc = SCR_SelectListToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  ScsText piece;
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    if (k > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, TableCount(s), GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k));
  }
  return Finish(s, i, &piece);
}

int KS_BuildKeyWhere(scs_p_State* s, int i, uint32_t n) {
  if (s == nullptr || n == 0 || scs_p_Keys(s)->count == 0) return kDaeGeneralError;
  const int rc = SCR_WhereToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  ScsText piece;
  if ((s->analysis[i].flags & kScrHasWhere) == 0) piece.Add(" WHERE ");
  piece.Add("( ");
  for (uint32_t r = 0; r < n; ++r) {
    if (r > 0) piece.Add(" OR ");
    for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
      if (k > 0) piece.Add(" AND ");
      scs_p_AddQualified(&piece, TableCount(s), GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k));
      piece.Add(" = ?");
    }
  }
  piece.Add(" )");
  return Finish(s, i, &piece);
}

// ---- The key query ---------------------------------------------------------------------------

namespace {

// Analysis 0 as the cursor's statement ORDER BY its keys (edited[0]).
int StatementOrderedByKeys(scs_p_State* s) {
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
  s->row_limit = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "KS_GetKeySet_KSD: Could not fill dataset cache");
    return rc;
  }
  if (ksd->cache.state == kDscInFiles) ksd->first_resident = kDscNoWindow;
  ksd->status = static_cast<uint16_t*>(std::calloc(std::max<uint32_t>(rows, 1), sizeof(uint16_t)));
  if (ksd->status == nullptr) {
    KS_ResetKSD(ksd);
    return kDaeNoMemory;
  }
  ksd->n_status = rows;
  return kDaeOk;
}

}  // namespace

int KS_GetKeySet_KSD(scs_p_State* s) {
  const uint32_t aux = s->aux_cursor[0];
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

// ---- Re-fetch by keys --------------------------------------------------------------------------

namespace {

// Analysis 2: the statement ORDER BY its keys, its keys as select list,
// key equalities for a batch of per rows; prepared on auxiliary cursor 2.
int PrepareKeyRefetch(scs_p_State* s, uint32_t per) {
  s->generated_flags = 0;
  int rc = scs_p_AnalyseInto(s, 2, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 2);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 2, 2);
  if (rc == kDaeOk) rc = KS_SetKeySelectList(s, 2);
  if (rc == kDaeOk) rc = scs_p_AnalyseEdited(s, 2, 2);
  if (rc == kDaeOk) rc = KS_BuildKeyWhere(s, 2, per);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[1], scs_p_EditedText(s, 2), nullptr);
  if (rc == kDaeOk) {
    s->generated_flags |= kScsKeyRefetchReady;
    s->refetch_batch = per;
  }
  return rc;
}

}  // namespace

int KS_FetchByKeys(scs_p_State* s, const DAEDataset* key_rows, uint32_t first, uint32_t count,
                   DAEDataset** out) {
  if (out == nullptr) return kDaeGeneralError;
  *out = nullptr;
  if (key_rows == nullptr || count == 0 || first >= key_rows->row_count) return kDaeGeneralError;
  count = std::min(count, key_rows->row_count - first);
  uint32_t batches = 0, last = 0, per = 0;
  scs_p_KeyBatchSize(s, count, &batches, &last, &per);
  const uint32_t aux = s->aux_cursor[1];
  int rc = kDaeOk;
  // The held select binds `refetch_batch` keys: another batch size needs another text.
  if ((s->generated_flags & kScsKeyRefetchReady) == 0 || s->refetch_batch != per ||
      s->cursor_type == kScsDynamic) {
    rc = PrepareKeyRefetch(s, per);
  }
  auto* found = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (found == nullptr) rc = kDaeNoMemory;
  const auto* keys = static_cast<const KS_KeyColDesc*>(scs_p_Keys(s)->data);
  for (uint32_t b = 0; rc == kDaeOk && b < batches; ++b) {
    const uint32_t in_batch = b + 1 == batches ? last : per;
    DAEDataset* params = nullptr;
    rc = KS_GetParamSet(key_rows, first + b * per, per, in_batch, &params, s->lower_terminators != 0,
                        false, false, nullptr, nullptr);
    if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, aux, params);
    if (rc == kDaeOk && b == 0) rc = scs_p_SetKeyEntries(s, aux, keys, scs_p_Keys(s)->count, per);
    if (rc == kDaeOk) rc = ScsDown().Execute(aux);
    uint32_t got = 0;
    if (rc == kDaeOk) rc = scs_p_FetchAppend(aux, in_batch, found, &got);
    (void)ScsDown().CloseCursor(aux);  // (void): the rows are in hand
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&found);
    scs_p_MoveAuxDiagnostics(s);
    return rc;
  }
  *out = found;
  return kDaeOk;
}

int scs_p_KeysetRowsMatch(scs_p_State* s, DAEDataset* rowset, const DAEDataset* key_rows,
                          uint32_t first, uint32_t count, uint32_t keyset_row) {
  DAEDataset* still = nullptr;
  int rc = KS_FetchByKeys(s, key_rows, first, count, &still);
  if (rc != kDaeOk) return rc;
  count = std::min(count, key_rows->row_count - first);
  DAEDataset* matched = nullptr;
  rc = DAEDatasetCloneLayout(&matched, rowset, count);
  uint32_t j = 0;  // the next re-fetched key, and the next row of rowset
  KSD* ksd = s->keyset;
  for (uint32_t i = 0; rc == kDaeOk && i < count; ++i) {
    int equal = 0;
    if (j < still->row_count && j < rowset->row_count) {
      rc = DAEDatasetRowCompare(key_rows, first + i, still, j, &equal);
    }
    if (rc != kDaeOk) break;
    if (equal != 0) {
      rc = DAEDatasetRowCopy(matched, rowset, i, j, 1);
      ++j;
    } else if (uint64_t{keyset_row} + i < ksd->n_status) {
      ksd->status[keyset_row + i] = kRowDeleted;  // the row stays NULL
    }
  }
  if (rc == kDaeOk) {
    DAEDatasetClear(rowset);
    *rowset = *matched;
    std::free(matched);
    matched = nullptr;
  }
  DAEDatasetFree(&matched);
  DAEDatasetFree(&still);
  return rc;
}

}  // namespace vnh
