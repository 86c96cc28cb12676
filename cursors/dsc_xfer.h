// Transfer of dataset rows to and from the dataset cache's two temporary
// files, and the file operations they use. The cache (cursors/dsc.h) is the
// only user besides tests.
//
// Every routine takes a direction (kDscWrite: dataset -> file, kDscRead:
// file -> dataset) and returns 1 on success, 0 when a file operation (a
// short read or write, a failed seek or flush, a full disk), an allocation
// or a check fails. A failed transfer never leaves a half-read cell: a cell
// is either read whole or left NULL and empty.
//
// Data file. Integers in the machine's byte order, as they lie in memory.
//
//   offset  size          field
//   0       4             u32 column count (1 .. 65535)
//   4       4             u32 row count (rewritten after every append)
//   8       8 per column  u32 client type (0 .. 27), u32 cell width
//                         (16 for types 15, 16 and 26)
//   then    variable      the rows, one after the other
//
// A row is, for each column in order, a u32 indicator word (the cell's
// 16-bit indicator sign-extended: 0 value, 0xFFFFFFFF NULL, other values
// are the dataset's markers) followed, only when it is 0, by the value:
//
//   types               value in the file
//   0                   nothing
//   1, 14, 17, 24, 25   the cell's bytes, as many as the width
//   2, 6                the u8, zero-extended to a u32
//   3                   the i8, sign-extended to a u32
//   4                   the i16, sign-extended to a u32
//   7                   the u16, zero-extended to a u32
//   5, 8, 9             the 4 bytes as they are
//   10                  the 8 bytes as they are
//   11, 12              three 16-bit fields, each zero-extended to a u32
//   13                  six 16-bit fields, each zero-extended, then the u32 fraction
//   15, 16              u32 length, then that many bytes
//   18, 21              the u8 length zero-extended to a u32, then that many bytes
//   19, 22              the u16 length zero-extended to a u32, then that many bytes
//   20, 23              u32 length, then that many bytes
//   26, 27              u32 count, then count 4-byte characters
//
// Reading puts only the low 8 or 16 bits of a widened word back. Cells of
// types 15, 16 and 26 get a new buffer: length + 1 bytes ending in 0 for
// 15 (also for length 0), length bytes for 16 (none for 0), count + 1
// characters ending in 0 for 26.
//
// Offset file: one u64 per row, the data-file position of that row's first
// indicator word; row n's entry lies at offset 8 x n.
//
// Checks (both directions): a column's width must hold its type's value (a
// u16 needs 2 bytes, a timestamp 16, a length prefix its own size); a
// length or count must fit the cell (types 18 to 23 and 27) and stay below
// kDscMaxValueBytes; a counted cell with a length has a buffer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/dataset.h"

namespace vnh {

enum DscDirection : int {
  kDscWrite = 0,
  kDscRead = 1,
};

// Largest single value a cell may carry through the files.
inline constexpr uint64_t kDscMaxValueBytes = uint64_t{1} << 30;

// Size of the data file's fixed header and of one column description.
inline constexpr uint64_t kDscHeaderBytes = 8;
inline constexpr uint64_t kDscColumnBytes = 8;

// ---- Whole rowsets -----------------------------------------------------------

// Header, column descriptions and rows [first, first + count) (count 0: to
// the end) of rows. Writing expects empty files and writes the offsets;
// reading re-initialises rows with the columns and the rows read (on
// failure rows is left empty). 0 also when there are no columns or no row
// from first on.
[[nodiscard]] int dsc_XferRowset(int direction, FILE* data, FILE* offsets, DAEDataset* rows,
                                 uint32_t first, uint32_t count);

// Appends every row of rows behind the rows already in the files (nothing
// for an empty dataset).
[[nodiscard]] int dsc_AppendRows(FILE* data, FILE* offsets, DAEDataset* rows);

// Column-major form of a whole rowset: column count, row count, then per
// column its type and width and its indicator and value for every row. The
// cache does not use it; its files are always in the row-major form above.
[[nodiscard]] int dsc_XferColumns(int direction, FILE* data, DAEDataset* rows);

// ---- Values of one cell (cell points at the dataset cell) ----------------------

[[nodiscard]] int dsc_XferString(int direction, FILE* file, uint8_t* cell);     // type 15
[[nodiscard]] int dsc_XferBlob(int direction, FILE* file, uint8_t* cell);       // type 16
[[nodiscard]] int dsc_XferU32Array(int direction, FILE* file, uint8_t* cell);   // type 26
[[nodiscard]] int dsc_XferDate(int direction, FILE* file, uint8_t* cell);       // types 11, 12
[[nodiscard]] int dsc_XferTimestamp(int direction, FILE* file, uint8_t* cell);  // type 13

// ---- File operations ---------------------------------------------------------

// The cache's only contact with the file system. Each returns false (null)
// on failure; reads and writes fail unless every byte moved.
[[nodiscard]] FILE* dsc_io_OpenTemp();
void dsc_io_Close(FILE* file);
[[nodiscard]] bool dsc_io_Read(FILE* file, void* bytes, size_t n);
[[nodiscard]] bool dsc_io_Write(FILE* file, const void* bytes, size_t n);
[[nodiscard]] bool dsc_io_Seek(FILE* file, uint64_t offset);
[[nodiscard]] bool dsc_io_SeekEnd(FILE* file, uint64_t* out_offset);
[[nodiscard]] bool dsc_io_Tell(FILE* file, uint64_t* out_offset);
[[nodiscard]] bool dsc_io_Flush(FILE* file);

// Test hook: after n more successful file operations (opening, reading,
// writing, seeking, telling, flushing) every one fails; a negative n
// switches failures off. Closing never fails. Returns the operations that
// were left before the call, so a test can count what a call does.
long TEST_dsc_fail_file_ops_after(long n);

}  // namespace vnh
