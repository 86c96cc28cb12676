// DAEDataset column operations, cell values and truncation.
//
// Groups, in order: cell values; insert, delete, copy and append columns;
// widening; cell copy-out; truncation.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "server/dae_errors.h"
#include "server/dataset.h"
#include "server/dataset_int.h"
#include "server/wire_alloc.h"

namespace vnh {

// ---- Cell values -----------------------------------------------------------

namespace {

// Counts 4-byte characters up to the first zero one, reading each with memcpy so the cell needs no
// alignment; a value with no zero in its max_chars slots gives max_chars.
size_t WideLength(const uint8_t* cell, uint32_t max_chars) {
  for (uint32_t i = 0; i < max_chars; ++i) {
    wchar_t c;
    std::memcpy(&c, cell + 4 * static_cast<size_t>(i), sizeof c);
    if (c == 0) return i;
  }
  return max_chars;
}

// A length-prefixed cell's value; a length beyond the cell is cut to it.
bool PrefixedValue(uint32_t prefix, uint32_t unit, uint32_t width, const uint8_t* cell,
                   CellValue* out) {
  // A cell too narrow for its own prefix yields an empty value and failure.
  if (width < prefix) {
    *out = CellValue{cell, 0, 0};
    return false;
  }
  // Units that fit after the prefix. For example, prefix 4, unit 1 and width 36 give room 32; a
  // stored length of 40 is cut to 32 units and 32 bytes, and the call returns false.
  const uint64_t room = (width - prefix) / unit;
  const uint64_t units = DAELoadPrefix(cell, prefix);
  out->data = cell + prefix;
  out->units = std::min(units, room);
  out->bytes = unit * out->units;
  // True only when the stored length fit, so callers can tell an intact value from a cut one while
  // still getting the cut value.
  return units <= room;
}

// A cell of types 15, 16 and 26: its buffer and count.
bool CellBufferValue(uint32_t type, uint32_t width, const uint8_t* cell, CellValue* out) {
  *out = CellValue{};
  // A cell of these types holds a count at offset 0 and a buffer pointer, so any other width is
  // refused with an empty value.
  if (width != kDaeCellWidth) return false;
  void* buffer = nullptr;
  uint32_t units = 0;
  std::memcpy(&buffer, cell + offsetof(DAEBytesCell, data), sizeof buffer);
  std::memcpy(&units, cell, sizeof units);
  // A cell with no buffer is valid only when its count is zero as well.
  if (buffer == nullptr) return units == 0;
  out->data = static_cast<const uint8_t*>(buffer);
  out->units = units;
  out->bytes = uint64_t{DAEUnitBytes(type)} * units;
  return true;
}

}  // namespace

// Prefixed types are checked first; every other type starts with the whole cell as its value,
// which the switch then narrows. Unlisted types keep that whole-width value.
bool DAECellValueAt(uint32_t type, uint32_t width, const uint8_t* cell, CellValue* out) {
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) {
    return PrefixedValue(prefix, DAEUnitBytes(type), width, cell, out);
  }
  *out = CellValue{cell, width, width};
  switch (type) {
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      return CellBufferValue(type, width, cell, out);
    case kCtCString:
      // Bounded by the width, so a text that fills the cell without a NUL counts as width bytes.
      out->units = out->bytes = strnlen(reinterpret_cast<const char*>(cell), width);
      return true;
    case kCtWideCString:
      out->units = WideLength(cell, width / 4);
      out->bytes = 4 * out->units;
      return true;
    case kCtFixedWide:
      out->units = width / 4;
      out->bytes = 4 * out->units;
      return true;
    default:
      return true;
  }
}

bool DAECellValue(const DAEDatasetCol* col, uint32_t row, CellValue* out) {
  return DAECellValueAt(col->type, col->width, DAEDatasetCell(col, row), out);
}

// ---- Insert, delete, copy and append columns ---------------------------------

int DAEDatasetColType(const DAEDataset* ds, uint16_t col, uint32_t* out_type, uint32_t* out_width) {
  // Only reads the column entry; a null output pointer is refused instead of being skipped.
  if (ds == nullptr || col >= ds->col_count || out_type == nullptr || out_width == nullptr) {
    return kDaeGeneralError;
  }
  *out_type = ds->cols[col].type;
  *out_width = ds->cols[col].width;
  return kDaeOk;
}

int DAEDatasetColDelete(DAEDataset* ds, uint16_t col) {
  KeepsInvariants checked(ds);
  if (ds == nullptr || col >= ds->col_count) return kDaeGeneralError;
  // Frees with row_capacity so that cells beyond row_count are released too, then shifts the later
  // entries down one slot.
  DAEDatasetColFree(&ds->cols[col], ds->row_capacity);
  std::memmove(&ds->cols[col], &ds->cols[col + 1],
               (ds->col_count - col - 1u) * sizeof(DAEDatasetCol));
  --ds->col_count;
  // Clears the vacated last slot so it keeps no pointers to buffers now owned by the moved entry;
  // col_capacity stays the same.
  ds->cols[ds->col_count] = DAEDatasetCol{};
  return kDaeOk;
}

int DAEDatasetColInsert(DAEDataset* ds, uint16_t position, uint32_t type, uint32_t width) {
  KeepsInvariants checked(ds);
  // col_count is 16-bit, so a full dataset is refused; cell types must have the fixed cell width
  // that holds a count and a pointer.
  if (ds == nullptr || position > ds->col_count || ds->col_count == UINT16_MAX ||
      (DAEIsCellType(type) && width != kDaeCellWidth)) {
    return kDaeGeneralError;
  }
  // Every column holds row_capacity rows, so a later row insert can use
  // the new column too.
  ColBuffers buffers;
  // Buffers are allocated before the column array grows, so a failure here leaves the dataset
  // unchanged.
  if (!AllocColBuffers(width, ds->row_capacity, &buffers)) return kDaeNoMemory;
  // The array grows by one entry on each insert; at a capacity of UINT16_MAX, col_count is below
  // it and a free slot already exists.
  if (ds->col_capacity < UINT16_MAX) {
    uint16_t capacity = ds->col_capacity + 1;
    auto* cols =
        static_cast<DAEDatasetCol*>(wire_realloc(ds->cols, capacity * sizeof(DAEDatasetCol)));
    if (cols == nullptr) {
      FreeColBuffers(&buffers);
      return kDaeNoMemory;
    }
    cols[ds->col_capacity] = DAEDatasetCol{};
    ds->cols = cols;
    ds->col_capacity = capacity;
  }
  // Moves entries from position upward by one; with position == col_count nothing moves and the
  // column is appended.
  std::memmove(&ds->cols[position + 1], &ds->cols[position],
               (ds->col_count - position) * sizeof(DAEDatasetCol));
  ds->cols[position] = DAEDatasetCol{type, width, buffers.indicators, buffers.values};
  ++ds->col_count;
  return kDaeOk;
}

namespace {

// Moves the first `rows` cells of col into new buffers of `capacity` rows
// (allocated already); cells beyond `rows` are freed with the old buffers.
void InstallRebuilt(DAEDatasetCol* col, ColBuffers* rebuilt, uint32_t rows, uint32_t old_capacity) {
  // The memcpy also copies cell buffer pointers, so the old cells are then set to null so that
  // freeing the old buffers does not free buffers the new ones now own.
  if (rows > 0) {
    std::memcpy(rebuilt->values, col->values, static_cast<size_t>(rows) * col->width);
    std::copy_n(col->indicators, rows, rebuilt->indicators);
    if (HasCellBuffers(col)) {
      for (uint32_t r = 0; r < rows; ++r) SetCellBuffer(col, r, nullptr);
    }
  }
  // Releases the old buffers for their full old capacity; clearing *rebuilt afterwards hands
  // ownership of the new buffers to col alone.
  DAEDatasetColFree(col, old_capacity);
  col->values = rebuilt->values;
  col->indicators = rebuilt->indicators;
  *rebuilt = ColBuffers{};
}

}  // namespace

int DAEDatasetColCopy(DAEDataset* target, const DAEDataset* source, uint16_t target_col,
                      uint16_t source_col) {
  KeepsInvariants checked(target);
  // Copying a column onto itself is refused; the same dataset with two different columns is
  // allowed.
  if (target == nullptr || source == nullptr || (target == source && target_col == source_col) ||
      target_col >= target->col_count || source_col >= source->col_count) {
    return kDaeGeneralError;
  }
  DAEDatasetCol* t = &target->cols[target_col];
  const DAEDatasetCol* s = &source->cols[source_col];
  uint32_t rows = source->row_count;
  // Target and source need the same type and width; a target without rows accepts any source row
  // count that fits its capacity.
  if (t->type != s->type || t->width != s->width ||
      (target->row_count != 0 && target->row_count != rows) || rows > target->row_capacity) {
    return kDaeGeneralError;
  }
  // The copy is built in scratch before the target is touched, so every failure leaves the target
  // column as it was.
  ColBuffers copy;
  if (!AllocColBuffers(t->width, target->row_capacity, &copy)) return kDaeNoMemory;
  DAEDatasetCol scratch{t->type, t->width, copy.indicators, copy.values};
  if (rows > 0) {
    std::memcpy(copy.values, s->values, static_cast<size_t>(rows) * s->width);
    std::copy_n(s->indicators, rows, copy.indicators);
  }
  if (HasCellBuffers(s)) {
    // The raw copy shares the source's buffer pointers; nulling them all first means that on
    // failure scratch holds only its own copies.
    for (uint32_t r = 0; r < rows; ++r) SetCellBuffer(&scratch, r, nullptr);
    for (uint32_t r = 0; r < rows; ++r) {
      if (!CopyCellBuffer(s, r, DAEDatasetCell(&scratch, r))) {
        DAEDatasetColFree(&scratch, rows);
        return kDaeNoMemory;
      }
    }
  }
  // Only now is the old target column freed and replaced by the copy.
  DAEDatasetColFree(t, target->row_capacity);
  t->values = copy.values;
  t->indicators = copy.indicators;
  return kDaeOk;
}

int DAEDatasetColsAppend(DAEDataset* target, DAEDataset* source) {
  KeepsInvariants checked_target(target);
  KeepsInvariants checked_source(source);
  // The combined count must still fit the 16-bit col_count.
  if (target == nullptr || source == nullptr || target == source || target->col_count == 0 ||
      source->col_count == 0 || target->row_count != source->row_count ||
      static_cast<uint32_t>(target->col_count) + source->col_count > UINT16_MAX) {
    return kDaeGeneralError;
  }
  uint16_t total = target->col_count + source->col_count;
  auto* cols = wire_alloc_array<DAEDatasetCol>(total);
  // Source columns of another row capacity are rebuilt to the target's, so
  // that every column of the result holds the same number of rows.
  bool rebuild = source->row_capacity != target->row_capacity;
  auto* rebuilt = rebuild ? wire_alloc_array<ColBuffers>(source->col_count) : nullptr;
  bool ok = cols != nullptr && (!rebuild || rebuilt != nullptr);
  // All allocation is done before either dataset changes, so a shortage leaves both as they were.
  for (uint16_t c = 0; ok && rebuild && c < source->col_count; ++c) {
    ok = AllocColBuffers(source->cols[c].width, target->row_capacity, &rebuilt[c]);
  }
  if (!ok) {
    // Frees whatever buffers the loop allocated before it stopped.
    for (uint16_t c = 0; rebuilt != nullptr && c < source->col_count; ++c) {
      FreeColBuffers(&rebuilt[c]);
    }
    std::free(rebuilt);
    std::free(cols);
    return kDaeNoMemory;
  }
  // Entries are copied by value and the source's pointers cleared, so each buffer moves to the
  // result with a single owner.
  for (uint16_t c = 0; c < source->col_count; ++c) {
    DAEDatasetCol* s = &source->cols[c];
    if (rebuild) InstallRebuilt(s, &rebuilt[c], source->row_count, source->row_capacity);
    cols[c] = *s;
    s->values = nullptr;
    s->indicators = nullptr;
  }
  // The source keeps its column entries without buffers, so it has no rows.
  source->row_count = source->row_capacity = 0;
  // Source columns come first in the result and the target's own columns follow them.
  std::copy_n(target->cols, target->col_count, cols + source->col_count);
  std::free(rebuilt);
  std::free(target->cols);
  target->cols = cols;
  // The new array is sized exactly, so capacity equals count.
  target->col_count = target->col_capacity = total;
  return kDaeOk;
}

// ---- Widening --------------------------------------------------------------

namespace {

// Gives every value of a cell-type column a buffer of at least n bytes.
int GrowCellBuffers(const DAEDataset* ds, DAEDatasetCol* col, uint32_t n) {
  bool wide = col->type == kCtWideCell;
  // Wide cells round the buffer up to whole 4-byte characters; for example, n = 5 gives 8 bytes.
  uint64_t room = wide ? (uint64_t{n} + 3) & ~uint64_t{3} : n;
  for (uint32_t r = 0; r < ds->row_count; ++r) {
    if (col->indicators[r] == kIndNull) continue;
    CellValue value;
    if (!DAECellValue(col, r, &value)) return kDaeGeneralError;
    // Values that already reach n bytes keep their buffer. The count is not changed, and the new
    // zeroed buffer supplies a terminator after the old bytes.
    if (value.bytes >= n) continue;
    auto* buffer = static_cast<uint8_t*>(wire_calloc(1, room));
    // Rows grown before a failure keep their new buffers.
    if (buffer == nullptr) return kDaeNoMemory;
    if (value.bytes > 0) std::memcpy(buffer, value.data, value.bytes);
    std::free(CellBuffer(col, r));
    SetCellBuffer(col, r, buffer);
  }
  return kDaeOk;
}

// The type a column becomes when widened to n; 0 when widening does not
// apply to the type.
uint32_t WidenedType(uint32_t type, uint32_t width, uint32_t n) {
  // Prefixed types keep their type and only get a wider cell.
  if (DAEIsPrefixedType(type)) return type;  // grows in place
  switch (type) {
    case kCtFixedText:
      return n > width ? kCtText32 : type;
    case kCtFixedBinary:
      return n > width ? kCtBinary32 : type;
    case kCtFixedWide:
      // Always converted; the caller's width comparison decides whether anything is rebuilt.
      return kCtWide32;
    case kCtCString:
    case kCtWideCString:
      return type;
    default:
      // Returning 0 makes DAEDatasetColWiden return kDaeOk with no change.
      return 0;
  }
}

// Length prefix of a fixed-size value turned into a counted one.
uint32_t ConvertedLength(const DAEDatasetCol* col, uint32_t row, bool length_flag) {
  // NULL rows get a prefix of 0.
  if (col->indicators[row] == kIndNull) return 0;
  const uint8_t* cell = DAEDatasetCell(col, row);
  switch (col->type) {
    case kCtFixedText:
      // With the flag, text counts up to its first NUL; without it, the full fixed width counts,
      // padding included.
      return length_flag ? strnlen(reinterpret_cast<const char*>(cell), col->width) : col->width;
    case kCtFixedWide:
      return length_flag ? WideLength(cell, col->width / 4) : col->width / 4;
    default:
      return col->width;
  }
}

// Rebuilds a column as new_type with new_width (larger than the old one).
int RebuildWider(const DAEDataset* ds, DAEDatasetCol* col, uint32_t new_type, uint32_t new_width,
                 bool length_flag) {
  ColBuffers wider;
  if (!AllocColBuffers(new_width, ds->row_capacity, &wider)) return kDaeNoMemory;
  // Indicators are copied for the whole capacity; value cells past row_count stay zeroed.
  if (ds->row_capacity > 0) std::copy_n(col->indicators, ds->row_capacity, wider.indicators);
  bool converted = new_type != col->type;
  for (uint32_t r = 0; r < ds->row_count; ++r) {
    uint8_t* cell = wider.values + static_cast<size_t>(r) * new_width;
    // A converted value gets its length prefix and is then copied after it; an unconverted one is
    // copied byte for byte, its own prefix included, into the start of the wider cell.
    if (converted) {
      const uint32_t prefix = DAEPrefixBytes(new_type);
      DAEStorePrefix(cell, prefix, ConvertedLength(col, r, length_flag));
      cell += prefix;
    }
    std::memcpy(cell, DAEDatasetCell(col, r), col->width);
  }
  DAEDatasetColFree(col, ds->row_capacity);
  *col = DAEDatasetCol{new_type, new_width, wider.indicators, wider.values};
  return kDaeOk;
}

}  // namespace

int DAEDatasetColWiden(DAEDataset* ds, uint16_t col, uint32_t n, int length_flag) {
  KeepsInvariants checked(ds);
  if (ds == nullptr || col >= ds->col_count) return kDaeGeneralError;
  DAEDatasetCol* c = &ds->cols[col];
  if (DAEIsCellType(c->type)) {
    // Cell-type columns grow only their buffers and keep their width; a column with rows but no
    // cell buffers is refused.
    return HasCellBuffers(c) || ds->row_count == 0 ? GrowCellBuffers(ds, c, n) : kDaeGeneralError;
  }
  uint32_t new_type = WidenedType(c->type, c->width, n);
  if (new_type == 0) return kDaeOk;
  uint32_t new_width = DAECTypeWidth(new_type, n);
  // A width that would not grow leaves the column unchanged and still reports success.
  if (new_width <= c->width) return kDaeOk;
  return RebuildWider(ds, c, new_type, new_width, length_flag != 0);
}

int DAEDatasetColResize(DAEDataset* ds, uint16_t col, uint32_t n, int length_flag) {
  KeepsInvariants checked(ds);
  return DAEDatasetColWiden(ds, col, n, length_flag);
}

// ---- Cell copy-out ---------------------------------------------------------

int DAEDatasetCellLen(const DAEDataset* ds, uint32_t row, uint16_t col, void* buffer,
                      uint32_t* io_size) {
  // A null buffer is accepted only with a size of zero.
  if (ds == nullptr || io_size == nullptr || row >= ds->row_count || col >= ds->col_count ||
      (buffer == nullptr && *io_size > 0)) {
    return kDaeGeneralError;
  }
  const DAEDatasetCol* c = &ds->cols[col];
  uint32_t room = *io_size;
  *io_size = 0;
  // NULL cells and zero-size requests both report 0 bytes with success.
  if (c->indicators[row] == kIndNull || room == 0) return kDaeOk;
  CellValue value;
  // A cell whose stored length exceeds its width is an error, and *io_size stays 0.
  if (!DAECellValue(c, row, &value)) return kDaeGeneralError;
  // Copies at most room bytes, so a value longer than the buffer is cut without an error.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room, value.bytes));
  if (n > 0) std::memcpy(buffer, value.data, n);
  *io_size = n;
  return kDaeOk;
}

// ---- Truncation ------------------------------------------------------------

namespace {

// Lowers the value of one non-NULL cell to at most n characters.
void TruncateCell(DAEDatasetCol* col, uint32_t row, uint32_t n) {
  uint8_t* cell = DAEDatasetCell(col, row);
  CellValue value;
  // Values of n units or fewer are left alone, so n always lies inside the existing value below.
  if (!DAECellValue(col, row, &value) || value.units <= n) return;
  switch (col->type) {
    case kCtTextCell:
      SetCellUnits(col, row, n);
      // The new terminator lands inside the old buffer, since the old count was larger than n.
      static_cast<uint8_t*>(CellBuffer(col, row))[n] = 0;
      break;
    case kCtBinaryCell:
      SetCellUnits(col, row, n);
      break;
    case kCtWideCell:
      SetCellUnits(col, row, n);
      static_cast<wchar_t*>(CellBuffer(col, row))[n] = 0;
      break;
    case kCtCString:
      cell[n] = 0;
      break;
    case kCtWideCString:
      // Zeroes the 4-byte character at index n, which ends the value there.
      std::memset(cell + 4 * static_cast<size_t>(n), 0, 4);
      break;
    default:
      // Prefixed types only lower the stored count; the bytes after it stay.
      DAEStorePrefix(cell, DAEPrefixBytes(col->type), n);
      break;
  }
}

bool IsTruncatable(uint32_t type) {
  // Relies on the numeric order of the type constants, with kCtFixedWide excluded from the range.
  return type == kCtTextCell || type == kCtBinaryCell || type == kCtWideCell ||
         (type >= kCtCString && type <= kCtWide32 && type != kCtFixedWide);
}

}  // namespace

int DAEDatasetTruncate(DAEDataset* ds, uint32_t n) {
  KeepsInvariants checked(ds);
  if (ds == nullptr) return kDaeGeneralError;
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    DAEDatasetCol* col = &ds->cols[c];
    // Fixed-size values longer than n become counted ones first, keeping
    // their whole value; the counts are lowered below.
    uint32_t chars = col->type == kCtFixedWide ? col->width / 4 : col->width;
    bool fixed =
        col->type == kCtFixedText || col->type == kCtFixedBinary || col->type == kCtFixedWide;
    // For example, a fixed text column 40 wide with n = 10 becomes kCtText32, with each length
    // counted up to the first NUL, and the loop below then cuts each value to 10.
    if (fixed && chars > n) {
      uint32_t new_type = col->type == kCtFixedText     ? kCtText32
                          : col->type == kCtFixedBinary ? kCtBinary32
                                                        : kCtWide32;
      int rc = RebuildWider(ds, col, new_type, DAECTypeWidth(new_type, chars), true);
      // Columns before the one that failed stay truncated.
      if (rc != kDaeOk) return rc;
    }
    // Fixed columns no longer than n are skipped unless the range test covers their type.
    if (!IsTruncatable(col->type)) continue;
    for (uint32_t r = 0; r < ds->row_count; ++r) {
      if (col->indicators[r] != kIndNull) TruncateCell(col, r, n);
    }
  }
  return kDaeOk;
}

}  // namespace vnh
