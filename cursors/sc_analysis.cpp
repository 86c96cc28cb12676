// Statement analysis at prepare time: what the fetch engines must know of
// a statement (its tables, resolved against the catalog in sc_tables.cpp;
// ORDER BY items; flags), and the refusals and downgrades of statements a
// scrollable cursor cannot serve. The column-attributes call-back that
// answers from the analysis is in sc_colattr.cpp.
//
// Start with scs_p_AnalyseStatement, whose numbered steps follow the order
// in which the engine works. Cursors whose rows are found again by key
// (keyset-driven and dynamic cursors, lock and optimistic concurrency)
// get their key columns (ks.h) and, when they move windows of keys, the
// width of the order that the keys complete; a forward-only query whose
// client asked for it gets its select list widened with its key columns.
//
// Groups, in order: helpers; select list and ORDER BY; keys and the order;
// steps of the analysis; refusals and downgrades; what the statement is
// (query, simple query, row count); the analysis (its entry point, the
// result columns, the row versions); generated statements.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Helpers ----------------------------------------------------------------------------

constexpr size_t kName = kScrNameBytes;

bool BeginsWithSelect(const char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return str_ncasecmp(text, "SELECT", 6) == 0 &&
         !(std::isalnum(static_cast<unsigned char>(text[6])) || text[6] == '_');
}

bool Equal(const scs_p_State* s, const char* a, const char* b) {
  return scs_p_IdentEqual(a, b, s->ident_quote, s->quoted_case, s->ident_case, s->utf8) != 0;
}

// Allocates auxiliary cursor i on the connection when it does not exist.
int EnsureAuxCursor(scs_p_State* s, int i) {
  if (s->aux_cursor[i] != 0) return kDaeOk;
  uint32_t aux = 0;
  if (ScsDown().AllocCursor(s->conn, &aux) != kDaeOk) return kDaeGeneralError;
  s->aux_cursor[i] = aux;
  return kDaeOk;
}

// ---- Select list and ORDER BY -------------------------------------------------------------

bool IsColumnOf(const KS_KeyColDesc* column, const SCR_TableName* entry) {
  return std::strcmp(column->table_name, entry->table) == 0 &&
         std::strcmp(column->correlation_name, entry->correlation) == 0 &&
         std::strcmp(column->owner_name, entry->owner) == 0;
}

// Appends the table columns of entry (every table's when entry is null).
int AppendColumnsOf(const GA_Array* columns, const SCR_TableName* entry, GA_Array* out) {
  for (uint32_t i = 0; columns != nullptr && i < columns->count; ++i) {
    const auto* column = GA_Get<KS_KeyColDesc>(columns, i);
    if (entry != nullptr && !IsColumnOf(column, entry)) continue;
    if (GA_Append(out, column) == 0) return kDaeNoMemory;
  }
  return kDaeOk;
}

// The FROM-list entry an item "name.*" stands for: by correlation name,
// else by table name; null when none.
const SCR_TableName* TableOfItem(const scs_p_State* s, const char* name) {
  for (uint32_t i = 0; i < s->tables->count; ++i) {
    const auto* entry = GA_Get<SCR_TableName>(s->tables, i);
    if (entry->correlation[0] != '\0' && Equal(s, entry->correlation, name)) return entry;
    if (Equal(s, entry->table, name)) return entry;
  }
  return nullptr;
}

bool HasStarItem(const GA_Array* items) {
  for (uint32_t i = 0; i < items->count; ++i) {
    const uint32_t kind = GA_Get<KS_KeyColDesc>(items, i)->item_kind;
    if (kind == kItemAllColumns || kind == kItemTableColumns) return true;
  }
  return false;
}

// The items with "*" and "name.*" expanded to the columns (of the tables).
int ExpandItems(const scs_p_State* s, const GA_Array* items, const GA_Array* columns,
                GA_Array* list) {
  int result = kDaeOk;
  for (uint32_t i = 0; i < items->count; ++i) {
    const auto* item = GA_Get<KS_KeyColDesc>(items, i);
    int rc = kDaeOk;
    switch (item->item_kind) {
      case kItemAllColumns:
        rc = AppendColumnsOf(columns, nullptr, list);
        break;
      case kItemTableColumns: {
        const SCR_TableName* entry = TableOfItem(s, item->table_name);
        if (entry != nullptr) {
          rc = AppendColumnsOf(columns, entry, list);
        } else {
          VNH_LOG(kLogDebug, "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                  item->table_name);
          result = kDaeGeneralError;
        }
        break;
      }
      case kItemExpression:
      case kItemColumn:
        rc = GA_Append(list, item) != 0 ? kDaeOk : kDaeNoMemory;
        break;
      default:
        result = kDaeGeneralError;
        break;
    }
    if (rc != kDaeOk) return rc;
  }
  return result;
}

// The select list with "*" and "name.*" expanded to the tables' columns.
int SelectColsGet(scs_p_State* s, GA_Array** out) {
  GA_Array* items = GA_Create(sizeof(KS_KeyColDesc));
  GA_Array* list = GA_Create(sizeof(KS_KeyColDesc));
  int rc = items != nullptr && list != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = SCR_SelectColsGet(&s->analysis[0], items);
  // "*" expands to the table columns, which only some analyses have read
  // by now: without them it would stand for nothing at all.
  if (rc == kDaeOk && HasStarItem(items) && s->table_columns == nullptr) {
    rc = scs_p_GetTblColDescs(s, false, &s->table_columns);
  }
  if (rc == kDaeOk) rc = ExpandItems(s, items, s->table_columns, list);
  GA_Destroy(&items, nullptr);
  if (rc != kDaeOk) {
    GA_Destroy(&list, nullptr);
    return rc;
  }
  GA_Destroy(out, nullptr);
  *out = list;
  return kDaeOk;
}

// Row ids and row numbers are pseudo columns of the server: never quoted.
bool IsPseudoColumn(const scs_p_State* s, const char* name);
void Normalise(const scs_p_State* s, char* name, bool requote);

// The table column a plain select item names (its names normalised
// first), or null: a pseudo column, or a name the tables do not have.
const KS_KeyColDesc* TableColumnOf(const scs_p_State* s, KS_KeyColDesc* item,
                                   const GA_Array* columns) {
  const bool many_tables = s->tables->count >= 2;
  Normalise(s, item->column_name, !IsPseudoColumn(s, item->column_name));
  Normalise(s, item->table_name, true);
  Normalise(s, item->owner_name, true);
  for (uint32_t c = 0; columns != nullptr && c < columns->count; ++c) {
    const auto* column = GA_Get<KS_KeyColDesc>(columns, c);
    if (!Equal(s, column->column_name, item->column_name)) continue;
    if (many_tables && item->table_name[0] != '\0' &&
        !Equal(s, column->table_name, item->table_name) &&
        !Equal(s, column->correlation_name, item->table_name)) {
      continue;
    }
    return column;
  }
  return nullptr;
}

// Plain columns of the select list take the five names of the table
// column they name.
void SelectColsComplete(scs_p_State* s) {
  for (uint32_t i = 0; i < s->select_list->count; ++i) {
    auto* item = GA_Get<KS_KeyColDesc>(s->select_list, i);
    if (item->item_kind != kItemColumn) continue;
    const KS_KeyColDesc* column = TableColumnOf(s, item, s->table_columns);
    if (column != nullptr) {
      scs_p_CopyName(item->column_name, column->column_name);
      scs_p_CopyName(item->table_name, column->table_name);
      scs_p_CopyName(item->correlation_name, column->correlation_name);
      scs_p_CopyName(item->owner_name, column->owner_name);
      scs_p_CopyName(item->qualifier_name, column->qualifier_name);
    }
  }
}

bool InSelectList(const scs_p_State* s, const KS_KeyColDesc* key) {
  for (uint32_t i = 0; i < s->select_list->count; ++i) {
    if (scs_p_SameColumn(GA_Get<KS_KeyColDesc>(s->select_list, i), key)) return true;
  }
  return false;
}

// What the statement's own select list holds: "*", "name.*", or an
// expression whose text was cut (its text cannot be written again).
struct SelectShape {
  bool star = false;
  bool table_star = false;
  bool cut_text = false;
};

int ShapeOf(scs_p_State* s, SelectShape* out) {
  GA_Array* items = GA_Create(sizeof(KS_KeyColDesc));
  if (items == nullptr) return kDaeNoMemory;
  const int rc = SCR_SelectColsGet(&s->analysis[0], items);
  for (uint32_t i = 0; rc == kDaeOk && i < items->count; ++i) {
    const auto* item = GA_Get<KS_KeyColDesc>(items, i);
    out->star |= item->item_kind == kItemAllColumns;
    out->table_star |= item->item_kind == kItemTableColumns;
    out->cut_text |=
        item->item_kind == kItemExpression && std::strlen(item->column_name) >= kName - 1;
  }
  GA_Destroy(&items, nullptr);
  return rc;
}

// The select list written out with every column named, then the key
// columns it lacked (when the client asked for them): edited[0].
int WidenSelectList(scs_p_State* s, bool* out_widened) {
  *out_widened = false;
  SelectShape shape;
  int rc = ShapeOf(s, &shape);
  if (rc != kDaeOk || shape.cut_text) return rc;
  ScsDriverView driver;
  const bool keys_asked = scs_p_ReadDriverCursor(s->cursor, &driver) && driver.fwd_options[1] != 0;
  GA_Array* missing = GA_Create(sizeof(KS_KeyColDesc));
  if (missing == nullptr) return kDaeNoMemory;
  const GA_Array* keys = s->keyset->key_columns;
  for (uint32_t k = 0; rc == kDaeOk && !shape.star && keys_asked && k < keys->count; ++k) {
    const auto* key = GA_Get<KS_KeyColDesc>(keys, k);
    if (!InSelectList(s, key) && GA_Append(missing, key) == 0) rc = kDaeNoMemory;
  }
  const bool rebuild = shape.star || (keys_asked && (missing->count > 0 || shape.table_star));
  if (rc == kDaeOk && rebuild) rc = SCR_SelectListToMarker(&s->analysis[0]);
  if (rc == kDaeOk && rebuild) {
    ScsText piece;
    for (uint32_t i = 0; i < s->select_list->count; ++i) {
      const auto* item = GA_Get<KS_KeyColDesc>(s->select_list, i);
      if (i > 0) piece.Add(", ");
      if (item->item_kind == kItemExpression) {
        piece.Add(item->column_name);
      } else {
        scs_p_AddQualified(&piece, s->tables->count, item);
      }
    }
    for (uint32_t k = 0; rc == kDaeOk && k < missing->count; ++k) {
      const auto* key = GA_Get<KS_KeyColDesc>(missing, k);
      if (piece.size() > 0) piece.Add(", ");
      scs_p_AddQualified(&piece, s->tables->count, key);
      if (GA_Append(s->select_list, key) == 0) rc = kDaeNoMemory;
    }
    if (rc == kDaeOk) rc = piece.ok() ? scs_p_SpliceEdited(s, 0, piece.c_str()) : kDaeNoMemory;
    *out_widened = rc == kDaeOk;
  }
  GA_Destroy(&missing, nullptr);
  return rc;
}

// ORDER BY items given by position take the names of their select item.
int OrderByPositions(scs_p_State* s) {
  GA_Array* select = nullptr;
  int rc = SelectColsGet(s, &select);
  for (uint32_t i = 0; rc == kDaeOk && i < s->order_by->count; ++i) {
    auto* item = GA_Get<ScsOrderItem>(s->order_by, i);
    const uint32_t p = item->col.position;
    if (p == 0) continue;
    if (p > select->count) {
      rc = kDaeSyntaxError;
      break;
    }
    const auto* column = GA_Get<KS_KeyColDesc>(select, p - 1);
    if (column->item_kind == kItemExpression) {
      rc = kScsOrderByExpression;
      break;
    }
    scs_p_CopyName(item->col.column_name, column->column_name);
    scs_p_CopyName(item->col.table_name, column->table_name);
    scs_p_CopyName(item->col.correlation_name, column->correlation_name);
    scs_p_CopyName(item->col.owner_name, column->owner_name);
    scs_p_CopyName(item->col.qualifier_name, column->qualifier_name);
    item->sql_type = column->sql_type;
    item->column_size = column->column_size;
    item->decimal_digits = column->decimal_digits;
    scs_p_QualifiedName(s->tables->count, column, item->col.column_text,
                        sizeof item->col.column_text);
  }
  GA_Destroy(&select, nullptr);
  return rc;
}

bool IsPseudoColumn(const scs_p_State* s, const char* name) {
  if (s->dbms_name == nullptr || str_casestr(s->dbms_name, "oracle") == nullptr) return false;
  return str_casestr(name, "rowid") != nullptr || str_casestr(name, "rownum") != nullptr;
}

void Normalise(const scs_p_State* s, char* name, bool requote) {
  scs_p_NormIdent(name, s->ident_quote, s->quoted_case, s->ident_case, s->utf8, requote ? 1 : 0);
}

// Names of ORDER BY items in the form the catalog gave the tables.
void OrderByNormalise(scs_p_State* s) {
  for (uint32_t i = 0; i < s->order_by->count; ++i) {
    scs_OrderCol& col = GA_Get<ScsOrderItem>(s->order_by, i)->col;
    Normalise(s, col.column_name, !IsPseudoColumn(s, col.column_name));
    const SCR_TableName* by_correlation = nullptr;
    for (uint32_t t = 0; col.table_name[0] != '\0' && t < s->tables->count; ++t) {
      const auto* entry = GA_Get<SCR_TableName>(s->tables, t);
      if (entry->correlation[0] != '\0' && Equal(s, entry->correlation, col.table_name)) {
        by_correlation = entry;
        break;
      }
    }
    if (by_correlation != nullptr) {
      scs_p_CopyName(col.correlation_name, col.table_name);
      scs_p_CopyName(col.table_name, by_correlation->table);
      scs_p_CopyName(col.owner_name, by_correlation->owner);
    } else {
      Normalise(s, col.table_name, true);
      Normalise(s, col.owner_name, true);
    }
  }
}

// ---- Keys and the order ----------------------------------------------------------------------

// True when the ORDER BY item names key column `key`: same column, and the
// same table and owner where the item names them.
bool ItemIsKey(const scs_p_State* s, const scs_OrderCol& col, const KS_KeyColDesc* key) {
  return Equal(s, key->column_name, col.column_name) &&
         (col.table_name[0] == '\0' || Equal(s, key->table_name, col.table_name)) &&
         (col.owner_name[0] == '\0' || Equal(s, key->owner_name, col.owner_name));
}

// The first key column the item names that no earlier item named, or -1.
int32_t KeyOfOrderItem(const scs_p_State* s, const scs_OrderCol& col) {
  const GA_Array* keys = s->keyset->key_columns;
  for (uint32_t k = 0; k < keys->count; ++k) {
    const auto* key = GA_Get<KS_KeyColDesc>(keys, k);
    if (key->order_by_marker == 0 && ItemIsKey(s, col, key)) return static_cast<int32_t>(k);
  }
  return -1;
}

// Marks the key columns that ORDER BY items name (marker = item number);
// the others keep marker 0 and are added to the ORDER BY.
void OrderByMarkKeys(scs_p_State* s) {
  GA_Array* keys = s->keyset->key_columns;
  for (uint32_t k = 0; k < keys->count; ++k) GA_Get<KS_KeyColDesc>(keys, k)->order_by_marker = 0;
  for (uint32_t i = 0; s->order_by != nullptr && i < s->order_by->count; ++i) {
    const int32_t key = KeyOfOrderItem(s, GA_Get<ScsOrderItem>(s->order_by, i)->col);
    if (key >= 0) {
      GA_Get<KS_KeyColDesc>(keys, static_cast<uint32_t>(key))->order_by_marker =
          static_cast<uint8_t>(std::min<uint32_t>(i + 1, 255));
    }
  }
}

}  // namespace

bool scs_p_SameColumn(const KS_KeyColDesc* a, const KS_KeyColDesc* b) {
  return std::strcmp(a->column_name, b->column_name) == 0 &&
         std::strcmp(a->table_name, b->table_name) == 0 &&
         std::strcmp(a->owner_name, b->owner_name) == 0 &&
         std::strcmp(a->qualifier_name, b->qualifier_name) == 0;
}

const KS_KeyColDesc* scs_p_FindColDesc(const GA_Array* list, const KS_KeyColDesc* key) {
  for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
    const auto* d = GA_Get<KS_KeyColDesc>(list, i);
    if (std::strcmp(d->column_name, key->column_name) != 0) continue;
    if (key->table_name[0] != '\0' && std::strcmp(d->table_name, key->table_name) != 0) continue;
    if (key->owner_name[0] != '\0' && std::strcmp(d->owner_name, key->owner_name) != 0) continue;
    return d;
  }
  return nullptr;
}

int scs_p_SortWidth(scs_p_State* s) {
  if ((s->stmt_flags & kScrHasGroupBy) != 0) return kScsGroupBy;
  if ((s->stmt_flags & kScrHasUnion) != 0) return kScsUnion;
  GA_Array* keys = s->keyset->key_columns;
  const uint32_t n_keys = keys->count;
  if ((s->stmt_flags & kScrHasOrderBy) == 0 || s->order_by == nullptr) {
    s->sort_width = static_cast<uint16_t>(n_keys);
    return kDaeOk;
  }
  for (uint32_t k = 0; k < n_keys; ++k) GA_Get<KS_KeyColDesc>(keys, k)->order_by_marker = 0;
  uint32_t matched = 0;
  uint32_t others = 0;
  for (uint32_t i = 0; i < s->order_by->count; ++i) {
    auto* item = GA_Get<ScsOrderItem>(s->order_by, i);
    const int32_t k = KeyOfOrderItem(s, item->col);
    if (k >= 0) {
      auto* key = GA_Get<KS_KeyColDesc>(keys, static_cast<uint32_t>(k));
      key->order_by_marker = static_cast<uint8_t>(std::min<uint32_t>(i + 1, 255));
      item->equality = 1;
      item->sql_type = key->sql_type;
      item->column_size = key->column_size;
      item->decimal_digits = key->decimal_digits;
      // Once every key is ordered by, later items cannot change the order.
      if (++matched == n_keys) {
        s->sort_width = static_cast<uint16_t>(i + 1);
        return kDaeOk;
      }
      continue;
    }
    item->equality = 0;
    ++others;
    if (item->sql_type != 0) continue;
    KS_KeyColDesc names{};
    scs_p_CopyName(names.column_name, item->col.column_name);
    scs_p_CopyName(names.table_name, item->col.table_name);
    scs_p_CopyName(names.owner_name, item->col.owner_name);
    const KS_KeyColDesc* column = scs_p_FindColDesc(s->table_columns, &names);
    if (column == nullptr) return kDaeGeneralError;
    item->sql_type = column->sql_type;
    item->column_size = column->column_size;
    item->decimal_digits = column->decimal_digits;
  }
  s->sort_width = static_cast<uint16_t>(std::min<uint32_t>(others + n_keys, 0xFFFF));
  return kDaeOk;
}

namespace {

// ---- Steps of the analysis -----------------------------------------------------------------

// Step 3: the type and concurrency a downgrade replaced, pushed down again.
void PushRequested(scs_p_State* s) {
  int32_t type = s->requested_type;
  int rc = ScsDown().SetOption(s->cursor, kInfoStmtCursorType, &type);
  if (rc == kDaeOk || rc == kDaeOptionChanged) s->cursor_type = type;
  int32_t concurrency = s->requested_concurrency;
  rc = ScsDown().SetOption(s->cursor, kInfoStmtConcurrency, &concurrency);
  if (rc == kDaeOk || rc == kDaeOptionChanged) s->concurrency = concurrency;
}

// Step 7: what belongs to the statement before this one goes.
void ForgetPreviousResult(scs_p_State* s) {
  s->window_marker = kScsNoWindow;
  s->stmt_flags = kScsNotQuery;
  scs_p_DropResultRows(s);
}

// Step 6 when the text cannot be analysed: a query the lower layer can
// describe is served without analysis, static and read-only (no
// statement of the engine can be made of it), decided now rather than
// failed at execution.
int ServeUnanalysed(scs_p_State* s, const char* text, int analysis_rc) {
  scs_p_LogAnalysisFailure(&s->analysis[0], text);
  if (!BeginsWithSelect(text) || !scs_p_LowerDescribes(s)) return analysis_rc;
  ForgetPreviousResult(s);
  s->stmt_flags = 0;  // a query, of which nothing more is known
  return scs_p_ServeStaticReadOnly(s);
}

// Step 8: statements that are not queries.
int AnalyseNonQuery(scs_p_State* s) {
  const int32_t kind = s->analysis[0].kind;
  if (kind == kPtPositionedUpdate || kind == kPtPositionedDelete) return scs_p_CheckUpdatable(s);
  if (kind == kPtOther || kind == kPtBraceStatement) return scs_p_ChangeCursorType(s);
  return kDaeOk;
}

// Step 10: the FROM list, resolved against the catalog.
int ResolveTables(scs_p_State* s, bool* out_unkeyed) {
  *out_unkeyed = false;
  GA_Destroy(&s->tables, SCR_TableNameFree);
  s->tables = GA_Create(sizeof(SCR_TableName));
  if (s->tables == nullptr) return kDaeNoMemory;
  int rc = SCR_TablesGet(&s->analysis[0], s->tables, s->qualifier_switch);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "SCR_TablesGet failed");
    return rc;
  }
  const bool keyed = s->cursor_type == kCursorKeysetDriven || s->cursor_type == kCursorDynamic;
  if (s->tables->count == 0 && keyed) return kScsStaticOnly;
  return scs_p_GetTblDescs(s, out_unkeyed);
}

// Step 11: the ORDER BY list, positions replaced by names.
int AnalyseOrderBy(scs_p_State* s) {
  GA_Destroy(&s->order_by, nullptr);
  s->order_by = GA_Create(sizeof(ScsOrderItem));
  if (s->order_by == nullptr) return kDaeNoMemory;
  int rc = SCR_OrderByColsGet(&s->analysis[0], s->order_by);
  if (rc != kDaeOk) return rc;
  s->stmt_flags = s->analysis[0].flags;
  const bool by_position = (s->stmt_flags & kScrOrderByPosition) != 0;
  if (by_position) rc = OrderByPositions(s);
  if (rc != kDaeOk) return rc;
  OrderByNormalise(s);
  if (!by_position) return kDaeOk;
  rc = SCR_OrderByNumbersToNames(&s->analysis[0], s->order_by);
  if (rc != kDaeOk) return rc;
  const char* regenerated = s->analysis[0].root != nullptr ? s->analysis[0].root->text : nullptr;
  if (regenerated == nullptr) return kDaeGeneralError;
  char* copy = strdup(regenerated);
  if (copy == nullptr) return kDaeNoMemory;
  std::free(s->stmt_text);
  s->stmt_text = copy;
  return kDaeOk;
}

// Step 12: a forward-only query whose select list is to carry its key
// columns (a client that asks for key-column attributes).
int AnalyseForwardOnly(scs_p_State* s) {
  s->keyset->table_count = static_cast<int32_t>(s->tables->count);
  s->keyset->key_columns->count = 0;
  uint8_t* done = static_cast<uint8_t*>(std::calloc(s->tables->count + 1, 1));
  if (done == nullptr) return kDaeNoMemory;
  int rc = KS_GetKeyColDescs_PKeys(s, done);
  std::free(done);
  if (rc != kDaeOk) rc = KS_GetKeyColDescs(s);
  if (rc != kDaeOk && rc != kScsNoKeyColumns) {
    VNH_LOG(kLogDebug, "ks_GetKeyColDescs_PKeys failed");
    return rc;
  }
  rc = scs_p_GetTblColDescs(s, false, &s->table_columns);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_GetTblColDescs failed");
    return rc;
  }
  rc = SelectColsGet(s, &s->select_list);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_SelectColsGet failed");
    return rc;
  }
  SelectColsComplete(s);
  bool widened = false;
  rc = WidenSelectList(s, &widened);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_SelListAddKeysnXpandWC failed");
    return rc;
  }
  if (widened) rc = ScsDown().Prepare(s->cursor, scs_p_EditedText(s, 0));
  if (rc != kDaeOk) return rc;
  s->flags |= kScsFwdKeysAnalysed;
  return kDaeOk;
}

// Step 13: the tables' columns (without long ones) and, when the option
// asks for it, the select list with the types of its columns.
int ReadColumnsForKeys(scs_p_State* s) {
  int rc = scs_p_GetTblColDescs(s, true, &s->table_columns);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_GetTblColDescs failed");
    return rc;
  }
  if (s->select_rebuild != 2) return kDaeOk;
  rc = SelectColsGet(s, &s->select_list);
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_SelectColsGet failed");
    return rc;
  }
  // The items name their columns as the statement wrote them: in the
  // catalog's form they are found among the table's columns.
  SelectColsComplete(s);
  for (uint32_t i = 0; s->lower_row_arrays != 0 && i < s->select_list->count; ++i) {
    auto* item = GA_Get<KS_KeyColDesc>(s->select_list, i);
    if (item->sql_type != 0) continue;
    const KS_KeyColDesc* column = scs_p_FindColDesc(s->table_columns, item);
    if (column == nullptr) return kDaeGeneralError;
    item->sql_type = column->sql_type;
    item->column_size = column->column_size;
    item->decimal_digits = column->decimal_digits;
  }
  return kDaeOk;
}

// Steps 13, 15 and 16: cursors whose rows are found again by key.
int AnalyseKeyedCursor(scs_p_State* s) {
  if (s->cursor_type == kCursorDynamic ||
      (s->concurrency == kConcurValues && scs_p_IsSimpleQuery(s))) {
    const int rc = ReadColumnsForKeys(s);
    if (rc != kDaeOk) return rc;
  }
  s->keyset->table_count = static_cast<int32_t>(s->tables->count);
  int rc = KS_GetKeyColDescs(s);
  if (rc == kScsNoKeyColumns) {
    rc = scs_p_ChangeCursorType(s);
    if (rc == kDaeOk) return kDaeOk;  // static and read-only now: no keys needed
  }
  if (rc != kDaeOk) {
    VNH_LOG(kLogDebug, "KS_GetKeyColDescs failed");
    return rc;
  }
  if (s->cursor_type == kCursorDynamic ||
      (s->cursor_type == kCursorKeysetDriven && s->keyset_size >= 1)) {
    // The window's seek values of ORDER BY items that are not keys take
    // their types from the tables' columns: a keyset cursor reads them
    // here when step 13 did not.
    if (s->table_columns == nullptr && (s->stmt_flags & kScrHasOrderBy) != 0) {
      rc = scs_p_GetTblColDescs(s, true, &s->table_columns);
      if (rc != kDaeOk) {
        VNH_LOG(kLogDebug, "scs_p_GetTblColDescs failed");
        return rc;
      }
    }
    rc = scs_p_SortWidth(s);
    if (rc != kDaeOk) return rc;
  }
  if ((s->stmt_flags & kScrHasOrderBy) != 0) OrderByMarkKeys(s);
  return kDaeOk;
}

// Steps 9 to 16: a query.
int AnalyseQuery(scs_p_State* s) {
  s->stmt_flags = s->analysis[0].flags;
  const bool keyed = s->cursor_type == kCursorKeysetDriven || s->cursor_type == kCursorDynamic;
  if ((s->stmt_flags & kScrOuterJoin) != 0 && keyed) return kScsOuterJoin;
  if (s->cursor_type == kCursorKeysetDriven && (s->stmt_flags & kScrHasGroupBy) != 0)
    return kScsGroupBy;
  if (s->cursor_type == kCursorKeysetDriven && (s->stmt_flags & kScrHasUnion) != 0)
    return kScsUnion;
  int rc = kDaeOk;
  // The engine's statements put their key predicates, and bind their
  // values, first of all: a parameter marker before the WHERE clause would
  // take a key's value. The rows of SELECT DISTINCT are not rows of its
  // table (one stands for all its duplicates), so no key names them. Such
  // statements are served as they stand.
  if (SCR_MarkersBeforeWhere(&s->analysis[0]) || (s->stmt_flags & kScrDistinct) != 0) {
    rc = scs_p_ServeStaticReadOnly(s);
  }
  bool unkeyed = false;
  if (rc == kDaeOk) rc = ResolveTables(s, &unkeyed);
  if (rc != kDaeOk) return rc;
  // Tables the catalog cannot tell about leave nothing to analyse.
  if (unkeyed) return kDaeOk;
  if (s->cursor_type == kCursorForwardOnly) return AnalyseForwardOnly(s);
  if ((s->stmt_flags & kScrHasOrderBy) != 0) rc = AnalyseOrderBy(s);
  if (rc != kDaeOk) return rc;
  if (s->cursor_type == kCursorStatic &&
      (s->concurrency == kConcurReadOnly || !scs_p_IsSimpleQuery(s))) {
    if ((s->stmt_flags & kScrHasOrderBy) != 0) OrderByMarkKeys(s);
    return kDaeOk;
  }
  return AnalyseKeyedCursor(s);
}

}  // namespace

// ---- Refusals and downgrades ----------------------------------------------------------------

namespace {

// Sets one statement option of the lower cursor to `value` for this
// statement (the requested one is pushed back later, kScsTypePending);
// false when the lower layer refuses.
bool Downgrade(scs_p_State* s, uint32_t option, int32_t value, const char* what) {
  if (ScsDown().SetOption(s->cursor, option, &value) != kDaeOk) {
    VNH_LOG(kLogDebug, "scs_p_ChangeCursorType: Couldn't switch to %s", what);
    return false;
  }
  VNH_LOG(kLogDebug, "scs_p_ChangeCursorType: Switched to %s", what);
  s->flags |= kScsTypePending;
  return true;
}

}  // namespace

int scs_p_ChangeCursorType(scs_p_State* s) {
  s->requested_type = s->cursor_type;
  s->requested_concurrency = s->concurrency;
  if (s->cursor_type == kCursorKeysetDriven || s->cursor_type == kCursorDynamic) {
    if (!Downgrade(s, kInfoStmtCursorType, kCursorStatic, "static cursor")) return kDaeNotCapable;
    s->cursor_type = kCursorStatic;
  }
  if (s->concurrency != kConcurReadOnly) {
    if (!Downgrade(s, kInfoStmtConcurrency, kConcurReadOnly, "read-only concurrency")) {
      return kDaeNotCapable;
    }
    s->concurrency = kConcurReadOnly;
  }
  return kDaeOk;
}

int scs_p_CheckUpdatable(const scs_p_State* s) {
  if ((s->stmt_flags & kScrManyTables) != 0) return kScsJoin;
  if ((s->stmt_flags & kScrHasGroupBy) != 0) return kScsGroupBy;
  if ((s->stmt_flags & kScrHasUnion) != 0) return kScsUnion;
  if ((s->stmt_flags & kScrHasAggregate) != 0) return kScsAggregate;
  return kDaeOk;
}

// ---- What the statement is -----------------------------------------------------------------

bool scs_p_IsQuery(const scs_p_State* s) {
  return s->stmt_flags != kScsNotQuery;
}

bool scs_p_IsSimpleQuery(const scs_p_State* s) {
  return (s->stmt_flags & (kScrHasGroupBy | kScrHasUnion | kScrManyTables | kScrHasAggregate)) == 0;
}

int scs_p_RowCount(scs_p_State* s, int32_t* out_value) {
  if (s->cursor_type != kCursorForwardOnly && scs_p_IsQuery(s)) {
    *out_value = s->row_count != -1 ? s->row_count : s->row_limit;
    return kDaeOk;
  }
  int32_t value = 0;
  uint16_t length = 0;
  const int rc = ScsDown().GetInfo(s->cursor, kInfoStmtRowCount, &value, sizeof value, &length);
  if (rc == kDaeOk) *out_value = value;
  return rc;
}

// ---- The analysis ---------------------------------------------------------------------------

int scs_p_AnalyseStatement(scs_p_State* s, const char* text) {
  if (text == nullptr) return kDaeInvalidArgument;
  // 1. A dynamic cursor's row versions, when asked for at the last prepare.
  if (s->aux_cursor[1] != 0 && s->cursor_type == kCursorDynamic &&
      (s->flags & kScsOpenRowVersions) != 0) {
    if (s->row_versions_on != 0) {
      const int rc =
          scs_p_RowVerOpen(&s->row_versions, s->lower, s->conn, s->cursor, s->lower_row_arrays);
      if (rc != kDaeOk) return rc;
    }
    s->flags &= static_cast<uint16_t>(~kScsOpenRowVersions);
  }
  // 2. The analysis of the last statement goes.
  if ((s->flags & kScsAnalysed) != 0) {
    scs_p_ResetAnalysis(s);
    s->flags &= static_cast<uint16_t>(~kScsAnalysed);
  }
  // 3. A downgrade lasted for one statement.
  if ((s->flags & kScsTypePending) != 0) {
    PushRequested(s);
    s->flags &= static_cast<uint16_t>(~kScsTypePending);
  }
  // 4. Forward-only cursors are analysed only when an option asks for it.
  if (s->cursor_type == kCursorForwardOnly) {
    ScsDriverView driver;
    const bool asked = scs_p_ReadDriverCursor(s->cursor, &driver) &&
                       (driver.fwd_options[0] != 0 || driver.fwd_options[1] != 0);
    if (!asked || !BeginsWithSelect(text)) return kDaeOk;
  } else {
    s->analysis_word = 0;
  }
  s->flags |= kScsAnalysed;
  if (EnsureAuxCursor(s, 0) != kDaeOk) return kDaeGeneralError;
  // 5. The second auxiliary cursor, and the row versions of a dynamic
  // cursor (the last statement's rows go).
  if (EnsureAuxCursor(s, 1) != kDaeOk) return kDaeGeneralError;
  if (s->row_versions_on != 0 && s->cursor_type == kCursorDynamic) {
    int rc = scs_p_EnsureRowVersions(s);
    if (rc == kDaeOk) rc = scs_p_RowVerDelete(&s->row_versions);
    if (rc != kDaeOk) return rc;
  }
  // 6. The text, analysed.
  std::free(s->stmt_text);
  s->stmt_text = strdup(text);
  if (s->stmt_text == nullptr) return kDaeNoMemory;
  int rc = SCR_AnalyseSQL(&s->analysis[0], text, 0, s->qualifier_switch);
  if (rc != kDaeOk) return ServeUnanalysed(s, text, rc);
  // 7. Unless this positions on another cursor's row, the last result goes.
  const int32_t kind = s->analysis[0].kind;
  if (kind != kPtPositionedUpdate && kind != kPtPositionedDelete) ForgetPreviousResult(s);
  // 8 to 16.
  return kind == kPtQuery ? AnalyseQuery(s) : AnalyseNonQuery(s);
}

int scs_p_ResultColumns(scs_p_State* s, const GA_Array** out) {
  *out = s->result_columns;
  if (s->result_columns != nullptr) return kDaeOk;
  if (s->tables == nullptr || s->stmt_text == nullptr || !scs_p_IsQuery(s)) return kDaeGeneralError;
  SCR_Analysis analysis;
  SCR_Init(&analysis);
  GA_Array* items = GA_Create(sizeof(KS_KeyColDesc));
  GA_Array* list = GA_Create(sizeof(KS_KeyColDesc));
  GA_Array* columns = nullptr;
  int rc = items != nullptr && list != nullptr ? kDaeOk : kDaeNoMemory;
  if (rc == kDaeOk) rc = SCR_AnalyseSQL(&analysis, s->stmt_text, 1, s->qualifier_switch);
  if (rc == kDaeOk) rc = SCR_SelectColsGet(&analysis, items);
  if (rc == kDaeOk) rc = scs_p_GetTblColDescs(s, false, &columns);
  if (rc == kDaeOk) rc = ExpandItems(s, items, columns, list);
  // A plain item stands for the table column it names; one the tables do
  // not have (a pseudo column) is read-only like an expression.
  for (uint32_t i = 0; rc == kDaeOk && i < list->count; ++i) {
    auto* item = GA_Get<KS_KeyColDesc>(list, i);
    if (item->item_kind != kItemColumn) continue;
    const KS_KeyColDesc* column = TableColumnOf(s, item, columns);
    if (column != nullptr) {
      *item = *column;
    } else {
      item->item_kind = kItemExpression;
    }
  }
  SCR_Free(&analysis);
  GA_Destroy(&items, nullptr);
  GA_Destroy(&columns, nullptr);
  if (rc != kDaeOk) {
    GA_Destroy(&list, nullptr);
    return rc;
  }
  s->result_columns = list;
  *out = list;
  return kDaeOk;
}

int scs_p_EnsureRowVersions(scs_p_State* s) {
  if (s->row_versions_on == 0 || s->cursor_type != kCursorDynamic ||
      s->row_versions.side != nullptr) {
    return kDaeOk;
  }
  return scs_p_RowVerOpen(&s->row_versions, s->lower, s->conn, s->cursor, s->lower_row_arrays);
}

// ---- Generated statements ----------------------------------------------------------------------

int scs_p_AnalyseGenerated(scs_p_State* s, const char* text, int i, bool with_keys) {
  char* copy = strdup(text != nullptr ? text : "");
  if (copy == nullptr) return kDaeNoMemory;
  int rc = scs_p_AnalyseInto(s, i, copy, true);
  std::free(copy);
  if (rc == kDaeOk) rc = SCR_SelectListToMarker(&s->analysis[i]);
  if (rc != kDaeOk) return rc;
  const uint32_t tables = static_cast<uint32_t>(std::max(s->keyset->table_count, 0));
  ScsText piece;
  for (uint32_t c = 0; s->table_columns != nullptr && c < s->table_columns->count; ++c) {
    if (c > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, tables, GA_Get<KS_KeyColDesc>(s->table_columns, c));
  }
  for (uint32_t k = 0; with_keys && k < scs_p_Keys(s)->count; ++k) {
    if (piece.size() > 0) piece.Add(", ");
    scs_p_AddQualified(&piece, tables, &scs_p_KeyData(s)[k]);
  }
  if (!piece.ok()) return kDaeNoMemory;
  return scs_p_SpliceEdited(s, i, piece.c_str());
}

}  // namespace vnh
