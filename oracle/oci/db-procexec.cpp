// Running a described stored-procedure call (see db-proc.h). In this file,
// in order:
//   1. the PL/SQL block (DB_ProcPrepare);
//   2. binds: inputs, outputs, in/out values, REF CURSOR statements, the
//      dropped result of a function (DB_BindProcParam);
//   3. execution, in/out values written back, output values, result sets
//      (DB_ProcExecute);
//   4. the walk of the result sets and the frees;
//   5. the output row (db_OutParamsDataset).
//
// In/out values: the parameter dataset's own column is the bind buffer, so
// the value that comes back stands where the client's went (as ODBC keeps
// an in/out buffer), in the client's type. The column is widened first to
// what the argument may return (a fixed text or binary column becomes a
// counted one). Types whose cells cannot take the value in place (cells
// holding pointers, wide text, dates) go through a buffer of the
// descriptor and are written back after the call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/oci/db-exec.h"
#include "oracle/oci/db-param.h"
#include "oracle/oci/db-proc.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Placeholder names: ":N" for marker N, ":N" beyond the markers for the
// REF CURSOR arguments, and the dropped result of a function.
constexpr size_t kPlaceholderSize = 16;
constexpr char kRetvalName[] = ":retval";
// The dropped result of a function called without an assignment: text of
// at most this many bytes a row.
constexpr uint32_t kRetvalSize = 4001;
// What an in/out argument that is not character or RAW may return, as text.
constexpr uint32_t kInOutOtherSize = 64;

const char* CallText(const DB_Curs* curs) {
  return curs->shared->sql;
}

// ---- 1. The block ------------------------------------------------------------------

// Writes the block twice: once to measure it (out null), once into a buffer
// of that size.
struct BlockWriter {
  char* out = nullptr;
  size_t length = 0;
  void Put(const char* text, size_t n) {
    if (out != nullptr) std::memcpy(out + length, text, n);
    length += n;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
};

void PutCursorPlaceholder(const DB_Curs* curs, uint16_t k, BlockWriter* w) {
  char name[kPlaceholderSize];
  std::snprintf(name, sizeof name, ":%u", curs->proc.n_markers + 1u + k);
  w->Put(name);
}

// The argument list: the arguments as written, with a placeholder at the
// place of each REF CURSOR argument the text leaves out.
void PutArguments(const DB_Curs* curs, const DB_CallArgs& args, BlockWriter* w) {
  const char* text = CallText(curs);
  const bool insert = curs->proc.n_cursor_args > 0 && curs->refcursors_named == 0;
  uint16_t next_arg = 0;
  uint16_t next_cursor = 0;
  bool first = true;
  const auto separate = [&] {
    if (!first) w->Put(", ");
    first = false;
  };
  for (uint16_t pos = 1; insert && pos < curs->n_proc_params; ++pos) {
    if (db_IsCursorType(curs->proc_params[pos].data_type)) {
      separate();
      PutCursorPlaceholder(curs, next_cursor++, w);
    } else if (next_arg < args.count) {
      separate();
      w->Put(text + args.args[next_arg].start, args.args[next_arg].length);
      ++next_arg;
    }
  }
  for (; next_arg < args.count; ++next_arg) {  // beyond the arguments: the server decides
    separate();
    w->Put(text + args.args[next_arg].start, args.args[next_arg].length);
  }
}

void WriteBlock(const DB_Curs* curs, const DB_CallArgs& args, BlockWriter* w) {
  const DB_ProcCall& proc = curs->proc;
  const char* text = CallText(curs);
  w->Put("begin\n");
  if (proc.is_function != 0) {
    // A function's result goes to the call's own marker, or is dropped.
    if (proc.has_return_value != 0) {
      w->Put(text, proc.name_start);
    } else {
      w->Put(kRetvalName);
      w->Put(" := ");
    }
  }
  w->Put(text + proc.name_start, proc.name_length);
  const bool insert = proc.n_cursor_args > 0 && curs->refcursors_named == 0;
  if (args.count > 0 || insert) {
    w->Put("(");
    PutArguments(curs, args, w);
    w->Put(")");
  }
  w->Put(";\nend;");
}

// ---- 2. Binds ----------------------------------------------------------------------

// Posts a code that carries no OCI errors, and returns it.
int Post(DB_Curs* curs, int code) {
  if (code != kDaeOk && code != kDaeGeneralError) DIAG_PushCode(curs->shared->diag, code);
  return code;
}

void PlaceholderOf(uint16_t marker, char* name) {
  std::snprintf(name, kPlaceholderSize, ":%u", marker + 1u);
}

bool IsWideType(uint32_t client_type) {
  return client_type >= kCtFixedWide && client_type <= kCtWide32;
}

int BindByName(DB_Curs* curs, OCIBind** bind, const char* name, void* value, uint64_t size,
               uint16_t type, sb2* indicators, ub2* lengths, ub2* rcodes, bool utf16,
               const char* what) {
  const sword status = OCIBindByName(
      curs->stmthp, bind, curs->err.errhp, db_Text(name), static_cast<sb4>(std::strlen(name)),
      value, static_cast<sb4>(size), type, indicators, lengths, rcodes, 0, nullptr, OCI_DEFAULT);
  if (!db_CallOk(status, &curs->err, curs->shared->diag, "DB_BindProcParam", what)) {
    return kDaeGeneralError;
  }
  if (!utf16) return kDaeOk;
  ub2 charset = OCI_UTF16ID;
  return db_CallOk(
             OCIAttrSet(*bind, OCI_HTYPE_BIND, &charset, 0, OCI_ATTR_CHARSET_ID, curs->err.errhp),
             &curs->err, curs->shared->diag, "DB_BindProcParam", "OCIAttrSet")
             ? kDaeOk
             : kDaeGeneralError;
}

// The slices of the per-execution arrays of marker i.
struct Slots {
  sb2* indicators;
  ub2* lengths;
  ub2* rcodes;
};

Slots SlotsOf(DB_Curs* curs, uint16_t marker, uint32_t rows) {
  const size_t at = size_t{marker} * rows;
  const DB_SlotArrays& slots = curs->bind_slots;
  return {&slots.indicators[at], &slots.lengths[at], &slots.rcodes[at]};
}

int BindInput(DB_Curs* curs, uint16_t i, uint32_t rows) {
  const Slots s = SlotsOf(curs, i, rows);
  DB_BindValue v;
  if (int rc = db_ParamDetail(curs, i, 0, rows, &curs->params[i], s.indicators, s.lengths, &v);
      rc != kDaeOk) {
    return rc;
  }
  char name[kPlaceholderSize];
  PlaceholderOf(i, name);
  const bool wide = IsWideType(curs->shared->params->cols[i].type);
  return BindByName(curs, &curs->binds[i], name, v.value, v.elem_size,
                    static_cast<uint16_t>(v.oci_type), s.indicators, rows > 1 ? s.lengths : nullptr,
                    rows > 1 ? s.rcodes : nullptr, wide, "OCIBindByPos()(input)");
}

// An output: into column `column` of proc.outputs, typed by the argument
// (straight into the cells, or through the descriptor's buffer when the
// value needs converting).
int BindOutput(DB_Curs* curs, uint16_t i, uint32_t rows, uint16_t column) {
  OciColDesc* d = &curs->params[i];
  const OciColDesc* arg = db_ProcMarkerArg(curs, i);
  DAEDatasetCol* col = &curs->proc.outputs->cols[column];
  const Slots s = SlotsOf(curs, i, rows);
  for (uint32_t r = 0; r < rows; ++r) s.indicators[r] = -1;  // nothing goes in
  if (arg == nullptr) return kDaeOk;  // the dropped result of a procedure: NULL
  d->data_type = arg->data_type;
  d->data_size = arg->data_size;
  d->define_type = arg->define_type;
  d->convert = arg->convert;
  if (arg->data_type == kOraChar) {
    // A CHAR argument declares no length: its value comes back as the
    // program left it, not padded to the whole buffer.
    d->data_type = kOraVarchar2;
    if (d->define_type == SQLT_AFC) d->define_type = SQLT_CHR;
  }
  DB_IntermBuffer ib;
  ib.direct = true;
  if (d->convert != 0) {
    if (int rc = db_IntermBuffAlloc(curs, d, rows, &ib); rc != kDaeOk) return rc;
  }
  void* value = ib.direct ? static_cast<void*>(col->values) : d->buf;
  const uint64_t size = ib.direct ? col->width : ib.elem_size;
  char name[kPlaceholderSize];
  PlaceholderOf(i, name);
  const bool utf16 = curs->err.unicode != 0 && IsWideType(col->type);
  return BindByName(curs, &curs->binds[i], name, value, size, d->define_type, s.indicators,
                    s.lengths, s.rcodes, utf16, "OCIBindByPos()(output)");
}

// What an in/out argument may return: characters or bytes.
uint32_t InOutCapacity(const OciColDesc* arg) {
  if (arg->data_type == kOraVarchar2 || arg->data_type == kOraChar || arg->data_type == kOraRaw) {
    return arg->data_size;
  }
  return kInOutOtherSize;
}

// In/out values of these types go through a counted buffer of their own
// ({i32 length; bytes}, UTF-16 for wide text): their cells hold a pointer
// or characters of another width.
bool BindsCounted(uint32_t type) {
  return type == kCtTextCell || type == kCtBinaryCell || type == kCtBinary32 ||
         type == kCtWideCString || type == kCtWideCell || type == kCtWide32;
}

bool IsWideValue(uint32_t type) {
  return type == kCtWideCString || type == kCtWideCell || type == kCtWide32;
}

// The bytes (or 4-byte characters) of a cell of a counted in/out type; a
// damaged length is read cut to its cell.
CellValue ValueOf(const DAEDatasetCol* col, uint32_t row) {
  CellValue value;
  (void)DAECellValueAt(col->type, col->width, DAEDatasetCell(col, row), &value);  // (void): cut
  return value;
}

// Fills row r of a counted buffer from the cell.
void GatherCounted(const DAEDatasetCol* col, uint32_t row, uint8_t* slot, uint32_t capacity) {
  const CellValue v = ValueOf(col, row);
  uint64_t bytes = 0;
  if (IsWideValue(col->type)) {  // UTF-16; the characters whose units fit, pairs whole
    uint64_t chars = 0;
    for (uint64_t units = 0; chars < v.units; ++chars) {
      units += wide_utf16_units(v.data + 4 * chars, 1);
      if (2 * units > capacity) break;
    }
    bytes = 2 * (v.data != nullptr ? wide_to_utf16(v.data, chars, slot + 4) : 0);
  } else {
    bytes = v.units <= capacity ? v.units : capacity;
    if (bytes > 0) std::memcpy(slot + 4, v.data, bytes);
  }
  const auto n = static_cast<int32_t>(bytes);
  std::memcpy(slot, &n, 4);
}

int BindCounted(DB_Curs* curs, uint16_t i, uint32_t rows, uint32_t capacity_units) {
  const DAEDatasetCol* col = &curs->shared->params->cols[i];
  OciColDesc* d = &curs->params[i];
  const bool wide = IsWideValue(col->type);
  const uint32_t capacity = capacity_units * (wide ? 4u : 1u);  // UTF-16: room for pairs
  const uint64_t elem = 4 + uint64_t{capacity};
  d->buf = std::calloc(rows, static_cast<size_t>(elem));
  if (d->buf == nullptr) return kDaeNoMemory;
  d->buf_count = rows;
  d->buf_elem_size = static_cast<uint32_t>(elem);
  const bool text = col->type != kCtBinaryCell && col->type != kCtBinary32;
  d->define_type = text ? SQLT_LVC : SQLT_LVB;
  d->convert = 0;
  const Slots s = SlotsOf(curs, i, rows);
  for (uint32_t r = 0; r < rows; ++r) {
    s.indicators[r] = col->indicators[r] == kIndNull ? -1 : 0;
    s.lengths[r] = static_cast<ub2>(elem > 0xFFFF ? 0xFFFF : elem);
    if (s.indicators[r] == 0)
      GatherCounted(col, r, static_cast<uint8_t*>(d->buf) + r * elem, capacity);
  }
  char name[kPlaceholderSize];
  PlaceholderOf(i, name);
  return BindByName(curs, &curs->binds[i], name, d->buf, elem, d->define_type, s.indicators,
                    rows > 1 ? s.lengths : nullptr, s.rcodes, wide, "OCIBindByPos()(input)");
}

int BindInOut(DB_Curs* curs, uint16_t i, uint32_t rows) {
  DAEDataset* ds = curs->shared->params;
  const uint32_t capacity = InOutCapacity(db_ProcMarkerArg(curs, i));
  // A fixed text or binary column becomes a counted one of the capacity.
  const uint32_t width = ds->cols[i].width;
  const uint32_t widen_to = ds->cols[i].type == kCtFixedText || ds->cols[i].type == kCtFixedBinary
                                ? (capacity > width ? capacity : width + 1)
                                : capacity;
  if (int rc = DAEDatasetColWiden(ds, i, widen_to, 1); rc != kDaeOk) return rc;
  curs->params[i].direction = kDbDirInOut;
  if (BindsCounted(ds->cols[i].type)) return BindCounted(curs, i, rows, widen_to);
  const Slots s = SlotsOf(curs, i, rows);
  DB_BindValue v;
  if (int rc = db_ParamDetail(curs, i, 0, rows, &curs->params[i], s.indicators, s.lengths, &v);
      rc != kDaeOk) {
    return rc;
  }
  // NUL-terminated text comes back unpadded (CHARZ would pad it to the cell).
  if (v.oci_type == SQLT_AVC) v.oci_type = SQLT_STR;
  char name[kPlaceholderSize];
  PlaceholderOf(i, name);
  return BindByName(curs, &curs->binds[i], name, v.value, v.elem_size,
                    static_cast<uint16_t>(v.oci_type), s.indicators, s.lengths, s.rcodes, false,
                    "OCIBindByPos()(input)");
}

// The direction marker i binds in.
uint32_t MarkerDirection(const DB_Curs* curs, uint16_t i) {
  if (i == 0 && curs->proc.has_return_value != 0 && curs->proc.is_function == 0) return kDbDirOut;
  const OciColDesc* arg = db_ProcMarkerArg(curs, i);
  return arg != nullptr ? arg->direction : kDbDirIn;
}

// The output dataset: one column per output marker, of its description.
int MakeOutputs(DB_Curs* curs, uint32_t rows, uint16_t n_outputs) {
  DB_CursShared* shared = curs->shared;
  auto* descs =
      static_cast<DAEColDesc*>(std::calloc(n_outputs ? n_outputs : 1, sizeof(DAEColDesc)));
  auto* outputs = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  int rc = descs != nullptr && outputs != nullptr ? kDaeOk : kDaeNoMemory;
  uint16_t k = 0;
  for (uint16_t i = 0; rc == kDaeOk && i < curs->proc.n_markers; ++i) {
    if (MarkerDirection(curs, i) == kDbDirOut) descs[k++] = shared->param_info[i];
  }
  if (rc == kDaeOk) rc = DAEDatasetFromColDescs(descs, n_outputs, rows, outputs);
  std::free(descs);  // a shallow copy: its texts are the param_info's
  if (rc == kDaeOk) outputs->row_count = rows;
  if (rc != kDaeOk) DAEDatasetFree(&outputs);
  curs->proc.outputs = outputs;
  return rc;
}

int BindCursors(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  const uint16_t n = proc->n_cursor_args;
  proc->cursor_stmts = static_cast<OCIStmt**>(std::calloc(n, sizeof(OCIStmt*)));
  if (proc->cursor_stmts == nullptr) return kDaeNoMemory;
  proc->n_cursor_stmts = n;
  for (uint16_t k = 0; k < n; ++k) {
    if (OCIHandleAlloc(curs->conn->env, reinterpret_cast<void**>(&proc->cursor_stmts[k]),
                       OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS) {
      VNH_LOG(kLogError, "DB_BindProcParam_BindParam_RsetParam: OCIHandleAlloc() failed");
      return kDaeGeneralError;
    }
    char name[kPlaceholderSize];
    std::snprintf(name, sizeof name, ":%u", proc->n_markers + 1u + k);
    OCIBind* bind = nullptr;
    const sword status = OCIBindByName(
        curs->stmthp, &bind, curs->err.errhp, db_Text(name), static_cast<sb4>(std::strlen(name)),
        &proc->cursor_stmts[k], 0, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    if (!db_CallOk(status, &curs->err, curs->shared->diag, "DB_BindProcParam_BindParam_RsetParam",
                   "OCIBindByPos")) {
      return kDaeGeneralError;
    }
  }
  return kDaeOk;
}

// The result of a function the call does not assign.
int BindDroppedResult(DB_Curs* curs, uint32_t rows) {
  curs->proc.retval = static_cast<char*>(std::calloc(rows, kRetvalSize));
  if (curs->proc.retval == nullptr) return kDaeNoMemory;
  return BindByName(curs, &curs->retval_bind, kRetvalName, curs->proc.retval, kRetvalSize, SQLT_STR,
                    nullptr, nullptr, nullptr, false, "OCIBindByName");
}

int BindMarkers(DB_Curs* curs, uint32_t rows) {
  uint16_t output = 0;
  for (uint16_t i = 0; i < curs->proc.n_markers; ++i) {
    const uint32_t direction = MarkerDirection(curs, i);
    curs->params[i].direction = direction;
    int rc = kDaeOk;
    if (direction == kDbDirOut) {
      rc = BindOutput(curs, i, rows, output++);
    } else if (direction == kDbDirInOut) {
      rc = BindInOut(curs, i, rows);
    } else {
      rc = BindInput(curs, i, rows);
    }
    if (rc != kDaeOk) return rc;
  }
  return kDaeOk;
}

// ---- 3. After the execution ----------------------------------------------------------

// Oracle's 7-byte date into a date cell.
void StoreDate(const uint8_t* b, uint8_t* cell) {
  DAEDate d{};
  d.year = static_cast<int16_t>(b[0] * 100 + b[1] - 10100);
  d.month = b[2];
  d.day = b[3];
  std::memcpy(cell, &d, sizeof d);
}

// A new cell buffer (malloc) of n units of unit bytes and a zero unit.
void* NewCellBuffer(uint64_t n, size_t unit) {
  return std::calloc(static_cast<size_t>(n) + 1, unit);
}

// Row r of a counted buffer ({i32 bytes; bytes or UTF-16}) back into the
// cell. False when memory runs out.
bool StoreCounted(const uint8_t* slot, uint32_t capacity, DAEDatasetCol* col, uint32_t row) {
  int32_t n = 0;
  std::memcpy(&n, slot, 4);
  const uint64_t bytes = n < 0 ? 0 : (static_cast<uint32_t>(n) < capacity ? uint32_t(n) : capacity);
  const uint8_t* data = slot + 4;
  uint8_t* cell = DAEDatasetCell(col, row);
  const bool wide = IsWideValue(col->type);
  const uint64_t units = wide ? bytes / 2 : bytes;  // bytes, or UTF-16 units
  switch (col->type) {
    case kCtTextCell:
    case kCtBinaryCell: {
      auto* c = reinterpret_cast<DAEBytesCell*>(cell);
      auto* buffer = static_cast<uint8_t*>(NewCellBuffer(units, 1));
      if (buffer == nullptr) return false;
      if (units > 0) std::memcpy(buffer, data, units);
      std::free(c->data);
      *c = {static_cast<uint32_t>(units), buffer};
      return true;
    }
    case kCtWideCell: {
      auto* c = reinterpret_cast<DAEWideCell*>(cell);
      auto* chars = static_cast<wchar_t*>(NewCellBuffer(units, sizeof(wchar_t)));
      if (chars == nullptr) return false;
      const size_t n = utf16_to_wide(data, units, chars, units, nullptr);
      std::free(c->chars);
      *c = {static_cast<uint32_t>(n), chars};
      return true;
    }
    case kCtWideCString: {  // a zero character stays behind the text
      std::memset(cell, 0, col->width);
      const size_t room = col->width >= 4 ? col->width / 4 - 1 : 0;
      (void)utf16_to_wide(data, units, cell, room, nullptr);
      return true;
    }
    default: {  // 23 and 27: a count, then the value
      std::memset(cell, 0, col->width);
      const uint32_t prefix = DAEPrefixBytes(col->type);
      const size_t room =
          col->width >= prefix ? (col->width - prefix) / DAEUnitBytes(col->type) : 0;
      uint64_t count = 0;
      if (wide) {
        count = utf16_to_wide(data, units, cell + prefix, room, nullptr);
      } else {
        count = units < room ? units : room;
        if (count > 0) std::memcpy(cell + prefix, data, count);
      }
      DAEStorePrefix(cell, prefix, count);
      return true;
    }
  }
}

// The values that came back through a buffer of the descriptor go into the
// parameter dataset's cells, and every in/out cell takes the indicator the
// call left (DB_PostProcess then reads the rest from the cells).
int WriteBackInOut(DB_Curs* curs, uint32_t rows) {
  DAEDataset* ds = curs->shared->params;
  for (uint16_t i = 0; i < curs->proc.n_markers; ++i) {
    OciColDesc* d = &curs->params[i];
    if (d->direction != kDbDirInOut) continue;
    DAEDatasetCol* col = &ds->cols[i];
    const Slots s = SlotsOf(curs, i, rows);
    for (uint32_t r = 0; r < rows; ++r) {
      col->indicators[r] = s.indicators[r] == -1 ? kIndNull : kIndValue;
      if (s.indicators[r] == -1 || d->buf == nullptr) continue;
      const uint8_t* slot = static_cast<const uint8_t*>(d->buf) + size_t{r} * d->buf_elem_size;
      if (col->type == kCtDate) {
        StoreDate(slot, DAEDatasetCell(col, r));
      } else if (BindsCounted(col->type) && !StoreCounted(slot, d->buf_elem_size - 4, col, r)) {
        return kDaeNoMemory;
      }
    }
    if (col->type == kCtDate) d->convert = 0;  // done here
  }
  return kDaeOk;
}

// The REF CURSOR statements, then the implicit results, become the pending
// result sets.
int CollectResultSets(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  ub4 implicit = 0;
  if (OCIAttrGet(curs->stmthp, OCI_HTYPE_STMT, &implicit, nullptr, OCI_ATTR_IMPLICIT_RESULT_COUNT,
                 curs->err.errhp) != OCI_SUCCESS) {
    implicit = 0;  // a client library without implicit results has none
  }
  const uint64_t total = uint64_t{proc->n_cursor_stmts} + implicit;
  if (total > UINT16_MAX) {
    VNH_LOG(kLogError, "DB_ProcExecute: %llu result sets are too many",
            static_cast<unsigned long long>(total));
    return kDaeGeneralError;
  }
  db_ResultSetsFree(curs);
  if (total == 0) return kDaeOk;
  proc->result_sets = static_cast<OCIStmt**>(std::calloc(total, sizeof(OCIStmt*)));
  if (proc->result_sets == nullptr) return kDaeNoMemory;
  uint16_t n = 0;
  for (uint16_t k = 0; k < proc->n_cursor_stmts; ++k) {
    proc->result_sets[n++] = proc->cursor_stmts[k];
    proc->cursor_stmts[k] = nullptr;
  }
  for (ub4 k = 0; k < implicit; ++k) {
    void* result = nullptr;
    ub4 type = 0;
    if (OCIStmtGetNextResult(curs->stmthp, curs->err.errhp, &result, &type, OCI_DEFAULT) !=
        OCI_SUCCESS) {
      break;
    }
    proc->result_sets[n++] = static_cast<OCIStmt*>(result);
  }
  proc->n_result_sets = n;
  proc->next_result_set = 0;
  return kDaeOk;
}

// The output values: output columns and in/out copies, converted.
int GatherOutputs(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  if (proc->n_out + proc->n_inout == 0) {
    DAEDatasetFree(&proc->outputs);
    db_BindStateFree(curs);
    return kDaeOk;
  }
  DAEDataset* all = nullptr;
  int rc = db_OutParamsDataset(curs->shared, proc->outputs, &all);
  DAEDatasetFree(&proc->outputs);
  proc->outputs = all;
  if (rc == kDaeOk) rc = DB_PostProcess(curs, all, true);
  if (rc != kDaeOk) DAEDatasetFree(&proc->outputs);
  return rc;
}

void FreeStatements(OCIStmt** stmts, uint16_t n) {
  for (uint16_t k = 0; stmts != nullptr && k < n; ++k) {
    if (stmts[k] != nullptr) (void)OCIHandleFree(stmts[k], OCI_HTYPE_STMT);
  }
  std::free(stmts);
}

}  // namespace

// ---- 1. The block -------------------------------------------------------------------

int DB_ProcPrepare(DB_Curs* curs) {
  curs->flags &= static_cast<uint16_t>(~kDbCursExecuted);
  curs->kind = kDbKindOther;
  DB_CallArgs args;
  const DB_ProcCall& proc = curs->proc;
  if (db_ProcSplitArgs(CallText(curs), proc.name_start + proc.name_length, &args) != kDaeOk) {
    return Post(curs, kDaeSyntaxError);  // described at prepare, so never here
  }
  BlockWriter measure;
  WriteBlock(curs, args, &measure);
  BlockWriter w;
  w.out = static_cast<char*>(std::malloc(measure.length + 1));
  if (w.out == nullptr) return Post(curs, kDaeNoMemory);
  WriteBlock(curs, args, &w);
  w.out[w.length] = '\0';
  std::free(curs->proc.block);
  curs->proc.block = w.out;
  VNH_LOG(kLogDebug, "DB_ProcPrepare: %s", w.out);
  return db_PrepareText(curs, w.out, "DB_ProcPrepare");
}

// ---- 2. Binds -----------------------------------------------------------------------

int DB_BindProcParam(DB_Curs* curs) {
  const uint16_t n = curs->proc.n_markers;
  const DAEDataset* ds = curs->shared->params;
  if (n > 0 && (ds == nullptr || ds->col_count != n || ds->row_count == 0)) {
    VNH_LOG(kLogWarning, "execute without prior parameters set");
    return Post(curs, kDaeParamsNotSet);
  }
  const uint32_t rows = n > 0 ? ds->row_count : 1;
  if (curs->proc.n_cursor_args > 0 && rows > 1) {
    VNH_LOG(kLogError,
            "Array binding with stored procedures is not supported, when there is a REF CURSOR "
            "parameter.");
    return Post(curs, kDaeNotCapable);
  }
  db_ProcExecFree(curs);
  int rc = n > 0 ? db_BindStateAlloc(curs, rows, n) : kDaeOk;
  if (rc == kDaeOk && curs->proc.n_out > 0) rc = MakeOutputs(curs, rows, curs->proc.n_out);
  if (rc == kDaeOk) rc = BindMarkers(curs, rows);
  if (rc == kDaeOk && curs->proc.n_cursor_args > 0) rc = BindCursors(curs);
  if (rc == kDaeOk && curs->proc.is_function != 0 && curs->proc.has_return_value == 0) {
    rc = BindDroppedResult(curs, rows);
  }
  if (rc != kDaeOk) {
    db_BindStateFree(curs);
    db_ProcExecFree(curs);
  }
  return Post(curs, rc);
}

// ---- 3. Execution ----------------------------------------------------------------------

int DB_ProcExecute(DB_Curs* curs, bool commit) {
  const DAEDataset* ds = curs->shared->params;
  const uint32_t rows =
      curs->proc.n_markers > 0 && ds != nullptr && ds->row_count > 0 ? ds->row_count : 1;
  int rc = db_ExecuteStatement(curs, rows, commit, "DB_ProcExecute");
  if (rc == kDaeOk) {
    curs->flags |= kDbCursExecuted;
    rc = WriteBackInOut(curs, rows);
    if (rc == kDaeOk) rc = GatherOutputs(curs);
    if (rc == kDaeOk) rc = CollectResultSets(curs);
    return Post(curs, rc);
  }
  db_BindStateFree(curs);
  db_ProcExecFree(curs);
  // A call that fails to run is reported as the server saw it.
  return rc == kDaeGeneralError ? kDaeSyntaxError : rc;
}

// ---- 4. Result sets and frees -------------------------------------------------------------

uint16_t db_ResultSetsCount(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  uint16_t n = 0;
  for (uint16_t k = 0; k < proc->n_result_sets; ++k) {
    if (proc->result_sets[k] != nullptr) proc->result_sets[n++] = proc->result_sets[k];
  }
  proc->n_result_sets = n;
  proc->next_result_set = 0;
  return n;
}

int db_NextResultSet(DB_Curs* current, DB_Curs* source) {
  DB_ProcCall* proc = &source->proc;
  while (proc->next_result_set < proc->n_result_sets &&
         proc->result_sets[proc->next_result_set] == nullptr) {
    ++proc->next_result_set;
  }
  if (proc->next_result_set >= proc->n_result_sets) return kDbNoMoreResults;
  (void)DB_Curs_Reset(current);  // always 0
  (void)DB_Curs_FreeDescs(current);
  if (current->stmthp != nullptr) {
    if (current->stmt_cache != 0) {
      (void)OCIStmtRelease(current->stmthp, current->err.errhp, nullptr, 0, OCI_DEFAULT);
    } else {
      (void)OCIHandleFree(current->stmthp, OCI_HTYPE_STMT);
    }
  }
  current->stmthp = proc->result_sets[proc->next_result_set];
  proc->result_sets[proc->next_result_set++] = nullptr;
  current->stmt_cache = 0;  // a result set is freed, never released to the cache
  current->kind = kDbKindQuery;
  current->flags |= kDbCursExecuted;
  current->described = 0;
  return DB_DescribeOutput(current, true);
}

void db_ResultSetsFree(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  FreeStatements(proc->result_sets, proc->n_result_sets);
  proc->result_sets = nullptr;
  proc->n_result_sets = 0;
  proc->next_result_set = 0;
}

void db_ProcExecFree(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  db_ResultSetsFree(curs);
  FreeStatements(proc->cursor_stmts, proc->n_cursor_stmts);
  proc->cursor_stmts = nullptr;
  proc->n_cursor_stmts = 0;
  std::free(proc->retval);
  proc->retval = nullptr;
  DAEDatasetFree(&proc->outputs);
}

void db_ProcDescFree(DB_Curs* curs) {
  DB_ProcCall* proc = &curs->proc;
  std::free(proc->block);
  DB_ProcCall described;  // the execution state stays with its owner until DB_Curs_Reset
  described.cursor_stmts = proc->cursor_stmts;
  described.n_cursor_stmts = proc->n_cursor_stmts;
  described.retval = proc->retval;
  described.outputs = proc->outputs;
  described.result_sets = proc->result_sets;
  described.n_result_sets = proc->n_result_sets;
  described.next_result_set = proc->next_result_set;
  *proc = described;
  curs->refcursors_named = 0;
}

// ---- The output row --------------------------------------------------------------------

namespace {

bool IsOutputDesc(const DAEColDesc& d) {
  return d.name[0] == '*' && (d.name[1] == 'O' || d.name[1] == 'B');
}

}  // namespace

int db_OutParamsDataset(const DB_CursShared* shared, DAEDataset* outputs,
                        DAEDataset** out_dataset) {
  *out_dataset = nullptr;
  const DAEDataset* params = shared->params;
  uint16_t n = 0;
  for (uint16_t i = 0; i < shared->n_param_info; ++i) {
    if (IsOutputDesc(shared->param_info[i])) ++n;
  }
  const uint32_t rows = params != nullptr ? params->row_count : 1;
  auto* ds = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (ds == nullptr) return kDaeNoMemory;
  int rc = DAEDatasetInit(ds, n);
  ds->row_capacity = rows;
  uint16_t next_output = 0;
  for (uint16_t i = 0; rc == kDaeOk && i < shared->n_param_info; ++i) {
    const DAEColDesc& d = shared->param_info[i];
    if (!IsOutputDesc(d)) continue;
    DAEDatasetCol* col = &ds->cols[ds->col_count];
    if (d.name[1] == 'O') {
      // Moved: the output dataset was made for the same rows.
      if (outputs == nullptr || next_output >= outputs->col_count ||
          outputs->row_capacity != rows) {
        rc = kDaeGeneralError;
        break;
      }
      *col = outputs->cols[next_output];
      outputs->cols[next_output++] = DAEDatasetCol{};
      ++ds->col_count;
      continue;
    }
    if (params == nullptr || i >= params->col_count) {
      rc = kDaeGeneralError;
      break;
    }
    col->type = params->cols[i].type;
    col->width = params->cols[i].width;
    rc = DAEDatasetColAlloc(col, rows);
    if (rc != kDaeOk) break;
    ++ds->col_count;
    rc = DAEDatasetColCopy(ds, params, static_cast<uint16_t>(ds->col_count - 1), i);
  }
  if (rc != kDaeOk) {
    VNH_LOG(kLogError, "db_OutParamsDataset: the output row could not be built (%d)", rc);
    DAEDatasetFree(&ds);
    return rc;
  }
  ds->row_count = rows;
  *out_dataset = ds;
  return kDaeOk;
}

}  // namespace vnh
