// Client parameter values into OCI bind buffers, and two small routines of
// the catalog operations.
//
// db_ParamDetail is called by DB_Bind (db-exec.h) once per parameter. It
// decides the OCI type of a client value type (db-types.h) and where the
// bytes are: most types are bound straight from the parameter dataset's
// cells; dates, timestamps, values behind a cell's pointer and wide text
// (narrowed to UTF-16) are converted into a buffer owned by the parameter's
// descriptor. The dataset itself is never changed, so it can be bound for
// any number of executions.
#pragma once

#include <oci.h>

#include <cstdint>

#include "oracle/oci/db-curs.h"

namespace vnh {

// Where the value of one parameter is, for OCIBindByPos.
struct DB_BindValue {
  void* value = nullptr;   // first element (the dataset's cells or desc->buf)
  int32_t oci_type = 0;    // OCI external type (SQLT_*)
  uint32_t elem_size = 0;  // bytes per element (the stride of an array bind)
};

// Prepares parameter `param` (from 0) of curs->shared->params for binding:
// rows rows starting at row `first_row` (a query binds one row). Fills
// desc (define type, conversion flag, owned buffer), the rows' indicators
// (-1 for NULL) and lengths (each a row's byte count; only read by OCI for
// array binds), and out. 0; kDaeParamsNotSet without a dataset;
// kDaeParamTypeUnsupported for a client type without an OCI type (12, 18,
// 21); kDaeNotCapable for an array bind of a value longer than 65535 bytes;
// kDaeGeneralError (timestamp construction, OCI errors on the cursor's
// diagnostics; code 119 posted) or kDaeNoMemory.
[[nodiscard]] int db_ParamDetail(DB_Curs* curs, uint16_t param, uint32_t first_row, uint32_t rows,
                                 OciColDesc* desc, sb2* indicators, ub2* lengths,
                                 DB_BindValue* out);

// Sets catalog result column `column` (from 1 to the column count) to
// sql_type (4, 5, 12 or -9) with scale 0 and nullability 2, its size,
// length and display size, its client type and the define type and
// conversion that follow. 0, or kDaeInvalidArgument for a column out of
// range or another SQL type.
[[nodiscard]] int db_SetCatalogColType(DB_Curs* curs, uint16_t column, int16_t sql_type);

}  // namespace vnh
