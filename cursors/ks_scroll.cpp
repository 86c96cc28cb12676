// Key-range windows: the keys of the rows that sort after (or before) a
// boundary row, read without reading the whole keyset (see ks.h).
//
// Start with KS_FetchScroll. The order is the statement's ORDER BY items
// followed by its key columns: the seek columns (KS_SeekColumn), of which
// the state's sort width counts how many decide the order. "After the
// boundary row" is a disjunction of predicates, predicate i holding the
// first i - 1 seek columns equal to the boundary's and the i-th beyond it;
// NULL values sort as the connection's NULL collation says.
//
// Directions are the scroll orientations of sc_codes.h: next (after the
// window's last row), first, last, prior (before its first row). Modes: 1
// and 3 take the other boundary row (the first for next, the last for
// prior); 2 and 3 include the boundary row.
//
// Groups, in order: seek columns; predicates; the seek statement; the fetch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// NULL collation (get-info 85).
enum : uint16_t {
  kNullsHigh = 0,
  kNullsLow = 1,
  kNullsAtStart = 2,
  kNullsAtEnd = 4,
};

// ---- Seek columns ---------------------------------------------------------------------------

KS_KeyColDesc NamesOf(const ScsOrderItem& item) {
  KS_KeyColDesc d{};
  scs_p_CopyName(d.column_name, item.col.column_name);
  scs_p_CopyName(d.table_name, item.col.table_name);
  scs_p_CopyName(d.correlation_name, item.col.correlation_name);
  scs_p_CopyName(d.owner_name, item.col.owner_name);
  scs_p_CopyName(d.qualifier_name, item.col.qualifier_name);
  d.sql_type = item.sql_type;
  d.column_size = item.column_size;
  d.decimal_digits = item.decimal_digits;
  d.item_kind = kItemColumn;
  return d;
}

// The key whose ORDER BY marker is item number `number`, or -1.
int32_t KeyOfItem(const scs_p_State* s, uint32_t number) {
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    if (GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k)->order_by_marker == number)
      return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace

int ks_SeekColumns(const scs_p_State* s, GA_Array* out) {
  const uint32_t n_keys = scs_p_Keys(s)->count;
  const uint32_t n_items =
      (s->stmt_flags & kScrHasOrderBy) != 0 && s->order_by != nullptr ? s->order_by->count : 0;
  const uint32_t width = s->sort_width != 0 ? s->sort_width : n_keys;
  uint16_t next_value = static_cast<uint16_t>(n_keys);  // columns of key_bounds after the keys
  for (uint32_t j = 0; j < n_items && out->count < width; ++j) {
    const auto* item = GA_Get<ScsOrderItem>(s->order_by, j);
    KS_SeekColumn c{};
    c.descending = item->col.descending != 0;
    const int32_t key = item->equality != 0 ? KeyOfItem(s, j + 1) : -1;
    if (key >= 0) {
      c.names = *GA_Get<KS_KeyColDesc>(scs_p_Keys(s), static_cast<uint32_t>(key));
      c.bound_col = static_cast<uint16_t>(key);
    } else {
      c.names = NamesOf(*item);
      c.bound_col = next_value++;
      c.nullable = true;
    }
    if (GA_Append(out, &c) == 0) return kDaeNoMemory;
  }
  for (uint32_t k = 0; k < n_keys && out->count < width; ++k) {
    const auto* key = GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k);
    if (key->order_by_marker != 0) continue;
    KS_SeekColumn c{};
    c.names = *key;
    c.bound_col = static_cast<uint16_t>(k);
    if (GA_Append(out, &c) == 0) return kDaeNoMemory;
  }
  return out->count > 0 ? kDaeOk : kDaeGeneralError;
}

// ---- Predicates ---------------------------------------------------------------------------

namespace {

// True when, scanning forward in the order of a column (ascending or not),
// the NULL values come after the others.
bool NullsAfterForward(bool ascending, uint16_t collation) {
  switch (collation) {
    case kNullsHigh:
      return ascending;
    case kNullsLow:
      return !ascending;
    case kNullsAtStart:
      return false;
    case kNullsAtEnd:
      return true;
    default:
      return ascending;
  }
}

bool IsNullCell(const DAEDataset* bounds, uint32_t row, uint16_t col) {
  return col >= bounds->col_count || row >= bounds->row_count ||
         bounds->cols[col].indicators[row] == kIndNull;
}

}  // namespace

int ks_BuildKeyPredicate(uint32_t i, const KS_SeekColumn* cols, uint32_t n, uint16_t direction,
                         uint16_t mode, uint32_t table_count, uint16_t collation,
                         const DAEDataset* bounds, uint32_t bound_row, ScsText* text,
                         GA_Array* params) {
  if (i == 0 || i > n || (direction != kFetchNext && direction != kFetchPrior)) {
    return kDaeGeneralError;
  }
  const uint32_t params_before = params->count;
  ScsText predicate;
  for (uint32_t j = 0; j + 1 < i; ++j) {
    scs_p_AddQualified(&predicate, table_count, &cols[j].names);
    if (cols[j].nullable && IsNullCell(bounds, bound_row, cols[j].bound_col)) {
      predicate.Add(" IS NULL AND ");
    } else {
      predicate.Add(" = ? AND ");
      const auto index = static_cast<uint16_t>(j);
      if (GA_Append(params, &index) == 0) return kDaeNoMemory;
    }
  }
  const KS_SeekColumn& c = cols[i - 1];
  const bool forward = direction == kFetchNext;
  // Inclusion makes sense for the last predicate only: the boundary row is
  // the one whose every seek column is equal.
  const bool inclusive = (mode == 2 || mode == 3) && i == n;
  const bool greater = !c.descending == forward;
  const char* op = greater ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
  const bool nulls_follow = c.nullable && NullsAfterForward(!c.descending, collation) == forward;
  if (c.nullable && IsNullCell(bounds, bound_row, c.bound_col)) {
    if (nulls_follow) {  // nothing beyond a NULL but NULLs: the predicate is empty
      params->count = params_before;
      return kDaeOk;
    }
    scs_p_AddQualified(&predicate, table_count, &c.names);
    predicate.Add(" IS NOT NULL ");
  } else {
    if (nulls_follow) predicate.Add(" (");
    scs_p_AddQualified(&predicate, table_count, &c.names);
    predicate.Add(" ");
    predicate.Add(op);
    predicate.Add(" ? ");
    if (nulls_follow) {
      predicate.Add("OR ");
      scs_p_AddQualified(&predicate, table_count, &c.names);
      predicate.Add(" IS NULL) ");
    }
    const auto index = static_cast<uint16_t>(i - 1);
    if (GA_Append(params, &index) == 0) return kDaeNoMemory;
  }
  if (!predicate.ok()) return kDaeNoMemory;
  text->Add(predicate.c_str());
  return kDaeOk;
}

namespace {

// ---- The seek statement ----------------------------------------------------------------------

// What a key-range fetch asks.
struct Seek {
  uint16_t direction = kFetchNext;
  uint16_t mode = 0;
  uint32_t rows = 0;  // rows to read
  uint32_t a = 0;     // |offset| of a relative move
  bool relative = false;
};

// The boundary row of key_bounds for the direction and mode.
uint32_t BoundaryRow(uint16_t direction, uint16_t mode) {
  const bool last = direction == kFetchNext;
  const bool swapped = mode == 1 || mode == 3;
  return last != swapped ? 1 : 0;
}

// True for a NUMBER column (the catalog's DECIMAL or NUMERIC). The driver
// may read its value as a floating-point number, which need not be the
// value stored (1.0000000000000001 reads as 1): compared with the column
// again it would find the boundary row's neighbours or the row itself.
// Its text is exact, and a text compared with a number is read as one.
// (BINARY_DOUBLE and FLOAT values a double holds as they are.)
bool SeeksByText(const KS_KeyColDesc& column) {
  return scs_p_HasDecimalDigits(static_cast<int16_t>(column.sql_type));
}

// The select list: the keys, then the ORDER BY values the keys do not hold
// (as text, SeeksByText).
int SeekSelectList(scs_p_State* s, const GA_Array* seek) {
  int rc = SCR_SelectListToMarker(&s->analysis[1]);
  if (rc != kDaeOk) return rc;
  const uint32_t tables = static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
  ScsText piece;
  for (uint32_t k = 0; k < scs_p_Keys(s)->count; ++k) {
    if (k > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, tables, GA_Get<KS_KeyColDesc>(scs_p_Keys(s), k));
  }
  for (uint32_t j = 0; j < seek->count; ++j) {
    const auto* c = GA_Get<KS_SeekColumn>(seek, j);
    if (!c->nullable) continue;
    const bool text = SeeksByText(c->names);
    piece.Add(text ? ", TO_CHAR(" : ", ");
    scs_p_AddQualified(&piece, tables, &c->names);
    if (text) piece.Add(")");
  }
  if (!piece.ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, 1, piece.c_str());
}

// The WHERE piece of a next or prior move and the cells it binds.
int KeyRangeWhere(scs_p_State* s, const GA_Array* seek, const Seek& q, GA_Array* params) {
  int rc = SCR_WhereToMarker(&s->analysis[1]);
  if (rc != kDaeOk) return rc;
  const uint32_t tables = static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
  const auto* cols = static_cast<const KS_SeekColumn*>(seek->data);
  ScsText predicates;
  for (uint32_t i = 1; rc == kDaeOk && i <= seek->count; ++i) {
    ScsText one;
    rc = ks_BuildKeyPredicate(i, cols, seek->count, q.direction, q.mode, tables, s->null_collation,
                              s->key_bounds, BoundaryRow(q.direction, q.mode), &one, params);
    if (rc != kDaeOk || one.size() == 0) continue;
    if (predicates.size() > 0) predicates.Add(" OR ");
    predicates.Add(one.c_str());
  }
  if (rc != kDaeOk) return rc;
  ScsText piece;
  if ((s->analysis[1].flags & kScrHasWhere) == 0) piece.Add(" WHERE ");
  piece.Add("( ");
  piece.Add(predicates.size() > 0 ? predicates.c_str() : "1 = 0 ");
  piece.Add(" )");
  if (!piece.ok() || !predicates.ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, 1, piece.c_str());
}

// The statement of a key-range fetch in edited[1]; *out_params the seek
// columns (indexes) whose boundary values it binds, in order.
int BuildScrollSql(scs_p_State* s, const GA_Array* seek, const Seek& q, GA_Array* out_params) {
  int rc = SeekSelectList(s, seek);
  if (rc == kDaeOk && (q.direction == kFetchNext || q.direction == kFetchPrior)) {
    rc = scs_p_AnalyseEdited(s, 1, 1);
    if (rc == kDaeOk) rc = KeyRangeWhere(s, seek, q, out_params);
  }
  if (rc == kDaeOk && (q.direction == kFetchLast || q.direction == kFetchPrior)) {
    rc = scs_p_AnalyseEdited(s, 1, 1);
    if (rc == kDaeOk) rc = SCR_OrderByReverse(&s->analysis[1]);
    if (rc == kDaeOk) rc = scs_p_TakeRegenerated(s, 1);
  }
  return rc;
}

// The boundary values of the seek columns listed, as parameters.
int SeekParams(const scs_p_State* s, const GA_Array* seek, const GA_Array* listed, uint32_t row,
               DAEDataset** out) {
  *out = nullptr;
  const uint32_t n = listed->count;
  if (n == 0) return kDaeOk;
  auto* rows = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
  auto* cols = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
  int rc = rows != nullptr && cols != nullptr ? kDaeOk : kDaeNoMemory;
  for (uint32_t j = 0; rc == kDaeOk && j < n; ++j) {
    const uint16_t index = *GA_Get<uint16_t>(listed, j);
    rows[j] = row;
    cols[j] = GA_Get<KS_SeekColumn>(seek, index)->bound_col;
  }
  if (rc == kDaeOk) {
    rc = KS_ParamsFromCells(s->key_bounds, rows, cols, n, s->lower_terminators != 0, false, out);
  }
  std::free(rows);
  std::free(cols);
  return rc;
}

// Row-array entries of the seek parameters (each described by its seek
// column), then the client's parameter entries.
int SeekEntries(scs_p_State* s, uint32_t aux, const GA_Array* seek, const GA_Array* listed) {
  if (s->lower_row_arrays == 0) return kDaeOk;
  scs_p_ClearColEntries(s);
  int rc = kDaeOk;
  for (uint32_t j = 0; rc == kDaeOk && j < listed->count; ++j) {
    const uint16_t index = *GA_Get<uint16_t>(listed, j);
    rc = scs_p_KeyParamsGrow(s, &GA_Get<KS_SeekColumn>(seek, index)->names, 1);
  }
  if (rc == kDaeOk) rc = scs_p_ColDescsGrow(s, nullptr, 0, true);
  if (rc != kDaeOk || s->n_col_entries == 0) return rc;
  return ScsDown().SetRowArray(aux, s->n_col_entries, s->col_entries);
}

// ---- The fetch ----------------------------------------------------------------------------

// The rows of keys a window holds: the rowset, and at least the keyset size.
uint32_t WindowSize(const scs_p_State* s) {
  const uint32_t rowset = scs_p_RowsetRows(s);
  if (s->cursor_type == kCursorDynamic) return rowset;
  return std::max<uint32_t>(rowset, static_cast<uint32_t>(std::max(s->keyset_size, 0)));
}

// What a move asks, for a window of w rows of which `held` are filled.
int PlanSeek(uint16_t orientation, int32_t offset, uint32_t w, uint32_t held, Seek* q) {
  if (orientation >= kFetchNext && orientation <= kFetchPrior) {
    q->direction = orientation;
    q->rows = w;
    return kDaeOk;
  }
  if (orientation != kFetchRelative) return kDaeGeneralError;
  q->relative = true;
  if (offset == 0) {
    *q = Seek{kFetchNext, 3, w, 0, true};
    return kDaeOk;
  }
  const uint64_t a = offset > 0 ? uint64_t(offset) : uint64_t(-int64_t{offset});
  q->a = static_cast<uint32_t>(a);
  q->direction = offset > 0 ? kFetchNext : kFetchPrior;
  if (w > a) {
    q->rows = static_cast<uint32_t>(w + a - 1);
    q->mode = offset < 0 && held < w ? 3 : 1;
  } else {
    q->rows = q->a;
    q->mode = 0;
  }
  return kDaeOk;
}

// Rows [*out_from, *out_from + *out_count) of the fetched rows make the
// new window after a relative move.
void CutWindow(const Seek& q, uint32_t w, uint32_t held, uint32_t fetched, uint32_t* out_from,
               uint32_t* out_count) {
  uint64_t from = 0;
  uint64_t count = w;
  if (q.relative && q.a != 0) {
    if (q.mode == 3) {
      const uint64_t reach = uint64_t{held} + q.a;
      count = std::min<uint64_t>(w, reach);
      from = reach > w ? reach - w : 0;
    } else {
      from = w > q.a ? q.a - 1 : q.a - w;
    }
  }
  from = std::min<uint64_t>(from, fetched);
  *out_from = static_cast<uint32_t>(from);
  *out_count = static_cast<uint32_t>(std::min<uint64_t>(count, fetched - from));
}

// The window [from, from + count) of fetched as the keyset (key columns
// only) and its first and last rows as key_bounds.
int TakeWindow(scs_p_State* s, DAEDataset* fetched, uint32_t from, uint32_t count, uint32_t w,
               bool reversed) {
  DAEDataset* window = nullptr;
  int rc = DAEDatasetCloneLayout(&window, fetched, count);
  for (uint32_t j = 0; rc == kDaeOk && j < count; ++j) {
    rc = DAEDatasetRowCopy(window, fetched, j, from + j, 1);
  }
  if (rc == kDaeOk && reversed) rc = DAEDatasetReverse(&window);
  DAEDataset* bounds = nullptr;
  if (rc == kDaeOk) rc = DAEDatasetCloneLayout(&bounds, window, 2);
  if (rc == kDaeOk) rc = DAEDatasetRowCopy(bounds, window, 0, 0, 0);
  if (rc == kDaeOk) rc = DAEDatasetRowCopy(bounds, window, 1, count - 1, 0);
  const uint16_t n_keys = static_cast<uint16_t>(scs_p_Keys(s)->count);
  while (rc == kDaeOk && window->col_count > n_keys) {
    rc = DAEDatasetColDelete(window, static_cast<uint16_t>(window->col_count - 1));
  }
  KSD* ksd = s->keyset;
  if (rc == kDaeOk) {
    ksd->status = static_cast<uint16_t*>(std::malloc(std::max<uint32_t>(w, 1) * sizeof(uint16_t)));
    if (ksd->status == nullptr) rc = kDaeNoMemory;
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&window);
    DAEDatasetFree(&bounds);
    return rc;
  }
  for (uint32_t j = 0; j < w; ++j) ksd->status[j] = j < count ? kRowSuccess : kRowNoRow;
  ksd->n_status = w;
  ksd->keys = *window;
  std::free(window);
  DAEDatasetFree(&s->key_bounds);
  s->key_bounds = bounds;
  return kDaeOk;
}

// Analysis 1: the statement ORDER BY its keys (edited[0] keeps that text).
int OrderedStatement(scs_p_State* s) {
  s->flags &= static_cast<uint16_t>(~(kScsKeyOrderAdded | kScsKeyedSelectHeld));
  int rc = scs_p_AnalyseInto(s, 0, s->stmt_text, false);
  if (rc == kDaeOk) rc = KS_AddOrderBy(s, 0);
  if (rc != kDaeOk) return rc;
  s->flags |= kScsKeyOrderAdded;
  scs_p_ClearColEntries(s);
  return scs_p_AnalyseEdited(s, 0, 1);
}

// Steps after the prepare: bind, execute, read the rows.
int RunSeek(scs_p_State* s, const GA_Array* seek, const GA_Array* listed, const Seek& q,
            DAEDataset* fetched) {
  const uint32_t aux = s->aux_cursor[0];
  DAEDataset* params = nullptr;
  int rc = SeekParams(s, seek, listed, BoundaryRow(q.direction, q.mode), &params);
  if (rc == kDaeOk) rc = scs_p_BindWithSaved(s, aux, params);
  if (rc == kDaeOk) rc = SeekEntries(s, aux, seek, listed);
  if (rc == kDaeOk) rc = ScsDown().Execute(aux);
  uint32_t got = 0;
  if (rc == kDaeOk) rc = scs_p_FetchAppend(aux, q.rows, fetched, &got);
  return rc;
}

}  // namespace

int KS_FetchScroll(scs_p_State* s, uint16_t orientation, int32_t offset) {
  KSD* ksd = s->keyset;
  const uint32_t w = WindowSize(s);
  const uint32_t held = ksd->keys.row_count;
  Seek q;
  int rc = PlanSeek(orientation, offset, w, held, &q);
  if (rc != kDaeOk) return rc;
  const bool ranged = q.direction == kFetchNext || q.direction == kFetchPrior;
  if (ranged && (s->key_bounds == nullptr || s->key_bounds->row_count != 2)) {
    return kDaeGeneralError;  // a move from a window needs one
  }
  GA_Array* seek = GA_Create(sizeof(KS_SeekColumn));
  GA_Array* listed = GA_Create(sizeof(uint16_t));
  rc = seek != nullptr && listed != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = OrderedStatement(s);
  if (rc == kDaeOk) rc = ks_SeekColumns(s, seek);
  if (rc == kDaeOk) rc = BuildScrollSql(s, seek, q, listed);
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[0], scs_p_EditedText(s, 1), nullptr);
  DAEDataset fetched{};
  if (rc == kDaeOk) {
    rc = RunSeek(s, seek, listed, q, &fetched);
    (void)ScsDown().CloseCursor(s->aux_cursor[0]);  // (void): the rows are in hand
  }
  GA_Destroy(&seek, nullptr);
  GA_Destroy(&listed, nullptr);
  if (rc != kDaeOk) {
    DAEDatasetClear(&fetched);
    return rc;
  }
  uint32_t from = 0;
  uint32_t count = 0;
  CutWindow(q, w, held, fetched.row_count, &from, &count);
  KS_ResetKSD(ksd);
  if (count == 0) {
    DAEDatasetClear(&fetched);
    return kDaeNoDataFound;
  }
  const bool reversed = q.direction == kFetchLast || q.direction == kFetchPrior;
  rc = TakeWindow(s, &fetched, from, count, w, reversed);
  DAEDatasetClear(&fetched);
  return rc;
}

}  // namespace vnh
