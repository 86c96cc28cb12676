// The OCI cursor record and the column side of the OCI layer (see
// db-curs.h). In this file, in order:
//   1. client descriptions (the driver cursor's DAEColDesc arrays);
//   2. OciColDesc arrays and their buffers, the bind and define slots;
//   3. the OCI cursor's life: new, delete, reset;
//   4. describing a column and mapping it to what the client sees;
//   5. fetch defines and their intermediate buffers, prefetching;
//   6. character sets.
#include "oracle/oci/db-curs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "oracle/oci/db-lob.h"
#include "oracle/oci/db-lobdml.h"
#include "oracle/oci/db-proc.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Largest element a define or bind takes (OCI sizes are signed 32-bit).
constexpr uint64_t kMaxElemSize = 0x7FFFFFFF;

// ---- OciColDesc buffers --------------------------------------------------------

void FreeDescBuffer(OciColDesc* d) {
  // For CLOB, BLOB and TIMESTAMP define types the buffer is an array of buf_count descriptor
  // handles, and each handle is freed before the array itself. LOB handles are freed only when
  // owned_elsewhere is 0; otherwise only the array goes. Any other define type holds plain values,
  // so only the block is freed. Count and element size are zeroed so db_IntermBuffAlloc never
  // treats the freed buffer as reusable.
  if (d->buf == nullptr) return;
  auto** handles = static_cast<void**>(d->buf);
  if (d->define_type == SQLT_CLOB || d->define_type == SQLT_BLOB) {
    if (d->owned_elsewhere == 0) {
      for (uint32_t i = 0; i < d->buf_count; ++i) {
        // Null slots are skipped, so an array that AllocDescriptors filled only partly can be
        // freed here.
        if (handles[i] != nullptr) (void)OCIDescriptorFree(handles[i], OCI_DTYPE_LOB);
      }
    }
  } else if (d->define_type == SQLT_TIMESTAMP) {
    for (uint32_t i = 0; i < d->buf_count; ++i) {
      if (handles[i] != nullptr) (void)OCIDescriptorFree(handles[i], OCI_DTYPE_TIMESTAMP);
    }
  }
  std::free(d->buf);
  d->buf = nullptr;
  d->buf_count = 0;
  d->buf_elem_size = 0;
}

// What a descriptor owns: its buffer and a procedure argument's name.
void FreeDescContents(OciColDesc* d) {
  FreeDescBuffer(d);
  // arg_name is released with free, so it must come from the malloc family (or be null).
  std::free(d->arg_name);
  d->arg_name = nullptr;
}

// Each descriptor's contents are freed before the array, which comes from new[] (db_ColDescsAlloc,
// db_ParamDescsReset). Pointer and count are then reset, so a second call does nothing.
void FreeDescArray(OciColDesc** descs, uint16_t* count) {
  if (*descs != nullptr) {
    for (uint16_t i = 0; i < *count; ++i) FreeDescContents(&(*descs)[i]);
  }
  delete[] * descs;
  *descs = nullptr;
  *count = 0;
}

// Frees a malloc'd array and nulls the pointer, so calling it again is harmless.
template <class T>
void FreeArray(T** array) {
  std::free(*array);
  *array = nullptr;
}

// ---- Describing ------------------------------------------------------------------

template <class T>
bool GetParamAttr(DB_Curs* curs, void* param, T* value, ub4 attr) {
  // True only on OCI_SUCCESS. No size pointer is passed, so T must match the width of the
  // attribute being read.
  return OCIAttrGet(param, OCI_DTYPE_PARAM, value, nullptr, attr, curs->err.errhp) == OCI_SUCCESS;
}

bool GetColName(DB_Curs* curs, void* param, OciColDesc* d) {
  OraText* name = nullptr;
  ub4 len = 0;
  if (OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, curs->err.errhp) !=
      OCI_SUCCESS) {
    return false;
  }
  // The name is cut to kOciColNameSize - 1 bytes and always terminated. A null name gives an empty
  // string, which MapName later turns into EXPR_n.
  const size_t n = name == nullptr ? 0 : (len < kOciColNameSize - 1 ? len : kOciColNameSize - 1);
  if (n > 0) std::memcpy(d->name, name, n);
  d->name[n] = '\0';
  if (curs->err.unicode == 0) return true;
  // A Unicode client gets names in UTF-8 (in place, within the name's size).
  char converted[kOciColNameSize];
  size_t out_len = 0;
  // The converted text goes into a buffer the size of d->name, and db_CharSetToUtf8 cuts to that
  // size. So out_len + 1 bytes always fit when copied back.
  if (db_CharSetToUtf8(curs->err.env, d->name, converted, sizeof converted, &out_len) != 0) {
    return false;
  }
  std::memcpy(d->name, converted, out_len + 1);
  return true;
}

// ---- Mapping ---------------------------------------------------------------------

constexpr uint32_t kLongSize = 2147483643u;
// Used as column size and display size for CLOB and BLOB columns.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;  // -1 as the wire's u32

// The client type of the mapping changes: the define type and conversion
// follow from the client-type table.
void SetClientType(DAEColDesc* c, OciColDesc* d, int32_t client_type) {
  // c_type is set first and then replaced by kDbNoType when the table has no OCI type for it.
  // db_MapColType reports that as an unsupported type.
  c->c_type = client_type;
  const DB_BindType bt = db_CTypeToOCIType(client_type, kDbAnyColumn);
  d->define_type = static_cast<uint16_t>(bt.oci_type);
  d->convert = bt.convert;
  if (bt.oci_type == kDbNoType) c->c_type = kDbNoType;
}

// Sets, in order: SQL type, column size, scale, display size and byte length of the client
// description.
void SetShape(DAEColDesc* c, int32_t sql_type, uint32_t size, uint16_t scale, uint32_t display,
              uint32_t length) {
  c->sql_type = sql_type;
  c->column_size = size;
  c->scale = scale;
  c->display_size = display;
  c->length = length;
}

void SetDouble(DAEColDesc* c, OciColDesc* d) {
  // An 8-byte double reported with 15 digits and a display size of 22.
  SetShape(c, kSqlDouble, 15, 0, 22, 8);
  SetClientType(c, d, kCtDouble);
}

// Leaves column size, scale and display size as the caller set them, e.g. the shape MapNumber
// gave.
void SetInteger(DAEColDesc* c, OciColDesc* d, int16_t sql_type, int32_t client_type,
                uint32_t length) {
  c->sql_type = sql_type;
  c->length = length;
  SetClientType(c, d, client_type);
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// NUMBER with scale 0 and a decimal precision.
void MapIntegerNumber(DAEColDesc* c, OciColDesc* d, int precision, bool jetfix, bool wide) {
  // Precision 0 is a NUMBER with no declared precision. A column named COUNT(...) becomes a 4-byte
  // integer of size 10. Under jetfix it becomes a double; otherwise it stays a 38-digit DECIMAL
  // fetched as text.
  if (precision == 0) {
    if (StartsWith(d->name, "COUNT(")) {
      c->column_size = 10;
      SetInteger(c, d, kSqlInteger, kCtInt32, 4);
    } else if (jetfix) {
      SetDouble(c, d);
    } else {
      SetShape(c, kSqlDecimal, 38, 0, 40, 41);
    }
  } else if (precision <= 2) {
    SetInteger(c, d, kSqlTinyInt, kCtInt8, 1);
  } else if (precision <= 4) {
    SetInteger(c, d, kSqlSmallInt, kCtInt16, 2);
  } else if (precision <= 9) {
    SetInteger(c, d, kSqlInteger, kCtInt32, 4);
  } else if (precision == 10) {
    if (jetfix) {
      SetInteger(c, d, kSqlInteger, kCtInt32, 4);
    } else if (wide) {
      SetDouble(c, d);
    }
  } else if (precision <= 15) {
    if (jetfix || wide) SetDouble(c, d);
  } else if (jetfix && !wide) {
    SetDouble(c, d);
  }
}

void MapNumber(DAEColDesc* c, OciColDesc* d, bool binary_precision, bool jetfix, bool wide) {
  const int precision = d->precision;
  const uint32_t p = precision < 0 ? 0 : static_cast<uint32_t>(precision);
  // The default is DECIMAL fetched as text, with display size and length p + 2. E.g. NUMBER(8,2)
  // gives size 8, scale 2, display 10. Negative precision counts as 0.
  SetShape(c, kSqlDecimal, p, c->scale, p + 2, p + 2);
  SetClientType(c, d, kCtText16);
  // Scale 0 with decimal precision takes the integer mapping, which may narrow the column to an
  // integer or double.
  if (c->scale == 0 && !binary_precision) {
    MapIntegerNumber(c, d, precision, jetfix, wide);
    return;
  }
  // A scaled NUMBER with decimal precision stays DECIMAL text unless jetfix asks for a double.
  if (!binary_precision && !jetfix) return;  // a scaled DECIMAL
  // Binary precision is turned into decimal digits. E.g. p = 126: 126 * 315653 = 39772278, /
  // 1048576 = 37, + 1 = 38 digits.
  const uint32_t digits =
      binary_precision ? static_cast<uint32_t>((uint64_t{p} * 315653u) / 1048576u) + 1 : p;
  // The threshold tests p, not digits. FLOAT(126) becomes VARCHAR of size 38, display 40, length
  // 41. FLOAT(49), or any case under jetfix, becomes a double.
  if (p >= 51 && !jetfix) {
    SetShape(c, kSqlVarchar, digits, 0, digits + 2, digits + 3);
  } else {
    SetDouble(c, d);
  }
}

// The shape of every type but NUMBER; false for a type without one.
bool MapOtherType(DAEColDesc* c, OciColDesc* d, bool unicode) {
  const uint32_t ds = d->data_size;
  // Character types take their wide SQL type for a Unicode client and the narrow one otherwise.
  const auto chars = [unicode](int16_t narrow, int16_t wide) { return unicode ? wide : narrow; };
  switch (d->data_type) {
    case kOraVarchar2:
      // Size, display size and length all equal the described data size in bytes.
      SetShape(c, chars(kSqlVarchar, kSqlWVarchar), ds, 0, ds, ds);
      return true;
    case kOraLong:
      SetShape(c, chars(kSqlLongVarchar, kSqlWLongVarchar), kLongSize, 0, kLongSize, 0);
      return true;
    case kOraDate:
      SetShape(c, kSqlTimestampV2, 19, 0, 19, 16);
      return true;
    case kOraRaw:
      SetShape(c, kSqlVarBinary, ds, 0, ds, ds);
      return true;
    case kOraLongRaw:
      SetShape(c, kSqlLongVarBinary, kLongSize, 0, static_cast<uint32_t>(-10), 0);
      return true;
    case kOraChar:
    case kOraMlslabel:
      SetShape(c, chars(kSqlChar, kSqlWChar), ds, 0, ds, ds);
      return true;
    case kOraBinaryFloat:
      SetShape(c, kSqlFloat, 7, 0, 13, c->length);
      return true;
    case kOraBinaryDouble:
      SetShape(c, kSqlDouble, 15, 0, 22, c->length);
      return true;
    case kOraCursor:
    case kOraResultSet:
      SetShape(c, kSqlBinary, 2, 0, 2, 2);
      return true;
    case kOraRowid:
      SetShape(c, chars(kSqlVarchar, kSqlWVarchar), 20, 0, 20, 20);
      // Only bit 32 is cleared and bit 16 set; the other nullability bits set by db_MapColType
      // stay.
      c->nullability = (c->nullability & ~32u) | 16u;
      return true;
    case kOraClob:
      SetShape(c, chars(kSqlLongVarchar, kSqlWLongVarchar), kUnknownSize, 0, kUnknownSize, 0);
      return true;
    case kOraBlob:
      SetShape(c, kSqlLongVarBinary, kUnknownSize, 0, static_cast<uint32_t>(-2), 0);
      return true;
    case kOraTimestamp:
      SetShape(c, kSqlTimestampV2, 29, 9, 29, 16);
      return true;
    default:
      // The caller sets c_type to kDbNoType, so db_MapColType fails with an unsupported type.
      return false;
  }
}

void MapName(DAEColDesc* c, uint32_t column, const OciColDesc* d) {
  // A client name beginning with '*' (db_ParamInfoAlloc sets "*I") is a procedure argument.
  // Position 0 (the return value) and OUT give "*O", IN OUT gives "*B", anything else "*I". The
  // label is left as it was.
  if (c->name[0] == '*') {
    // A procedure argument: marked by its direction.
    const char* mark = d->arg_position == 0 || d->direction == kDbDirOut ? "*O"
                       : d->direction == kDbDirInOut                     ? "*B"
                                                                         : "*I";
    std::snprintf(c->name, sizeof c->name, "%s", mark);
    return;
  }
  // An unnamed column is named from its 1-based number, e.g. column 3 becomes EXPR_3.
  if (d->name[0] == '\0') {
    std::snprintf(c->name, sizeof c->name, "EXPR_%u", column);
  } else {
    // The name is cut to kColDescNameMax characters and to the client name buffer.
    std::snprintf(c->name, sizeof c->name, "%.*s", static_cast<int>(kColDescNameMax), d->name);
  }
  // The old label is freed before a copy of the new name replaces it.
  std::free(c->label);
  c->label = strdup(c->name);  // a label that cannot be copied is left out
}

// For these client types db_MapColType rounds the length up to a multiple of 4, e.g. 10 becomes
// 12.
bool RoundsLengthTo4(int32_t client_type) {
  return client_type == kCtText16 || client_type == kCtText32 || client_type == kCtBinary16 ||
         client_type == kCtBinary32 || client_type == kCtWide32;
}

// ---- Fetch defines -----------------------------------------------------------------

// Allocates `count` descriptors of `type` into d->buf.
int AllocDescriptors(DB_Curs* curs, OciColDesc* d, uint32_t count, ub4 type) {
  // calloc zeroes the handles and buf_count is set before any allocation. If one allocation fails,
  // FreeDescBuffer frees only the handles made so far and skips the null slots.
  void** handles = static_cast<void**>(std::calloc(count, sizeof(void*)));
  if (handles == nullptr) return kDaeNoMemory;
  d->buf = handles;
  d->buf_count = count;
  d->buf_elem_size = sizeof(void*);
  for (uint32_t i = 0; i < count; ++i) {
    if (OCIDescriptorAlloc(curs->err.env, &handles[i], type, 0, nullptr) != OCI_SUCCESS) {
      VNH_LOG(kLogError, "db_IntermBuffAlloc: OCIDescriptorAlloc failed.");
      FreeDescBuffer(d);
      return kDaeGeneralError;
    }
  }
  return kDaeOk;
}

}  // namespace

// Prepares the buffer that column values land in before conversion, chosen by define type. For
// DATE, out->direct tells the caller to fetch straight into the rowset. LOB and timestamp columns
// get an array of descriptor handles. The rest get a rows × elem block kept in d->buf, reused
// across fetches when rows and element size match.
int db_IntermBuffAlloc(DB_Curs* curs, OciColDesc* d, uint32_t rows, DB_IntermBuffer* out) {
  *out = DB_IntermBuffer{};
  uint64_t elem = 0;
  switch (d->define_type) {
    // LONG and LONG RAW are read piecewise under dynamic fetch, with 4096-byte elements.
    case SQLT_LNG:
    case SQLT_LBI:
      elem = 4096;
      out->mode = OCI_DYNAMIC_FETCH;
      break;
    case SQLT_VCS:
      // Twice the data size plus 3, rounded down to even. E.g. data_size 10 gives 23, then 22
      // bytes.
      elem = (2 * uint64_t{d->data_size} + 3) & ~uint64_t{1};
      break;
    case SQLT_AFC:
      // Same formula rounded down to a multiple of 4. E.g. data_size 10 gives 23, then 20 bytes.
      elem = (2 * uint64_t{d->data_size} + 3) & ~uint64_t{3};
      break;
    // A DATE needs no intermediate buffer; any old one is released.
    case SQLT_DAT:
      FreeDescBuffer(d);
      out->direct = true;
      return kDaeOk;
    // LOB columns get fresh locators on every call; any earlier ones are freed first.
    case SQLT_CLOB:
    case SQLT_BLOB:
      FreeDescBuffer(d);
      out->elem_size = sizeof(void*);
      return AllocDescriptors(curs, d, rows, OCI_DTYPE_LOB);
    case SQLT_TIMESTAMP:
      out->elem_size = sizeof(void*);
      // The descriptors of the last fetch take the values of this one when
      // it has as many rows.
      if (d->buf != nullptr && d->buf_count == rows) return kDaeOk;
      FreeDescBuffer(d);
      return AllocDescriptors(curs, d, rows, OCI_DTYPE_TIMESTAMP);
    default:
      FreeDescBuffer(d);
      VNH_LOG(kLogError, "db_IntermBuffAlloc: No support for external type: %d", d->define_type);
      return kDaeGeneralError;
  }
  out->elem_size = static_cast<uint32_t>(elem);
  // So does the buffer of the last fetch, emptied, when it has the layout.
  if (d->buf != nullptr && d->buf_count == rows && d->buf_elem_size == elem) {
    std::memset(d->buf, 0, size_t{rows} * static_cast<size_t>(elem));
    return kDaeOk;
  }
  FreeDescBuffer(d);
  // Allocated zeroed. On failure d->buf stays null with count and size already 0 from
  // FreeDescBuffer.
  d->buf = std::calloc(rows, static_cast<size_t>(elem));
  if (d->buf == nullptr) return kDaeNoMemory;
  d->buf_count = rows;
  d->buf_elem_size = static_cast<uint32_t>(elem);
  return kDaeOk;
}

namespace {

bool IsWideClientType(int32_t client_type) {
  return client_type == kCtFixedWide || client_type == kCtWideCell || client_type == kCtWide32;
}

// Defines result column i (from 0) for the rowset's rows.
int DefineColumn(DB_Curs* curs, DAEDataset* rowset, uint16_t i) {
  OciColDesc* d = &curs->cols[i];
  DAEDatasetCol* col = &rowset->cols[i];
  const uint32_t rows = rowset->row_capacity;
  DB_IntermBuffer ib;
  // Without conversion the column is defined straight into the rowset's values at the rowset's
  // width. db_IntermBuffAlloc can keep it direct, as for DATE.
  ib.direct = true;
  if (d->convert != 0) {
    if (int rc = db_IntermBuffAlloc(curs, d, rows, &ib); rc != kDaeOk) return rc;
  }
  void* value = ib.direct ? static_cast<void*>(col->values) : d->buf;
  const uint64_t elem = ib.direct ? col->width : ib.elem_size;
  // OCI takes the element size as a signed 32-bit value, so anything wider is refused before the
  // cast.
  if (elem > kMaxElemSize) {
    VNH_LOG(kLogError, "db_BindFetchCols: column %u is too wide to fetch", i + 1u);
    return kDaeGeneralError;
  }
  // Slot arrays are column-major: column i owns rows entries from i * rows, e.g. 100 rows and
  // column 2 start at entry 200.
  const size_t at = static_cast<size_t>(i) * rows;
  // Under dynamic fetch the declared size is kLongSize, since pieces arrive through callbacks
  // rather than one buffer of elem bytes.
  sb4 value_size =
      ib.mode == OCI_DYNAMIC_FETCH ? static_cast<sb4>(kLongSize) : static_cast<sb4>(elem);
  if (!db_CallOk(
          OCIDefineByPos(curs->stmthp, &curs->defines[i], curs->err.errhp, i + 1u, value,
                         value_size, d->define_type, &curs->fetch_slots.indicators[at],
                         &curs->fetch_slots.lengths[at], &curs->fetch_slots.rcodes[at], ib.mode),
          &curs->err, curs->shared->diag, "db_BindFetchCols", "OCIDefineByPos")) {
    return kDaeGeneralError;
  }
  // Wide client types on a Unicode connection are fetched as UTF-16. The charset must be set on
  // the define before the fetch.
  if (curs->err.unicode != 0 && IsWideClientType(col->type)) {
    ub2 charset = OCI_UTF16ID;
    if (!db_CallOk(OCIAttrSet(curs->defines[i], OCI_HTYPE_DEFINE, &charset, 0, OCI_ATTR_CHARSET_ID,
                              curs->err.errhp),
                   &curs->err, curs->shared->diag, "db_BindFetchCols",
                   "OCIAttrSet(...UCS2ID...)")) {
      return kDaeGeneralError;
    }
  }
  // Charset form and id in effect on the define are read back into the descriptor. A failure of
  // either fails the column.
  if (!db_CallOk(OCIAttrGet(curs->defines[i], OCI_HTYPE_DEFINE, &d->charset_form, nullptr,
                            OCI_ATTR_CHARSET_FORM, curs->err.errhp),
                 &curs->err, curs->shared->diag, "db_BindFetchCols", "OCIAttrGet") ||
      !db_CallOk(OCIAttrGet(curs->defines[i], OCI_HTYPE_DEFINE, &d->charset_id, nullptr,
                            OCI_ATTR_CHARSET_ID, curs->err.errhp),
                 &curs->err, curs->shared->diag, "db_BindFetchCols", "OCIAttrGet")) {
    return kDaeGeneralError;
  }
  return kDaeOk;
}

}  // namespace

// ---- 1. Client descriptions -----------------------------------------------------------

void db_StmtTextFree(DB_CursShared* shared) {
  std::free(shared->sql);
  shared->sql = nullptr;
  shared->n_markers = 0;
}

// Any earlier text is freed first. If the copy fails, sql is null and n_markers stays 0.
int db_StmtTextSet(DB_CursShared* shared, const char* text, uint16_t n_markers) {
  db_StmtTextFree(shared);
  shared->sql = strdup(text);
  if (shared->sql == nullptr) return kDaeNoMemory;
  shared->n_markers = n_markers;
  return kDaeOk;
}

void db_ColInfoFree(DB_CursShared* shared) {
  if (shared->col_info != nullptr) DAEColDescsFree(shared->col_info, shared->n_col_info);
  shared->col_info = nullptr;
  shared->n_col_info = 0;
}

// Frees the previous descriptions before allocating n new ones; on failure the count stays 0.
int db_ColInfoAlloc(DB_CursShared* shared, uint16_t n) {
  db_ColInfoFree(shared);
  shared->col_info = DAEColDescsAlloc(n);
  if (shared->col_info == nullptr) return kDaeNoMemory;
  shared->n_col_info = n;
  return kDaeOk;
}

void db_ParamInfoFree(DB_CursShared* shared) {
  if (shared->param_info != nullptr) DAEColDescsFree(shared->param_info, shared->n_param_info);
  shared->param_info = nullptr;
  shared->n_param_info = 0;
}

// Each parameter starts as an input VARCHAR(255) passed as a C string, named "*I" so MapName
// treats it as a procedure argument.
int db_ParamInfoAlloc(DB_CursShared* shared, uint16_t n) {
  db_ParamInfoFree(shared);
  shared->param_info = DAEColDescsAlloc(n);
  if (shared->param_info == nullptr) return kDaeNoMemory;
  for (uint16_t i = 0; i < n; ++i) {
    DAEColDesc* p = &shared->param_info[i];
    std::snprintf(p->name, sizeof p->name, "*I");
    p->oracle_type = static_cast<int16_t>(kDbNoType);
    p->sql_type = kSqlVarchar;
    p->nullability = 2;
    p->column_size = 255;
    p->display_size = 255;
    p->c_type = kCtCString;
  }
  shared->n_param_info = n;
  return kDaeOk;
}

// ---- 2. Descriptor arrays ----------------------------------------------------------------

int db_ColDescsAlloc(DB_Curs* curs, uint16_t count) {
  // The old array is always freed. A count of 0 leaves cols null and n_cols 0.
  db_ColDescsFree(curs);
  if (count == 0) return kDaeOk;
  // nothrow new yields null instead of throwing, giving kDaeNoMemory.
  curs->cols = new (std::nothrow) OciColDesc[count];
  if (curs->cols == nullptr) return kDaeNoMemory;
  curs->n_cols = count;
  return kDaeOk;
}

void db_ColDescsFree(DB_Curs* curs) {
  FreeDescArray(&curs->cols, &curs->n_cols);
  curs->n_cols_spare = 0;
}

void db_ParamDescsFree(DB_Curs* curs) {
  FreeDescArray(&curs->params, &curs->n_params);
}

int db_ParamDescsReset(DB_Curs* curs, uint16_t count) {
  // A different count, or no array yet, replaces the array outright.
  if (curs->params == nullptr || curs->n_params != count) {
    db_ParamDescsFree(curs);
    curs->params = new (std::nothrow) OciColDesc[count];
    if (curs->params == nullptr) return kDaeNoMemory;
    curs->n_params = count;
    return kDaeOk;
  }
  // Same count: the array is reused, each descriptor's buffer and name freed and its fields reset
  // to defaults.
  for (uint16_t i = 0; i < count; ++i) {
    FreeDescContents(&curs->params[i]);
    curs->params[i] = OciColDesc{};
  }
  return kDaeOk;
}

// The bind and define slots.

bool db_SlotArraysAlloc(DB_SlotArrays* slots, uint32_t rows, uint16_t columns) {
  // At least one entry, so zero rows or columns still leave valid pointers. E.g. 100 rows × 5
  // columns need 500 entries.
  const size_t n = std::max<size_t>(static_cast<size_t>(rows) * columns, 1);
  // Arrays only grow; a smaller request reuses the larger arrays and keeps capacity.
  if (n > slots->capacity) {
    db_SlotArraysFree(slots);
    slots->lengths = static_cast<ub2*>(std::malloc(n * sizeof(ub2)));
    slots->indicators = static_cast<sb2*>(std::malloc(n * sizeof(sb2)));
    slots->rcodes = static_cast<ub2*>(std::malloc(n * sizeof(ub2)));
    // All three arrays or none: a partial allocation is undone and capacity drops to 0.
    if (slots->lengths == nullptr || slots->indicators == nullptr || slots->rcodes == nullptr) {
      db_SlotArraysFree(slots);
      return false;
    }
    slots->capacity = n;
  }
  // Only the n entries of this request are cleared, not the whole capacity.
  std::memset(slots->lengths, 0, n * sizeof(ub2));
  std::memset(slots->indicators, 0, n * sizeof(sb2));
  std::memset(slots->rcodes, 0, n * sizeof(ub2));
  slots->rows = rows;
  return true;
}

void db_SlotArraysRelease(DB_SlotArrays* slots) {
  // Arrays up to kDbKeptSlots entries are kept for the next statement; larger ones are freed.
  if (slots->capacity > kDbKeptSlots) db_SlotArraysFree(slots);
  slots->rows = 0;
}

void db_SlotArraysFree(DB_SlotArrays* slots) {
  FreeArray(&slots->lengths);
  FreeArray(&slots->indicators);
  FreeArray(&slots->rcodes);
  slots->rows = 0;
  slots->capacity = 0;
}

void db_ProcParamDescsFree(DB_Curs* curs) {
  FreeDescArray(&curs->proc_params, &curs->n_proc_params);
}

// ---- 3. The OCI cursor's life ---------------------------------------------------------------

int DB_Curs_New(DB_Conn* conn, DB_CursShared* shared, DB_Curs** out_curs) {
  *out_curs = nullptr;
  // nothrow new, so a failed allocation is reported as kDaeNoMemory rather than an exception.
  auto* curs = new (std::nothrow) DB_Curs;
  if (curs == nullptr) return kDaeNoMemory;
  curs->conn = conn;
  curs->shared = shared;
  // Environment and Unicode flag come from the connection; every OCI call on this cursor uses its
  // own error handle.
  curs->err.env = conn->env;
  curs->err.unicode = conn->config.unicode;
  // With a statement cache the statement handle is not allocated here, and DB_Curs_Delete releases
  // it to the cache instead of freeing it.
  curs->stmt_cache = conn->config.oci.stmt_cache_size > 0 ? 1 : 0;
  if (OCIHandleAlloc(conn->env, reinterpret_cast<void**>(&curs->err.errhp), OCI_HTYPE_ERROR, 0,
                     nullptr) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "DB_Curs_New: Couldn't allocate OCI error handle.");
    // DB_Curs_Delete takes a partly built cursor, freeing only the handles already made.
    DB_Curs_Delete(curs);
    return kDaeGeneralError;
  }
  if (curs->stmt_cache == 0) {
    if (OCIHandleAlloc(conn->env, reinterpret_cast<void**>(&curs->stmthp), OCI_HTYPE_STMT, 0,
                       nullptr) != OCI_SUCCESS) {
      VNH_LOG(kLogError, "DB_Curs_New: Couldn't allocate OCI statement handle.");
      DB_Curs_Delete(curs);
      return kDaeGeneralError;
    }
    // Prefetch limits are set once on the new handle; failing to set them fails the cursor.
    if (int rc = db_SetOCIPrefetching(curs); rc != kDaeOk) {
      DB_Curs_Delete(curs);
      return rc;
    }
  }
  *out_curs = curs;
  return kDaeOk;
}

void DB_Curs_Delete(DB_Curs* curs) {
  // A null cursor is accepted and ignored.
  if (curs == nullptr) return;
  (void)DB_Curs_Reset(curs);
  (void)DB_Curs_FreeDescs(curs);
  // Reset and descriptor freeing come before this, and the statement and error handles go after,
  // so nothing freed is used later.
  db_SlotArraysFree(&curs->bind_slots);
  db_SlotArraysFree(&curs->fetch_slots);
  delete[] curs->binds;
  if (curs->stmthp != nullptr) {
    if (curs->stmt_cache != 0) {
      (void)OCIStmtRelease(curs->stmthp, curs->err.errhp, nullptr, 0, OCI_DEFAULT);
    } else {
      (void)OCIHandleFree(curs->stmthp, OCI_HTYPE_STMT);
    }
  }
  delete[] curs->defines;
  if (curs->err.errhp != nullptr) (void)OCIHandleFree(curs->err.errhp, OCI_HTYPE_ERROR);
  // The diagnostics belong to the shared state, yet they are freed with this cursor.
  if (curs->shared != nullptr) DIAG_Free(curs->shared->diag);
  delete curs;
}

int DB_Curs_Reset(DB_Curs* curs) {
  // The binds' arrays stay with the parameter descriptors, for the next
  // execution.
  db_SlotArraysRelease(&curs->bind_slots);
  // Fetch slots are kept or freed by the same kDbKeptSlots size rule as bind slots.
  db_SlotArraysRelease(&curs->fetch_slots);
  db_RetContextsFree(curs);
  db_LOBStateFree(curs);
  db_ProcExecFree(curs);
  return kDaeOk;
}

void DB_Curs_Close(DB_Curs* curs) {
  // A cursor without a statement handle has no result to close.
  if (curs->stmthp == nullptr) return;
  // A statement without an open result answers an error, which says nothing here.
  (void)OCIStmtFetch(curs->stmthp, curs->err.errhp, 0, OCI_FETCH_NEXT, OCI_DEFAULT);
}

int DB_Curs_FreeDescs(DB_Curs* curs) {
  // Column, parameter and procedure descriptors are freed together with LOB columns, the marker
  // map and the procedure description.
  db_ColDescsFree(curs);
  db_ParamDescsFree(curs);
  db_ProcParamDescsFree(curs);
  db_LobColsFree(curs);
  FreeArray(&curs->marker_map);
  db_ProcDescFree(curs);
  return kDaeOk;
}

// ---- 4. Describing and mapping ------------------------------------------------------------------

int db_GetColDesc(DB_Curs* curs, uint16_t column) {
  // column is 1-based and must lie within the described result columns.
  if (column == 0 || column > curs->n_cols) return kDaeGeneralError;
  OciColDesc* d = &curs->cols[column - 1];
  void* param = nullptr;
  if (!db_CallOk(OCIParamGet(curs->stmthp, OCI_HTYPE_STMT, curs->err.errhp, &param, column),
                 &curs->err, curs->shared->diag, "db_GetColDesc", "OCIParamGet")) {
    return kDaeGeneralError;
  }
  ub2 size = 0;
  sb1 scale = 0;
  // Attributes are read in this order, and the first failure stops the rest and is reported
  // through db_CursFailure.
  if (!GetColName(curs, param, d) ||
      !GetParamAttr(curs, param, &d->data_type, OCI_ATTR_DATA_TYPE) ||
      !GetParamAttr(curs, param, &size, OCI_ATTR_DATA_SIZE) ||
      !GetParamAttr(curs, param, &d->precision, OCI_ATTR_PRECISION) ||
      !GetParamAttr(curs, param, &scale, OCI_ATTR_SCALE) ||
      !GetParamAttr(curs, param, &d->null_ok, OCI_ATTR_IS_NULL)) {
    return db_CursFailure(curs, OCI_ERROR, "db_GetColDesc", "OCIAttrGet");
  }
  // A described size of 0 is stored as 1, which keeps the buffer sizes derived from it above zero.
  d->data_size = size == 0 ? 1 : size;
  d->scale = scale;
  DB_CursShared* s = curs->shared;
  // Without a client description for this column only the OCI side is filled in, which still
  // counts as success.
  if (s->col_info == nullptr || column > s->n_col_info) return kDaeOk;
  return db_MapColType(&s->col_info[column - 1], column, d, curs->conn->config.jetfix != 0,
                       s->wide_numbers != 0, curs->err.unicode != 0);
}

int db_MapColType(DAEColDesc* client, uint32_t column, OciColDesc* desc, bool jetfix,
                  bool wide_numbers, bool unicode) {
  // Name first, since MapIntegerNumber checks the descriptor name for COUNT(.
  MapName(client, column, desc);
  client->oracle_type = static_cast<int16_t>(desc->data_type);
  client->column_size = static_cast<uint32_t>(desc->precision < 0 ? 0 : desc->precision);
  client->length = desc->data_size;
  // Bits 16 and 32 are set, and bit 1 is set when the column allows nulls.
  client->nullability = 48u | (desc->null_ok != 0 ? 1u : 0u);
  // Client and define types come from the type table first; MapNumber and MapOtherType may then
  // replace them.
  const DB_FetchType ft = db_SQLTypeToOCIType(unicode, desc->data_type);
  client->c_type = ft.client_type;
  desc->define_type = static_cast<uint16_t>(ft.define_type);
  desc->convert = ft.convert;
  bool binary_precision = false;
  // Scale -127 is zeroed so the column counts as unscaled, and the binary flag routes it through
  // the digit conversion in MapNumber.
  if (desc->scale == -127) {  // FLOAT: the precision counts binary digits
    desc->scale = 0;
    binary_precision = true;
  }
  client->scale = static_cast<uint16_t>(desc->scale);
  if (desc->data_type == kOraNumber) {
    MapNumber(client, desc, binary_precision, jetfix, wide_numbers);
  } else if (!MapOtherType(client, desc, unicode)) {
    client->c_type = kDbNoType;
  }
  // Either side lacking a type fails the column, even when the other side was mapped.
  if (client->c_type == kDbNoType || ft.define_type == kDbNoType) {
    VNH_LOG(kLogError, "Unsupported database type %d", desc->data_type);
    return kDaeGeneralError;
  }
  if (RoundsLengthTo4(client->c_type)) client->length = (client->length + 3u) & ~3u;
  return kDaeOk;
}

// ---- 5. Defines and prefetching
// ----------------------------------------------------------------------

int db_BindFetchCols(DB_Curs* curs, DAEDataset* rowset) {
  // The rowset must have exactly one column per result column, and a define handle must exist for
  // each.
  if (rowset->col_count != curs->n_cols || curs->n_defines < curs->n_cols) {
    VNH_LOG(kLogError, "db_BindFetchCols: the rowset has %u columns, the result %u",
            rowset->col_count, curs->n_cols);
    return kDaeGeneralError;
  }
  // One length, indicator and return-code entry per row and column, e.g. 50 rows × 4 columns =
  // 200.
  if (!db_SlotArraysAlloc(&curs->fetch_slots, rowset->row_capacity, curs->n_cols)) {
    return kDaeNoMemory;
  }
  for (uint16_t i = 0; i < curs->n_cols; ++i) {
    // On any column failure the slot arrays are freed; defines made for earlier columns stay on
    // the statement.
    if (int rc = DefineColumn(curs, rowset, i); rc != kDaeOk) {
      db_SlotArraysFree(&curs->fetch_slots);
      return rc;
    }
  }
  return kDaeOk;
}

int db_SetOCIPrefetching(DB_Curs* curs) {
  const DB_OciSettings& oci = curs->conn->config.oci;
  // Both settings are capped by kDbMaxPrefetchRows and kDbMaxPrefetchMemory before being set on
  // the handle.
  auto rows = static_cast<ub4>(std::min(oci.prefetch_rows, kDbMaxPrefetchRows));
  auto memory = static_cast<ub4>(std::min(oci.prefetch_memory, kDbMaxPrefetchMemory));
  if (OCIAttrSet(curs->stmthp, OCI_HTYPE_STMT, &rows, 0, OCI_ATTR_PREFETCH_ROWS, curs->err.errhp) !=
          OCI_SUCCESS ||
      OCIAttrSet(curs->stmthp, OCI_HTYPE_STMT, &memory, 0, OCI_ATTR_PREFETCH_MEMORY,
                 curs->err.errhp) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "db_SetOCIPrefetching: OCIAttrSet(OCI_ATTR_PREFETCH_ROWS/_MEMORY) failed.");
    return kDaeGeneralError;
  }
  return kDaeOk;
}

// ---- 6. Character sets ------------------------------------------------------------------------

int db_CharSetToUtf8(OCIEnv* env, const char* text, char* buffer, size_t size, size_t* out_length) {
  // -1 for missing input or an empty buffer; -2 for memory or OCI conversion failures.
  if (text == nullptr || buffer == nullptr || size == 0) return -1;
  const size_t len = std::strlen(text);
  // One UTF-16 unit per input byte plus a terminator, enough for any text OCI decodes from len
  // bytes.
  auto* units = static_cast<ucs2_t*>(std::calloc(len + 1, sizeof(ucs2_t)));
  if (units == nullptr) return -2;
  size_t n_units = 0;
  if (OCICharSetToUnicode(env, units, len, reinterpret_cast<const OraText*>(text), len, &n_units) !=
      OCI_SUCCESS) {
    std::free(units);
    return -2;
  }
  // A surrogate pair is one character: decoded to wide characters first.
  auto* chars = static_cast<wchar_t*>(std::calloc(n_units + 1, sizeof(wchar_t)));
  if (chars == nullptr) {
    std::free(units);
    return -2;
  }
  (void)utf16_to_wide(units, n_units, chars, n_units, nullptr);
  std::free(units);
  uint16_t written = 0;
  (void)wide_to_utf8_out(chars, buffer, size, &written);  // a cut text is still a text
  std::free(chars);
  // The length is measured from what was actually written, so a cut text reports its cut length.
  if (out_length != nullptr) *out_length = std::strlen(buffer);
  return 0;
}

// Returns a malloc'd text in the environment's character set, which the caller frees, or null on
// any failure.
char* db_Utf8ToCharSet(OCIEnv* env, const char* utf8) {
  if (utf8 == nullptr) return nullptr;
  wchar_t* chars = utf8_to_wide_dup(utf8);
  if (chars == nullptr) return nullptr;
  const size_t n_chars = std::wcslen(chars);
  // Two UTF-16 units per character plus a terminator, so a character needing a surrogate pair
  // still fits.
  auto* units = static_cast<ucs2_t*>(std::malloc(2 * n_chars * sizeof(ucs2_t) + sizeof(ucs2_t)));
  if (units == nullptr) {
    std::free(chars);
    return nullptr;
  }
  const size_t n = wide_to_utf16(chars, n_chars, units);  // pairs: nothing is cut
  std::free(chars);
  // Four output bytes per UTF-16 unit, plus one for the terminator written after conversion.
  const size_t size = 4 * n + 1;
  auto* out = static_cast<char*>(std::malloc(size));
  size_t written = 0;
  if (out == nullptr || OCIUnicodeToCharSet(env, reinterpret_cast<OraText*>(out), size - 1, units,
                                            n, &written) != OCI_SUCCESS) {
    std::free(out);
    std::free(units);
    return nullptr;
  }
  // OCI reports written bytes without terminating, so the string is ended here.
  out[written] = '\0';
  std::free(units);
  return out;
}

namespace {

// Widens `units` UTF-16 units at data, in place, into 4-byte characters
// (a surrogate pair into one) and clears the characters a pair left
// unused; returns the characters.
size_t WidenInPlace(uint8_t* data, size_t units) {
  // E.g. 10 units holding one surrogate pair give 9 characters, and the 4 bytes from offset 36 are
  // cleared.
  const size_t chars = utf16_widen_in_place(data, units);
  std::memset(data + 4 * chars, 0, 4 * (units - chars));
  return chars;
}

}  // namespace

// Rewrites every non-null wide cell of the fetched rows from UTF-16 units into 4-byte characters
// in place. Fixed and C-string cells fill their whole width, counted cells get their prefix
// updated, and wide cells get their character count.
void db_WidenUcs2Rows(DAEDataset* ds) {
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    DAEDatasetCol* col = &ds->cols[c];
    for (uint32_t r = 0; r < ds->row_count; ++r) {
      // Null cells hold no fetched text and are left untouched.
      if (col->indicators[r] == kIndNull) continue;
      uint8_t* cell = DAEDatasetCell(col, r);
      switch (col->type) {
        case kCtFixedWide:
        case kCtWideCString:
          // width / 4 units are widened, so the 4-byte result fills exactly width bytes, e.g.
          // width 40: 10 units become 40 bytes.
          WidenInPlace(cell, col->width / 4);
          break;
        case kCtWide32: {
          CellValue value;
          (void)DAECellValueAt(col->type, col->width, cell, &value);  // (void): a damaged count
                                                                      // is read cut to the cell
          const uint32_t prefix = DAEPrefixBytes(col->type);
          // The length prefix is rewritten with the character count, which is smaller than the
          // unit count when pairs were joined.
          DAEStorePrefix(cell, prefix, WidenInPlace(cell + prefix, value.units));
          break;
        }
        case kCtWideCell: {
          auto* w = reinterpret_cast<DAEWideCell*>(cell);
          // A cell without a character buffer is left as it is; otherwise its count becomes
          // characters instead of units.
          if (w->chars != nullptr) {
            w->count =
                static_cast<uint32_t>(WidenInPlace(reinterpret_cast<uint8_t*>(w->chars), w->count));
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace vnh
