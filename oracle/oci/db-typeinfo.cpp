// The rows of the type information (see db-typeinfo.h).
#include "oracle/oci/db-typeinfo.h"

#include <iterator>

namespace vnh {
namespace {

constexpr int32_t N = kTypeInfoNull;
constexpr int32_t kMaxLob = 2147483647;

// Date-time rows are written as ODBC 3 reports them (93, verbose type 9,
// subcode 3); ODBC 2 reports them as 11.
constexpr int32_t kSqlTimestamp = 93;
constexpr int32_t kSqlTimestampV2 = 11;
constexpr int32_t kSqlDateTime = 9;

// Rows of a character, binary, numeric and date-time type; every field a
// maker does not name is NULL.
constexpr DB_TypeInfoRow Null() {
  return {nullptr, N, N, nullptr, nullptr, nullptr, N, N, N, N, N, N, nullptr, N, N, N, N, N, N};
}
constexpr DB_TypeInfoRow Row(const char* name, int32_t type, int32_t size, const char* create,
                             int32_t case_sensitive, int32_t searchable) {
  DB_TypeInfoRow row = Null();
  row.type_name = name;
  row.data_type = type;
  row.column_size = size;
  row.create_params = create;
  row.nullable = 1;
  row.case_sensitive = case_sensitive;
  row.searchable = searchable;
  row.fixed_prec_scale = 0;
  row.local_type_name = name;
  row.sql_data_type = type;
  return row;
}
constexpr DB_TypeInfoRow Chars(const char* name, int32_t type, int32_t size, const char* create,
                               int32_t searchable) {
  DB_TypeInfoRow row = Row(name, type, size, create, 1, searchable);
  row.literal_prefix = "'";
  row.literal_suffix = "'";
  return row;
}
constexpr DB_TypeInfoRow Binary(const char* name, int32_t type, int32_t size, const char* create) {
  DB_TypeInfoRow row = Row(name, type, size, create, 0, 0);
  row.literal_prefix = "0x";
  return row;
}
constexpr DB_TypeInfoRow Numeric(const char* name, int32_t type, int32_t size, const char* create,
                                 int32_t min_scale, int32_t max_scale) {
  DB_TypeInfoRow row = Row(name, type, size, create, 0, 2);
  row.unsigned_attribute = 0;
  row.auto_unique_value = 0;
  row.minimum_scale = min_scale;
  row.maximum_scale = max_scale;
  row.num_prec_radix = 10;
  return row;
}
constexpr DB_TypeInfoRow DateTime(const char* name, int32_t size, int32_t max_scale) {
  DB_TypeInfoRow row = Row(name, kSqlTimestamp, size, nullptr, 0, 2);
  row.minimum_scale = 0;
  row.maximum_scale = max_scale;
  row.sql_data_type = kSqlDateTime;
  row.sql_datetime_sub = 3;
  return row;
}

// Searchability of character columns: long values are not compared with
// LIKE; the others are.
constexpr int32_t kLongSearch = 2;
constexpr int32_t kSearchable = 3;

constexpr DB_TypeInfoRow kRows[] = {
    Chars("CLOB", -10, kMaxLob, nullptr, kLongSearch),        // 0
    Chars("NCLOB", -10, kMaxLob, nullptr, kLongSearch),       // 1
    Chars("LONG", -10, kMaxLob, nullptr, kLongSearch),        // 2
    Chars("VARCHAR2", -9, 4000, "max length", kSearchable),   // 3
    Chars("NVARCHAR2", -9, 4000, "max length", kSearchable),  // 4
    Chars("CHAR", -8, 2000, "length", kSearchable),           // 5
    Chars("NCHAR", -8, 2000, "length", kSearchable),          // 6
    Binary("BLOB", -4, kMaxLob, nullptr),                     // 7
    Binary("LONG RAW", -4, kMaxLob, nullptr),                 // 8
    Binary("RAW", -3, 2000, "max length"),                    // 9
    Chars("CLOB", -1, kMaxLob, nullptr, kLongSearch),         // 10
    Chars("LONG", -1, kMaxLob, nullptr, kLongSearch),         // 11
    Chars("CHAR", 1, 2000, "length", kSearchable),            // 12
    Numeric("NUMBER", 3, 38, "precision,scale", -84, 127),    // 13
    Numeric("NUMBER(10)", 4, 10, nullptr, 0, 0),              // 14
    Numeric("FLOAT", 6, 15, nullptr, N, N),                   // 15
    Numeric("BINARY_FLOAT", 7, 7, nullptr, N, N),             // 16
    Numeric("BINARY_DOUBLE", 8, 15, nullptr, N, N),           // 17
    Numeric("FLOAT", 8, 15, nullptr, N, N),                   // 18
    DateTime("DATE", 19, 0),                                  // 19
    DateTime("TIMESTAMP", 29, 9),                             // 20
    Chars("VARCHAR2", 12, 4000, "max length", kSearchable),   // 21
};

// Walks in ascending SQL type: VARCHAR2 (12) comes before the date-time
// rows when they are 93, after them when they are 11.
constexpr uint8_t kWalkV3[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                               11, 12, 13, 14, 15, 16, 17, 18, 21, 19, 20};
constexpr uint8_t kWalkV2[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
static_assert(std::size(kWalkV3) == std::size(kRows) && std::size(kWalkV2) == std::size(kRows));

// Position of the first row a client that is not Unicode sees (BLOB): the
// rows before it are the wide character types.
constexpr uint32_t kFirstNarrowRow = 7;

bool IsDateTime(const DB_TypeInfoRow& row) {
  return row.data_type == kSqlTimestamp;
}

// The row as the ODBC version reports it.
DB_TypeInfoRow Reported(const DB_TypeInfoRow& row, uint32_t odbc_version) {
  DB_TypeInfoRow out = row;
  if (IsDateTime(row) && odbc_version != 3) {
    out.data_type = kSqlTimestampV2;
    out.sql_data_type = kSqlTimestampV2;
    out.sql_datetime_sub = N;
  }
  return out;
}

}  // namespace

bool db_NextTypeInfoRow(uint32_t* io_index, int32_t sql_type, uint32_t odbc_version, bool unicode,
                        DB_TypeInfoRow* out) {
  const uint8_t* walk = odbc_version == 3 ? kWalkV3 : kWalkV2;
  if (sql_type == 0 && !unicode && *io_index < kFirstNarrowRow) *io_index = kFirstNarrowRow;
  while (*io_index < std::size(kRows)) {
    const DB_TypeInfoRow row = Reported(kRows[walk[*io_index]], odbc_version);
    ++*io_index;
    if (sql_type == 0 || row.data_type == sql_type) {
      *out = row;
      return true;
    }
  }
  return false;
}

uint32_t db_TypeInfoRowCount() {
  return static_cast<uint32_t>(std::size(kRows));
}

}  // namespace vnh
