// DAEDataset core routines and row operations. Column operations are in
// dataset_cols.cpp, the wire codecs in dataset_xdr.cpp.
//
// Groups, in order: the invariants; widths and column buffers; create and
// clear; rows.
#include "server/dataset.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "server/dae_errors.h"
#include "server/dataset_int.h"
#include "server/wire.h"
#include "server/wire_alloc.h"

namespace vnh {

// ---- Invariants (dataset.h) ---------------------------------------------------

namespace {

// Checked first because the loops below index cols up to col_capacity, and a capacity without an
// array would make them read through null. A capacity of 0 lets cols be null.
bool CountsWithinCapacity(const DAEDataset* ds) {
  return ds->row_count <= ds->row_capacity && ds->col_count <= ds->col_capacity &&
         (ds->col_capacity == 0 || ds->cols != nullptr);
}

// Only presence is tested, since the sizes of the blocks cannot be seen here. Both pointers must
// be set when row_capacity is nonzero and both null when it is 0, so a column holding one buffer
// of the pair fails either way.
bool BuffersForEveryRow(const DAEDatasetCol& col, uint32_t row_capacity) {
  const bool has = col.values != nullptr && col.indicators != nullptr;
  const bool none = col.values == nullptr && col.indicators == nullptr;
  return row_capacity == 0 ? none : has;
}

// Columns of other types pass at any width. For the cell types, width 16 is what lets a cell be
// read as a length and a pointer.
bool CellTypesAreSixteenWide(const DAEDatasetCol& col) {
  return !DAEIsCellType(col.type) || col.width == kDaeCellWidth;
}

// Entries past col_count must look as DAEDatasetInit leaves them, so that freeing them in
// DAEDatasetClear touches nothing.
bool UnusedEntryZeroed(const DAEDatasetCol& col) {
  return col.type == 0 && col.width == 0 && col.values == nullptr && col.indicators == nullptr;
}

}  // namespace

// Gives the message of the first broken invariant: 1 first, then 2 and 3 column by column, then 4.
// Null when all of them hold.
const char* BrokenDatasetInvariant(const DAEDataset* ds) {
  if (!CountsWithinCapacity(ds)) {
    return "dataset 1: row_count <= row_capacity; col_count <= col_capacity";
  }
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    if (!BuffersForEveryRow(ds->cols[c], ds->row_capacity)) {
      return "dataset 2: every column in use has buffers for row_capacity rows, none when it is 0";
    }
    if (!CellTypesAreSixteenWide(ds->cols[c])) {
      return "dataset 3: columns of the cell types 15, 16 and 26 have width 16";
    }
  }
  for (uint16_t c = ds->col_count; c < ds->col_capacity; ++c) {
    if (!UnusedEntryZeroed(ds->cols[c])) {
      return "dataset 4: column entries from col_count to col_capacity are zeroed";
    }
  }
  return nullptr;
}

// check_invariant gets the condition together with the message, which is null exactly when the
// dataset passes.
void check_dataset_invariants(const DAEDataset* ds) {
  const char* broken = BrokenDatasetInvariant(ds);
  check_invariant(broken == nullptr, broken);
}

// ---- Widths and column buffers ----------------------------------------------

uint32_t DAECTypeWidth(uint32_t type, uint32_t length) {
  // Widened to 64 bits so that 4 x length and the prefix sums cannot wrap before the final clamp.
  uint64_t l = length;
  uint64_t width = l;
  // Worked cases: type 19 (prefix 2) with L = 5 gives (5 + 2 + 1) / 2 x 2 = 8, that is L + 2
  // rounded to even. Type 27 (prefix 4, unit 4) with L = 3 gives (12 + 4 + 3) / 4 x 4 = 16 = 4L +
  // 4. Type 18 with L = 10 gives 11.
  if (const uint64_t prefix = DAEPrefixBytes(type); prefix != 0) {
    // The prefix, then the value, rounded up to a multiple of the prefix.
    width = (DAEUnitBytes(type) * l + prefix + prefix - 1) / prefix * prefix;
    return static_cast<uint32_t>(std::min<uint64_t>(width, UINT32_MAX));
  }
  switch (type) {
    case kCtNone:
    case kCtUInt8:
    case kCtInt8:
    case kCtByte:
      width = 1;
      break;
    case kCtInt16:
    case kCtUInt16:
      width = 2;
      break;
    case kCtInt32:
    case kCtUInt32:
    case kCtFloat:
      width = 4;
      break;
    case kCtDouble:
      width = 8;
      break;
    case kCtDate:
    case kCtTime:
      width = 6;
      break;
    case kCtTimestamp:
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      width = 16;
      break;
    // Type 17 keeps room for the NUL after L bytes; type 25 below likewise adds one 4-byte
    // terminator to 4L.
    case kCtCString:
      width = l + 1;
      break;
    case kCtFixedWide:
      width = 4 * l;
      break;
    case kCtWideCString:
      width = 4 * l + 4;
      break;
    default:
      break;  // 1, 14 and unknown types: the length itself
  }
  // Clamped rather than wrapped: type 24 with length 0xFFFFFFFF saturates at 0xFFFFFFFF.
  return static_cast<uint32_t>(std::min<uint64_t>(width, UINT32_MAX));
}

// The extra byte is the + 1 of the values layout in dataset.h; width 16 and 100 rows give 1601.
// Both factors are below 2^32, so the sum fits in 64 bits. Any size above kDaeMaxColumnBytes
// fails, which the callers report as exhausted memory.
bool ColBytes(uint32_t width, uint32_t rows, uint64_t* out_bytes) {
  uint64_t bytes = static_cast<uint64_t>(width) * rows + 1;  // cannot overflow 64 bits
  if (bytes > kDaeMaxColumnBytes) return false;
  *out_bytes = bytes;
  return true;
}

// *out is reset first, so every return leaves it holding both buffers or neither; 0 rows gives
// neither, as invariant 2 needs. A half success is undone by FreeColBuffers, where freeing the
// null one does nothing. Every indicator starts as NULL.
bool AllocColBuffers(uint32_t width, uint32_t rows, ColBuffers* out) {
  *out = ColBuffers{};
  if (rows == 0) return true;
  uint64_t bytes = 0;
  if (!ColBytes(width, rows, &bytes)) return false;
  out->values = static_cast<uint8_t*>(wire_calloc(1, bytes));
  out->indicators = wire_alloc_array<uint16_t>(rows);
  if (out->values == nullptr || out->indicators == nullptr) {
    FreeColBuffers(out);
    return false;
  }
  std::fill_n(out->indicators, rows, kIndNull);
  return true;
}

// Releases only the two arrays. Buffers owned by cells must have been released by FreeCellBuffers
// before this.
void FreeColBuffers(ColBuffers* buffers) {
  std::free(buffers->values);
  std::free(buffers->indicators);
  *buffers = ColBuffers{};
}

// A values array and width 16 are required as well, so a cell-type column without rows or with a
// wrong width is never read as a length and a pointer.
bool HasCellBuffers(const DAEDatasetCol* col) {
  return DAEIsCellType(col->type) && col->width == kDaeCellWidth && col->values != nullptr;
}

// Reading through memcpy at the data field's offset does not depend on the alignment of cell r
// inside the byte array. Type 26 cells are read through this same offset.
void* CellBuffer(const DAEDatasetCol* col, uint32_t row) {
  void* p = nullptr;
  std::memcpy(&p, DAEDatasetCell(col, row) + offsetof(DAEBytesCell, data), sizeof p);
  return p;
}

void SetCellBuffer(DAEDatasetCol* col, uint32_t row, void* p) {
  std::memcpy(DAEDatasetCell(col, row) + offsetof(DAEBytesCell, data), &p, sizeof p);
}

// The first u32 of the cell: the byte length for types 15 and 16, the character count for 26.
uint32_t CellUnits(const DAEDatasetCol* col, uint32_t row) {
  uint32_t n = 0;
  std::memcpy(&n, DAEDatasetCell(col, row), sizeof n);
  return n;
}

void SetCellUnits(DAEDatasetCol* col, uint32_t row, uint32_t units) {
  std::memcpy(DAEDatasetCell(col, row), &units, sizeof units);
}

// Frees the buffers of rows first to end - 1 and nulls each pointer, so freeing the same range
// again does nothing. end must not exceed row_capacity. Columns without cell buffers are left
// alone.
void FreeCellBuffers(DAEDatasetCol* col, uint32_t first, uint32_t end) {
  if (!HasCellBuffers(col)) return;
  for (uint32_t r = first; r < end; ++r) {
    std::free(CellBuffer(col, r));
    SetCellBuffer(col, r, nullptr);
  }
}

// Writes only the pointer field of target_cell; the caller copies the length with the rest of the
// cell. Text and wide values get one unit more for the terminator: 5 text bytes take 6, and 3 wide
// characters take 12 + 4 = 16. Binary takes exactly its payload. A null source gives a null copy.
// Returns false only when allocation fails, with the target left untouched.
bool CopyCellBuffer(const DAEDatasetCol* col, uint32_t row, uint8_t* target_cell) {
  const void* source = CellBuffer(col, row);
  uint32_t units = CellUnits(col, row);
  void* copy = nullptr;
  if (source != nullptr) {
    uint64_t unit_bytes = col->type == kCtWideCell ? sizeof(wchar_t) : 1;
    uint64_t payload = unit_bytes * units;
    uint64_t room = col->type == kCtBinaryCell ? payload : payload + unit_bytes;  // terminator
    copy = wire_calloc(1, room);
    if (copy == nullptr) return false;
    std::memcpy(copy, source, payload);
  }
  std::memcpy(target_cell + offsetof(DAEBytesCell, data), &copy, sizeof copy);
  return true;
}

// Compares only the types and widths of the columns in use; capacities and row counts may differ.
bool SameLayout(const DAEDataset* a, const DAEDataset* b) {
  if (a->col_count != b->col_count) return false;
  for (uint16_t c = 0; c < a->col_count; ++c) {
    if (a->cols[c].type != b->cols[c].type || a->cols[c].width != b->cols[c].width) return false;
  }
  return true;
}

// ---- Create and clear ------------------------------------------------------

int DAEDatasetInit(DAEDataset* ds, uint16_t n) {
  // The old contents of *ds are overwritten, not freed, so a dataset in use must go through
  // DAEDatasetClear first.
  if (ds == nullptr) return kDaeGeneralError;
  *ds = DAEDataset{};
  // n = 0 leaves cols null with capacity 0, which invariant 1 accepts.
  if (n == 0) return kDaeOk;
  ds->cols = wire_alloc_array<DAEDatasetCol>(n);
  if (ds->cols == nullptr) return kDaeNoMemory;
  ds->col_capacity = n;
  // Asserts invariant 4 over all n fresh entries.
  check_dataset(ds);
  return kDaeOk;
}

// The column's old buffers are overwritten without being freed. On failure the column is not
// changed.
int DAEDatasetColAlloc(DAEDatasetCol* col, uint32_t n) {
  if (col == nullptr) return kDaeGeneralError;
  ColBuffers buffers;
  if (!AllocColBuffers(col->width, n, &buffers)) return kDaeNoMemory;
  col->values = buffers.values;
  col->indicators = buffers.indicators;
  return kDaeOk;
}

// n counts the rows whose cell buffers are freed. Callers pass 0 when the cells own nothing, as in
// the rollback after a failed allocation.
void DAEDatasetColFree(DAEDatasetCol* col, uint32_t n) {
  if (col == nullptr) return;
  FreeCellBuffers(col, 0, n);
  ColBuffers buffers{col->values, col->indicators};
  FreeColBuffers(&buffers);
  col->values = nullptr;
  col->indicators = nullptr;
}

int DAEDatasetAllocRows(DAEDataset* ds, uint32_t n) {
  KeepsInvariants checked(ds);
  if (ds == nullptr) return kDaeGeneralError;
  // The header's 16 for a broken count, returned before any column is touched.
  if (ds->col_count > ds->col_capacity) return kDaeNoMemory;
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    int rc = DAEDatasetColAlloc(&ds->cols[c], n);
    if (rc != kDaeOk) {
      // Columns of n rows beside a smaller row capacity would be read past
      // their end later: the columns done here go back to having none.
      while (c-- > 0) DAEDatasetColFree(&ds->cols[c], 0);
      return rc;
    }
  }
  // Reached only when every column got its buffers, so a failure leaves row_capacity as it was.
  ds->row_capacity = n;
  return kDaeOk;
}

// Types and widths are set on all n entries before col_count is raised. n = 0 still sets
// row_capacity, because DAEDatasetAllocRows then loops over no columns. On failure the dataset is
// cleared, so the final check sees an empty header.
int DAEDatasetFromColDescs(const DAEColDesc* descs, uint16_t n, uint32_t rows, DAEDataset* ds) {
  if (ds == nullptr || (descs == nullptr && n > 0)) return kDaeGeneralError;
  int rc = DAEDatasetInit(ds, n);
  if (rc != kDaeOk) return rc;
  for (uint16_t c = 0; c < n; ++c) {
    ds->cols[c].type = static_cast<uint32_t>(descs[c].c_type);
    ds->cols[c].width = DAECTypeWidth(ds->cols[c].type, descs[c].length);
  }
  ds->col_count = n;
  rc = DAEDatasetAllocRows(ds, rows);
  if (rc != kDaeOk) DAEDatasetClear(ds);
  check_dataset(ds);
  return rc;
}

// Counts (width + 2) x row_capacity per column for cells and indicators, plus the lengths of the
// owned buffers in rows in use. The + 1 byte of values and the terminators are not counted. For
// width 16, capacity 10 and one 5-byte text cell: 180 + 5 = 185.
uint64_t DAEDatasetHeldBytes(const DAEDataset* ds) {
  if (ds == nullptr || ds->cols == nullptr) return 0;
  uint64_t bytes = 0;
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    const DAEDatasetCol& col = ds->cols[c];
    bytes += (uint64_t{col.width} + sizeof(uint16_t)) * ds->row_capacity;
    if (!DAEIsCellType(col.type) || col.values == nullptr) continue;
    const uint64_t unit = col.type == kCtWideCell ? sizeof(wchar_t) : 1;
    for (uint32_t r = 0; r < ds->row_count; ++r) {
      uint32_t units = 0;  // the cell's length or count, its first field
      std::memcpy(&units, DAEDatasetCell(&col, r), sizeof units);
      bytes += units * unit;
    }
  }
  return bytes;
}

// Walks col_capacity, not col_count, and passes row_capacity, so owned buffers in rows past
// row_count are freed too. Entries past col_count hold null pointers by invariant 4.
void DAEDatasetClear(DAEDataset* ds) {
  if (ds == nullptr) return;
  for (uint16_t c = 0; c < ds->col_capacity && ds->cols != nullptr; ++c) {
    DAEDatasetColFree(&ds->cols[c], ds->row_capacity);
  }
  std::free(ds->cols);
  *ds = DAEDataset{};
}

// For datasets made by NewDataset; the columns and the struct itself are both released with free.
void DAEDatasetFree(DAEDataset** ds) {
  if (ds == nullptr || *ds == nullptr) return;
  DAEDatasetClear(*ds);
  std::free(*ds);
  *ds = nullptr;
}

// DAEDatasetCloneLayout runs DAEDatasetClear on a fresh one, which reads cols and col_capacity, so
// the block has to start out as an empty dataset.
DAEDataset* NewDataset() {
  return wire_alloc_array<DAEDataset>(1);
}

// ---- Rows ------------------------------------------------------------------

int DAEDatasetRowInsert(DAEDataset* ds, uint32_t position) {
  KeepsInvariants checked(ds);
  // Refused when there is no column, no free row, or a position past row_count; position ==
  // row_count appends.
  if (ds == nullptr || ds->col_count == 0 || ds->row_count >= ds->row_capacity ||
      position > ds->row_count) {
    return kDaeGeneralError;
  }
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    DAEDatasetCol* col = &ds->cols[c];
    // The shift overwrites the first free row, so any buffer left there would otherwise be lost.
    FreeCellBuffers(col, ds->row_count, ds->row_count + 1);  // the free row owns nothing
    // Worked case: with row_count 3 and position 1, rows 1 and 2 move to 2 and 3, and row 1
    // becomes zeroed and NULL. At position == row_count both moves copy nothing.
    uint8_t* cell = DAEDatasetCell(col, position);
    std::memmove(cell + col->width, cell,
                 static_cast<size_t>(ds->row_count - position) * col->width);
    std::memmove(col->indicators + position + 1, col->indicators + position,
                 (ds->row_count - position) * sizeof(uint16_t));
    std::memset(cell, 0, col->width);
    col->indicators[position] = kIndNull;
  }
  ++ds->row_count;
  return kDaeOk;
}

namespace {

// Other types compare all width bytes, so bytes after a length prefix or a NUL count too. Cell
// types compare lengths, then buffer contents. A zero length is equal whatever the pointers, and a
// null buffer equals only another null one. The type of a stands for both, which SameLayout
// guarantees.
bool CellsEqual(const DAEDatasetCol* a, uint32_t i, const DAEDatasetCol* b, uint32_t j) {
  if (!HasCellBuffers(a)) {
    return std::memcmp(DAEDatasetCell(a, i), DAEDatasetCell(b, j), a->width) == 0;
  }
  uint32_t units = CellUnits(a, i);
  if (units != CellUnits(b, j)) return false;
  uint64_t bytes = static_cast<uint64_t>(units) * (a->type == kCtWideCell ? sizeof(wchar_t) : 1);
  if (bytes == 0) return true;
  const void* pa = CellBuffer(a, i);
  const void* pb = CellBuffer(b, j);
  if (pa == nullptr || pb == nullptr) return pa == pb;
  return std::memcmp(pa, pb, bytes) == 0;
}

}  // namespace

// NULL cells are compared by their bytes like any other; the first column that differs ends the
// loop.
int DAEDatasetRowCompare(const DAEDataset* a, uint32_t i, const DAEDataset* b, uint32_t j,
                         int* out_equal) {
  if (a == nullptr || b == nullptr || out_equal == nullptr || i >= a->row_count ||
      j >= b->row_count || !SameLayout(a, b)) {
    return kDaeGeneralError;
  }
  check_dataset(a);
  check_dataset(b);
  *out_equal = 1;
  for (uint16_t c = 0; c < a->col_count; ++c) {
    if (!CellsEqual(&a->cols[c], i, &b->cols[c], j)) {
      *out_equal = 0;
      break;
    }
  }
  return kDaeOk;
}

namespace {

// Column c of target gets the first `rows` cells of source column c.
bool CopyColumnCells(DAEDatasetCol* target, const DAEDatasetCol* source, uint32_t rows) {
  // With no rows there are no buffers, so nothing is copied.
  if (rows == 0) return true;
  std::memcpy(target->values, source->values, static_cast<size_t>(rows) * source->width);
  std::memcpy(target->indicators, source->indicators, rows * sizeof(uint16_t));
  if (!HasCellBuffers(source)) return true;
  // The raw copy above left the target cells pointing at the source's buffers. They are nulled
  // before any copy is made, so if one copy fails part way, freeing the target frees only its own
  // copies.
  for (uint32_t r = 0; r < rows; ++r) SetCellBuffer(target, r, nullptr);
  for (uint32_t r = 0; r < rows; ++r) {
    if (!CopyCellBuffer(source, r, DAEDatasetCell(target, r))) return false;
  }
  return true;
}

}  // namespace

// row_capacity becomes the source's row count, so the clone has no free rows; the column capacity
// matches the source.
int DAEDatasetClone(DAEDataset** out, const DAEDataset* source) {
  if (out == nullptr || source == nullptr || source->col_count > source->col_capacity) {
    return kDaeGeneralError;
  }
  *out = nullptr;
  DAEDataset* copy = NewDataset();
  if (copy == nullptr) return kDaeNoMemory;
  int rc = DAEDatasetInit(copy, source->col_capacity);
  copy->row_capacity = source->row_count;
  for (uint16_t c = 0; rc == kDaeOk && c < source->col_count; ++c) {
    copy->cols[c].type = source->cols[c].type;
    copy->cols[c].width = source->cols[c].width;
    // Raised before the column's allocation, so that DAEDatasetFree on failure also reaches column
    // c.
    copy->col_count = c + 1;
    rc = DAEDatasetColAlloc(&copy->cols[c], source->row_count);
    if (rc == kDaeOk && !CopyColumnCells(&copy->cols[c], &source->cols[c], source->row_count)) {
      rc = kDaeNoMemory;
    }
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&copy);
    return rc;
  }
  // Set only on success; until then no rows are in use.
  copy->row_count = source->row_count;
  check_dataset(copy);
  *out = copy;
  return kDaeOk;
}

namespace {

// Copies or moves one cell; the target cell's own buffer was freed already.
bool TransferCell(DAEDatasetCol* target, uint32_t t, DAEDatasetCol* source, uint32_t s, bool move) {
  // The indicator is copied first. A NULL source gives a zeroed target cell, so none of the
  // source's buffers is shared.
  uint8_t* cell = DAEDatasetCell(target, t);
  target->indicators[t] = source->indicators[s];
  if (source->indicators[s] == kIndNull) {
    std::memset(cell, 0, target->width);
    return true;
  }
  std::memcpy(cell, DAEDatasetCell(source, s), target->width);
  if (!HasCellBuffers(source)) return true;
  // Moving hands the pointer over: zeroing the source cell leaves a single owner.
  if (move) {
    std::memset(DAEDatasetCell(source, s), 0, source->width);  // the value now lives in the target
    return true;
  }
  // Copying replaces the pointer just copied with a private copy. On failure the target becomes a
  // zeroed NULL cell rather than pointing at the source's buffer.
  if (CopyCellBuffer(source, s, cell)) return true;
  std::memset(cell, 0, target->width);
  target->indicators[t] = kIndNull;
  return false;
}

}  // namespace

int DAEDatasetRowCopy(DAEDataset* target, const DAEDataset* source, uint32_t target_row,
                      uint32_t source_row, int move) {
  KeepsInvariants checked(target);
  if (target == nullptr || source == nullptr || source_row >= source->row_count ||
      !SameLayout(target, source)) {
    return kDaeGeneralError;
  }
  // Any target_row at or past row_count appends at row_count itself; 15 when no free row is left.
  bool append = target_row >= target->row_count;
  if (append && target->row_count >= target->row_capacity) return kDaeGeneralError;
  if (append) target_row = target->row_count;
  // A row copied onto itself is left as is; otherwise freeing its buffers first would free the
  // very value being copied.
  if (target == source && target_row == source_row) return kDaeOk;
  // Moving clears the source's pointers: the source is changed through the
  // dataset it shares with its owner, as the caller asked.
  DAEDataset* from = const_cast<DAEDataset*>(source);
  int rc = kDaeOk;
  for (uint16_t c = 0; c < target->col_count; ++c) {
    // Frees what the target row owned before that row is overwritten.
    FreeCellBuffers(&target->cols[c], target_row, target_row + 1);
    if (!TransferCell(&target->cols[c], target_row, &from->cols[c], source_row, move != 0)) {
      // Later columns are still transferred; the failed cell is NULL, and an appended row still
      // counts.
      rc = kDaeNoMemory;
    }
  }
  if (append) ++target->row_count;
  return rc;
}

int DAEDatasetAppend(DAEDataset* target, DAEDataset* source) {
  KeepsInvariants checked_target(target);
  KeepsInvariants checked_source(source);
  if (target == nullptr || source == nullptr || target == source || !SameLayout(target, source)) {
    return kDaeGeneralError;
  }
  // Summed in 64 bits; more than UINT32_MAX rows is refused as a bad argument.
  uint64_t total = static_cast<uint64_t>(target->row_count) + source->row_count;
  if (total > UINT32_MAX) return kDaeGeneralError;
  uint32_t rows = static_cast<uint32_t>(total);
  uint16_t n = target->col_count;
  ColBuffers* grown = wire_alloc_array<ColBuffers>(n);
  bool ok = grown != nullptr;
  // Every new array is allocated, for exactly rows rows, before any data moves. A size over the
  // column limit fails like exhausted memory.
  for (uint16_t c = 0; ok && c < n; ++c)
    ok = AllocColBuffers(target->cols[c].width, rows, &grown[c]);
  if (!ok) {
    // Every allocation comes first, so nothing was taken from the source.
    for (uint16_t c = 0; grown != nullptr && c < n; ++c) FreeColBuffers(&grown[c]);
    std::free(grown);
    // The target is cleared, as the header states, and the source is untouched.
    DAEDatasetClear(target);
    return kDaeNoMemory;
  }
  for (uint16_t c = 0; c < n; ++c) {
    DAEDatasetCol* t = &target->cols[c];
    DAEDatasetCol* s = &source->cols[c];
    // Byte counts can be 0, and then the arrays may be null; the guards keep such cases away from
    // memcpy and copy_n.
    size_t t_bytes = static_cast<size_t>(target->row_count) * t->width;
    size_t s_bytes = static_cast<size_t>(source->row_count) * s->width;
    if (t_bytes > 0) std::memcpy(grown[c].values, t->values, t_bytes);
    if (s_bytes > 0) std::memcpy(grown[c].values + t_bytes, s->values, s_bytes);
    if (target->row_count > 0) std::copy_n(t->indicators, target->row_count, grown[c].indicators);
    if (source->row_count > 0) {
      std::copy_n(s->indicators, source->row_count, grown[c].indicators + target->row_count);
    }
    // The cells now in `grown` own their buffers: forget them in the source
    // and free only what the target held beyond its rows in use.
    if (HasCellBuffers(s) && s_bytes > 0) std::memset(s->values, 0, s_bytes);
    // The target's rows in use have moved into grown, so only its free rows, row_count to
    // row_capacity, can still own buffers to free.
    FreeCellBuffers(t, target->row_count, target->row_capacity);
    ColBuffers old{t->values, t->indicators};
    FreeColBuffers(&old);
    t->values = grown[c].values;
    t->indicators = grown[c].indicators;
  }
  std::free(grown);
  // Worked case: a target with 3 of 5 rows in use plus 4 source rows ends with count and capacity
  // both 7. The source keeps its row count with emptied cells.
  target->row_count = target->row_capacity = rows;
  return kDaeOk;
}

int DAEDatasetCloneLayout(DAEDataset** out, const DAEDataset* source, uint32_t n) {
  // A dataset cannot take its layout from itself, because clearing *out would destroy the source.
  if (out == nullptr || source == nullptr || source->col_count > source->col_capacity ||
      *out == source) {
    return kDaeGeneralError;
  }
  DAEDataset* ds = *out;
  if (ds == nullptr) {
    ds = NewDataset();
    if (ds == nullptr) return kDaeNoMemory;
  }
  // A reused *out loses its contents here, before Init.
  DAEDatasetClear(ds);
  int rc = DAEDatasetInit(ds, source->col_capacity);
  if (rc == kDaeOk) {
    for (uint16_t c = 0; c < source->col_count; ++c) {
      ds->cols[c].type = source->cols[c].type;
      ds->cols[c].width = source->cols[c].width;
    }
    ds->col_count = source->col_count;
    rc = DAEDatasetAllocRows(ds, n);
  }
  if (rc != kDaeOk) {
    DAEDatasetClear(ds);
    // A dataset made here is freed; a reused one stays in *out, cleared.
    if (*out == nullptr) std::free(ds);
    return rc;
  }
  // All n rows count as in use, each of them NULL from DAEDatasetAllocRows.
  ds->row_count = n;
  check_dataset(ds);
  *out = ds;
  return kDaeOk;
}

int DAEDatasetReverse(DAEDataset** ds) {
  if (ds == nullptr || *ds == nullptr) return kDaeGeneralError;
  DAEDataset* d = *ds;
  KeepsInvariants checked(d);
  // Also keeps hi = row_count - 1 from wrapping when row_count is 0.
  if (d->row_count < 2) return kDaeOk;
  for (uint16_t c = 0; c < d->col_count; ++c) {
    DAEDatasetCol* col = &d->cols[c];
    std::reverse(col->indicators, col->indicators + d->row_count);
    // Swaps cells in pairs; with 4 rows: (0, 3), then (1, 2). Owned pointers travel with their
    // cells, so each buffer keeps one owner.
    for (uint32_t lo = 0, hi = d->row_count - 1; lo < hi; ++lo, --hi) {
      std::swap_ranges(DAEDatasetCell(col, lo), DAEDatasetCell(col, lo) + col->width,
                       DAEDatasetCell(col, hi));
    }
  }
  return kDaeOk;
}

}  // namespace vnh
