// Describing a cursor's statement (see o-desc.h).
//
// Groups, in order: copies of descriptions; describe columns and
// parameters; describe by parse; column attributes.
#include "oracle/o-desc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "oracle/oci/db-exec.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "sql/sqa.h"

namespace vnh {
namespace {

std::atomic<ORA_ColAttributesHook> col_attributes_hook{nullptr};

// ---- Copies of descriptions -------------------------------------------------------

// A malloc'd copy of text (null stays null); false when memory runs out.
bool CopyText(char** text) {
  if (*text == nullptr) return true;
  *text = strdup(*text);
  return *text != nullptr;
}

// A deep copy of n descriptions into *out (the four texts of each copied).
int CopyDescs(const DAEColDesc* source, uint16_t n, DAEColDesc** out) {
  *out = nullptr;
  DAEColDesc* copy = DAEColDescsAlloc(n);
  if (copy == nullptr) return kDaeNoMemory;
  for (uint16_t i = 0; i < n; ++i) {
    copy[i] = source[i];
    DAEColDesc& d = copy[i];
    // "&", not "&&": every copy is made even after one failed, so each of
    // the four pointers is the entry's own copy (or null) and none is still
    // the source's text when the entry is freed with the others below.
    const bool ok = CopyText(&d.table_name) & CopyText(&d.owner_name) &
                    CopyText(&d.qualifier_name) & CopyText(&d.label);
    if (!ok) {
      DAEColDescsFree(copy, static_cast<uint16_t>(i + 1));
      return kDaeNoMemory;
    }
  }
  *out = copy;
  return kDaeOk;
}

// Hands out count and, when asked for, a copy of the descriptions.
int HandOut(ORA_Cursor* cursor, const DAEColDesc* descs, uint16_t n, uint16_t* out_count,
            DAEColDesc** out_descs) {
  *out_count = n;
  if (out_descs == nullptr || n == 0) return kDaeOk;
  const int rc = CopyDescs(descs, n, out_descs);
  if (rc != kDaeOk) {
    *out_count = 0;
    return ORA_p_CursorFail(cursor, rc);
  }
  return kDaeOk;
}

// ---- Describe ------------------------------------------------------------------------

// INSERT and UPDATE have no result columns: nothing to ask the server.
bool HasNoResultColumns(const ORA_Cursor* cursor) {
  const uint16_t kind = cursor->db->kind;
  return kind == kDbKindInsert || kind == kDbKindUpdate;
}

// Describes the result columns once per prepare (in the cursor's statement).
int DescribeResult(ORA_Cursor* cursor) {
  if ((cursor->state & kCursPrepared) == 0) {
    return ORA_p_CursorFail(cursor, kDaeSequenceError);
  }
  if (HasNoResultColumns(cursor) || (cursor->state & kCursDescribed) != 0 ||
      cursor->in_memory != 0) {
    return kDaeOk;
  }
  const int rc = DB_DescribeOutput(cursor->db, true);
  if (rc != kDaeOk) return rc;
  cursor->state |= kCursDescribed;
  return kDaeOk;
}

// The result columns of a described cursor; a call without result columns
// answers with its parameters.
int HandOutColumns(ORA_Cursor* cursor, uint16_t* out_count, DAEColDesc** out_descs) {
  const DB_CursShared& shared = cursor->db_shared;
  const bool has_cols = !HasNoResultColumns(cursor) && shared.n_col_info > 0;
  if (!has_cols && (cursor->state & kCursProcCall) != 0 && shared.n_param_info > 0) {
    return HandOut(cursor, shared.param_info, shared.n_param_info, out_count, out_descs);
  }
  if (!has_cols) return HandOut(cursor, nullptr, 0, out_count, out_descs);
  return HandOut(cursor, shared.col_info, shared.n_col_info, out_count, out_descs);
}

int DescribeColumns(ORA_Cursor* cursor, uint16_t* out_count, DAEColDesc** out_descs) {
  const int rc = DescribeResult(cursor);
  if (rc != kDaeOk) return rc;
  return HandOutColumns(cursor, out_count, out_descs);
}

// ---- Describe by parse -----------------------------------------------------------------

// What a describe query's column tells about a parameter: everything but
// the name and the texts.
void TakeDescription(const DAEColDesc& column, DAEColDesc* param) {
  param->oracle_type = column.oracle_type;
  param->sql_type = column.sql_type;
  param->nullability = column.nullability & 0xF;
  param->column_size = column.column_size;
  param->scale = column.scale;
  param->display_size = column.display_size;
  param->c_type = column.c_type;
  param->length = column.length;
}

// Prepares one describe query on the temporary cursor and hands its columns
// to the next parameters (*next_param counts them); with a value map, only
// the columns whose map character is "?".
int DescribeQuery(ORA_Cursor* temp, const char* query, const char* value_map, ORA_Cursor* cursor,
                  uint32_t* next_param) {
  int rc = ORA_p_CursorPrepare(temp, query);
  if (rc == kDaeOk) rc = DescribeResult(temp);
  if (rc != kDaeOk) return rc;
  const DB_CursShared& found = temp->db_shared;
  DB_CursShared& shared = cursor->db_shared;
  const size_t map_length = value_map != nullptr ? std::strlen(value_map) : 0;
  for (uint16_t col = 0; col < found.n_col_info; ++col) {
    if (value_map != nullptr && (col >= map_length || value_map[col] != '?')) continue;
    if (*next_param < shared.n_param_info) {
      TakeDescription(found.col_info[col], &shared.param_info[*next_param]);
    }
    ++*next_param;
  }
  return kDaeOk;
}

// Runs the analysis's describe queries on a temporary cursor.
int DescribeByQueries(ORA_Cursor* cursor, const SQA_Context& context) {
  ORA_Cursor* temp = nullptr;
  int rc = ORA_p_CursorNew(cursor->conn, &temp);
  if (rc != kDaeOk) return ORA_p_CursorFail(cursor, rc);
  uint32_t next_param = 0;
  for (int32_t i = 0; i < context.describe_count && rc == kDaeOk; ++i) {
    rc = DescribeQuery(temp, context.describe[i], context.value_map, cursor, &next_param);
  }
  if (rc != kDaeOk) {
    DIAG_Free(&cursor->diag);
    DIAG_Move(&cursor->diag, &temp->diag);
  }
  ORA_p_CursorDelete(temp);
  return rc;
}

// ---- Column attributes ---------------------------------------------------------------

constexpr char kNoText[] = "";
constexpr char kQuote[] = "'";
constexpr char kHexPrefix[] = "0x";

bool OneOf(int value, std::initializer_list<int> set) {
  for (int v : set) {
    if (v == value) return true;
  }
  return false;
}

// Quoted literals: character, long and row-id types.
bool IsQuotedType(int t) {
  return OneOf(t, {kOraVarchar2, kOraString, kOraLong, kOraVarchar, kOraLongVarchar, kOraChar,
                   kOraCharz, kOraRowid, kOraMlslabel, kOraOsLabel, kOraClob});
}

// One attribute: its entry for all columns and its value for a column of
// Oracle type t. column_id is the id column entries carry.
struct ColAttr {
  int16_t id;
  int16_t column_id;
  int16_t kind;
  int32_t table_value;  // integer attributes
  int32_t (*int_value)(int t);
  const char* (*text_value)(int t);
};

int32_t Zero(int) {
  return 0;
}
int32_t CaseSensitive(int t) {
  return OneOf(t, {kOraVarchar2, kOraLong, kOraChar, kOraRowid, kOraMlslabel, kOraClob}) ? 1 : 0;
}
int32_t Searchable(int t) {
  if (OneOf(t, {kOraRaw, kOraLongRaw, kOraCursor, kOraRef, kOraBlob})) return 0;
  return OneOf(t, {kOraVarchar2, kOraChar, kOraRowid, kOraMlslabel}) ? 3 : 2;
}
int32_t Updatable(int t) {
  return t == kOraRowid ? 0 : 2;
}
const char* TypeName(int t) {
  return db_OraTypeName(t);
}
const char* LiteralPrefix(int t) {
  if (IsQuotedType(t)) return kQuote;
  return OneOf(t, {kOraVarraw, kOraRaw, kOraLongRaw, kOraLongVarraw, kOraBlob}) ? kHexPrefix
                                                                                : kNoText;
}
const char* LiteralSuffix(int t) {
  return IsQuotedType(t) ? kQuote : kNoText;
}

constexpr ColAttr kColAttrs[kOraColAttrCount] = {
    {11, 11, kAttrInt32, 0, Zero, nullptr},         {12, 12, kAttrInt32, 0, CaseSensitive, nullptr},
    {-13, -13, kAttrInt32, 0, Searchable, nullptr}, {10, 10, kAttrInt32, 2, Updatable, nullptr},
    {14, 14, kAttrText, 0, nullptr, TypeName},      {27, 27, kAttrText, 0, nullptr, LiteralPrefix},
    {28, 28, kAttrText, 0, nullptr, LiteralSuffix}, {1053, -1053, kAttrInt32, 0, nullptr, nullptr},
    {35, 35, kAttrInt32, 0, Zero, nullptr},         {1055, -1055, kAttrInt32, 0, nullptr, nullptr},
};

ATTR_Entry TableEntry(const ColAttr& a) {
  ATTR_Entry e{};
  e.sub_id = 0;
  e.id = a.id;
  e.kind = a.kind;
  if (a.kind == kAttrText) {
    e.value.text = const_cast<char*>(kNoText);
  } else {
    e.value.i32 = a.table_value;
  }
  return e;
}

ATTR_Entry ColumnEntry(const ColAttr& a, uint16_t column, int oracle_type) {
  ATTR_Entry e = TableEntry(a);
  e.sub_id = column;
  e.id = a.column_id;
  if (a.int_value != nullptr) e.value.i32 = a.int_value(oracle_type);
  // Static texts: the filter copies what it keeps.
  if (a.text_value != nullptr) e.value.text = const_cast<char*>(a.text_value(oracle_type));
  return e;
}

// Fills the working list: one block per attribute, the all-columns entry
// first, then one entry per column.
void FillAttributes(const DAEColDesc* cols, uint16_t n_cols, ATTR_Entry* entries) {
  size_t at = 0;
  for (const ColAttr& a : kColAttrs) {
    entries[at++] = TableEntry(a);
    for (uint16_t c = 1; c <= n_cols; ++c) {
      entries[at++] = ColumnEntry(a, c, cols[c - 1].oracle_type);
    }
  }
}

void RunColAttributesHook(ORA_Cursor* cursor, DAEColDesc* cols, uint16_t n_cols, uint16_t n_entries,
                          ATTR_Entry* entries) {
  const ORA_ColAttributesHook hook = col_attributes_hook.load();
  if (hook == nullptr) return;
  for (uint16_t c = 1; c <= n_cols; ++c) hook(cursor, c, &cols[c - 1], n_entries, entries);
}

// Builds, hooks and filters the attribute list of the described columns.
int BuildAttributes(ORA_Cursor* cursor, DAEColDesc* cols, uint16_t n_cols, uint16_t* out_count,
                    ATTR_Entry** out_attrs) {
  const uint32_t n_entries = uint32_t{kOraColAttrCount} * (uint32_t{n_cols} + 1);
  // The list's count travels as a u16: a wider result has no list.
  if (n_entries > 0xFFFF) return ORA_p_CursorFail(cursor, kDaeGeneralError);
  auto* entries = static_cast<ATTR_Entry*>(std::calloc(n_entries, sizeof(ATTR_Entry)));
  if (entries == nullptr) return ORA_p_CursorFail(cursor, kDaeNoMemory);
  FillAttributes(cols, n_cols, entries);
  RunColAttributesHook(cursor, cols, n_cols, static_cast<uint16_t>(n_entries), entries);
  const int rc = ATTR_ListFilter(static_cast<uint16_t>(n_entries), entries, out_count, out_attrs,
                                 kAttrCopyTexts);
  std::free(entries);  // its texts are static
  return rc == kDaeOk ? kDaeOk : ORA_p_CursorFail(cursor, rc);
}

}  // namespace

// ---- Method-table operations ------------------------------------------------------

int ORA_DescribeCols(uint32_t cursor_id, uint16_t* out_count, DAEColDesc** out_descs) {
  if (out_descs != nullptr) *out_descs = nullptr;
  if (out_count == nullptr) return kDaeInvalidArgument;
  *out_count = 0;
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  return DescribeColumns(cursor.get(), out_count, out_descs);
}

int ORA_DescribeParams(uint32_t cursor_id, uint16_t* out_count, DAEColDesc** out_descs) {
  if (out_descs != nullptr) *out_descs = nullptr;
  if (out_count == nullptr) return kDaeInvalidArgument;
  *out_count = 0;
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  const DB_CursShared& shared = cursor->db_shared;
  return HandOut(cursor.get(), shared.param_info, shared.n_param_info, out_count, out_descs);
}

int ORA_ColAttributes(uint32_t cursor_id, uint16_t* out_col_count, uint16_t* out_attr_count,
                      DAEColDesc** out_cols, ATTR_Entry** out_attrs) {
  if (out_col_count == nullptr || out_attr_count == nullptr || out_cols == nullptr ||
      out_attrs == nullptr) {
    return kDaeInvalidArgument;
  }
  *out_col_count = 0;
  *out_attr_count = 0;
  *out_cols = nullptr;
  *out_attrs = nullptr;
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  int rc = DescribeColumns(c, out_col_count, out_cols);
  if (rc == kDaeOk) rc = BuildAttributes(c, *out_cols, *out_col_count, out_attr_count, out_attrs);
  if (rc != kDaeOk) {
    DAEColDescsFree(*out_cols, *out_col_count);
    *out_cols = nullptr;
    *out_col_count = 0;
  }
  return rc;
}

// ---- Inside the driver -----------------------------------------------------------------

void ORA_p_InstallColAttributesHook(ORA_ColAttributesHook hook) {
  col_attributes_hook.store(hook);
}

int ORA_p_DescribeParamsByParse(ORA_Cursor* cursor) {
  if ((cursor->state & kCursPrepared) == 0) {
    VNH_LOG(kLogWarning, "execute without prior prepare");
    return ORA_p_CursorFail(cursor, kDaeSequenceError);
  }
  if ((cursor->state & kCursOpen) != 0) {
    VNH_LOG(kLogWarning, "Describe params work only before Execute");
    return kDaeOk;
  }
  if (cursor->params_described_by_parse != 0 || cursor->stmt.n_params == 0) return kDaeOk;
  SQA_Context context;
  SQA_Init(&context, "to_char(NULL)");
  int rc = kDaeOk;
  const bool usable =
      SQA_Analyse(&context, cursor->stmt.source) == kDaeOk &&
      (context.value_map != nullptr || context.described_columns == cursor->stmt.n_params);
  if (usable) rc = DescribeByQueries(cursor, context);
  SQA_Free(&context);
  if (rc == kDaeOk) cursor->params_described_by_parse = 1;
  return rc;
}

}  // namespace vnh
