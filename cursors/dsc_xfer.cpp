// Transfer of dataset rows to and from the dataset cache's temporary files.
// The file format is in dsc_xfer.h.
//
// Groups, in order: file operations (the seam tests use to make one fail);
// cells (checks and the value of one cell in each direction); whole
// rowsets, rows and columns.
#include "cursors/dsc_xfer.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "server/wire_alloc.h"

namespace vnh {

// ---- File operations ---------------------------------------------------------

namespace {

// File operations left before the injected failures start; negative: never.
std::atomic<long> g_ops_before_failure{-1};

bool InjectedFailure() {
  long left = g_ops_before_failure.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left == 0) {
    errno = EIO;
    return true;
  }
  g_ops_before_failure.store(left - 1, std::memory_order_relaxed);
  return false;
}

}  // namespace

long TEST_dsc_fail_file_ops_after(long n) {
  return g_ops_before_failure.exchange(n, std::memory_order_relaxed);
}

FILE* dsc_io_OpenTemp() {
  return InjectedFailure() ? nullptr : std::tmpfile();
}

void dsc_io_Close(FILE* file) {
  // (void): the file is anonymous and goes away whatever close reports.
  if (file != nullptr) (void)std::fclose(file);
}

// The files belong to one cache, used by one thread at a time: the
// unlocked stdio calls save a lock per value.
bool dsc_io_Read(FILE* file, void* bytes, size_t n) {
  if (n == 0) return true;
  return !InjectedFailure() && fread_unlocked(bytes, 1, n, file) == n;
}

bool dsc_io_Write(FILE* file, const void* bytes, size_t n) {
  if (n == 0) return true;
  return !InjectedFailure() && fwrite_unlocked(bytes, 1, n, file) == n;
}

bool dsc_io_Seek(FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return !InjectedFailure() && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool dsc_io_Tell(FILE* file, uint64_t* out_offset) {
  if (InjectedFailure()) return false;
  off_t at = ftello(file);
  if (at < 0) return false;
  *out_offset = static_cast<uint64_t>(at);
  return true;
}

bool dsc_io_SeekEnd(FILE* file, uint64_t* out_offset) {
  if (InjectedFailure() || fseeko(file, 0, SEEK_END) != 0) return false;
  return dsc_io_Tell(file, out_offset);
}

// Buffered bytes that cannot reach the disk (a full disk) show up here.
bool dsc_io_Flush(FILE* file) {
  return !InjectedFailure() && std::fflush(file) == 0;
}

// ---- Cells ---------------------------------------------------------------------

namespace {

bool XferU32(int direction, FILE* file, uint32_t* value) {
  return direction == kDscWrite ? dsc_io_Write(file, value, sizeof *value)
                                : dsc_io_Read(file, value, sizeof *value);
}

bool XferBytes(int direction, FILE* file, uint8_t* bytes, uint64_t n) {
  return direction == kDscWrite ? dsc_io_Write(file, bytes, n) : dsc_io_Read(file, bytes, n);
}

// A value of type T widened to a u32 word (sign-extended when T is
// signed); reading keeps the low bits.
template <typename T>
bool XferWidened(int direction, FILE* file, uint8_t* cell) {
  T value;
  uint32_t word = 0;
  if (direction == kDscWrite) {
    std::memcpy(&value, cell, sizeof value);
    word = static_cast<uint32_t>(static_cast<int64_t>(value));
    return dsc_io_Write(file, &word, sizeof word);
  }
  if (!dsc_io_Read(file, &word, sizeof word)) return false;
  value = static_cast<T>(word);
  std::memcpy(cell, &value, sizeof value);
  return true;
}

// n 16-bit fields at the start of cell, each zero-extended to a word.
bool XferU16Fields(int direction, FILE* file, uint8_t* cell, int n) {
  uint16_t fields[6];
  uint32_t words[6];
  if (direction == kDscWrite) {
    std::memcpy(fields, cell, n * sizeof fields[0]);
    for (int i = 0; i < n; ++i) words[i] = fields[i];
    return dsc_io_Write(file, words, n * sizeof words[0]);
  }
  if (!dsc_io_Read(file, words, n * sizeof words[0])) return false;
  for (int i = 0; i < n; ++i) fields[i] = static_cast<uint16_t>(words[i]);
  std::memcpy(cell, fields, n * sizeof fields[0]);
  return true;
}

// The length or count word and the buffer pointer of a counted cell
// ({u32; pointer}: DAEBytesCell and DAEWideCell share the layout).
static_assert(offsetof(DAEBytesCell, data) == offsetof(DAEWideCell, chars));
constexpr size_t kCellPointerAt = offsetof(DAEBytesCell, data);

uint32_t CountedUnits(const uint8_t* cell) {
  uint32_t n;
  std::memcpy(&n, cell, sizeof n);
  return n;
}

uint8_t* CountedBuffer(const uint8_t* cell) {
  uint8_t* p;
  std::memcpy(&p, cell + kCellPointerAt, sizeof p);
  return p;
}

void SetCounted(uint8_t* cell, uint32_t units, uint8_t* buffer) {
  std::memcpy(cell, &units, sizeof units);
  std::memcpy(cell + kCellPointerAt, &buffer, sizeof buffer);
}

// Frees a counted cell's buffer and leaves it empty.
void EmptyCounted(uint8_t* cell) {
  std::free(CountedBuffer(cell));
  SetCounted(cell, 0, nullptr);
}

// Types 15, 16, 26: u32 length (in units of unit_bytes), then the units.
// Reading allocates the buffer, with one extra 0 unit when terminated.
bool XferCounted(int direction, FILE* file, uint8_t* cell, uint32_t unit_bytes, bool terminated) {
  if (direction == kDscWrite) {
    uint32_t units = CountedUnits(cell);
    uint8_t* buffer = CountedBuffer(cell);
    uint64_t bytes = uint64_t{units} * unit_bytes;
    if (bytes > kDscMaxValueBytes || (units > 0 && buffer == nullptr)) return false;
    return dsc_io_Write(file, &units, sizeof units) && dsc_io_Write(file, buffer, bytes);
  }
  EmptyCounted(cell);
  uint32_t units = 0;
  if (!dsc_io_Read(file, &units, sizeof units)) return false;
  uint64_t bytes = uint64_t{units} * unit_bytes;
  if (bytes > kDscMaxValueBytes) return false;
  uint64_t room = terminated ? bytes + unit_bytes : bytes;
  uint8_t* buffer = nullptr;
  if (room > 0) {
    buffer = static_cast<uint8_t*>(wire_calloc(1, room));
    if (buffer == nullptr) return false;
  }
  if (!dsc_io_Read(file, buffer, bytes)) {
    std::free(buffer);
    return false;
  }
  SetCounted(cell, units, buffer);
  return true;
}

// Types 18 to 23 and 27: {length prefix; units} in a cell of width bytes;
// in the file a u32 length and the units. A length that does not fit the
// prefix or the cell is refused in both directions.
bool XferPrefixed(int direction, FILE* file, uint8_t* cell, uint32_t type, uint32_t width) {
  const uint32_t prefix_bytes = DAEPrefixBytes(type);
  const uint64_t room = width - prefix_bytes;  // the column check keeps width >= prefix
  uint32_t units = 0;
  if (direction == kDscWrite) {
    units = static_cast<uint32_t>(DAELoadPrefix(cell, prefix_bytes));
  } else if (!dsc_io_Read(file, &units, sizeof units)) {
    return false;
  }
  const uint64_t bytes = uint64_t{units} * DAEUnitBytes(type);
  if (units > DAEPrefixLimit(prefix_bytes) || bytes > room) return false;
  if (direction == kDscWrite) {
    return dsc_io_Write(file, &units, sizeof units) &&
           dsc_io_Write(file, cell + prefix_bytes, bytes);
  }
  if (!dsc_io_Read(file, cell + prefix_bytes, bytes)) return false;
  DAEStorePrefix(cell, prefix_bytes, units);
  return true;
}

// Smallest width that holds a value of the type; cell types need exactly
// kDaeCellWidth. False for unknown types.
bool ColumnFits(uint32_t type, uint32_t width) {
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) return width >= prefix;
  switch (type) {
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      return width == kDaeCellWidth;
    case kCtNone:
    case kCtFixedText:
    case kCtFixedBinary:
    case kCtCString:
    case kCtFixedWide:
    case kCtWideCString:
      return true;
    case kCtUInt8:
    case kCtInt8:
    case kCtByte:
      return width >= 1;
    case kCtInt16:
    case kCtUInt16:
      return width >= 2;
    case kCtInt32:
    case kCtUInt32:
    case kCtFloat:
      return width >= 4;
    case kCtDouble:
      return width >= 8;
    case kCtDate:
    case kCtTime:
      return width >= sizeof(DAEDate);
    case kCtTimestamp:
      return width >= sizeof(DAETimestamp);
    default:
      return false;
  }
}

bool XferValue(int direction, FILE* file, uint32_t type, uint32_t width, uint8_t* cell) {
  if (DAEIsPrefixedType(type)) return XferPrefixed(direction, file, cell, type, width);
  switch (type) {
    case kCtNone:
      return true;
    case kCtFixedText:
    case kCtFixedBinary:
    case kCtCString:
    case kCtFixedWide:
    case kCtWideCString:
      return XferBytes(direction, file, cell, width);
    case kCtUInt8:
    case kCtByte:
      return XferWidened<uint8_t>(direction, file, cell);
    case kCtInt8:
      return XferWidened<int8_t>(direction, file, cell);
    case kCtInt16:
      return XferWidened<int16_t>(direction, file, cell);
    case kCtUInt16:
      return XferWidened<uint16_t>(direction, file, cell);
    case kCtInt32:
    case kCtUInt32:
    case kCtFloat:
      return XferBytes(direction, file, cell, 4);
    case kCtDouble:
      return XferBytes(direction, file, cell, 8);
    case kCtDate:
    case kCtTime:
      return dsc_XferDate(direction, file, cell);
    case kCtTimestamp:
      return dsc_XferTimestamp(direction, file, cell);
    case kCtTextCell:
      return dsc_XferString(direction, file, cell);
    case kCtBinaryCell:
      return dsc_XferBlob(direction, file, cell);
    case kCtWideCell:
      return dsc_XferU32Array(direction, file, cell);
    default:
      return false;
  }
}

// Reading starts from an empty NULL cell, so that a failure leaves no
// half-read value behind.
void EmptyCell(DAEDatasetCol* col, uint32_t row) {
  uint8_t* cell = DAEDatasetCell(col, row);
  if (DAEIsCellType(col->type)) EmptyCounted(cell);
  std::memset(cell, 0, col->width);
  col->indicators[row] = kIndNull;
}

// Indicator word, then the value when the indicator is 0.
bool XferCell(int direction, FILE* file, DAEDatasetCol* col, uint32_t row) {
  uint8_t* cell = DAEDatasetCell(col, row);
  if (direction == kDscWrite) {
    uint16_t indicator = col->indicators[row];
    uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(indicator)));
    return dsc_io_Write(file, &word, sizeof word) &&
           (indicator != kIndValue || XferValue(kDscWrite, file, col->type, col->width, cell));
  }
  EmptyCell(col, row);
  uint32_t word = 0;
  if (!dsc_io_Read(file, &word, sizeof word)) return false;
  uint16_t indicator = static_cast<uint16_t>(word);
  if (indicator == kIndValue && !XferValue(kDscRead, file, col->type, col->width, cell)) {
    EmptyCell(col, row);
    return false;
  }
  col->indicators[row] = indicator;
  return true;
}

}  // namespace

int dsc_XferString(int direction, FILE* file, uint8_t* cell) {
  return XferCounted(direction, file, cell, 1, true) ? 1 : 0;
}

int dsc_XferBlob(int direction, FILE* file, uint8_t* cell) {
  return XferCounted(direction, file, cell, 1, false) ? 1 : 0;
}

int dsc_XferU32Array(int direction, FILE* file, uint8_t* cell) {
  return XferCounted(direction, file, cell, sizeof(wchar_t), true) ? 1 : 0;
}

int dsc_XferDate(int direction, FILE* file, uint8_t* cell) {
  return XferU16Fields(direction, file, cell, 3) ? 1 : 0;
}

int dsc_XferTimestamp(int direction, FILE* file, uint8_t* cell) {
  static_assert(offsetof(DAETimestamp, fraction) == 6 * sizeof(uint16_t));
  return XferU16Fields(direction, file, cell, 6) &&
                 XferBytes(direction, file, cell + offsetof(DAETimestamp, fraction), 4)
             ? 1
             : 0;
}

// ---- Whole rowsets, rows and columns --------------------------------------------

namespace {

// Every column can hold its type's values and, when rows are to move,
// has its buffers.
bool ColumnsUsable(const DAEDataset* rows, bool moving_rows) {
  if (rows->col_count > rows->col_capacity || (rows->col_count > 0 && rows->cols == nullptr)) {
    return false;
  }
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    const DAEDatasetCol& col = rows->cols[c];
    if (!ColumnFits(col.type, col.width)) return false;
    if (moving_rows && (col.values == nullptr || col.indicators == nullptr)) return false;
  }
  return true;
}

// Dataset rows [first, first + count) exist and can be written.
bool WritableRows(const DAEDataset* rows, uint64_t first, uint64_t count) {
  return rows != nullptr && rows->row_count <= rows->row_capacity &&
         first + count <= rows->row_count && ColumnsUsable(rows, count > 0);
}

// Empties rows and gives it col_count columns with room for n rows (the
// columns get their buffers from XferColumnDesc).
bool ResetForRead(DAEDataset* rows, uint32_t col_count, uint32_t n) {
  DAEDatasetClear(rows);
  if (col_count == 0 || col_count > UINT16_MAX) return false;
  if (DAEDatasetInit(rows, static_cast<uint16_t>(col_count)) != 0) return false;
  rows->row_capacity = n;
  return true;
}

// One column's type and width; reading checks them and gives the column
// buffers for the dataset's row capacity.
bool XferColumnDesc(int direction, FILE* file, DAEDataset* rows, uint16_t c) {
  DAEDatasetCol* col = &rows->cols[c];
  uint32_t desc[2] = {col->type, DAEIsCellType(col->type) ? kDaeCellWidth : col->width};
  if (direction == kDscWrite) return dsc_io_Write(file, desc, sizeof desc);
  if (!dsc_io_Read(file, desc, sizeof desc)) return false;
  if (DAEIsCellType(desc[0])) desc[1] = kDaeCellWidth;
  if (!ColumnFits(desc[0], desc[1])) return false;
  col->type = desc[0];
  col->width = desc[1];
  rows->col_count = c + 1;
  return DAEDatasetColAlloc(col, rows->row_capacity) == 0;
}

// The header's two counts at the start of the data file.
bool XferCounts(int direction, FILE* data, uint32_t* col_count, uint32_t* row_count) {
  return dsc_io_Seek(data, 0) && XferU32(direction, data, col_count) &&
         XferU32(direction, data, row_count);
}

bool WriteRows(FILE* data, DAEDataset* rows, uint32_t first, uint32_t count, FILE* offsets,
               uint32_t base) {
  uint64_t total = uint64_t{count} + base;
  uint64_t at = 0;
  if (total > UINT32_MAX || !WritableRows(rows, first, count) || !dsc_io_SeekEnd(data, &at) ||
      !dsc_io_SeekEnd(offsets, &at)) {
    return false;
  }
  for (uint32_t r = first; r < first + count; ++r) {
    if (!dsc_io_Tell(data, &at)) return false;
    for (uint16_t c = 0; c < rows->col_count; ++c) {
      if (!XferCell(kDscWrite, data, &rows->cols[c], r)) return false;
    }
    if (!dsc_io_Write(offsets, &at, sizeof at)) return false;
  }
  uint32_t col_count = rows->col_count;
  uint32_t row_count = static_cast<uint32_t>(total);
  return XferCounts(kDscWrite, data, &col_count, &row_count) && dsc_io_Flush(data) &&
         dsc_io_Flush(offsets);
}

bool ReadRows(FILE* data, DAEDataset* rows, uint32_t first, uint32_t count, FILE* offsets) {
  uint64_t at = 0;
  if (rows == nullptr || count > rows->row_capacity || !ColumnsUsable(rows, count > 0) ||
      !dsc_io_Seek(offsets, uint64_t{first} * sizeof at) || !dsc_io_Read(offsets, &at, sizeof at) ||
      !dsc_io_Seek(data, at)) {
    return false;
  }
  for (uint32_t r = 0; r < count; ++r) {
    for (uint16_t c = 0; c < rows->col_count; ++c) {
      if (!XferCell(kDscRead, data, &rows->cols[c], r)) return false;
    }
  }
  return true;
}

int WriteRowset(FILE* data, FILE* offsets, DAEDataset* rows, uint32_t first, uint32_t count) {
  if (rows == nullptr || rows->col_count == 0 || rows->row_count <= first) return 0;
  uint32_t n = rows->row_count - first;
  if (count > 0 && count < n) n = count;
  uint32_t col_count = rows->col_count;
  if (!WritableRows(rows, first, n) || !XferCounts(kDscWrite, data, &col_count, &n)) return 0;
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    if (!XferColumnDesc(kDscWrite, data, rows, c)) return 0;
  }
  return WriteRows(data, rows, first, n, offsets, 0) ? 1 : 0;
}

bool ReadRowset(FILE* data, FILE* offsets, DAEDataset* rows, uint32_t first, uint32_t count) {
  uint32_t col_count = 0;
  uint32_t row_count = 0;
  if (!XferCounts(kDscRead, data, &col_count, &row_count) || row_count <= first) return false;
  uint32_t n = row_count - first;
  if (count > 0 && count < n) n = count;
  if (!ResetForRead(rows, col_count, n)) return false;
  for (uint16_t c = 0; c < col_count; ++c) {
    if (!XferColumnDesc(kDscRead, data, rows, c)) return false;
  }
  rows->row_count = n;
  return ReadRows(data, rows, first, n, offsets);
}

// The file's column descriptions match the dataset's columns.
bool SameColumns(FILE* data, const DAEDataset* rows) {
  for (uint16_t c = 0; c < rows->col_count; ++c) {
    uint32_t desc[2];
    if (!dsc_io_Read(data, desc, sizeof desc) || desc[0] != rows->cols[c].type ||
        desc[1] != rows->cols[c].width) {
      return false;
    }
  }
  return true;
}

}  // namespace

int dsc_XferRowset(int direction, FILE* data, FILE* offsets, DAEDataset* rows, uint32_t first,
                   uint32_t count) {
  if (data == nullptr || offsets == nullptr || rows == nullptr) return 0;
  if (direction == kDscWrite) return WriteRowset(data, offsets, rows, first, count);
  if (ReadRowset(data, offsets, rows, first, count)) return 1;
  DAEDatasetClear(rows);
  return 0;
}

int dsc_AppendRows(FILE* data, FILE* offsets, DAEDataset* rows) {
  if (data == nullptr || offsets == nullptr || rows == nullptr) return 0;
  if (rows->row_count == 0) return 1;
  uint32_t col_count = 0;
  uint32_t row_count = 0;
  if (!XferCounts(kDscRead, data, &col_count, &row_count) || col_count != rows->col_count ||
      !SameColumns(data, rows)) {
    return 0;
  }
  return WriteRows(data, rows, 0, rows->row_count, offsets, row_count) ? 1 : 0;
}

int dsc_XferColumns(int direction, FILE* data, DAEDataset* rows) {
  if (data == nullptr || rows == nullptr) return 0;
  uint32_t col_count = rows->col_count;
  uint32_t row_count = rows->row_count;
  if (direction == kDscWrite && (col_count == 0 || !WritableRows(rows, 0, row_count))) return 0;
  bool ok = XferCounts(direction, data, &col_count, &row_count) &&
            (direction == kDscWrite || ResetForRead(rows, col_count, row_count));
  for (uint16_t c = 0; ok && c < col_count; ++c) {
    ok = XferColumnDesc(direction, data, rows, c);
    for (uint32_t r = 0; ok && r < row_count; ++r)
      ok = XferCell(direction, data, &rows->cols[c], r);
  }
  if (direction == kDscWrite) return ok && dsc_io_Flush(data) ? 1 : 0;
  if (!ok) {
    DAEDatasetClear(rows);
    return 0;
  }
  rows->row_count = row_count;
  return 1;
}

}  // namespace vnh
