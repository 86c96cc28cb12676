// DAEDataset: the agent's rowset, a column-major table of typed cells with
// one 16-bit indicator per cell. It carries parameter values from the
// client, fetched rows and catalog results to the client, and rows between
// the driver layers, which cache, reverse, merge and edit datasets with the
// operations below. The wire codecs are in server/dataset_xdr.h.
//
// Layout of one column (client type t, width w bytes per cell):
//
//   values      w x row_capacity + 1 bytes, zeroed; cell r at r x w
//   indicators  u16 per row: 0 value, 0xFFFF NULL, 0xFFFE data at execution,
//               0xFFFD value not fetched (to be read with get-data)
//
// Cell layouts by client type (width from the declared length L,
// DAECTypeWidth):
//
//   type  cell                                      width
//    0    no value                                  1
//    1    fixed text of L bytes                     L
//    2,6  u8          3 i8                          1
//    4    i16         7 u16                         2
//    5    i32         8 u32        9 float          4
//   10    double                                    8
//   11    DAEDate  {i16 year; u16 month, day}       6
//   12    DAETime  {u16 hour, minute, second}       6
//   13    DAETimestamp                              16
//   14    fixed binary of L bytes                   L
//   15    DAEBytesCell {u32 length; text}, owned    16
//   16    DAEBytesCell {u32 length; bytes}, owned   16
//   17    NUL-terminated text, at most L bytes      L + 1
//   18/21 {u8 length; bytes} text / binary          L + 1
//   19/22 {u16 length; bytes} text / binary         L + 2, rounded up to even
//   20/23 {u32 length; bytes} text / binary         L + 4, rounded up to 4
//   24    fixed wide text of L characters           4L
//   25    NUL-terminated wide text                  4L + 4
//   26    DAEWideCell {u32 count; chars}, owned     16
//   27    {u32 count; 4-byte characters}            4L + 4
//
// Invariants (the operations that depend on them refuse a dataset that
// breaks them; check_dataset asserts them where a dataset is made or
// changed, in the builds that check invariants):
//  1. row_count <= row_capacity; col_count <= col_capacity.
//  2. Every column below col_count has buffers for row_capacity rows, or
//     none at all when row_capacity is 0.
//  3. Columns of the cell types 15, 16 and 26 have width 16; their cells own
//     the buffers they point to (allocated with malloc, freed with free).
//  4. Column entries from col_count to col_capacity are zeroed.
//
// Results: 0, 15 (kDaeGeneralError) for bad arguments with nothing changed,
// 16 (kDaeNoMemory) when memory runs out. A dataset is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "runtime/invariant.h"

namespace vnh {

struct DAEColDesc;

// Client type codes (they cross the wire).
enum : uint32_t {
  kCtNone = 0,
  kCtFixedText = 1,
  kCtUInt8 = 2,
  kCtInt8 = 3,
  kCtInt16 = 4,
  kCtInt32 = 5,
  kCtByte = 6,
  kCtUInt16 = 7,
  kCtUInt32 = 8,
  kCtFloat = 9,
  kCtDouble = 10,
  kCtDate = 11,
  kCtTime = 12,
  kCtTimestamp = 13,
  kCtFixedBinary = 14,
  kCtTextCell = 15,
  kCtBinaryCell = 16,
  kCtCString = 17,
  kCtText8 = 18,
  kCtText16 = 19,
  kCtText32 = 20,
  kCtBinary8 = 21,
  kCtBinary16 = 22,
  kCtBinary32 = 23,
  kCtFixedWide = 24,
  kCtWideCString = 25,
  kCtWideCell = 26,
  kCtWide32 = 27,
  kCtLast = 27,
};

// Cell indicators.
enum : uint16_t {
  kIndValue = 0,
  kIndNotFetched = 0xFFFD,
  kIndDataAtExec = 0xFFFE,
  kIndNull = 0xFFFF,
};

static_assert(sizeof(wchar_t) == 4, "wide cells hold 4-byte characters");

struct DAEDate {
  int16_t year;
  uint16_t month;
  uint16_t day;
};

struct DAETime {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};

struct DAETimestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};

// Cell of types 15 and 16. Type 15 buffers hold length + 1 bytes with a
// terminating NUL when this module allocates them.
struct DAEBytesCell {
  uint32_t length;  // bytes of the value
  uint8_t* data;    // owned by the cell; null for an empty value
};

// Cell of type 26; buffers made here hold count + 1 characters, the last 0.
struct DAEWideCell {
  uint32_t count;  // characters of the value
  wchar_t* chars;  // owned by the cell; null for an empty value
};

static_assert(sizeof(DAEDate) == 6 && sizeof(DAETime) == 6 && sizeof(DAETimestamp) == 16);
static_assert(sizeof(DAEBytesCell) == 16 && sizeof(DAEWideCell) == 16);

inline constexpr uint32_t kDaeCellWidth = 16;  // width of the cell types 15, 16, 26

struct DAEDatasetCol {
  uint32_t type = 0;               // client type, 0 to 27
  uint32_t width = 0;              // bytes per cell
  uint16_t* indicators = nullptr;  // row_capacity entries, owned
  uint8_t* values = nullptr;       // width x row_capacity + 1 bytes, owned
};

struct DAEDataset {
  uint16_t col_capacity = 0;      // entries allocated in cols
  uint32_t row_capacity = 0;      // rows allocated in every column
  uint16_t col_count = 0;         // columns in use
  uint32_t row_count = 0;         // rows in use
  DAEDatasetCol* cols = nullptr;  // col_capacity entries, owned
};

// Start of cell `row` of a column (no bounds check).
inline uint8_t* DAEDatasetCell(const DAEDatasetCol* col, uint32_t row) {
  return col->values + static_cast<uint64_t>(row) * col->width;
}

// True for the types whose cells own a buffer (15, 16, 26).
inline bool DAEIsCellType(uint32_t type) {
  return type == kCtTextCell || type == kCtBinaryCell || type == kCtWideCell;
}

// ---- Core ------------------------------------------------------------------

// Asserts invariants 1 to 4 above (the buffers' ownership aside) in the
// builds that check invariants; compiled out of the others. Walks the
// column entries, not the rows.
void check_dataset_invariants(const DAEDataset* ds);
inline void check_dataset(const DAEDataset* ds) {
  if constexpr (kCheckInvariants) check_dataset_invariants(ds);
}

// Width of a cell for a client type and declared length (table above);
// any other type has width length. Saturates at 0xFFFFFFFF.
[[nodiscard]] uint32_t DAECTypeWidth(uint32_t type, uint32_t length);

// An empty dataset with room for n columns (no column array for n = 0).
[[nodiscard]] int DAEDatasetInit(DAEDataset* ds, uint16_t n);

// Gives every column below col_count zeroed values and all-NULL indicators
// for n rows; row_capacity := n. Existing buffers are not freed first.
// 16 when col_count exceeds col_capacity.
[[nodiscard]] int DAEDatasetAllocRows(DAEDataset* ds, uint32_t n);

// n columns with the descriptors' client types and the widths of their
// lengths, allocated for `rows` rows; n = 0 gives a dataset without
// columns whose row capacity is `rows`.
[[nodiscard]] int DAEDatasetFromColDescs(const DAEColDesc* descs, uint16_t n, uint32_t rows,
                                         DAEDataset* ds);

// Values and NULL indicators for n rows; n = 0 leaves both empty.
[[nodiscard]] int DAEDatasetColAlloc(DAEDatasetCol* col, uint32_t n);

// The value a cell holds: for the cell types their buffer, for the
// length-prefixed types the bytes after the prefix, for the NUL-terminated
// types the characters before the NUL, for the others the whole cell.
// units counts characters (4-byte ones for the wide types) or bytes.
struct CellValue {
  const uint8_t* data = nullptr;
  uint64_t bytes = 0;
  uint64_t units = 0;
};

// False when the cell contradicts its column (a length prefix beyond the
// cell, a cell buffer missing for a non-empty value).
bool DAECellValue(const DAEDatasetCol* col, uint32_t row, CellValue* out);

// ---- Cell layout -------------------------------------------------------------
//
// What the table of cell layouts above says of the counted types, in one
// place: every reader and writer of a cell's length goes through these.

// Bytes of the length prefix of types 18 to 23 and 27; 0 for the others.
constexpr uint32_t DAEPrefixBytes(uint32_t type) {
  switch (type) {
    case kCtText8:
    case kCtBinary8:
      return 1;
    case kCtText16:
    case kCtBinary16:
      return 2;
    case kCtText32:
    case kCtBinary32:
    case kCtWide32:
      return 4;
    default:
      return 0;
  }
}

// The length-prefixed types (18 to 23, 27).
constexpr bool DAEIsPrefixedType(uint32_t type) {
  return DAEPrefixBytes(type) != 0;
}

// The wide types (24 to 27): values of 4-byte characters.
constexpr bool DAEIsWideType(uint32_t type) {
  return type >= kCtFixedWide && type <= kCtWide32;
}

// The character types: the wide ones and 1, 15, 17, 18, 19, 20.
constexpr bool DAEIsTextType(uint32_t type) {
  return DAEIsWideType(type) || type == kCtFixedText || type == kCtTextCell || type == kCtCString ||
         (type >= kCtText8 && type <= kCtText32);
}

// Bytes of one unit of a value: 4 for the wide types, 1 for the others.
constexpr uint32_t DAEUnitBytes(uint32_t type) {
  return DAEIsWideType(type) ? 4 : 1;
}

// The largest length a prefix of prefix_bytes (1, 2 or 4) holds.
constexpr uint64_t DAEPrefixLimit(uint32_t prefix_bytes) {
  return prefix_bytes == 1 ? 0xFF : prefix_bytes == 2 ? 0xFFFF : 0xFFFFFFFF;
}

// The length in units stored in a prefix of prefix_bytes at the cell's
// start, and the store of one (cut to the prefix).
inline uint64_t DAELoadPrefix(const uint8_t* cell, uint32_t prefix_bytes) {
  if (prefix_bytes == 1) return cell[0];
  if (prefix_bytes == 2) {
    uint16_t n;
    std::memcpy(&n, cell, sizeof n);
    return n;
  }
  uint32_t n;
  std::memcpy(&n, cell, sizeof n);
  return n;
}
inline void DAEStorePrefix(uint8_t* cell, uint32_t prefix_bytes, uint64_t units) {
  if (prefix_bytes == 1) {
    cell[0] = static_cast<uint8_t>(units);
  } else if (prefix_bytes == 2) {
    const auto n = static_cast<uint16_t>(units);
    std::memcpy(cell, &n, sizeof n);
  } else {
    const auto n = static_cast<uint32_t>(units);
    std::memcpy(cell, &n, sizeof n);
  }
}

// The value of a cell of a column of the type and width (DAECellValue for
// a cell on its own). False when the cell contradicts its type (a cell
// narrower than its prefix, a length beyond the cell, a cell buffer missing
// for a non-empty value); out then holds what the cell does hold of it (a
// length cut to the cell), for the readers that take a damaged value cut.
bool DAECellValueAt(uint32_t type, uint32_t width, const uint8_t* cell, CellValue* out);

// Frees the buffers of the first n cells (cell types), the values and the
// indicators.
void DAEDatasetColFree(DAEDatasetCol* col, uint32_t n);

// Frees every column and the column array and zeroes the header.
void DAEDatasetClear(DAEDataset* ds);

// Clears a heap dataset, frees it and empties the caller's pointer.
void DAEDatasetFree(DAEDataset** ds);

// Bytes the dataset's buffers hold: every column's cells and indicators for
// its row capacity, and the buffers the cells of its rows own.
[[nodiscard]] uint64_t DAEDatasetHeldBytes(const DAEDataset* ds);

// ---- Rows ------------------------------------------------------------------

// Opens a NULL row at position (at most row_count); needs a free row and a
// column.
[[nodiscard]] int DAEDatasetRowInsert(DAEDataset* ds, uint32_t position);

// *out_equal := 1 when row i of a and row j of b hold the same values
// (indicators are not compared); both rows must exist and the layouts be
// identical.
[[nodiscard]] int DAEDatasetRowCompare(const DAEDataset* a, uint32_t i, const DAEDataset* b,
                                       uint32_t j, int* out_equal);

// Deep copy into a new heap dataset whose row capacity is its row count.
[[nodiscard]] int DAEDatasetClone(DAEDataset** out, const DAEDataset* source);

// Copies source row to target row (a target row at or beyond row_count
// appends one row; 15 when the target is full). With move set, cell buffers
// are taken from the source, whose cell is emptied (length and pointer 0).
[[nodiscard]] int DAEDatasetRowCopy(DAEDataset* target, const DAEDataset* source,
                                    uint32_t target_row, uint32_t source_row, int move);

// Appends all source rows to target (identical layouts), taking the
// source's cell buffers (its cells are emptied). On 16 the target is left
// cleared and the source untouched.
[[nodiscard]] int DAEDatasetAppend(DAEDataset* target, DAEDataset* source);

// Target's columns become the source's columns followed by its own; the
// source keeps its column entries without buffers (and so no rows). Row
// counts must be equal and both must have columns.
[[nodiscard]] int DAEDatasetColsAppend(DAEDataset* target, DAEDataset* source);

// *out (cleared and reused when present, else a new heap dataset) gets the
// source's column capacity and column types and widths, with n NULL rows.
[[nodiscard]] int DAEDatasetCloneLayout(DAEDataset** out, const DAEDataset* source, uint32_t n);

// Puts the rows in reverse order (cells are moved, not copied).
[[nodiscard]] int DAEDatasetReverse(DAEDataset** ds);

// ---- Columns ---------------------------------------------------------------

[[nodiscard]] int DAEDatasetColDelete(DAEDataset* ds, uint16_t col);
[[nodiscard]] int DAEDatasetColType(const DAEDataset* ds, uint16_t col, uint32_t* out_type,
                                    uint32_t* out_width);

// Inserts an all-NULL column at position (at most col_count).
[[nodiscard]] int DAEDatasetColInsert(DAEDataset* ds, uint16_t position, uint32_t type,
                                      uint32_t width);

// Replaces target column by a deep copy of source column (same type and
// width; target row count 0 or equal to the source's).
[[nodiscard]] int DAEDatasetColCopy(DAEDataset* target, const DAEDataset* source,
                                    uint16_t target_col, uint16_t source_col);

// Makes a column hold values of n characters or bytes: types 1 and 14 turn
// into 20 and 23 when n exceeds the width, 24 into 27; length-prefixed and
// NUL-terminated types grow in place; the cell types get buffers of at
// least n bytes. length_flag: a converted type 1 or 24 value's length is
// its length up to the NUL instead of the whole width.
[[nodiscard]] int DAEDatasetColWiden(DAEDataset* ds, uint16_t col, uint32_t n, int length_flag);
[[nodiscard]] int DAEDatasetColResize(DAEDataset* ds, uint16_t col, uint32_t n, int length_flag);

// Copies the value of a cell into buffer (at most *io_size bytes) and
// stores the bytes copied in *io_size; a NULL cell copies nothing.
[[nodiscard]] int DAEDatasetCellLen(const DAEDataset* ds, uint32_t row, uint16_t col, void* buffer,
                                    uint32_t* io_size);

// Cuts every non-NULL character or binary value to at most n characters.
[[nodiscard]] int DAEDatasetTruncate(DAEDataset* ds, uint32_t n);

}  // namespace vnh
