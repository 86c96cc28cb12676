// The statement's tables from the catalog: each table of the FROM list
// resolved against the tables catalog (the names the catalog gives it, or
// the statement served static and read-only when no statement of the
// engine could find its rows again by key), and the columns of those
// tables from the columns catalog. Every catalog call runs on auxiliary
// cursor 1 through the layer's lower table.
//
// Start with scs_p_GetTblDescs (the contracts are in sc_s_int.h). Groups,
// in order: helpers; resolving a table and its columns; the entry points.
#include <cstdlib>
#include <cstring>

#include "cursors/sc_codes.h"
#include "cursors/sc_s_int.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Helpers ----------------------------------------------------------------------------

constexpr uint32_t kCatalogFetchRows = 10;

// SQL types left out of table column lists that skip long columns.
bool IsLongSqlType(int64_t type) {
  return type == kSqlLongVarchar || type == kSqlLongVarBinary || type == kSqlWLongVarchar;
}

// A name without its quotes, in the case its quoting calls for.
void UnquotedCased(const scs_p_State* s, const char* name, char* out) {
  scs_p_CopyName(out, name);
  scs_p_NormIdent(out, s->ident_quote, s->quoted_case, s->ident_case, s->utf8, 0);
}

// Replaces a malloc'd string of an SCR_TableName.
bool Replace(char** field, const char* text) {
  char* copy = strdup(text);
  if (copy == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

// ---- Resolving a table and its columns --------------------------------------------------

// The catalog's names of a table found once: qualifier and owner when the
// catalog has them, the table always; each quoted when quotes are in use.
int TakeCatalogNames(const scs_p_State* s, SCR_TableName* entry, const DAEDataset* rows) {
  char text[kScrNameBytes];
  char quoted[kScrNameBytes];
  char** fields[3] = {&entry->qualifier, &entry->owner, &entry->table};
  for (uint16_t c = 0; c < 3; ++c) {
    if (!scs_p_CellText(rows, c, 0, s->utf8, text, sizeof text) || text[0] == '\0') continue;
    scs_p_Quoted(s, text, quoted);
    if (!Replace(fields[c], quoted)) return kDaeNoMemory;
  }
  return kDaeOk;
}

bool IsReadOnlyStatic(const scs_p_State* s) {
  return s->cursor_type == kCursorStatic && s->concurrency == kConcurReadOnly;
}

// One FROM-list entry resolved against the tables catalog: retried once
// with the user name as owner when the owner was left out and two owners
// have the table.
int ResolveTable(scs_p_State* s, SCR_TableName* entry) {
  const DRV_MethodTable& down = ScsDown();
  const uint32_t aux = s->aux_cursor[0];
  for (int attempt = 0; attempt < 2; ++attempt) {
    char owner[kScrNameBytes];
    char table[kScrNameBytes];
    char owner_pattern[2 * kScrNameBytes];
    char table_pattern[2 * kScrNameBytes];
    const bool no_owner = entry->owner == nullptr || entry->owner[0] == '\0';
    UnquotedCased(s, no_owner && attempt == 1 ? s->user_name : entry->owner, owner);
    UnquotedCased(s, entry->table, table);
    // The catalog takes patterns: a name's own "_" and "%" match only themselves.
    scs_p_CatalogPattern(owner, owner_pattern, sizeof owner_pattern);
    scs_p_CatalogPattern(table, table_pattern, sizeof table_pattern);
    char percent[] = "%";
    CatArgs4S args{};
    args.texts[0] =
        entry->qualifier != nullptr && entry->qualifier[0] != '\0' ? entry->qualifier : nullptr;
    args.texts[1] = owner_pattern[0] != '\0' ? owner_pattern : percent;
    args.texts[2] = table_pattern;
    int rc = down.DDTables(aux, &args);
    if (rc != kDaeOk) {
      VNH_LOG(kLogError, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", table);
      return rc;
    }
    DAEDataset rows{};
    rc = down.Fetch(aux, kCatalogFetchRows, &rows);
    (void)down.CloseCursor(aux);  // (void): the rows are in hand; a close never matters here
    if (rc != kDaeOk) {
      VNH_LOG(kLogError, "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
    } else if (rows.row_count == 0) {
      VNH_LOG(kLogError, "scs_p_GetTblDescs: Table %s does not exist.", table);
      rc = kDaeTableNotFound;
    } else if (rows.row_count > 1) {
      VNH_LOG(kLogError,
              "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to "
              "resolve.",
              table);
      rc = kScsDuplicateTable;
    } else {
      rc = TakeCatalogNames(s, entry, &rows);
    }
    DAEDatasetClear(&rows);
    if (rc != kScsDuplicateTable || attempt == 1) return rc;
    VNH_LOG(kLogError, "Trying current username (%s) as owner qualifier.",
            s->user_name != nullptr ? s->user_name : "");
  }
  return kScsDuplicateTable;
}

// One column row of the columns catalog as a descriptor of the entry's table.
bool ColumnFromRow(const scs_p_State* s, const SCR_TableName* entry, const DAEDataset* rows,
                   uint32_t r, KS_KeyColDesc* out) {
  *out = KS_KeyColDesc{};
  char name[kScrNameBytes];
  if (!scs_p_CellText(rows, 3, r, s->utf8, name, sizeof name)) return false;
  scs_p_Quoted(s, name, out->column_name);
  scs_p_CopyName(out->table_name, entry->table);
  scs_p_CopyName(out->correlation_name, entry->correlation);
  scs_p_CopyName(out->owner_name, entry->owner);
  scs_p_CopyName(out->qualifier_name, entry->qualifier);
  int64_t v = 0;
  if (scs_p_CellInt(rows, 4, r, &v)) out->sql_type = static_cast<uint16_t>(v);
  if (scs_p_CellInt(rows, 6, r, &v)) out->column_size = static_cast<uint32_t>(v);
  const auto sql_type = static_cast<int16_t>(out->sql_type);
  if (scs_p_HasDecimalDigits(sql_type) && scs_p_CellInt(rows, 8, r, &v)) {
    out->decimal_digits = static_cast<uint16_t>(v);
  }
  out->item_kind = kItemColumn;
  return true;
}

// Appends the columns of one table from the columns catalog.
int AppendTableColumns(const scs_p_State* s, const SCR_TableName* entry, bool skip_long,
                       GA_Array* list) {
  const DRV_MethodTable& down = ScsDown();
  const uint32_t aux = s->aux_cursor[0];
  char qualifier[kScrNameBytes], owner[kScrNameBytes], table[kScrNameBytes];
  scs_p_Unquoted(s, entry->qualifier, qualifier);
  scs_p_Unquoted(s, entry->owner, owner);
  scs_p_Unquoted(s, entry->table, table);
  char owner_pattern[2 * kScrNameBytes], table_pattern[2 * kScrNameBytes];
  scs_p_CatalogPattern(owner, owner_pattern, sizeof owner_pattern);
  scs_p_CatalogPattern(table, table_pattern, sizeof table_pattern);
  char percent_owner[] = "%", percent_table[] = "%", percent_column[] = "%";
  CatArgs4S args{};
  args.texts[0] = qualifier[0] != '\0' ? qualifier : nullptr;
  args.texts[1] = owner_pattern[0] != '\0' ? owner_pattern : percent_owner;
  args.texts[2] = table_pattern[0] != '\0' ? table_pattern : percent_table;
  args.texts[3] = percent_column;
  int rc = down.DDColumns(aux, &args);
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
    return rc;
  }
  uint32_t found = 0;
  for (;;) {
    DAEDataset rows{};
    rc = down.Fetch(aux, kCatalogFetchRows, &rows);
    if (rc != kDaeOk) {
      VNH_LOG(kLogError, "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
      DAEDatasetClear(&rows);
      break;
    }
    const uint32_t got = rows.row_count;
    for (uint32_t r = 0; rc == kDaeOk && r < got; ++r) {
      KS_KeyColDesc column;
      if (!ColumnFromRow(s, entry, &rows, r, &column)) continue;
      ++found;
      if (skip_long && IsLongSqlType(static_cast<int16_t>(column.sql_type))) continue;
      if (GA_Append(list, &column) == 0) rc = kDaeNoMemory;
    }
    DAEDatasetClear(&rows);
    // A fetch may bring fewer rows than asked before the end: only an
    // empty one ends the columns.
    if (rc != kDaeOk || got == 0) break;
  }
  (void)down.CloseCursor(aux);                            // (void): as in ResolveTable
  if (rc == kDaeOk && found == 0) rc = kDaeGeneralError;  // a table without columns
  return rc;
}

}  // namespace

// ---- The entry points -----------------------------------------------------------------------

int scs_p_ServeStaticReadOnly(scs_p_State* s) {
  if (s->cursor_type == kCursorForwardOnly || IsReadOnlyStatic(s)) return kDaeOk;
  return scs_p_ChangeCursorType(s);
}

bool scs_p_LowerDescribes(const scs_p_State* s) {
  uint16_t n = 0;
  DAEColDesc* descs = nullptr;
  const int rc = ScsDown().DescribeCols(s->cursor, &n, &descs);
  DAEColDescsFree(descs, n);
  return rc == kDaeOk && n > 0;
}

int scs_p_GetTblDescs(scs_p_State* s, bool* out_unkeyed) {
  *out_unkeyed = false;
  for (uint32_t i = 0; i < s->tables->count; ++i) {
    auto* entry = GA_Get<SCR_TableName>(s->tables, i);
    const bool remote = entry->link != nullptr && entry->link[0] != '\0';
    int rc = remote ? int{kDaeTableNotFound} : ResolveTable(s, entry);
    if (rc == kDaeTableNotFound && (remote || IsReadOnlyStatic(s) || scs_p_LowerDescribes(s))) {
      *out_unkeyed = true;
      rc = scs_p_ServeStaticReadOnly(s);
    } else if (rc == kDaeTableNotFound) {
      scs_p_PostCode(s->cursor, kDaeTableNotFound);
    }
    if (rc != kDaeOk) return rc;
  }
  return kDaeOk;
}

int scs_p_GetTblColDescs(scs_p_State* s, bool skip_long, GA_Array** out) {
  if (s->tables == nullptr) return kDaeGeneralError;
  GA_Array* list = GA_Create(sizeof(KS_KeyColDesc));
  if (list == nullptr) return kDaeNoMemory;
  for (uint32_t i = 0; i < s->tables->count; ++i) {
    const int rc = AppendTableColumns(s, GA_Get<SCR_TableName>(s->tables, i), skip_long, list);
    if (rc != kDaeOk) {
      GA_Destroy(&list, nullptr);
      return rc;
    }
  }
  GA_Destroy(out, nullptr);
  *out = list;
  return kDaeOk;
}

}  // namespace vnh
