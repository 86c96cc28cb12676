// The type information of the catalog: a result made in memory from the
// rows of oracle/oci/db-typeinfo.h, without any query (see o-catalog.h).
//
// ORA_DDTypeInfo gives the cursor the 19 fixed column descriptions and puts
// it in the in-memory mode; every fetch then takes the next rows of the
// walk (ORA_Cursor::type_info_next) for the SQL type asked. The cursor's
// OCI statement is not used, and a reset (prepare, free) ends the mode.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "oracle/o-catalog.h"
#include "oracle/oci/db-typeinfo.h"
#include "oracle/oci/db-types.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// One fixed result column.
struct TypeInfoColumn {
  const char* name;
  int16_t sql_type;
  uint32_t size;
  int32_t client_type;
  uint32_t length;
  uint32_t display;
};

constexpr TypeInfoColumn Text(const char* name, uint32_t size) {
  return {name, kSqlVarchar, size, static_cast<int32_t>(kCtCString), size, size};
}
constexpr TypeInfoColumn Small(const char* name) {
  return {name, kSqlSmallInt, 5, static_cast<int32_t>(kCtInt16), 2, 6};
}
constexpr TypeInfoColumn Integer(const char* name) {
  return {name, kSqlInteger, 10, static_cast<int32_t>(kCtInt32), 4, 11};
}

constexpr TypeInfoColumn kColumns[] = {
    Text("TYPE_NAME", 32),       Small("DATA_TYPE"),        Integer("COLUMN_SIZE"),
    Text("LITERAL_PREFIX", 4),   Text("LITERAL_SUFFIX", 4), Text("CREATE_PARAMS", 32),
    Small("NULLABLE"),           Small("CASE_SENSITIVE"),   Small("SEARCHABLE"),
    Small("UNSIGNED_ATTRIBUTE"), Small("FIXED_PREC_SCALE"), Small("AUTO_UNIQUE_VALUE"),
    Text("LOCAL_TYPE_NAME", 32), Small("MINIMUM_SCALE"),    Small("MAXIMUM_SCALE"),
    Small("SQL_DATA_TYPE"),      Small("SQL_DATETIME_SUB"), Integer("SQL_NUM_PREC_RADIX"),
    Small("INTERVAL_PRECISION"),
};
constexpr uint16_t kColumnCount = static_cast<uint16_t>(std::size(kColumns));

// Oracle types the descriptions name (column attributes read them).
constexpr int16_t kOraVarchar2Type = 1;
constexpr int16_t kOraNumberType = 2;
constexpr uint32_t kNullableUnknown = 2;

int DescribeColumns(DB_CursShared* shared) {
  const int rc = db_ColInfoAlloc(shared, kColumnCount);
  if (rc != kDaeOk) return rc;
  for (uint16_t i = 0; i < kColumnCount; ++i) {
    const TypeInfoColumn& column = kColumns[i];
    DAEColDesc& d = shared->col_info[i];
    std::snprintf(d.name, sizeof d.name, "%s", column.name);
    d.label = strdup(column.name);
    if (d.label == nullptr) return kDaeNoMemory;
    d.oracle_type = column.sql_type == kSqlVarchar ? kOraVarchar2Type : kOraNumberType;
    d.sql_type = column.sql_type;
    d.nullability = kNullableUnknown;
    d.column_size = column.size;
    d.display_size = column.display;
    d.c_type = column.client_type;
    d.length = column.length;
  }
  return kDaeOk;
}

void PutText(DAEDataset* rows, uint16_t col, uint32_t row, const char* text) {
  if (text == nullptr) return;  // the cell stays NULL
  DAEDatasetCol& c = rows->cols[col];
  char* cell = reinterpret_cast<char*>(DAEDatasetCell(&c, row));
  std::snprintf(cell, c.width, "%s", text);
  c.indicators[row] = kIndValue;
}

void PutNumber(DAEDataset* rows, uint16_t col, uint32_t row, int32_t value) {
  if (value == kTypeInfoNull) return;  // the cell stays NULL
  DAEDatasetCol& c = rows->cols[col];
  uint8_t* cell = DAEDatasetCell(&c, row);
  if (c.type == kCtInt16) {
    const auto small = static_cast<int16_t>(value);
    std::memcpy(cell, &small, sizeof small);
  } else {
    std::memcpy(cell, &value, sizeof value);
  }
  c.indicators[row] = kIndValue;
}

void PutRow(DAEDataset* rows, uint32_t r, const DB_TypeInfoRow& t) {
  PutText(rows, 0, r, t.type_name);
  PutNumber(rows, 1, r, t.data_type);
  PutNumber(rows, 2, r, t.column_size);
  PutText(rows, 3, r, t.literal_prefix);
  PutText(rows, 4, r, t.literal_suffix);
  PutText(rows, 5, r, t.create_params);
  PutNumber(rows, 6, r, t.nullable);
  PutNumber(rows, 7, r, t.case_sensitive);
  PutNumber(rows, 8, r, t.searchable);
  PutNumber(rows, 9, r, t.unsigned_attribute);
  PutNumber(rows, 10, r, t.fixed_prec_scale);
  PutNumber(rows, 11, r, t.auto_unique_value);
  PutText(rows, 12, r, t.local_type_name);
  PutNumber(rows, 13, r, t.minimum_scale);
  PutNumber(rows, 14, r, t.maximum_scale);
  PutNumber(rows, 15, r, t.sql_data_type);
  PutNumber(rows, 16, r, t.sql_datetime_sub);
  PutNumber(rows, 17, r, t.num_prec_radix);
  PutNumber(rows, 18, r, t.interval_precision);
}

}  // namespace

int ORA_DDTypeInfo(uint32_t cursor_id, int32_t sql_type) {
  ORA_CursorGuard cursor;
  if (!cursor.Acquire(&ora_cursor_table, cursor_id)) return kDaeInvalidArgument;
  ORA_Cursor* c = cursor.get();
  ORA_p_CursorReset(c);
  const int rc = DescribeColumns(&c->db_shared);
  if (rc != kDaeOk) {
    db_ColInfoFree(&c->db_shared);
    return ORA_p_CursorFail(c, rc);
  }
  c->type_info_sql_type = sql_type;
  c->type_info_next = 0;
  c->in_memory = kCursInMemoryTypeInfo;
  // A query whose columns are described: describe and column attributes
  // answer from the descriptions, fetch from the walk.
  c->stmt.kind = kStmtSelect;
  c->db->kind = kDbKindQuery;
  c->state = kCursPrepared | kCursOpen | kCursResultReady | kCursDescribed;
  return kDaeOk;
}

int ORA_p_TypeInfoFetch(ORA_Cursor* cursor, uint16_t rows, DAEDataset* out_rows) {
  if (rows == 0) return kDaeOk;
  const ORA_Conn* conn = cursor->conn;
  const DB_CursShared& shared = cursor->db_shared;
  const uint32_t capacity = std::min<uint32_t>(rows, db_TypeInfoRowCount());
  int rc = DAEDatasetFromColDescs(shared.col_info, shared.n_col_info, capacity, out_rows);
  if (rc != kDaeOk) {
    DAEDatasetClear(out_rows);
    return rc;
  }
  DB_TypeInfoRow row;
  uint32_t filled = 0;
  while (filled < capacity &&
         db_NextTypeInfoRow(&cursor->type_info_next, cursor->type_info_sql_type, conn->type_mapping,
                            conn->unicode_client != 0, &row)) {
    PutRow(out_rows, filled++, row);
  }
  out_rows->row_count = filled;
  cursor->rows_fetched += filled;
  if (filled == 0) DAEDatasetClear(out_rows);
  return kDaeOk;
}

}  // namespace vnh
