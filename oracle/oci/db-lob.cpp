// LOB and piecewise LONG access (see db-lob.h). In this file, in order:
//   1. helpers: locators, chunk buffers, cells;
//   2. reading a locator;
//   3. whole values after a fetch;
//   4. LONG pieces during a fetch;
//   5. get-data;
//   6. writing parameter values.
#include "oracle/oci/db-lob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/oci/db-lobdml.h"
#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/mpl.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- 1. Helpers ------------------------------------------------------------------

bool IsLob(uint16_t oracle_type) {
  return oracle_type == kOraClob || oracle_type == kOraBlob;
}

OCISvcCtx* SvcCtx(const DB_Curs* curs) {
  return curs->conn->h.svchp;
}

// The locator of `row` in a LOB column's fetch buffer, or null.
OCILobLocator* LocatorAt(const OciColDesc* d, uint32_t row) {
  if (d->buf == nullptr || row >= d->buf_count) return nullptr;
  return static_cast<OCILobLocator**>(d->buf)[row];
}

// A CLOB is read wide for a Unicode client.
bool ReadsWide(const DB_Curs* curs, const OciColDesc* d) {
  return d->data_type == kOraClob && curs->err.unicode != 0;
}

// Pieces of one value in an exact-size chunk buffer, one chunk a piece.
class PieceBuffer {
 public:
  PieceBuffer() { db_ChunkBufInit(&pool_); }
  ~PieceBuffer() { mpl_destroy(&pool_); }
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;

  // False when the value would grow beyond kDbMaxRowValueBytes.
  [[nodiscard]] bool Append(const uint8_t* data, uint32_t n) {
    if (bytes_ + n > kDbMaxRowValueBytes) return false;
    (void)mpl_finish(&pool_);  // every piece starts a chunk of its own
    void* at = db_ChunkBufReserve(&pool_, n);
    if (n != 0) std::memcpy(at, data, n);
    bytes_ += n;
    return true;
  }
  uint64_t bytes() const { return bytes_; }
  const MemPool* pool() const { return &pool_; }
  void Clear() {
    mpl_destroy(&pool_);
    db_ChunkBufInit(&pool_);
    bytes_ = 0;
  }

 private:
  MemPool pool_;
  uint64_t bytes_ = 0;
};

void FreeCell(uint32_t c_type, uint8_t* cell) {
  if (c_type == kCtWideCell) {
    auto* w = reinterpret_cast<DAEWideCell*>(cell);
    std::free(w->chars);
    *w = DAEWideCell{};
  } else {
    auto* b = reinterpret_cast<DAEBytesCell*>(cell);
    std::free(b->data);
    *b = DAEBytesCell{};
  }
}

// Copies the collected pieces into the cell of a long client type: 26
// widens the UTF-16 units to 4-byte characters (a surrogate pair, which
// two pieces may share, into one), 15 and 16 take the bytes (with a NUL
// behind them). An empty value leaves an empty cell.
int StoreCell(const PieceBuffer& pieces, uint32_t c_type, uint8_t* cell) {
  FreeCell(c_type, cell);
  const uint64_t bytes = pieces.bytes();
  if (bytes == 0) return kDaeOk;
  if (c_type == kCtWideCell) {
    const uint64_t units = bytes / 2;
    auto* chars = static_cast<wchar_t*>(std::calloc(units + 1, sizeof(wchar_t)));
    if (chars == nullptr) return kDaeNoMemory;
    db_ChunkBufCopyOut(chars, pieces.pool(), units * 2);
    const size_t n = utf16_widen_in_place(chars, units);
    chars[n] = L'\0';
    *reinterpret_cast<DAEWideCell*>(cell) = {static_cast<uint32_t>(n), chars};
    return kDaeOk;
  }
  auto* data = static_cast<uint8_t*>(std::calloc(bytes + 1, 1));
  if (data == nullptr) return kDaeNoMemory;
  db_ChunkBufCopyOut(data, pieces.pool(), bytes);
  *reinterpret_cast<DAEBytesCell*>(cell) = {static_cast<uint32_t>(bytes), data};
  return kDaeOk;
}

int TooLong(const char* function) {
  VNH_LOG(kLogError, "%s: a value longer than %llu bytes does not fit a row", function,
          static_cast<unsigned long long>(kDbMaxRowValueBytes));
  return kDaeGeneralError;
}

// ---- 2. Reading a locator ------------------------------------------------------------

// Reads a value's locator to its end into scratch (kDbLobCarrySize bytes),
// so that its next read starts at the beginning. Failures are logged only:
// the value is given up.
void Drain(DB_Curs* curs, OCILobLocator* locator, DB_LobReadMode mode, uint8_t* scratch) {
  bool more = true;
  while (more) {
    uint32_t n = 0;
    if (db_LOBRead(curs, locator, mode, scratch, kDbLobCarrySize, &n, &more) != kDaeOk) {
      return;
    }
  }
}

// ---- 5. Get-data helpers --------------------------------------------------------------

uint8_t* Carry(DB_Curs* curs) {
  if (curs->lob_carry == nullptr) {
    curs->lob_carry = static_cast<uint8_t*>(std::malloc(kDbLobCarrySize));
    if (curs->lob_carry == nullptr) VNH_LOG(kLogError, "db_LOBGetChunk: malloc() failed");
  }
  return curs->lob_carry;
}

// Gives up the value get-data read last (its rest is drained) and makes
// (column, row) the value being read.
void SwitchValue(DB_Curs* curs, uint16_t column, uint32_t row) {
  if (curs->lob_column >= 0 && curs->lob_column < curs->n_cols) {
    OciColDesc* prev = &curs->cols[curs->lob_column];
    OCILobLocator* loc =
        prev->lob.row >= 0 ? LocatorAt(prev, static_cast<uint32_t>(prev->lob.row)) : nullptr;
    if (prev->lob.read == DB_LobRead::kPolling && loc != nullptr && Carry(curs) != nullptr) {
      Drain(curs, loc, DB_LobReadMode{ReadsWide(curs, prev), SQLCS_IMPLICIT}, curs->lob_carry);
    }
    prev->lob = DB_LobReadState{};
  }
  curs->lob_carry_left = 0;
  curs->lob_carry_offset = 0;
  curs->lob_column = column;
  curs->cols[column].lob = DB_LobReadState{};
  curs->cols[column].lob.row = static_cast<int32_t>(row);
}

// Refills the carry-over with the next piece of the value.
int RefillCarry(DB_Curs* curs, OciColDesc* d, OCILobLocator* loc) {
  uint8_t* carry = Carry(curs);
  if (carry == nullptr) return kDaeNoMemory;
  const bool first = d->lob.read != DB_LobRead::kPolling;
  DB_LobReadMode mode{ReadsWide(curs, d), SQLCS_IMPLICIT};
  if (first) {
    if (int rc = db_LOBReadMode(curs, d, loc, &mode); rc != kDaeOk) return rc;
  }
  uint32_t n = 0;
  bool more = false;
  const int rc = db_LOBRead(curs, loc, mode, carry, kDbLobCarrySize, &n, &more);
  if (rc != kDaeOk) return rc;
  d->lob.read = more ? DB_LobRead::kPolling : DB_LobRead::kFinished;
  curs->lob_carry_left = n;
  curs->lob_carry_offset = 0;
  return kDaeOk;
}

// Moves carried bytes into out (room bytes); wide values widen the UTF-16
// units to 4-byte characters (a surrogate pair into one; a read never ends
// inside a pair). Returns the bytes written to out.
uint32_t TakeCarried(DB_Curs* curs, bool wide, uint8_t* out, uint32_t room) {
  const uint8_t* from = curs->lob_carry + curs->lob_carry_offset;
  uint32_t taken = 0;
  uint32_t written = 0;
  if (wide) {
    size_t units = 0;
    const size_t chars = utf16_to_wide(from, curs->lob_carry_left / 2, out, room / 4, &units);
    taken = static_cast<uint32_t>(2 * units);
    written = static_cast<uint32_t>(4 * chars);
  } else {
    taken = written = std::min(room, curs->lob_carry_left);
    std::memcpy(out, from, taken);
  }
  curs->lob_carry_offset += taken;
  curs->lob_carry_left -= taken;
  return written;
}

bool IsOneBlank(const DB_Curs* curs, bool wide) {
  if (curs->lob_carry_left == (wide ? 2u : 1u)) {
    uint16_t u = 0;
    std::memcpy(&u, curs->lob_carry + curs->lob_carry_offset, wide ? 2 : 1);
    return u == ' ';
  }
  return false;
}

// The first request of a value: its length, and the two values that give
// no data (empty, and with EMPTY_STRING_ISNT_NULL one blank).
int StartValue(DB_Curs* curs, OciColDesc* d, OCILobLocator* loc, int32_t* out_status) {
  ub4 total = 0;
  if (!db_CallOk(OCILobGetLength(SvcCtx(curs), curs->err.errhp, loc, &total), &curs->err,
                 curs->shared->diag, "DB_LOBGetData", "OCILobGetLength")) {
    return kDaeGeneralError;
  }
  d->lob.total = total;
  if (total == 0) {
    d->lob.read = DB_LobRead::kFinished;
    *out_status = 0;
    return kDaeOk;
  }
  if (total == 1 && d->data_type == kOraClob && curs->conn->config.empty_string_isnt_null != 0) {
    if (int rc = RefillCarry(curs, d, loc); rc != kDaeOk) return rc;
    if (IsOneBlank(curs, ReadsWide(curs, d))) {
      curs->lob_carry_left = 0;
      *out_status = kDbNullData;
    }
  }
  return kDaeOk;
}

// ---- 6. Writing helpers -----------------------------------------------------------------

// A parameter value as the LOB write takes it.
struct LobValue {
  const uint8_t* data = nullptr;  // bytes, or 4-byte characters when wide
  uint64_t count = 0;             // bytes, or characters when wide
  bool wide = false;
};

uint32_t U32At(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t WideCharsTo0(const uint8_t* p, uint64_t max) {
  uint64_t n = 0;
  while (n < max && U32At(p + 4 * n) != 0) ++n;
  return n;
}

// The value of a parameter cell by client type, never read beyond the
// cell (or beyond the buffer a cell points to). False for a type that
// cannot be written into a LOB.
bool LobCellValue(const DAEDatasetCol* col, uint32_t row, LobValue* out) {
  const uint8_t* cell = DAEDatasetCell(col, row);
  const uint32_t w = col->width;
  switch (col->type) {
    case kCtFixedText:  // fixed-width text goes up to its first NUL
      *out = {cell, strnlen(reinterpret_cast<const char*>(cell), w), false};
      return true;
    case kCtFixedWide:
      *out = {cell, WideCharsTo0(cell, w / 4), true};
      return true;
    default:
      break;
  }
  const bool binary = col->type == kCtFixedBinary || col->type == kCtBinaryCell ||
                      (col->type >= kCtBinary8 && col->type <= kCtBinary32);
  if (!binary && !DAEIsTextType(col->type)) return false;
  CellValue value;
  (void)DAECellValueAt(col->type, w, cell, &value);  // (void): a damaged length is read cut
  *out = {value.data, value.units, DAEIsWideType(col->type)};
  return true;
}

// UTF-16 units of UTF-8 text: one per character, two for a character of
// four bytes (the CLOB's amount counts them).
uint64_t Utf16Units(const uint8_t* text, uint64_t bytes) {
  uint64_t units = 0;
  for (uint64_t i = 0; i < bytes; ++i) {
    const uint8_t b = text[i];
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

int WriteLob(DB_Curs* curs, const OciColDesc* desc, OCILobLocator* locator, const uint8_t* data,
             uint64_t bytes, uint64_t amount, bool utf16) {
  if (bytes > 0x7FFFFFFFu) {
    VNH_LOG(kLogError, "db_LOBDataCellPut: OCILobWrite() failed");
    return kDaeGeneralError;
  }
  ub4 amt = static_cast<ub4>(amount);
  const ub1 form = desc->charset_form != 0 ? desc->charset_form : SQLCS_IMPLICIT;
  const sword status = OCILobWrite(SvcCtx(curs), curs->err.errhp, locator, &amt, 1,
                                   const_cast<uint8_t*>(data), static_cast<ub4>(bytes),
                                   OCI_ONE_PIECE, nullptr, nullptr, utf16 ? OCI_UTF16ID : 0, form);
  if (!db_CallOk(status, &curs->err, curs->shared->diag, "db_LOBDataCellPut", "OCILobWrite")) {
    return kDaeGeneralError;
  }
  return kDaeOk;
}

}  // namespace

// ---- 2. Reading a locator ----------------------------------------------------------------

int db_LOBReadMode(DB_Curs* curs, const OciColDesc* desc, OCILobLocator* locator,
                   DB_LobReadMode* out_mode) {
  *out_mode = DB_LobReadMode{ReadsWide(curs, desc), SQLCS_IMPLICIT};
  if (desc->data_type != kOraClob) return kDaeOk;
  if (!db_CallOk(OCILobCharSetForm(curs->err.env, curs->err.errhp, locator, &out_mode->form),
                 &curs->err, curs->shared->diag, "db_LOBGetChunk", "OCILobCharSetForm")) {
    return kDaeGeneralError;
  }
  return kDaeOk;
}

int db_LOBRead(DB_Curs* curs, OCILobLocator* locator, DB_LobReadMode mode, uint8_t* buffer,
               uint32_t size, uint32_t* out_bytes, bool* out_more) {
  *out_bytes = 0;
  *out_more = false;
  const bool wide = mode.wide;
  // Every read asks for the whole value from its start: the first one
  // starts the read, the next ones continue it (OCI ignores amount and
  // offset while a read is under way).
  ub4 amount = 0;
  const ub1 form = mode.form;
  const sword status = OCILobRead(SvcCtx(curs), curs->err.errhp, locator, &amount, 1, buffer, size,
                                  nullptr, nullptr, wide ? OCI_UTF16ID : 0, form);
  if (status != OCI_SUCCESS && status != OCI_NEED_DATA) {
    return db_CursFailure(curs, status, "db_LOBGetChunk", "OCILobRead");
  }
  // A wide read counts UTF-16 units; back to bytes.
  const uint64_t bytes = wide ? uint64_t{amount} * 2 : amount;
  *out_bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, size));
  *out_more = status == OCI_NEED_DATA;
  if (*out_more && *out_bytes == 0) {
    VNH_LOG(kLogError, "db_LOBGetChunk: OCILobRead() failed");  // no progress: give up
    return kDaeGeneralError;
  }
  return kDaeOk;
}

// ---- 3. Whole values after a fetch -----------------------------------------------------------

namespace {

// Reads the value behind locator whole into cell (client type c_type).
int ReadWholeValue(DB_Curs* curs, const OciColDesc* d, OCILobLocator* locator, uint32_t c_type,
                   uint8_t* cell) {
  DB_LobReadMode mode;
  if (int rc = db_LOBReadMode(curs, d, locator, &mode); rc != kDaeOk) return rc;
  mode.wide = c_type == kCtWideCell;
  ub4 length = 0;
  if (!db_CallOk(OCILobGetLength(SvcCtx(curs), curs->err.errhp, locator, &length), &curs->err,
                 curs->shared->diag, "db_LOBColsGet", "OCILobGetLength")) {
    return kDaeGeneralError;
  }
  PieceBuffer pieces;
  uint8_t bounce[kDbLobPiece];
  bool more = length > 0;
  while (more) {
    uint32_t n = 0;
    if (int rc = db_LOBRead(curs, locator, mode, bounce, sizeof bounce, &n, &more); rc != kDaeOk) {
      return rc;
    }
    if (!pieces.Append(bounce, n)) return TooLong("db_LOBColsGet");
  }
  return StoreCell(pieces, c_type, cell);
}

}  // namespace

int db_LOBColsGet(DB_Curs* curs, DAEDataset* rowset, uint32_t rows) {
  for (uint16_t c = 0; c < curs->n_cols && c < rowset->col_count; ++c) {
    const OciColDesc* d = &curs->cols[c];
    if (d->define_type != SQLT_CLOB && d->define_type != SQLT_BLOB) continue;
    if (!IsLob(d->data_type)) {
      VNH_LOG(kLogError, "db_LOBDataCellGet: Invalid internal type: %d", d->data_type);
      return kDaeGeneralError;
    }
    DAEDatasetCol* col = &rowset->cols[c];
    if (!DAEIsCellType(col->type))
      continue;  // defined as a locator, shown otherwise: nothing to read
    const sb2* indicators = &curs->fetch_slots.indicators[size_t{c} * curs->fetch_slots.rows];
    for (uint32_t r = 0; r < rows && r < curs->fetch_slots.rows; ++r) {
      OCILobLocator* loc = LocatorAt(d, r);
      if (indicators[r] == -1 || loc == nullptr) continue;
      if (int rc = ReadWholeValue(curs, d, loc, col->type, DAEDatasetCell(col, r)); rc != kDaeOk) {
        return rc;
      }
    }
  }
  return kDaeOk;
}

// ---- 4. LONG pieces during a fetch ------------------------------------------------------------

namespace {

// The cell whose pieces are being collected.
struct PieceTarget {
  int32_t column = -1;  // -1: none yet
  ub4 row = 0;
  OCIDefine* define = nullptr;
};

// The column (from 0) of a define handle, or -1.
int ColumnOfDefine(const DB_Curs* curs, const void* define) {
  for (uint16_t i = 0; i < curs->n_defines && i < curs->n_cols; ++i) {
    if (curs->defines[i] == define) return i;
  }
  return -1;
}

// Where the next piece of (column, row) goes: the row's slot of the
// column's intermediate buffer, checked against what the fetch defined.
int PieceSlot(DB_Curs* curs, const DAEDataset* rowset, int column, ub4 row, uint8_t** out_slot) {
  if (column < 0) {
    VNH_LOG(kLogError, "db_ColsGetPieces: Cannot identify column");
    return kDaeGeneralError;
  }
  const OciColDesc* d = &curs->cols[column];
  const uint32_t c_type = rowset->cols[column].type;
  if (!DAEIsCellType(c_type) || d->buf == nullptr || row >= d->buf_count ||
      row >= rowset->row_capacity || row >= curs->fetch_slots.rows || d->buf_elem_size == 0) {
    VNH_LOG(kLogError, "db_ColsGetPieces: Invalid handle or parameter type.");
    return kDaeGeneralError;
  }
  *out_slot = static_cast<uint8_t*>(d->buf) + size_t{row} * d->buf_elem_size;
  return kDaeOk;
}

}  // namespace

int db_ColsGetPieces(DB_Curs* curs, DAEDataset* rowset, sword* io_status) {
  PieceBuffer pieces;
  PieceTarget cell;
  int rc = kDaeOk;
  const auto finish = [&]() -> int {
    if (cell.column < 0 || pieces.bytes() == 0) return kDaeOk;
    const int stored = StoreCell(pieces, rowset->cols[cell.column].type,
                                 DAEDatasetCell(&rowset->cols[cell.column], cell.row));
    pieces.Clear();
    return stored;
  };
  while (rc == kDaeOk && *io_status == OCI_NEED_DATA) {
    void* handle = nullptr;
    ub4 type = 0, iter = 0, index = 0;
    ub1 direction = 0, piece = 0;
    sword status = OCIStmtGetPieceInfo(curs->stmthp, curs->err.errhp, &handle, &type, &direction,
                                       &iter, &index, &piece);
    if (status != OCI_SUCCESS) {
      rc = db_CursFailure(curs, status, "db_ColsGetPieces", "OCIStmtGetPieceInfo");
      break;
    }
    if (type != OCI_HTYPE_DEFINE || direction != OCI_PARAM_OUT) {
      VNH_LOG(kLogError, "db_ColsGetPieces: Invalid handle or parameter type.");
      rc = kDaeGeneralError;
      break;
    }
    // A new cell begins with another column or another row.
    if (handle != cell.define || iter != cell.row) {
      if (rc = finish(); rc != kDaeOk) break;
      cell = {ColumnOfDefine(curs, handle), iter, static_cast<OCIDefine*>(handle)};
    }
    uint8_t* slot = nullptr;
    if (rc = PieceSlot(curs, rowset, cell.column, iter, &slot); rc != kDaeOk) break;
    const size_t at = size_t{static_cast<uint32_t>(cell.column)} * curs->fetch_slots.rows + iter;
    ub4 length = curs->cols[cell.column].buf_elem_size;
    status = OCIStmtSetPieceInfo(handle, OCI_HTYPE_DEFINE, curs->err.errhp, slot, &length, piece,
                                 &curs->fetch_slots.indicators[at], &curs->fetch_slots.rcodes[at]);
    if (status != OCI_SUCCESS) {
      rc = db_CursFailure(curs, status, "db_ColsGetPieces", "OCIStmtSetPieceInfo");
      break;
    }
    *io_status = OCIStmtFetch(curs->stmthp, curs->err.errhp, rowset->row_capacity, OCI_FETCH_NEXT,
                              OCI_DEFAULT);
    // The last piece ends the fetch with the fetch's own status, which is
    // OCI_NO_DATA when the result ended within the rowset.
    if (*io_status != OCI_SUCCESS && *io_status != OCI_SUCCESS_WITH_INFO &&
        *io_status != OCI_NEED_DATA && *io_status != OCI_NO_DATA) {
      rc = db_CursFailure(curs, *io_status, "db_ColsGetPieces", "OCIStmtFetch");
      break;
    }
    if (!pieces.Append(slot, std::min<ub4>(length, curs->cols[cell.column].buf_elem_size))) {
      rc = TooLong("db_ColsGetPieces");
    }
  }
  if (rc == kDaeOk) rc = finish();
  return rc;
}

// ---- LOB state of a fetch -------------------------------------------------------------------

void db_LOBFetchReset(DB_Curs* curs) {
  for (uint16_t i = 0; i < curs->n_cols; ++i) curs->cols[i].lob = DB_LobReadState{};
  curs->lob_column = -1;
  curs->lob_carry_left = 0;
  curs->lob_carry_offset = 0;
  curs->lob_rows = 0;
  std::free(curs->lob_indicators);
  curs->lob_indicators = nullptr;
}

int db_LOBKeepRows(DB_Curs* curs, uint32_t rows) {
  const DB_SlotArrays& fetch = curs->fetch_slots;
  rows = std::min(rows, fetch.rows);
  if (rows == 0 || curs->n_cols == 0 || fetch.indicators == nullptr) return kDaeOk;
  const size_t n = size_t{rows} * curs->n_cols;
  curs->lob_indicators = static_cast<sb2*>(std::malloc(n * sizeof(sb2)));
  if (curs->lob_indicators == nullptr) return kDaeNoMemory;
  for (uint16_t c = 0; c < curs->n_cols; ++c) {
    std::memcpy(&curs->lob_indicators[size_t{c} * rows], &fetch.indicators[size_t{c} * fetch.rows],
                rows * sizeof(sb2));
  }
  curs->lob_rows = rows;
  return kDaeOk;
}

void db_LOBStateFree(DB_Curs* curs) {
  db_LOBFetchReset(curs);
  std::free(curs->lob_carry);
  curs->lob_carry = nullptr;
}

// ---- 5. Get-data ------------------------------------------------------------------------------

int DB_LOBGetData(DB_Curs* curs, uint16_t column, uint32_t row, uint32_t size, uint8_t** out_value,
                  uint32_t* out_length, int32_t* out_c_type, int32_t* out_status) {
  *out_value = nullptr;
  *out_length = 0;
  *out_status = kDbNoTotal;
  if (column >= curs->n_cols || !IsLob(curs->cols[column].data_type)) {
    VNH_LOG(kLogError, "DB_LOBGetData: column %u is not a LOB column", column + 1u);
    return kDaeGeneralError;
  }
  OciColDesc* d = &curs->cols[column];
  const bool wide = ReadsWide(curs, d);
  *out_c_type = static_cast<int32_t>(wide                       ? kCtFixedWide
                                     : d->data_type == kOraClob ? kCtFixedText
                                                                : kCtFixedBinary);
  OCILobLocator* loc = row < curs->lob_rows ? LocatorAt(d, row) : nullptr;
  if (loc == nullptr || size == 0) return kDaeInvalidArgument;
  if (curs->lob_indicators[size_t{column} * curs->lob_rows + row] == -1) {
    *out_status = kDbNullData;
    return kDaeOk;
  }
  if (curs->lob_column != column || d->lob.row != static_cast<int32_t>(row)) {
    SwitchValue(curs, column, row);
    int rc = StartValue(curs, d, loc, out_status);
    if (rc != kDaeOk || *out_status != kDbNoTotal) {
      if (rc != kDaeOk || *out_status == kDbNullData) d->lob.read = DB_LobRead::kFinished;
      if (rc != kDaeOk) d->lob = DB_LobReadState{};
      return rc;
    }
  }
  const uint32_t want =
      wide ? std::min(size, kDbMaxGetDataPiece / 4) * 4 : std::min(size, kDbMaxGetDataPiece);
  auto* out = static_cast<uint8_t*>(std::malloc(want));
  if (out == nullptr) return kDaeNoMemory;
  uint32_t got = 0;
  while (got < want) {
    if (curs->lob_carry_left == 0) {
      if (d->lob.read == DB_LobRead::kFinished) break;
      if (int rc = RefillCarry(curs, d, loc); rc != kDaeOk) {
        std::free(out);
        d->lob = DB_LobReadState{};  // the next request starts the value again
        curs->lob_carry_left = 0;
        return rc;
      }
      if (curs->lob_carry_left == 0) continue;
    }
    got += TakeCarried(curs, wide, out + got, want - got);
  }
  const bool last = d->lob.read == DB_LobRead::kFinished && curs->lob_carry_left == 0;
  if (got == 0) {
    std::free(out);
    *out_status = 0;  // read out: no data
    return kDaeOk;
  }
  *out_value = out;
  *out_length = got;
  *out_status = last ? static_cast<int32_t>(got) : kDbNoTotal;
  return kDaeOk;
}

// ---- 6. Writing parameter values ---------------------------------------------------------------

int db_LOBDataCellPut(DB_Curs* curs, const OciColDesc* desc, OCILobLocator* locator,
                      const DAEDatasetCol* col, uint32_t row) {
  LobValue v;
  if (!LobCellValue(col, row, &v)) {
    VNH_LOG(kLogError, "db_LOBDataCellPut: Unsupported data type conversion.");
    return kDaeGeneralError;
  }
  if (v.count == 0 || v.data == nullptr) return kDaeOk;  // an empty value writes nothing
  if (!v.wide) {
    const uint64_t amount = desc->data_type == kOraClob ? Utf16Units(v.data, v.count) : v.count;
    return WriteLob(curs, desc, locator, v.data, v.count, amount, false);
  }
  // Wide text goes as UTF-16, a character above 0xFFFF as a surrogate pair
  // (the amount counts units).
  if (v.count > 0x1FFFFFFFu) return WriteLob(curs, desc, locator, nullptr, UINT64_MAX, 0, true);
  auto* units = static_cast<uint8_t*>(std::malloc(v.count * 4));
  if (units == nullptr) {
    VNH_LOG(kLogError, "db_LOBDataCellPut: OCILobWrite() failed");
    return kDaeNoMemory;
  }
  const uint64_t n = wide_to_utf16(v.data, v.count, units);
  const int rc = WriteLob(curs, desc, locator, units, n * 2, n, true);
  std::free(units);
  return rc;
}

int db_LOBColsPut(DB_Curs* curs) {
  const DAEDataset* params = curs->shared->params;
  if (params == nullptr) return kDaeOk;
  for (uint16_t j = 0; j < curs->n_ret_binds && j < curs->n_lob_cols; ++j) {
    const OciColDesc* desc = &curs->lob_cols[j];
    const uint32_t p = desc->param_number - 1u;
    if (desc->param_number == 0 || p >= params->col_count) continue;
    const DAEDatasetCol* col = &params->cols[p];
    for (const DB_RetChunk* ch = curs->ret_ctx[j].head; ch != nullptr; ch = ch->next) {
      const uint32_t used = kDbRetChunkRows - ch->free_rows;
      for (uint32_t i = 0; i < used; ++i) {
        const uint32_t row = ch->iterations[i];
        auto* loc = static_cast<OCILobLocator**>(ch->data)[i];
        if (row >= params->row_count || col->indicators[row] == kIndNull) continue;
        if (loc == nullptr) {  // a value with nowhere to go is an error, never an empty LOB
          VNH_LOG(kLogError, "db_LOBColsPut: no locator returned for a LOB value");
          return kDaeGeneralError;
        }
        if (int rc = db_LOBDataCellPut(curs, desc, loc, col, row); rc != kDaeOk) return rc;
      }
    }
  }
  return kDaeOk;
}

}  // namespace vnh
