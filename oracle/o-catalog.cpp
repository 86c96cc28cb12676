// The catalog functions (see o-catalog.h).
//
// Groups, in order: the client's arguments and the connection's flags;
// running a catalog query; the cells the hooks read and write; the hooks;
// the ten operations.
#include "oracle/o-catalog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "oracle/o-cattmpl.h"
#include "oracle/oci/db-param.h"
#include "oracle/oci/db-types.h"
#include "runtime/mpl.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"
#include "sql/cattmpl.h"

namespace vnh {
namespace {

// ---- Arguments ----------------------------------------------------------------------

// The longest text a client may give as one catalog argument: Oracle names
// are far shorter, and a pattern with every character escaped twice as long.
// The query is built in a pool that does not fail, so nothing larger may
// reach it.
constexpr size_t kMaxCatalogArgLength = 4000;

template <class Args>
bool ArgsFit(const Args* args) {
  if (args == nullptr) return true;
  for (const char* text : args->texts) {
    if (text != nullptr && strnlen(text, kMaxCatalogArgLength + 1) > kMaxCatalogArgLength) {
      return false;
    }
  }
  return true;
}

const char* SynonymsFlag(const ORA_Conn* conn) {
  return conn->settings.show_synonyms != 0 ? "Y" : "";
}
const char* RemarksFlag(const ORA_Conn* conn) {
  return conn->settings.show_remarks != 0 ? "Y" : "";
}
const char* UserTablesFirstFlag(const ORA_Conn* conn) {
  return conn->settings.usr_tbls_first != 0 ? "R" : "";
}

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}
bool IsAll(const char* text) {
  return text != nullptr && std::strcmp(text, "%") == 0;
}

// What the templates take as an argument not given: null, "%", empty or
// only blanks.
bool IsAbsent(const char* text) {
  if (text == nullptr || IsAll(text)) return true;
  while (*text == ' ') ++text;
  return *text == '\0';
}

// A procedure argument "PKG.PROC", read from the dictionary (the catalog
// views name a package's subprogram "PKG.PROC" themselves), names
// procedure PROC of package PKG; the dictionary templates then list only
// that package's subprograms. The client's text is left as it is.
struct ProcedureName {
  char text[kMaxCatalogArgLength + 1];
  const char* package = nullptr;
  const char* procedure = nullptr;
};

void SplitPackage(const ORA_Conn* conn, const char* procedure, ProcedureName* out) {
  out->procedure = procedure;
  const char* dot = procedure != nullptr ? std::strchr(procedure, '.') : nullptr;
  const bool dictionary = conn->settings.show_synonyms != 0 || conn->settings.odbc_catalogs == 0;
  if (dot == nullptr || !dictionary) return;
  std::strcpy(out->text, procedure);  // the argument's length was checked
  const size_t at = static_cast<size_t>(dot - procedure);
  out->text[at] = '\0';
  out->package = out->text;
  out->procedure = out->text + at + 1;
}

// Appends one table type as a quoted literal: blanks around it and its own
// quotes dropped, upper-cased, inner quotes doubled.
char* AppendTableType(const char* begin, const char* end, char* out) {
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  if (end - begin >= 2 && *begin == '\'' && end[-1] == '\'') {
    ++begin;
    --end;
  }
  if (begin == end) return out;
  *out++ = '\'';
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\'') *out++ = '\'';
    // ASCII only: the bytes of a UTF-8 sequence stay as they are.
    *out++ = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
  }
  *out++ = '\'';
  *out++ = ',';
  return out;
}

// The client's comma-separated table types ("table, view" or "'TABLE',
// 'VIEW'") as the list of quoted literals the tables query compares with,
// in *out (malloc; null when no type is left). The list goes into the query
// outside any literal, so no client text may stand in it unquoted.
int TableTypeList(const char* types, char** out) {
  *out = nullptr;
  if (IsAbsent(types)) return kDaeOk;
  const size_t length = std::strlen(types);
  // Each byte may be doubled; each type adds two quotes and a comma.
  auto* list = static_cast<char*>(std::malloc(length * 5 + 1));
  if (list == nullptr) return kDaeNoMemory;
  char* at = list;
  const char* begin = types;
  for (const char* comma; (comma = std::strchr(begin, ',')) != nullptr; begin = comma + 1) {
    at = AppendTableType(begin, comma, at);
  }
  at = AppendTableType(begin, types + length, at);
  if (at == list) {
    std::free(list);
    return kDaeOk;
  }
  at[-1] = '\0';  // the last comma
  *out = list;
  return kDaeOk;
}

// ---- Templates ----------------------------------------------------------------------

// The catalog template a connection uses: with SHOW_SYNONYMS on the first;
// else with ODBC_CATALOGS on the second; else the first.
const char* PickCatalogTemplate(const ORA_Conn* conn, const char* first, const char* second) {
  if (conn->settings.show_synonyms != 0) return first;
  return conn->settings.odbc_catalogs != 0 ? second : first;
}

// ---- Running a query ------------------------------------------------------------------

// Expands the template with the arguments, prepares the text on the cursor
// as it stands (the driver wrote it: there is nothing to translate, and the
// client's texts must not meet the translator's quote rules) and executes
// it. The first failing step's code.
int RunCatalogQuery(ORA_Cursor* cursor, const char* tmpl, std::initializer_list<const char*> args) {
  MemPool builder;
  mpl_init(&builder);
  (void)CatTemplateExpand(&builder, tmpl, args.begin(), static_cast<uint32_t>(args.size()));
  const auto* text = static_cast<const char*>(mpl_finish(&builder));
  const uint32_t no_scan = cursor->no_scan;
  cursor->no_scan = 1;
  int rc = ORA_p_CursorPrepare(cursor, text);
  cursor->no_scan = no_scan;
  mpl_destroy(&builder);
  if (rc == kDaeOk) rc = ORA_p_CursorExecute(cursor);
  return rc;
}

// Gives result columns (from 1) a fixed SQL type. A column the result does
// not have (a catalog view of fewer columns) is left alone.
void Retype(ORA_Cursor* cursor, std::initializer_list<uint16_t> columns, int16_t sql_type) {
  for (uint16_t column : columns) (void)db_SetCatalogColType(cursor->db, column, sql_type);
}

// ---- Cells --------------------------------------------------------------------------

// The text of a character cell as UTF-8 in buffer (cut, NUL-terminated);
// false for NULL or a cell that holds no text.
bool CellText(const DAEDataset* rows, uint16_t col, uint32_t row, char* buffer, size_t size) {
  const DAEDatasetCol& c = rows->cols[col];
  if (c.indicators[row] != kIndValue) return false;
  const uint8_t* cell = DAEDatasetCell(&c, row);
  const auto narrow = [&](const void* text, size_t n) {
    n = std::min(n, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return true;
  };
  const auto wide = [&](const void* chars, size_t n) {
    uint16_t consumed = 0;
    const size_t written = wide_to_utf8_n(static_cast<const wchar_t*>(chars), buffer,
                                          std::min<size_t>(n, kUcsMaxReport), size - 1, &consumed);
    buffer[written] = '\0';
    return true;
  };
  switch (c.type) {
    case kCtFixedText:
    case kCtCString:
    case kCtText16:
    case kCtText32:
    case kCtWide32:
    case kCtWideCell:
      break;
    default:
      return false;  // the types the catalog's results hold text in
  }
  CellValue value;
  (void)DAECellValueAt(c.type, c.width, cell, &value);  // (void): a damaged length is read cut
  if (value.data == nullptr) return false;
  return DAEIsWideType(c.type) ? wide(value.data, value.units) : narrow(value.data, value.units);
}

// The value of an integer cell; false for NULL or another type.
bool CellInt(const DAEDataset* rows, uint16_t col, uint32_t row, int64_t* out) {
  const DAEDatasetCol& c = rows->cols[col];
  if (c.indicators[row] != kIndValue) return false;
  const uint8_t* cell = DAEDatasetCell(&c, row);
  const auto load = [&](auto value) {
    std::memcpy(&value, cell, sizeof value);
    *out = value;
    return true;
  };
  switch (c.type) {
    case kCtInt16:
      return load(int16_t{});
    case kCtUInt16:
      return load(uint16_t{});
    case kCtInt32:
      return load(int32_t{});
    case kCtUInt32:
      return load(uint32_t{});
    default:
      return false;
  }
}

// Stores an integer in a cell of the small or long integer type the
// catalog operations gave the column; cells of other types are left.
void SetCellInt(DAEDataset* rows, uint16_t col, uint32_t row, int64_t value) {
  DAEDatasetCol& c = rows->cols[col];
  uint8_t* cell = DAEDatasetCell(&c, row);
  const auto store = [&](auto v) {
    std::memcpy(cell, &v, sizeof v);
    c.indicators[row] = kIndValue;
  };
  switch (c.type) {
    case kCtInt16:
      store(static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX)));
      break;
    case kCtInt32:
      store(static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)));
      break;
    default:
      break;
  }
}

// ---- Hooks --------------------------------------------------------------------------

// Where a catalog result keeps a column's type (0-based result columns;
// -1: the result has no such column).
struct TypeCells {
  uint16_t type_name, data_type, size, length, digits;
  int sql_data_type, datetime_sub;
  uint16_t last() const {
    return static_cast<uint16_t>(
        std::max<int>({type_name, data_type, size, length, digits, sql_data_type, datetime_sub}));
  }
};
constexpr TypeCells kColumnsCells{5, 4, 6, 7, 8, 13, 14};
constexpr TypeCells kSpecialCells{3, 2, 4, 5, 6, -1, -1};

constexpr uint16_t kSpecialIndexPosition = 10;  // INT_POS: the column's place in its index

// The size the type-name parse starts from. The dictionary has no
// precision for character and binary columns (the query reports 0), whose
// size is their length; NUMBER without a precision keeps 0 (38 digits).
uint32_t StartSize(const char* name, int64_t size, int64_t length) {
  const int64_t start = size != 0 || std::strcmp(name, "NUMBER") == 0 ? size : length;
  return static_cast<uint32_t>(std::clamp<int64_t>(start, 0, UINT32_MAX));
}

// Reads the row's Oracle type name again into its ODBC type, size, length
// and digits (and the verbose type and date-time code where the result has
// them). A row without a type name is left as it is.
void ParseTypeName(const ORA_Conn* conn, DAEDataset* rows, uint32_t row, const TypeCells& at) {
  char name[64];
  if (!CellText(rows, at.type_name, row, name, sizeof name)) return;
  int64_t size = 0, length = 0, scale = 0;
  (void)CellInt(rows, at.size, row, &size);
  (void)CellInt(rows, at.length, row, &length);
  const bool has_scale = CellInt(rows, at.digits, row, &scale);
  DB_OraTypeName t;
  t.size = StartSize(name, size, length);
  t.length = static_cast<uint32_t>(std::clamp<int64_t>(length, 0, UINT32_MAX));
  t.scale = static_cast<int16_t>(std::clamp<int64_t>(scale, INT16_MIN, INT16_MAX));
  db_ParseOraTypeName(name, static_cast<uint16_t>(std::strlen(name)), conn->type_mapping,
                      conn->settings.jetfix != 0, conn->unicode_client != 0, &t);
  SetCellInt(rows, at.data_type, row, t.sql_type);
  SetCellInt(rows, at.size, row, t.size);
  SetCellInt(rows, at.length, row, t.length);
  if (has_scale || t.scale != scale) SetCellInt(rows, at.digits, row, t.scale);
  if (at.sql_data_type >= 0) SetCellInt(rows, at.sql_data_type, row, t.concise_type);
  if (at.datetime_sub < 0) return;
  const auto sub = static_cast<uint16_t>(at.datetime_sub);
  if (t.datetime_code == 0xFFFF) {
    rows->cols[sub].indicators[row] = kIndNull;
  } else {
    SetCellInt(rows, sub, row, t.datetime_code);
  }
}

}  // namespace

int ORA_p_ColumnsHook(ORA_Cursor* cursor, DAEDataset* rows) {
  if (rows->col_count <= kColumnsCells.last()) return kDaeOk;
  for (uint32_t r = 0; r < rows->row_count; ++r)
    ParseTypeName(cursor->conn, rows, r, kColumnsCells);
  return kDaeOk;
}

int ORA_p_SpecialColumnsHook(ORA_Cursor* cursor, DAEDataset* rows) {
  if (rows->col_count <= std::max(kSpecialCells.last(), kSpecialIndexPosition)) return kDaeOk;
  for (uint32_t r = 0; r < rows->row_count; ++r) {
    ++cursor->special_rows_seen;
    int64_t position = 0;
    if (!CellInt(rows, kSpecialIndexPosition, r, &position) ||
        position != cursor->special_rows_seen) {
      // The first row of the next index: only the first one is the answer.
      rows->row_count = r;
      cursor->state |= kCursEndOfData;
      break;
    }
    ParseTypeName(cursor->conn, rows, r, kSpecialCells);
  }
  return kDaeOk;
}

namespace {

// ---- Operations ---------------------------------------------------------------------

// One catalog operation on the cursor of handle: the arguments checked,
// then body(cursor, arguments) with a record of absent arguments for none.
template <class Args, class Body>
int CatalogCall(uint32_t cursor_id, Args* args, Body body) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  if (!ArgsFit(args)) return ORA_p_CursorFail(cursor.get(), kDaeInvalidArgument);
  const Args none{};
  return body(cursor.get(), args != nullptr ? *args : none);
}

int TableQuery(ORA_Cursor* cursor, const CatArgs4S& a) {
  char* types = nullptr;
  int rc = TableTypeList(a.texts[3], &types);
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor, rc);
  const ORA_Conn* conn = cursor->conn;
  rc = RunCatalogQuery(
      cursor, kCatTables,
      {a.texts[0], a.texts[1], a.texts[2], types, UserTablesFirstFlag(conn), SynonymsFlag(conn)});
  std::free(types);
  return rc;
}

}  // namespace

int ORA_DDColumnPrivileges(uint32_t cursor_id, CatArgs4S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs4S& a) -> int {
    return RunCatalogQuery(c, kCatColumnPrivileges,
                           {a.texts[0], a.texts[1], a.texts[2], a.texts[3], SynonymsFlag(c->conn)});
  });
}

int ORA_DDColumns(uint32_t cursor_id, CatArgs4S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs4S& a) -> int {
    const ORA_Conn* conn = c->conn;
    const int rc = RunCatalogQuery(c, kCatColumns,
                                   {a.texts[0], a.texts[1], a.texts[2], a.texts[3], "1",
                                    RemarksFlag(conn), SynonymsFlag(conn)});
    if (rc != kDaeOk) return rc;
    Retype(c, {5, 9, 10, 11, 14, 15}, kSqlSmallInt);
    Retype(c, {7, 8, 16, 17}, kSqlInteger);
    Retype(c, {13}, conn->unicode_client != 0 ? kSqlWVarchar : kSqlVarchar);
    c->post_fetch = ORA_p_ColumnsHook;
    return kDaeOk;
  });
}

int ORA_DDForeignKeys(uint32_t cursor_id, CatArgs6S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs6S& a) -> int {
    const char* tmpl = PickCatalogTemplate(c->conn, kCatForeignKeys, kCatForeignKeysView);
    const int rc = RunCatalogQuery(c, tmpl,
                                   {a.texts[0], a.texts[1], a.texts[2], a.texts[3], a.texts[4],
                                    a.texts[5], SynonymsFlag(c->conn)});
    if (rc == kDaeOk) Retype(c, {9, 10, 11, 14}, kSqlSmallInt);
    return rc;
  });
}

int ORA_DDPrimaryKeys(uint32_t cursor_id, CatArgs3S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs3S& a) -> int {
    const char* tmpl = PickCatalogTemplate(c->conn, kCatPrimaryKeys, kCatPrimaryKeysView);
    const int rc =
        RunCatalogQuery(c, tmpl, {a.texts[0], a.texts[1], a.texts[2], SynonymsFlag(c->conn)});
    if (rc == kDaeOk) Retype(c, {5}, kSqlSmallInt);
    return rc;
  });
}

int ORA_DDProcedureColumns(uint32_t cursor_id, CatArgs4S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs4S& a) -> int {
    ProcedureName name;
    SplitPackage(c->conn, a.texts[2], &name);
    const char* tmpl = PickCatalogTemplate(c->conn, kCatProcedureColumns, kCatProcedureColumnsView);
    const int rc = RunCatalogQuery(
        c, tmpl,
        {a.texts[0], a.texts[1], name.procedure, a.texts[3], name.package, SynonymsFlag(c->conn)});
    if (rc != kDaeOk) return rc;
    Retype(c, {5, 6, 10, 11, 12, 15, 16}, kSqlSmallInt);
    Retype(c, {8, 9, 17, 18}, kSqlInteger);
    return kDaeOk;
  });
}

int ORA_DDProcedures(uint32_t cursor_id, CatArgs3S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs3S& a) -> int {
    ProcedureName name;
    SplitPackage(c->conn, a.texts[2], &name);
    const char* view =
        c->conn->settings.count_proc_parms != 0 ? kCatProceduresView : kCatProcsNoCountView;
    const char* tmpl = PickCatalogTemplate(c->conn, kCatProcedures, view);
    const int rc = RunCatalogQuery(
        c, tmpl, {a.texts[0], a.texts[1], name.procedure, name.package, SynonymsFlag(c->conn)});
    if (rc == kDaeOk) Retype(c, {4, 5, 6, 8}, kSqlSmallInt);
    return rc;
  });
}

int ORA_DDSpecialColumns(uint32_t cursor_id, CatArgs3S3U* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs3S3U& a) -> int {
    constexpr uint16_t kBestRowIdentifier = 1;
    constexpr uint16_t kNoNulls = 0;  // the nullable argument: no column that allows NULL
    const char* rowid = a.flags[0] == kBestRowIdentifier ? "ROWID" : "";
    const char* no_nulls = a.flags[2] == kNoNulls ? "NO NULLS" : "";
    const char* tmpl = PickCatalogTemplate(c->conn, kCatSpecialColumns, kCatSpecialColumnsView);
    const int rc = RunCatalogQuery(
        c, tmpl, {a.texts[0], a.texts[1], a.texts[2], rowid, SynonymsFlag(c->conn), no_nulls});
    if (rc != kDaeOk) return rc;
    Retype(c, {1, 3, 7, 8, 9, 10, 11}, kSqlSmallInt);
    Retype(c, {5, 6}, kSqlInteger);
    c->post_fetch = ORA_p_SpecialColumnsHook;
    c->special_rows_seen = 0;
    return kDaeOk;
  });
}

int ORA_DDStatistics(uint32_t cursor_id, CatArgs3S2U* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs3S2U& a) -> int {
    constexpr uint16_t kUniqueOnly = 0;
    const char* unique = a.flags[0] == kUniqueOnly ? "UNIQUE" : "";
    const int rc = RunCatalogQuery(
        c, kCatStatistics, {a.texts[0], a.texts[1], a.texts[2], unique, SynonymsFlag(c->conn)});
    if (rc != kDaeOk) return rc;
    Retype(c, {4, 7, 8}, kSqlSmallInt);
    Retype(c, {11, 12}, kSqlInteger);
    Retype(c, {10}, kSqlVarchar);
    return kDaeOk;
  });
}

int ORA_DDTablePrivileges(uint32_t cursor_id, CatArgs3S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs3S& a) -> int {
    return RunCatalogQuery(c, kCatTablePrivileges,
                           {a.texts[0], a.texts[1], a.texts[2], SynonymsFlag(c->conn)});
  });
}

int ORA_DDTables(uint32_t cursor_id, CatArgs4S* args) {
  return CatalogCall(cursor_id, args, [](ORA_Cursor* c, const CatArgs4S& a) -> int {
    const char* catalog = a.texts[0];
    const char* schema = a.texts[1];
    const char* table = a.texts[2];
    const char* types = a.texts[3];
    if (IsAll(catalog) && IsEmpty(schema) && IsEmpty(table)) {
      return ORA_p_CursorFail(c, kDaeNotCapable);  // Oracle has no catalogs to list
    }
    if (IsAll(schema) && IsEmpty(catalog) && IsEmpty(table)) {
      return RunCatalogQuery(c, kCatSchemaList, {SynonymsFlag(c->conn)});
    }
    if (IsAll(types) && IsEmpty(catalog) && IsEmpty(schema) && IsEmpty(table)) {
      return RunCatalogQuery(c, kCatTableTypeList, {SynonymsFlag(c->conn)});
    }
    return TableQuery(c, a);
  });
}

}  // namespace vnh
