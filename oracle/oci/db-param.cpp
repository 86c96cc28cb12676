// Client parameter values into OCI bind buffers (see db-param.h).
//
// A value is bound from where it lies when OCI can read it there: the
// dataset's cells, one element per row at the column's width. Values that
// need another layout (Oracle dates, timestamp descriptors, values behind
// a cell's pointer, wide text as UTF-16) are gathered into the parameter
// descriptor's own buffer, one element per row at the width of the longest.
// The client's dataset is never changed, so a statement can be executed
// again with the same parameters.
#include "oracle/oci/db-param.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Array binds carry each row's length in 16 bits.
constexpr uint64_t kMaxArrayElem = 0xFFFF;
// OCI takes element sizes as signed 32-bit numbers.
constexpr uint64_t kMaxElem = 0x7FFFFFFF;

constexpr int kDaeDateTimeConstruct = 119;  // row posted when a timestamp cannot be built

// Rows of one parameter column being bound.
struct ParamRows {
  DB_Curs* curs;
  const DAEDatasetCol* col;
  uint32_t first;  // first dataset row
  uint32_t rows;   // rows bound
  OciColDesc* desc;
  sb2* ind;
  ub2* lens;

  const uint8_t* Cell(uint32_t r) const { return DAEDatasetCell(col, first + r); }
  bool IsNull(uint32_t r) const { return col->indicators[first + r] == kIndNull; }
};

void SetLengths(const ParamRows& p, uint64_t length) {
  for (uint32_t r = 0; r < p.rows; ++r)
    p.lens[r] = static_cast<ub2>(std::min(length, kMaxArrayElem));
}

// An element size the bind can take: below 2 GiB, and for array binds
// within the 16-bit lengths.
int CheckElemSize(const ParamRows& p, uint64_t elem) {
  if (elem > kMaxElem || (p.rows > 1 && elem > kMaxArrayElem)) {
    VNH_LOG(kLogError,
            "db_ParamDetail: parameter values of %llu bytes cannot be bound in an array of %u rows",
            static_cast<unsigned long long>(elem), p.rows);
    return kDaeNotCapable;
  }
  return kDaeOk;
}

// Gives the descriptor a zeroed buffer of rows x elem bytes.
int AllocGather(const ParamRows& p, uint64_t elem) {
  if (int rc = CheckElemSize(p, elem); rc != kDaeOk) return rc;
  p.desc->buf = std::calloc(p.rows, static_cast<size_t>(elem ? elem : 1));
  if (p.desc->buf == nullptr) return kDaeNoMemory;
  p.desc->buf_count = p.rows;
  p.desc->buf_elem_size = static_cast<uint32_t>(elem);
  return kDaeOk;
}

uint8_t* GatherSlot(const ParamRows& p, uint32_t r) {
  return static_cast<uint8_t*>(p.desc->buf) + static_cast<size_t>(r) * p.desc->buf_elem_size;
}

// ---- The value of one cell ------------------------------------------------------

uint64_t CountToZero(const uint8_t* data, uint64_t max) {
  uint64_t n = 0;
  for (uint32_t c = 1; n < max; ++n) {
    std::memcpy(&c, data + 4 * n, 4);
    if (c == 0) break;
  }
  return n;
}

// The value of row r (empty for NULL): bytes, or 4-byte characters, possibly
// unaligned, for the wide types; a fixed-width wide value goes up to its
// first zero character.
CellValue RowValue(const ParamRows& p, uint32_t r) {
  CellValue value;
  if (p.IsNull(r)) return value;
  (void)DAECellValueAt(p.col->type, p.col->width, p.Cell(r), &value);  // (void): a damaged
                                                                       // length is read cut
  if (p.col->type == kCtFixedWide) value.units = CountToZero(value.data, value.units);
  return value;
}

// UTF-16 units of the characters (a pair for each one above 0xFFFF).
uint64_t Utf16Units(const CellValue& w) {
  return w.data != nullptr ? wide_utf16_units(w.data, w.units) : 0;
}

// ---- Per client type ------------------------------------------------------------------

void SetIndicators(const ParamRows& p) {
  for (uint32_t r = 0; r < p.rows; ++r) p.ind[r] = p.IsNull(r) ? -1 : 0;
}

int BindCells(const ParamRows& p, int32_t oci_type, DB_BindValue* out) {
  if (int rc = CheckElemSize(p, p.col->width); rc != kDaeOk) return rc;
  SetLengths(p, p.col->width);
  *out = {const_cast<uint8_t*>(p.Cell(0)), oci_type, p.col->width};
  return kDaeOk;
}

// Type 1: one row as fixed text up to its NUL (at most width - 1 bytes),
// several rows as NUL-terminated texts of the column's width.
int BindText(const ParamRows& p, DB_BindValue* out) {
  if (p.rows > 1) return BindCells(p, SQLT_STR, out);
  const uint32_t room = p.col->width > 0 ? p.col->width - 1 : 0;
  const auto* text = reinterpret_cast<const char*>(p.Cell(0));
  const uint32_t len = static_cast<uint32_t>(strnlen(text, room));
  p.lens[0] = static_cast<ub2>(std::min<uint64_t>(len, kMaxArrayElem));
  *out = {const_cast<char*>(text), SQLT_AFC, len};
  return kDaeOk;
}

// Type 11 as Oracle's 7-byte date at midnight.
int BindDate(const ParamRows& p, DB_BindValue* out) {
  if (int rc = AllocGather(p, 7); rc != kDaeOk) return rc;
  for (uint32_t r = 0; r < p.rows; ++r) {
    if (p.IsNull(r)) continue;
    DAEDate d;
    std::memcpy(&d, p.Cell(r), sizeof d);
    const int year = d.year < 0 ? -d.year : d.year;
    uint8_t* b = GatherSlot(p, r);
    b[0] = static_cast<uint8_t>(d.year < 0 ? 100 - year / 100 : year / 100 + 100);
    b[1] = static_cast<uint8_t>(d.year < 0 ? 100 - year % 100 : year % 100 + 100);
    b[2] = static_cast<uint8_t>(d.month);
    b[3] = static_cast<uint8_t>(d.day);
    b[4] = b[5] = b[6] = 1;
  }
  SetLengths(p, 7);
  *out = {p.desc->buf, SQLT_DAT, 7};
  return kDaeOk;
}

// Type 13 through one timestamp descriptor per row.
int BindTimestamp(const ParamRows& p, DB_BindValue* out) {
  DB_Curs* curs = p.curs;
  auto** handles = static_cast<void**>(std::calloc(p.rows, sizeof(void*)));
  if (handles == nullptr) return kDaeNoMemory;
  p.desc->buf = handles;
  p.desc->buf_count = p.rows;
  p.desc->buf_elem_size = sizeof(void*);
  for (uint32_t r = 0; r < p.rows; ++r) {
    if (OCIDescriptorAlloc(curs->err.env, &handles[r], OCI_DTYPE_TIMESTAMP, 0, nullptr) !=
        OCI_SUCCESS) {
      VNH_LOG(kLogError, "db_ParamDetail: OCIDescriptorAlloc failed.");
      return kDaeGeneralError;
    }
    if (p.IsNull(r)) continue;
    DAETimestamp t;
    std::memcpy(&t, p.Cell(r), sizeof t);
    const sword status = OCIDateTimeConstruct(
        curs->err.env, curs->err.errhp, static_cast<OCIDateTime*>(handles[r]), t.year,
        static_cast<ub1>(t.month), static_cast<ub1>(t.day), static_cast<ub1>(t.hour),
        static_cast<ub1>(t.minute), static_cast<ub1>(t.second), t.fraction, nullptr, 0);
    if (status != OCI_SUCCESS) {
      (void)db_CursFailure(curs, status, "db_ParamDetail", "OCIDateTimeConstruct");
      DIAG_Append(curs->shared->diag, DIAG_New(kDaeDateTimeConstruct));
      return kDaeGeneralError;
    }
  }
  SetLengths(p, sizeof(void*));
  *out = {handles, SQLT_TIMESTAMP, sizeof(void*)};
  return kDaeOk;
}

// Types 15, 16 and 23: each row's bytes gathered at the width of the
// longest.
int BindGatheredBytes(const ParamRows& p, int32_t oci_type, DB_BindValue* out) {
  uint64_t longest = 0;
  for (uint32_t r = 0; r < p.rows; ++r) longest = std::max(longest, RowValue(p, r).bytes);
  if (int rc = AllocGather(p, longest); rc != kDaeOk) return rc;
  for (uint32_t r = 0; r < p.rows; ++r) {
    const CellValue b = RowValue(p, r);
    if (b.bytes > 0) std::memcpy(GatherSlot(p, r), b.data, b.bytes);
    p.lens[r] = static_cast<ub2>(b.bytes);
  }
  // One row: the value's own length is the size OCI reads.
  const uint64_t size = p.rows == 1 ? RowValue(p, 0).bytes : longest;
  *out = {p.desc->buf, oci_type, static_cast<uint32_t>(size)};
  return kDaeOk;
}

// Types 24 to 27: each row as UTF-16 in the descriptor's buffer (a
// character above 0xFFFF as a surrogate pair, so none is cut). 27 keeps its
// counted layout (a 4-byte byte count, then the units); the others become
// NUL-terminated units (one row of 24 or 26: exactly its units).
int BindWide(const ParamRows& p, int32_t oci_type, DB_BindValue* out) {
  const bool counted = p.col->type == kCtWide32;
  uint64_t longest = 0;  // in UTF-16 units
  for (uint32_t r = 0; r < p.rows; ++r) longest = std::max(longest, Utf16Units(RowValue(p, r)));
  const uint64_t prefix = counted ? 4 : 0;
  const uint64_t elem = prefix + 2 * longest + (counted ? 0 : 2);
  if (int rc = AllocGather(p, elem); rc != kDaeOk) return rc;
  for (uint32_t r = 0; r < p.rows; ++r) {
    const CellValue w = RowValue(p, r);
    uint8_t* slot = GatherSlot(p, r);
    const uint64_t units = w.data != nullptr ? wide_to_utf16(w.data, w.units, slot + prefix) : 0;
    if (counted) {
      const auto bytes = static_cast<int32_t>(2 * units);
      std::memcpy(slot, &bytes, 4);
    }
    p.lens[r] = static_cast<ub2>(std::min(prefix + 2 * units, kMaxArrayElem));
  }
  if (p.rows > 1 && !counted) oci_type = SQLT_STR;
  uint64_t size = elem;
  if (p.rows == 1 && oci_type == SQLT_AFC) size = p.lens[0];
  *out = {p.desc->buf, oci_type, static_cast<uint32_t>(size)};
  return kDaeOk;
}

}  // namespace

int db_ParamDetail(DB_Curs* curs, uint16_t param, uint32_t first_row, uint32_t rows,
                   OciColDesc* desc, sb2* indicators, ub2* lengths, DB_BindValue* out) {
  const DAEDataset* ds = curs->shared->params;
  if (ds == nullptr || param >= ds->col_count || rows == 0 || first_row > ds->row_count ||
      rows > ds->row_count - first_row) {
    VNH_LOG(kLogWarning, "Parameters not set");
    return kDaeParamsNotSet;
  }
  const DAEDatasetCol* col = &ds->cols[param];
  const DB_BindType bt = db_CTypeToOCIType(static_cast<int32_t>(col->type), kDbAnyColumn);
  if (bt.oci_type == kDbNoType) return kDaeParamTypeUnsupported;
  desc->define_type = static_cast<uint16_t>(bt.oci_type);
  desc->convert = bt.convert;
  const ParamRows p{curs, col, first_row, rows, desc, indicators, lengths};
  SetIndicators(p);
  switch (col->type) {
    case kCtFixedText:
      return BindText(p, out);
    case kCtDate:
      return BindDate(p, out);
    case kCtTimestamp:
      return BindTimestamp(p, out);
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtBinary32:
      return BindGatheredBytes(p, bt.oci_type, out);
    case kCtFixedWide:
    case kCtWideCString:
    case kCtWideCell:
    case kCtWide32:
      return BindWide(p, bt.oci_type, out);
    default:
      return BindCells(p, bt.oci_type, out);
  }
}

// ---- Catalog routines ------------------------------------------------------------------

int db_SetCatalogColType(DB_Curs* curs, uint16_t column, int16_t sql_type) {
  struct Row {
    int16_t sql_type;
    int32_t client_type;
    uint32_t length, size, display;
    bool text;  // described as VARCHAR2(4000)
  };
  static constexpr Row kRows[] = {
      {kSqlInteger, kCtInt32, 4, 10, 11, false},
      {kSqlSmallInt, kCtInt16, 2, 5, 6, false},
      {kSqlVarchar, kCtText16, 4000, 4000, 4000, true},
      {kSqlWVarchar, kCtWide32, 16000, 16000, 16000, true},
  };
  DB_CursShared* s = curs->shared;
  if (column == 0 || column > s->n_col_info || column > curs->n_cols) return kDaeInvalidArgument;
  const Row* row = nullptr;
  for (const Row& r : kRows) {
    if (r.sql_type == sql_type) row = &r;
  }
  if (row == nullptr) return kDaeInvalidArgument;
  DAEColDesc* c = &s->col_info[column - 1];
  OciColDesc* d = &curs->cols[column - 1];
  c->sql_type = sql_type;
  c->scale = 0;
  c->nullability = 2;
  c->c_type = row->client_type;
  c->length = row->length;
  c->column_size = row->size;
  c->display_size = row->display;
  const DB_BindType bt = db_CTypeToOCIType(row->client_type, kDbAnyColumn);
  d->define_type = static_cast<uint16_t>(bt.oci_type);
  d->convert = bt.convert;
  if (row->text) {
    c->oracle_type = kOraVarchar2;
    d->data_type = kOraVarchar2;
    d->data_size = 4000;
  }
  return kDaeOk;
}

}  // namespace vnh
