// The type information of the catalog (the rows of the type-information
// call): which Oracle type names stand for which ODBC SQL types, with their
// sizes, literal quotes, create parameters and scales.
//
// A constant table walked by db_NextTypeInfoRow in ascending SQL type; no
// state, no lock.
#pragma once

#include <cstdint>

namespace vnh {

// A number field that is NULL in the result.
inline constexpr int32_t kTypeInfoNull = -100;

// One row; texts are null where the result has NULL.
struct DB_TypeInfoRow {
  const char* type_name;
  int32_t data_type;
  int32_t column_size;
  const char* literal_prefix;
  const char* literal_suffix;
  const char* create_params;
  int32_t nullable;
  int32_t case_sensitive;
  int32_t searchable;
  int32_t unsigned_attribute;
  int32_t fixed_prec_scale;
  int32_t auto_unique_value;
  const char* local_type_name;
  int32_t minimum_scale;
  int32_t maximum_scale;
  int32_t sql_data_type;
  int32_t sql_datetime_sub;
  int32_t num_prec_radix;
  int32_t interval_precision;
};

// The next row for the SQL type asked (0: every type) after position
// *io_index, which it advances; false when the rows are exhausted. Date-time
// rows are reported as 93 for ODBC version 3, else as 11. A client that is
// not Unicode gets no wide character rows (-10, -9, -8) unless it asks for
// one of those types.
[[nodiscard]] bool db_NextTypeInfoRow(uint32_t* io_index, int32_t sql_type, uint32_t odbc_version,
                                      bool unicode, DB_TypeInfoRow* out);

// The most rows one walk yields.
[[nodiscard]] uint32_t db_TypeInfoRowCount();

}  // namespace vnh
