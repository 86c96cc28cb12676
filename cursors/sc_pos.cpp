// Positioned operations of set-position (position, refresh, update, delete
// and add on rows of the current rowset), their resumption after data at
// execution, the lock of fetched rows, and the keyed statements that the
// bulk operations (sc_bulk.cpp) share.
//
// Start with scs_p_SetPosOp. The engine writes each statement itself for
// the query's one table: UPDATE and DELETE find a row by the values of its
// key columns (IS NULL for a NULL one; under values concurrency also by
// the values last fetched: a row another user changed matches nothing);
// UPDATE and INSERT set the table columns behind the listed result columns
// (an alias names its base column; an expression is no column and is
// refused), and change one row or none (AddOneRowWhere): a row whose
// predicates name more than one row changes nothing. Statements run on
// auxiliary cursor 1 one row at a time; a row that fails gets status 5 and
// the operation goes on, and the diagnostics of every row end up on the
// client's cursor. Refresh is not offered (43); an operation that does
// not exist, or a row outside the rowset, is refused before anything
// changes (scs_p_CheckSetPos).
//
// Rows of the keyset are counted from 0. The current rowset starts at
// keyset row rowset_start - 1 (row 0 for dynamic cursors, whose keyset is
// the current rowset); a row argument r names keyset row start + r - 1,
// -2 the whole rowset.
//
// Groups, in order: names and texts; keyed statements; covered rows;
// re-reading updated rows; update and delete; add; lock rows;
// set-position and its resumption.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "oracle/o-exec.h"
#include "oracle/o-handle.h"
#include "oracle/o-param.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/diag.h"

namespace vnh {
namespace {

enum : int32_t {
  kOpPosition = 0,
  kOpRefresh = 1,
  kOpUpdate = 2,
  kOpDelete = 3,
  kOpAdd = 4,
};

constexpr int32_t kWholeRowset = -2;

// What an operation was given and owns: freed when it ends, on every path.
class OwnedValues {
 public:
  OwnedValues(DAEDataset* values, uint16_t* columns) : values_(values), columns_(columns) {}
  ~OwnedValues() {
    DAEDatasetFree(&values_);
    std::free(columns_);
  }
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;

 private:
  DAEDataset* values_;
  uint16_t* columns_;
};

bool Terminators(const scs_p_State* s) {
  return s->lower_terminators != 0;
}

// ---- Names and texts ------------------------------------------------------------------------

// The query's table: owner "." table, and "@" link for a remote one.
int AddTableName(const scs_p_State* s, ScsText* text) {
  if (s->tables == nullptr || s->tables->count == 0) return kDaeGeneralError;
  const auto* t = GA_Get<SCR_TableName>(s->tables, 0);
  if (t->table == nullptr || t->table[0] == '\0') return kDaeGeneralError;
  if (t->owner != nullptr && t->owner[0] != '\0') {
    text->Add(t->owner);
    text->Add(".");
  }
  text->Add(t->table);
  if (t->link != nullptr && t->link[0] != '\0') {
    text->Add("@");
    text->Add(t->link);
  }
  return kDaeOk;
}

// The condition of a positioned or bulk write: " WHERE ROWID = (SELECT
// ROWID FROM t WHERE " and, after the row's predicates, kOneRowEnd. A
// write changes one row or none: when its predicates name more than one
// row the subquery fails (ORA-01427) before anything changes, whatever the
// commit mode, so a key that has come to name two rows (its unique index
// dropped beside the cursor) never writes both.
int AddOneRowWhere(const scs_p_State* s, ScsText* text) {
  text->Add(" WHERE ROWID = (SELECT ROWID FROM ");
  const int rc = AddTableName(s, text);
  text->Add(" WHERE ");
  return rc;
}
constexpr const char* kOneRowEnd = " )";

// Checks a column-number list (ascending result columns, at least one) and
// finds the table column each listed result column stands for. 21 for an
// empty or unordered list, or a column that is no table column (an
// expression, a literal, a pseudo column: no statement may set it); 17 for
// a column not in the result; 15 when the statement's columns are unknown.
int ResolveColumns(scs_p_State* s, const uint16_t* columns, uint16_t n,
                   const KS_KeyColDesc** out_bases) {
  if (columns == nullptr || n == 0) return kDaeInvalidArgument;
  for (uint16_t i = 0; i < n; ++i) {
    if (i > 0 && columns[i] <= columns[i - 1]) return kDaeInvalidArgument;
    const DAEColDesc* d = nullptr;
    const int rc = scs_p_GetColDesc(s, columns[i], &d);
    if (rc != kDaeOk) return rc;
  }
  const GA_Array* result = nullptr;
  int rc = scs_p_ResultColumns(s, &result);
  if (rc == kDaeOk && result->count != s->n_col_descs) rc = kDaeGeneralError;
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "positioned operation: the statement's result columns are unknown (%d)", rc);
    return kDaeGeneralError;
  }
  for (uint16_t i = 0; i < n; ++i) {
    const auto* base = GA_Get<KS_KeyColDesc>(result, columns[i] - 1u);
    if (base->item_kind != kItemColumn) return kDaeInvalidArgument;
    out_bases[i] = base;
  }
  return kDaeOk;
}

// The table columns behind a list of result columns.
class BaseColumns {
 public:
  explicit BaseColumns(uint16_t n)
      : n_(n), bases_(static_cast<const KS_KeyColDesc**>(std::calloc(n + 1u, sizeof(*bases_)))) {}
  ~BaseColumns() { std::free(bases_); }
  BaseColumns(const BaseColumns&) = delete;
  BaseColumns& operator=(const BaseColumns&) = delete;

  // ResolveColumns for the list (n columns), or 16.
  int Resolve(scs_p_State* s, const uint16_t* columns) {
    return bases_ != nullptr ? ResolveColumns(s, columns, n_, bases_) : int{kDaeNoMemory};
  }
  const KS_KeyColDesc* const* get() const { return bases_; }

 private:
  uint16_t n_;
  const KS_KeyColDesc** bases_;
};

// The table columns of the listed result columns (resolved), each followed
// by suffix, joined by ", ".
void AddColumnList(const KS_KeyColDesc* const* bases, uint16_t n, const char* suffix,
                   ScsText* text) {
  for (uint16_t i = 0; i < n; ++i) {
    if (i > 0) text->Add(", ");
    text->Add(bases[i]->column_name);
    text->Add(suffix);
  }
}

// With row arrays: one column entry per listed (checked) result column.
int AddColumnEntries(scs_p_State* s, const uint16_t* columns, uint16_t n) {
  if (s->lower_row_arrays == 0) return kDaeOk;
  for (uint16_t i = 0; i < n; ++i) {
    const DAEColDesc& d = s->col_descs[columns[i] - 1];
    KS_KeyColDesc one{};
    one.sql_type = static_cast<uint16_t>(d.sql_type);
    one.column_size = d.column_size;
    one.decimal_digits = d.scale;
    const int rc = scs_p_KeyParamsGrow(s, &one, 1);
    if (rc != kDaeOk) return rc;
  }
  return kDaeOk;
}

// With row arrays: the entries of a keyed statement's parameters, SET
// columns first, then the keys (those of key row `row` of keys that are
// not NULL; every key without keys).
int KeyedEntries(scs_p_State* s, const ScsKeyedOp* op, const DAEDataset* keys, uint32_t row) {
  if (s->lower_row_arrays == 0) return kDaeOk;
  scs_p_ClearColEntries(s);
  int rc = op->update ? AddColumnEntries(s, op->columns, op->n_columns) : kDaeOk;
  if (rc == kDaeOk) rc = scs_p_KeyEntries(s, keys, row);
  return rc;
}

// The rows' diagnostics collect on auxiliary cursor 1 (its keep flag set)
// and replace the client cursor's at the end (scs_p_KeyedEnd).
void BeginRowDiagnostics(const scs_p_State* s) {
  ORA_CursorGuard aux;
  if (!aux.Acquire(&ora_cursor_table, s->aux_cursor[0])) return;
  DIAG_Free(&aux->diag);
  aux->diag.keep = 1;
}

// The number of rows the last statement on cursor changed; 0 when unknown.
int32_t RowsChanged(uint32_t cursor) {
  int32_t rows = 0;
  uint16_t length = 0;
  if (ScsDown().GetInfo(cursor, kInfoStmtRowCount, &rows, sizeof rows, &length) != kDaeOk) return 0;
  return rows;
}

// Binds params (which pass), sets the column entries and executes on
// cursor: 0, or the first failing step's code.
int BindAndRun(scs_p_State* s, uint32_t cursor, DAEDataset* params) {
  if (params != nullptr && params->col_count == 0) DAEDatasetFree(&params);
  int rc = params != nullptr ? ScsDown().BindParams(cursor, params) : int{kDaeOk};
  if (rc == kDaeOk && s->lower_row_arrays != 0 && s->n_col_entries != 0) {
    rc = ScsDown().SetRowArray(cursor, s->n_col_entries, s->col_entries);
  }
  if (rc == kDaeOk) rc = ScsDown().Execute(cursor);
  return rc;
}

// *head := its own columns followed by tail's; tail passes. Either may be
// null or without columns.
int Concat(DAEDataset** head, DAEDataset* tail) {
  if (*head == nullptr || (*head)->col_count == 0) {
    DAEDatasetFree(head);
    *head = tail;
    return kDaeOk;
  }
  if (tail == nullptr || tail->col_count == 0) {
    DAEDatasetFree(&tail);
    return kDaeOk;
  }
  // tail's columns become head's followed by its own; head keeps empty entries.
  const int rc = DAEDatasetColsAppend(tail, *head);
  DAEDatasetFree(head);
  if (rc != kDaeOk) {
    DAEDatasetFree(&tail);
    return rc;
  }
  *head = tail;
  return kDaeOk;
}

// The columns the old values of values concurrency stand for: the table's
// columns, or the rebuilt select list, whichever has their number.
const GA_Array* CheckedColumns(const scs_p_State* s, const DAEDataset* old_values) {
  if (old_values == nullptr) return nullptr;
  if (s->table_columns != nullptr && s->table_columns->count == old_values->col_count) {
    return s->table_columns;
  }
  if (s->select_list != nullptr && s->select_list->count == old_values->col_count) {
    return s->select_list;
  }
  return nullptr;
}

// True when a column's values come as floating-point numbers although the
// column holds others (a NUMBER: the catalog's DECIMAL or NUMERIC, or a
// type not known): bound again, such a value need not equal the value
// stored (1/3, more digits than a double holds).
bool ReadInexactly(const DAEDatasetCol& values, const KS_KeyColDesc& column) {
  const auto type = static_cast<int16_t>(column.sql_type);
  const bool floating_column = type == kSqlFloat || type == kSqlReal || type == kSqlDouble;
  return (values.type == kCtFloat || values.type == kCtDouble) && !floating_column;
}

// Under values concurrency, the row's last-fetched values (row old_row of
// old_values) join its key predicates: " AND c IS NULL", or " AND c = ?"
// with the value among *out_params (and its row-array entry). A value read
// inexactly is compared within a double's rounding, " AND ABS(c - ?) <=
// 1E-15 * ABS(c)": compared exactly, the row would seem changed when
// nobody changed it. 0 with *out_usable false when the row has no old
// values (the row fails), or the code that ends the operation.
int AddOldValues(scs_p_State* s, const DAEDataset* old_values, uint32_t old_row, ScsText* text,
                 DAEDataset** out_params, bool* out_usable) {
  *out_usable = false;
  const GA_Array* checked = CheckedColumns(s, old_values);
  if (checked == nullptr) return kDaeGeneralError;
  if (old_row >= old_values->row_count) return kDaeOk;
  const uint32_t n = checked->count;
  auto* rows = static_cast<uint32_t*>(std::malloc(std::max<uint32_t>(n, 1) * sizeof(uint32_t)));
  auto* cols = static_cast<uint16_t*>(std::malloc(std::max<uint32_t>(n, 1) * sizeof(uint16_t)));
  int rc = rows != nullptr && cols != nullptr ? int{kDaeOk} : int{kDaeNoMemory};
  uint32_t compared = 0;
  const auto* descs = static_cast<const KS_KeyColDesc*>(checked->data);
  for (uint32_t j = 0; rc == kDaeOk && j < n; ++j) {
    const DAEDatasetCol& col = old_values->cols[j];
    const bool is_null = col.indicators[old_row] == kIndNull;
    text->Add(" AND ");
    if (is_null) {
      scs_p_AddQualified(text, 1, &descs[j]);
      text->Add(" IS NULL");
      continue;
    }
    if (ReadInexactly(col, descs[j])) {
      text->Add("ABS(");
      scs_p_AddQualified(text, 1, &descs[j]);
      text->Add(" - ?) <= 1E-15 * ABS(");
      scs_p_AddQualified(text, 1, &descs[j]);
      text->Add(")");
    } else {
      scs_p_AddQualified(text, 1, &descs[j]);
      text->Add(" = ?");
    }
    rows[compared] = old_row;
    cols[compared] = static_cast<uint16_t>(j);
    ++compared;
    if (s->lower_row_arrays != 0) rc = scs_p_KeyParamsGrow(s, &descs[j], 1);
  }
  // Values that cannot be bound: the row fails, the others go on.
  if (rc == kDaeOk) {
    *out_usable = KS_ParamsFromCells(old_values, rows, cols, compared, Terminators(s), false,
                                     out_params) == kDaeOk;
  }
  std::free(rows);
  std::free(cols);
  return rc;
}

// The statement of one row prepared on auxiliary cursor 1, with its column
// entries: the operation's head, the key predicates of key row `key_row`
// (IS NULL for a NULL key value) and, under values concurrency, the row's
// old values (AddOldValues), closing the head's one-row condition. 0
// (*out_usable false when the row has no old values: the row fails), or
// the code that ends the operation.
int PrepareRow(scs_p_State* s, const ScsKeyedOp* op, const DAEDataset* keys, uint32_t key_row,
               const DAEDataset* old_values, uint32_t old_row, DAEDataset** out_params,
               bool* out_usable) {
  *out_params = nullptr;
  *out_usable = false;
  ScsText text;
  text.Add(op->head.c_str());
  scs_p_AddKeyGroup(s, &text, " AND ", false, keys, key_row);
  int rc = KeyedEntries(s, op, keys, key_row);
  if (rc != kDaeOk) return rc;
  DAEDataset* params = nullptr;
  if (s->concurrency == kConcurValues) {
    bool usable = false;
    rc = AddOldValues(s, old_values, old_row, &text, &params, &usable);
    if (rc == kDaeOk && !usable) return kDaeOk;
  }
  text.Add(kOneRowEnd);
  if (rc == kDaeOk && !text.ok()) rc = kDaeNoMemory;
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[0], text.c_str(), nullptr);
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  *out_params = params;
  *out_usable = true;
  return kDaeOk;
}

}  // namespace

// ---- Keyed statements -----------------------------------------------------------------------

int scs_p_GetColDesc(scs_p_State* s, uint32_t column, const DAEColDesc** out) {
  if (out == nullptr) return kDaeInvalidArgument;
  *out = nullptr;
  if (s->col_descs == nullptr) {
    uint16_t n = 0;
    DAEColDesc* descs = nullptr;
    const int rc = ScsDown().DescribeCols(s->cursor, &n, &descs);
    if (rc != kDaeOk) return rc;
    s->col_descs = descs;
    s->n_col_descs = descs != nullptr ? n : 0;
  }
  if (column == 0 || column > s->n_col_descs) return kScsInvalidColumn;
  *out = &s->col_descs[column - 1];
  return kDaeOk;
}

int scs_p_KeyedBegin(scs_p_State* s, ScsKeyedOp* op) {
  if (s->aux_cursor[0] == 0) return kDaeGeneralError;
  BaseColumns bases(op->n_columns);
  int rc = op->update ? bases.Resolve(s, op->columns) : kDaeOk;
  if (rc != kDaeOk) return rc;
  op->head.Add(op->update ? "UPDATE " : "DELETE FROM ");
  rc = AddTableName(s, &op->head);
  if (rc != kDaeOk) return rc;
  if (op->update) {
    op->head.Add(" SET ");
    AddColumnList(bases.get(), op->n_columns, " = ?", &op->head);
  }
  rc = AddOneRowWhere(s, &op->head);
  if (rc != kDaeOk) return rc;
  if (!op->head.ok()) return kDaeNoMemory;
  if (s->concurrency == kConcurReadOnly) return kDaeInvalidArgument;
  op->plain_ready = false;
  BeginRowDiagnostics(s);
  return kDaeOk;
}

int scs_p_KeyedRow(scs_p_State* s, ScsKeyedOp* op, const DAEDataset* new_values, uint32_t new_row,
                   const DAEDataset* keys, uint32_t key_row, const DAEDataset* old_values,
                   uint32_t old_row, int32_t* out_changed) {
  *out_changed = -1;
  DAEDataset* params = nullptr;
  // The statement with every key "= ?" serves row after row; a row with a
  // NULL key value (compared with IS NULL), or with old values to compare,
  // gets its own.
  const bool own = s->concurrency == kConcurValues || scs_p_KeyRowHasNull(keys, key_row);
  if (own || !op->plain_ready) {
    bool usable = false;
    const int rc =
        PrepareRow(s, op, own ? keys : nullptr, key_row, old_values, old_row, &params, &usable);
    op->plain_ready = !own && rc == kDaeOk;
    if (rc != kDaeOk) return rc;
    if (!usable) return kDaeOk;  // no old values for this row: it fails
  }
  // Parameters: the new values, the keys (NULL ones compared with IS NULL), the old values.
  DAEDataset* part = nullptr;
  int rc = KS_KeyParams(KS_KeyBatch{keys, key_row, 1, 1}, Terminators(s), &part);
  if (rc == kDaeOk) {
    rc = Concat(&part, params);
    params = part;
  }
  if (rc == kDaeOk && op->update) {
    DAEDataset* fresh = nullptr;
    rc = KS_GetParamSet(new_values, new_row, 1, 1, &fresh, Terminators(s), true, false, nullptr,
                        nullptr);
    if (rc == kDaeOk) rc = Concat(&fresh, params);
    params = fresh;
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return kDaeOk;  // the row fails, the others go on
  }
  const uint32_t aux = s->aux_cursor[0];
  if (BindAndRun(s, aux, params) == kDaeOk) *out_changed = RowsChanged(aux);
  return kDaeOk;
}

void scs_p_KeyedEnd(scs_p_State* s) {
  ORA_CursorGuard owner;
  if (!owner.Acquire(&ora_cursor_table, s->cursor)) return;
  DIAG_Free(&owner->diag);
  // The owner's guard holds the connection's request mutex, which also
  // serialises the auxiliary cursor (same connection): pinning suffices.
  ORA_Ref<ORA_Cursor> aux(ORA_p_Pin(&ora_cursor_table, s->aux_cursor[0]));
  if (aux && !aux->retired.load() && aux->serializer == owner->serializer) {
    DIAG_Move(&owner->diag, &aux->diag);
    aux->diag.keep = 0;
  }
}

namespace {

// ---- Covered rows ---------------------------------------------------------------------------

// Keyset rows whose keys the keyset holds: all of a whole keyset (resident
// or in its files), those of the window read for the others.
uint32_t KeysetRows(const KSD* ksd) {
  if (ksd->cache.state == kDscInFiles) return ksd->n_status;
  return std::min(ksd->n_status, ksd->keys.row_count);
}

// Keyset row of the current rowset's first row.
int64_t RowsetBase(const scs_p_State* s) {
  return s->cursor_type == kCursorDynamic ? 0 : int64_t{s->rowset_start} - 1;
}

struct Covered {
  uint32_t first = 0;  // keyset row of the first row covered
  uint32_t count = 0;  // rows covered
  bool whole = false;  // the whole rowset was addressed
};

// The keyset rows a row argument covers: 39 when it names no row of the
// current rowset within the keyset.
int CoveredRows(const scs_p_State* s, int32_t row, Covered* out) {
  const int64_t rowset = scs_p_RowsetRows(s);
  const int64_t keyset_rows = KeysetRows(s->keyset);
  const int64_t base = RowsetBase(s);
  if (row == kWholeRowset) {
    if (base < 0 || base >= keyset_rows) return kScsRowOutOfRange;
    *out = {static_cast<uint32_t>(base),
            static_cast<uint32_t>(std::min(rowset, keyset_rows - base)), true};
    return kDaeOk;
  }
  const int64_t k = base + row - 1;
  if (row < 1 || row > rowset || k < 0 || k >= keyset_rows) return kScsRowOutOfRange;
  *out = {static_cast<uint32_t>(k), 1, false};
  return kDaeOk;
}

// Makes the keys (and, for static cursors under values concurrency, the
// old values) of the covered rows resident.
int MakeResident(scs_p_State* s, const Covered& c) {
  KSD* ksd = s->keyset;
  int rc = kDaeOk;
  if (ksd->cache.state == kDscInFiles) {
    rc = DSC_EnsureWindow(&ksd->cache, static_cast<int32_t>(c.first), c.count, &ksd->first_resident,
                          &ksd->keys);
  }
  if (rc == kDaeOk && s->cursor_type == kCursorStatic && s->value_rowset != nullptr &&
      s->opt_values.state == kDscInFiles) {
    rc = DSC_EnsureWindow(&s->opt_values, static_cast<int32_t>(c.first), c.count,
                          &s->opt_first_resident, s->value_rowset);
  }
  return rc;
}

// Row of the value rowset that holds keyset row k's last-fetched values.
uint32_t OldValuesRow(const scs_p_State* s, uint32_t k) {
  if (s->cursor_type == kCursorStatic) {
    const uint32_t start = s->opt_values.state == kDscInFiles ? s->opt_first_resident : 0;
    return start == kDscNoWindow || k < start ? UINT32_MAX : k - start;
  }
  return static_cast<uint32_t>(k - RowsetBase(s));
}

bool Ignored(const DAEDataset* values, uint32_t row) {
  return values != nullptr && values->col_count > 0 && row < values->row_count &&
         values->cols[0].indicators[row] == kScsRowIgnored;
}

// A status array of n entries (malloc), each fill; null when memory runs out.
uint16_t* NewStatuses(uint32_t n, uint16_t fill) {
  auto* statuses = static_cast<uint16_t*>(std::malloc(std::max<uint32_t>(n, 1) * sizeof(uint16_t)));
  if (statuses != nullptr) std::fill(statuses, statuses + n, fill);
  return statuses;
}

}  // namespace

int ChangeCount::Result(uint32_t addressed) const {
  if (too_many) return kScsSomeRowsChanged;  // "More than one row updated or deleted."
  if (done == 0) return kScsNoRowsChanged;
  if (done < addressed) return kScsSomeRowsChanged;
  return kDaeOk;
}

namespace {}  // namespace

// ---- Re-reading updated rows ---------------------------------------------------------------

namespace {

// Dynamic cursors after an update: the current values of the covered rows
// that were updated into the value rowset, each found again by its keys
// (the update may have moved it in the statement's order); *out_reread[i]
// set for those read. A row that left the statement's rows keeps its
// values.
int RereadUpdated(scs_p_State* s, const Covered& c, uint8_t* out_reread) {
  std::fill(out_reread, out_reread + c.count, uint8_t{0});
  KSD* ksd = s->keyset;
  const int64_t key_row = KS_ResidentRow(ksd, c.first);
  if (key_row < 0 || KS_ResidentRow(ksd, uint64_t{c.first} + c.count - 1) < 0 ||
      s->value_rowset == nullptr) {
    return kDaeGeneralError;
  }
  // The value rowset keeps its layout: the table's columns under values
  // concurrency (the optimistic values), else the statement's select list.
  const bool table_columns = s->concurrency == kConcurValues && scs_p_IsSimpleQuery(s);
  const uint32_t cursor = table_columns ? s->aux_cursor[1] : s->cursor;
  DAEDataset* rows = nullptr;
  int rc = KS_RowsByKeys(s, table_columns ? KS_RowsOf::kTableColumns : KS_RowsOf::kStatement,
                         &ksd->keys, static_cast<uint32_t>(key_row), c.count, &rows, out_reread);
  if (cursor != s->cursor || s->concurrency != kConcurLock) {
    (void)ScsDown().CloseCursor(cursor);  // (void): the values are in hand
  }
  for (uint32_t i = 0; rc == kDaeOk && i < c.count; ++i) {
    if (ksd->status[c.first + i] != kRowUpdated) out_reread[i] = 0;
    if (out_reread[i] != 0) rc = DAEDatasetRowCopy(s->value_rowset, rows, c.first + i, i, 1);
  }
  DAEDatasetFree(&rows);
  if (rc != kDaeOk) std::fill(out_reread, out_reread + c.count, uint8_t{0});
  return rc;
}

// ---- Update and delete ----------------------------------------------------------------------

// Dynamic cursors after an update: the updated rows' current values into
// the value rowset and, with row versions, their new versions recorded, so
// that the next fetch does not report the cursor's own change. The update
// has happened whatever becomes of this: a failure is logged, and the rows
// not read again keep their recorded versions.
void AfterDynamicUpdate(scs_p_State* s, const Covered& c) {
  KSD* ksd = s->keyset;
  auto* reread = static_cast<uint8_t*>(std::malloc(std::max<uint32_t>(c.count, 1)));
  int rc = reread != nullptr ? RereadUpdated(s, c, reread) : int{kDaeNoMemory};
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "positioned update: the updated rows could not be read again (%d)", rc);
  }
  if (rc == kDaeOk && s->row_versions_on != 0) rc = scs_p_EnsureRowVersions(s);
  if (rc != kDaeOk || s->row_versions_on == 0) {
    std::free(reread);
    return;
  }
  auto* key_digests = new (std::nothrow) uint8_t[c.count][kRvDigestBytes];
  auto* row_digests = new (std::nothrow) uint8_t[c.count][kRvDigestBytes];
  // Statuses of the versions to record: 2 for a row read again, else none.
  uint16_t* versions = NewStatuses(c.count, kRowSuccess);
  bool any = false;
  for (uint32_t i = 0;
       key_digests != nullptr && row_digests != nullptr && versions != nullptr && i < c.count;
       ++i) {
    if (reread[i] == 0) continue;
    const int64_t key_row = KS_ResidentRow(ksd, c.first + i);
    if (key_row >= 0 &&
        RV_RowDigest(&ksd->keys, static_cast<uint32_t>(key_row), key_digests[i]) == kDaeOk &&
        RV_RowDigest(s->value_rowset, c.first + i, row_digests[i]) == kDaeOk) {
      versions[i] = kRowUpdated;
      any = true;
    }
  }
  if (any) {
    // (void): a version that cannot be recorded shows as a change at the next fetch.
    (void)scs_p_RowVerUpdate(&s->row_versions, key_digests, row_digests, versions, c.count);
  }
  delete[] key_digests;
  delete[] row_digests;
  std::free(versions);
  std::free(reread);
}

// Positioned update (update set) or delete of the rows that row covers.
int PosChange(scs_p_State* s, bool update, int32_t row, uint16_t** out_statuses,
              uint32_t* out_count, DAEDataset* values, uint16_t* columns, uint16_t n_columns) {
  OwnedValues owned(values, columns);
  int rc = scs_p_CheckUpdatable(s);
  if (rc != kDaeOk) return rc;
  if (s->concurrency == kConcurReadOnly) return kDaeInvalidArgument;
  Covered c;
  rc = CoveredRows(s, row, &c);
  if (rc != kDaeOk) return rc;
  // One row of new values per row covered, one column per listed column.
  if (update && (values->col_count != n_columns || values->row_count < c.count)) {
    return kDaeInvalidArgument;
  }
  if (s->concurrency == kConcurValues && s->value_rowset == nullptr) return kDaeGeneralError;
  rc = MakeResident(s, c);
  if (rc != kDaeOk) return rc;
  const uint32_t rowset = scs_p_RowsetRows(s);
  const uint32_t n_statuses = c.count > 1 ? rowset : 1;
  uint16_t* statuses = NewStatuses(n_statuses, kRowNoRow);
  if (statuses == nullptr) return kDaeNoMemory;
  ScsKeyedOp op;
  op.update = update;
  op.columns = columns;
  op.n_columns = n_columns;
  rc = scs_p_KeyedBegin(s, &op);
  if (rc != kDaeOk) {
    std::free(statuses);
    return rc;
  }
  KSD* ksd = s->keyset;
  const int64_t base = RowsetBase(s);
  ChangeCount count;
  for (uint32_t i = 0; rc == kDaeOk && i < c.count; ++i) {
    const uint32_t k = c.first + i;
    // Update reads its values row by row; delete reads the mark at the row's place.
    if (Ignored(values, update ? i : static_cast<uint32_t>(k - base))) continue;
    const int64_t key_row = KS_ResidentRow(ksd, k);
    int32_t changed = -1;
    if (key_row >= 0) {
      rc = scs_p_KeyedRow(s, &op, values, i, &ksd->keys, static_cast<uint32_t>(key_row),
                          s->value_rowset, OldValuesRow(s, k), &changed);
    }
    ksd->status[k] = count.Add(changed) ? (update ? kRowUpdated : kRowDeleted) : kRowError;
  }
  if (rc != kDaeOk) {  // a row's statement could not be prepared: no statuses
    scs_p_KeyedEnd(s);
    std::free(statuses);
    return rc;
  }
  if (update && s->cursor_type == kCursorDynamic && count.done > 0) AfterDynamicUpdate(s, c);
  std::copy(ksd->status + c.first, ksd->status + c.first + c.count, statuses);
  s->row_count = static_cast<int32_t>(count.done);
  scs_p_KeyedEnd(s);
  *out_statuses = statuses;
  *out_count = n_statuses;
  return count.Result(c.whole ? rowset : 1);
}

// ---- Add ------------------------------------------------------------------------------------

int PosInsert(scs_p_State* s, int32_t row, uint16_t** out_statuses, uint32_t* out_count,
              DAEDataset* values, uint16_t* columns, uint16_t n_columns) {
  OwnedValues owned(values, columns);
  int rc = scs_p_CheckUpdatable(s);
  if (rc != kDaeOk) return rc;
  const uint32_t rows = row == kWholeRowset ? scs_p_RowsetRows(s) : 1;
  if (values->col_count != n_columns || values->row_count < rows) return kDaeInvalidArgument;
  BaseColumns bases(n_columns);
  rc = bases.Resolve(s, columns);
  if (rc != kDaeOk) return rc;
  if (s->aux_cursor[0] == 0) return kDaeGeneralError;
  ScsText text;
  text.Add("INSERT INTO ");
  rc = AddTableName(s, &text);
  if (rc != kDaeOk) return rc;
  text.Add(" ( ");
  AddColumnList(bases.get(), n_columns, "", &text);
  text.Add(" ) VALUES ( ");
  for (uint16_t i = 0; i < n_columns; ++i) text.Add(i > 0 ? ", ?" : "?");
  text.Add(" )");
  if (!text.ok()) return kDaeNoMemory;
  scs_p_ClearColEntries(s);
  rc = AddColumnEntries(s, columns, n_columns);
  const uint32_t aux = s->aux_cursor[0];
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, aux, text.c_str(), nullptr);
  if (rc != kDaeOk) return rc;
  // Rows left out keep status 0: nothing happened to them.
  uint16_t* statuses = NewStatuses(rows, kRowSuccess);
  if (statuses == nullptr) return kDaeNoMemory;
  BeginRowDiagnostics(s);
  uint32_t added = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    if (Ignored(values, i)) continue;
    DAEDataset* params = nullptr;
    rc = KS_GetParamSet(values, i, 1, 1, &params, Terminators(s), true, false, nullptr, nullptr);
    if (rc == kDaeOk) rc = BindAndRun(s, aux, params);
    statuses[i] = rc == kDaeOk ? kRowAdded : kRowError;
    added += rc == kDaeOk ? 1 : 0;
  }
  s->row_count = static_cast<int32_t>(added);
  scs_p_KeyedEnd(s);
  *out_statuses = statuses;
  *out_count = rows;
  return added < rows ? int{kScsErrorInRow} : rc;
}

}  // namespace

// ---- Lock rows ------------------------------------------------------------------------------

namespace {

// The lock statement of key row `row` of keys (every key "= ?" without
// keys), with its column entries, prepared on auxiliary cursor 1.
int PrepareLock(scs_p_State* s, const ScsText& head, const DAEDataset* keys, uint32_t row) {
  ScsText text;
  text.Add(head.c_str());
  scs_p_AddKeyGroup(s, &text, " AND ", false, keys, row);
  text.Add(kOneRowEnd);
  if (!text.ok()) return kDaeNoMemory;
  int rc = kDaeOk;
  if (s->lower_row_arrays != 0) {
    scs_p_ClearColEntries(s);
    rc = scs_p_KeyParamsGrow(s, scs_p_KeyData(s), scs_p_Keys(s)->count);
    if (rc == kDaeOk) rc = scs_p_KeyEntries(s, keys, row);
  }
  if (rc == kDaeOk) rc = scs_p_PrepareOn(s, s->aux_cursor[0], text.c_str(), nullptr);
  return rc;
}

}  // namespace

bool scs_p_LocksByUpdate(const scs_p_State* s) {
  return s->concurrency == kConcurLock && s->lower_row_locking != 0;
}

bool scs_p_LocksByForUpdate(const scs_p_State* s) {
  return s->concurrency == kConcurLock && s->lower_row_locking == 0;
}

const char* scs_p_LockTail(scs_p_State* s) {
  if (!scs_p_LocksByForUpdate(s)) return nullptr;
  s->flags |= kScsRowsLocked;
  return " FOR UPDATE";
}

int scs_p_EndLocks(scs_p_State* s) {
  if ((s->flags & kScsRowsLocked) == 0) return kDaeOk;
  s->flags &= static_cast<uint16_t>(~kScsRowsLocked);
  // The lower layer ends a FOR UPDATE query's locks with its result (under
  // autocommit); a static result's is kept open on the auxiliary cursor
  // until now.
  const uint32_t aux = s->aux_cursor[0];
  return aux != 0 ? ScsDown().CloseCursor(aux) : int{kDaeOk};
}

int scs_p_LockRows(scs_p_State* s, uint32_t first, uint32_t count) {
  KSD* ksd = s->keyset;
  const uint32_t keyset_rows = KeysetRows(ksd);
  if (count == 0 || first >= keyset_rows) return kDaeOk;
  const uint32_t last = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{first} + count - 1, uint64_t{keyset_rows} - 1));
  auto lockable = [ksd](uint32_t k) {
    return ksd->status[k] == kRowSuccess || ksd->status[k] == kRowUpdated;
  };
  uint32_t wanted = 0;
  for (uint32_t k = first; k <= last; ++k) wanted += lockable(k) ? 1 : 0;
  if (wanted == 0) return kDaeOk;
  // Each key is set to itself: the row is locked and stays as it is. Like
  // every keyed write it reaches one row or none (AddOneRowWhere).
  ScsText head;
  head.Add("UPDATE ");
  int rc = AddTableName(s, &head);
  if (rc != kDaeOk) return rc;
  head.Add(" SET ");
  scs_p_AddKeyGroup(s, &head, ", ", false, nullptr, 0);
  rc = AddOneRowWhere(s, &head);
  if (rc != kDaeOk) return rc;
  if (!head.ok()) return kDaeNoMemory;
  const uint32_t aux = s->aux_cursor[0];
  if (aux == 0) return kDaeGeneralError;
  bool plain_ready = false;
  uint32_t locked = 0;
  for (uint32_t k = first; rc == kDaeOk && k <= last; ++k) {
    if (!lockable(k)) continue;
    if (KS_ResidentRow(ksd, k) < 0 && ksd->cache.state == kDscInFiles) {
      rc = DSC_EnsureWindow(&ksd->cache, static_cast<int32_t>(k), 1, &ksd->first_resident,
                            &ksd->keys);
    }
    const int64_t key_row = KS_ResidentRow(ksd, k);
    if (rc == kDaeOk && key_row < 0) rc = kDaeGeneralError;
    if (rc != kDaeOk) break;
    const auto r = static_cast<uint32_t>(key_row);
    // A row with a NULL key value is found with IS NULL: a statement of its own.
    const bool own = scs_p_KeyRowHasNull(&ksd->keys, r);
    if (own || !plain_ready) {
      rc = PrepareLock(s, head, own ? &ksd->keys : nullptr, r);
      plain_ready = !own && rc == kDaeOk;
    }
    DAEDataset* params = nullptr;
    DAEDataset* where = nullptr;
    if (rc == kDaeOk) {
      rc = KS_GetParamSet(&ksd->keys, r, 1, 1, &params, Terminators(s), false, false, nullptr,
                          nullptr);
    }
    if (rc == kDaeOk) rc = KS_KeyParams(KS_KeyBatch{&ksd->keys, r, 1, 1}, Terminators(s), &where);
    if (rc == kDaeOk) {
      rc = Concat(&params, where);  // the SET values, then the WHERE values
    } else {
      DAEDatasetFree(&where);
    }
    if (rc == kDaeOk) rc = BindAndRun(s, aux, params);
    if (rc != kDaeOk || RowsChanged(aux) < 1) break;
    ++locked;
  }
  if (locked < wanted) {
    VNH_LOG(kLogError, "scs_p_LockRows: Couldn't acquire row lock(s).");
    return kScsErrorInRow;
  }
  return rc;
}

// ---- Set-position and its resumption --------------------------------------------------------

int scs_p_SetPosOp(scs_p_State* s, int32_t row, int32_t operation, uint16_t** out_statuses,
                   uint32_t* out_count, DAEDataset* values, uint16_t* columns,
                   uint16_t column_count) {
  if (out_statuses != nullptr) *out_statuses = nullptr;
  if (out_count != nullptr) *out_count = 0;
  const bool outputs = out_statuses != nullptr && out_count != nullptr;
  switch (operation) {
    case kOpUpdate:
      if (!outputs || values == nullptr || columns == nullptr) break;
      return PosChange(s, true, row, out_statuses, out_count, values, columns, column_count);
    case kOpDelete:
      if (!outputs || values == nullptr) break;
      return PosChange(s, false, row, out_statuses, out_count, values, columns, column_count);
    case kOpAdd:
      if (!outputs || values == nullptr || columns == nullptr) break;
      return PosInsert(s, row, out_statuses, out_count, values, columns, column_count);
    case kOpRefresh:
      DAEDatasetFree(&values);
      std::free(columns);
      return kDaeNotCapable;
    case kOpPosition:
      DAEDatasetFree(&values);
      std::free(columns);
      return kDaeOk;
    default:  // no such operation
      break;
  }
  DAEDatasetFree(&values);
  std::free(columns);
  return kDaeInvalidArgument;
}

int scs_p_CheckSetPos(const scs_p_State* s, int32_t row, int32_t operation) {
  if (operation < kOpPosition || operation > kOpAdd) return kDaeInvalidArgument;
  if (operation == kOpAdd || row == kWholeRowset) return kDaeOk;  // an add never moves the position
  if (row < 1 || static_cast<uint32_t>(row) > scs_p_RowsetRows(s) ||
      (s->row_limit != -1 && row > s->row_limit)) {
    return kScsRowOutOfRange;
  }
  return kDaeOk;
}

int scs_p_SetPosDataAtExec(scs_p_State* s, int32_t operation, DAEDataset** values,
                           uint16_t** columns, uint16_t column_count) {
  DAEDatasetFree(&s->pending_values);
  std::free(s->pending_columns);
  s->pending_columns = nullptr;
  s->n_pending_columns = 0;
  const int rc = ORA_p_DAESetupPos(s->cursor, operation, *values);
  if (rc != kDaeNeedData) return rc;
  s->pending_values = *values;
  s->pending_columns = *columns;
  s->n_pending_columns = column_count;
  *values = nullptr;
  *columns = nullptr;
  return rc;
}

int scs_p_SetPosResume(scs_p_State* s, uint16_t** out_statuses, uint32_t* out_count) {
  if (s == nullptr) return kDaeInvalidArgument;
  DAEDataset* values = s->pending_values;
  uint16_t* columns = s->pending_columns;
  const uint16_t n_columns = s->n_pending_columns;
  s->pending_values = nullptr;
  s->pending_columns = nullptr;
  s->n_pending_columns = 0;
  int rc = kDaeOk;
  if (s->pending_operation != kOpAdd) rc = scs_p_SetRowPos(s, s->pending_row);
  const int32_t type = s->cursor_type;
  if (rc == kDaeOk && type != kCursorKeysetDriven && type != kCursorDynamic &&
      type != kCursorStatic) {
    rc = kDaeNotCapable;
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&values);
    std::free(columns);
    return rc;
  }
  return scs_p_SetPosOp(s, s->pending_row, s->pending_operation, out_statuses, out_count, values,
                        columns, n_columns);
}

int scs_p_ResumeSetPos(uint32_t cursor, uint16_t** out_statuses, uint32_t* out_count) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  scs_p_State* s = hold.state();
  int rc = ORA_p_DAEMergePos(cursor, s->pending_values);
  if (rc != kDaeOk) {
    DAEDatasetFree(&s->pending_values);
    std::free(s->pending_columns);
    s->pending_columns = nullptr;
    s->n_pending_columns = 0;
  } else {
    rc = scs_p_SetPosResume(s, out_statuses, out_count);
  }
  if (rc != kDaeOk) scs_p_MoveAuxDiagnostics(s);
  return rc;
}

}  // namespace vnh
