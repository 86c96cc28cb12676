// DAEDataset in-memory operations and their error codes. Run under ASan:
// most faults these tests look for are buffer overruns and leaks.
#include "server/dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

using testing::Cell;
using testing::CellText;
using testing::GetCounted;
using testing::GetValue;
using testing::GetWide;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;
using testing::SetWide;

// Resets the allocation-failure setting to -1 when the guard leaves scope, also when an ASSERT
// returns early, so an injected failure cannot reach later code.
struct NoInjectedFailures {
  ~NoInjectedFailures() { TEST_wire_fail_allocs_after(-1); }
};

// Widths are indexed by type from 0 to kCtLast. Fixed types ignore the length (type 10 is 8 either
// way); others follow it. Types 1 and 14 equal the length, 17 is length + 1, 24 is four times the
// length (40, 44) and 25 four more than that (44, 48).
TEST(DatasetCore, WidthsByType) {
  // Width for length 10 and for length 11 (rounding of 19, 20, 22, 23).
  constexpr uint32_t kWidth10[28] = {1,  10, 1,  1,  2,  4,  1,  2,  4,  4,  8,  6,  6,  16,
                                     10, 16, 16, 11, 11, 12, 16, 11, 12, 16, 40, 44, 16, 44};
  constexpr uint32_t kWidth11[28] = {1,  11, 1,  1,  2,  4,  1,  2,  4,  4,  8,  6,  6,  16,
                                     11, 16, 16, 12, 12, 14, 16, 12, 14, 16, 44, 48, 16, 48};
  for (uint32_t type = 0; type <= kCtLast; ++type) {
    EXPECT_EQ(DAECTypeWidth(type, 10), kWidth10[type]) << type;
    EXPECT_EQ(DAECTypeWidth(type, 11), kWidth11[type]) << type;
  }
  // An unknown type returns the length unchanged.
  EXPECT_EQ(DAECTypeWidth(99, 7), 7u);
  // A width derived from this length would wrap around; it stays at the largest uint32_t instead.
  EXPECT_EQ(DAECTypeWidth(kCtWide32, 0xFFFFFFFFu), 0xFFFFFFFFu);  // saturates
}

// Every length-prefixed layout read through the one accessor: a sound
// value, a length beyond the cell (refused, and read cut to the cell) and a
// cell narrower than its prefix (refused, empty).
TEST(DatasetCells, ValueOfEachPrefixedLayout) {
  struct Case {
    uint32_t type;
    uint32_t prefix;  // bytes of the length prefix (the cell layouts of dataset.h)
    uint32_t unit;    // bytes per character
  };
  const Case cases[] = {{kCtText8, 1, 1},   {kCtText16, 2, 1},   {kCtText32, 4, 1},
                        {kCtBinary8, 1, 1}, {kCtBinary16, 2, 1}, {kCtBinary32, 4, 1},
                        {kCtWide32, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // For example, kCtText16 has a 2-byte prefix and 1-byte units, so its width is 7, and
    // kCtWide32 gets 4 + 5 × 4 = 24.
    const uint32_t width = c.prefix + 5 * c.unit;  // room for 5 characters
    uint8_t cell[32] = {};
    // Writes n little-endian but keeps only the prefix's bytes, so a one-byte prefix holds just
    // n's low byte.
    const auto set_length = [&](uint32_t n) {
      const uint8_t le[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
      std::memcpy(cell, le, c.prefix);
    };
    CellValue v;
    set_length(3);
    // Length 3 fits: data starts right after the prefix, and bytes = units × unit size.
    ASSERT_TRUE(DAECellValueAt(c.type, width, cell, &v));
    EXPECT_EQ(v.data, cell + c.prefix);
    EXPECT_EQ(v.units, 3u);
    EXPECT_EQ(v.bytes, 3u * c.unit);
    // Length 6 exceeds the 5 units of room. The call returns false but still fills v, cut to 5
    // units.
    set_length(6);
    EXPECT_FALSE(DAECellValueAt(c.type, width, cell, &v));
    EXPECT_EQ(v.units, 5u);
    EXPECT_EQ(v.bytes, 5u * c.unit);
    // A width one byte short of the prefix cannot hold even the length.
    EXPECT_FALSE(DAECellValueAt(c.type, c.prefix - 1, cell, &v));
    EXPECT_EQ(v.units, 0u);
  }
  // A cell buffer missing for a non-empty value is refused, read as empty.
  DAEBytesCell counted{3, nullptr};
  CellValue v;
  EXPECT_FALSE(
      DAECellValueAt(kCtTextCell, kDaeCellWidth, reinterpret_cast<uint8_t*>(&counted), &v));
  EXPECT_EQ(v.units, 0u);
  EXPECT_EQ(v.data, nullptr);
}

TEST(DatasetCore, FromColDescsAllocatesNullRows) {
  // Columns are (type, length) pairs, then row count 0 and row capacity 4.
  OwnedDataset ds(MakeDataset({{kCtInt32, 0}, {kCtCString, 10}, {kCtTextCell, 0}}, 0, 4));
  ASSERT_NE(ds.get(), nullptr);
  EXPECT_EQ(ds->col_count, 3);
  EXPECT_EQ(ds->col_capacity, 3);
  EXPECT_EQ(ds->row_capacity, 4u);
  // kCtCString of length 10 is 11 wide, with room for its NUL; a cell column is 16.
  EXPECT_EQ(ds->cols[1].width, 11u);
  EXPECT_EQ(ds->cols[2].width, 16u);
  // Each allocated row starts NULL even though row_count is 0.
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(ds->cols[1].indicators[r], kIndNull);

  DAEDataset empty{};
  // Zero column descriptors are accepted: only row_capacity is set and no column array is made.
  EXPECT_EQ(DAEDatasetFromColDescs(nullptr, 0, 7, &empty), kDaeOk);
  EXPECT_EQ(empty.row_capacity, 7u);
  EXPECT_EQ(empty.cols, nullptr);

  DAEDataset bad{};
  // Room for 2 columns; claiming 3 makes the allocation refuse.
  ASSERT_EQ(DAEDatasetInit(&bad, 2), kDaeOk);
  bad.col_count = 3;
  EXPECT_EQ(DAEDatasetAllocRows(&bad, 3), kDaeNoMemory);  // more columns than room
  bad.col_count = 2;
  bad.cols[0].width = bad.cols[1].width = 4;
  NoInjectedFailures guard;
  TEST_wire_fail_allocs_after(2);  // the second column fails
  EXPECT_EQ(DAEDatasetAllocRows(&bad, 3), kDaeNoMemory);
  // After the failure the first column's buffers are freed too and row_capacity stays 0, so no
  // column is left sized differently from the others.
  EXPECT_EQ(bad.cols[0].values, nullptr);  // rolled back: no column of 3 rows
  EXPECT_EQ(bad.row_capacity, 0u);
  DAEDatasetClear(&bad);
}

TEST(DatasetRows, InsertShiftsRowsDown) {
  OwnedDataset ds(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 3, 4));
  for (int32_t r = 0; r < 3; ++r) {
    SetValue<int32_t>(ds.get(), 0, r, r);
    SetCounted(ds.get(), 1, r, std::string(1, static_cast<char>('a' + r)));
  }
  // Rows 1 and 2 move to 2 and 3, and row 1 becomes NULL with an empty counted cell.
  ASSERT_EQ(DAEDatasetRowInsert(ds.get(), 1), kDaeOk);
  EXPECT_EQ(ds->row_count, 4u);
  EXPECT_EQ(GetValue<int32_t>(ds.get(), 0, 0), 0);
  EXPECT_EQ(ds->cols[0].indicators[1], kIndNull);
  EXPECT_EQ(GetCounted(ds.get(), 1, 1), "");
  EXPECT_EQ(GetValue<int32_t>(ds.get(), 0, 3), 2);
  EXPECT_EQ(GetCounted(ds.get(), 1, 3), "c");

  // 4 rows already fill the capacity of 4.
  EXPECT_EQ(DAEDatasetRowInsert(ds.get(), 0), kDaeGeneralError);  // full
  OwnedDataset room(MakeDataset({{kCtInt32, 0}}, 1, 3));
  // With 1 row, index 2 is past the end, while index 1 equals row_count and appends.
  EXPECT_EQ(DAEDatasetRowInsert(room.get(), 2), kDaeGeneralError);  // beyond the rows
  EXPECT_EQ(DAEDatasetRowInsert(room.get(), 1), kDaeOk);            // at the end
  DAEDataset no_cols{};
  no_cols.row_capacity = 2;
  // A capacity with no columns leaves nothing to insert into.
  EXPECT_EQ(DAEDatasetRowInsert(&no_cols, 0), kDaeGeneralError);
}

TEST(DatasetRows, CompareByValueNotByPointer) {
  // a has 2 rows and b 1, and each fills its own buffers below.
  OwnedDataset a(MakeDataset({{kCtFixedText, 4}, {kCtTextCell, 0}, {kCtWideCell, 0}}, 2));
  OwnedDataset b(MakeDataset({{kCtFixedText, 4}, {kCtTextCell, 0}, {kCtWideCell, 0}}, 1));
  for (DAEDataset* d : {a.get(), b.get()}) {
    SetBytes(d, 0, 0, "abcd", 4);
    SetCounted(d, 1, 0, "hello");
    SetWide(d, 2, 0, L"\U0001F600x");
  }
  int equal = -1;
  // Equal contents in separate buffers compare equal, so counted and wide cells are compared by
  // content.
  ASSERT_EQ(DAEDatasetRowCompare(a.get(), 0, b.get(), 0, &equal), kDaeOk);
  EXPECT_EQ(equal, 1);
  SetCounted(a.get(), 1, 0, "hellO");
  ASSERT_EQ(DAEDatasetRowCompare(a.get(), 0, b.get(), 0, &equal), kDaeOk);
  EXPECT_EQ(equal, 0);
  // b has no row 1.
  EXPECT_EQ(DAEDatasetRowCompare(a.get(), 0, b.get(), 1, &equal), kDaeGeneralError);
  OwnedDataset other(MakeDataset({{kCtFixedText, 5}, {kCtTextCell, 0}, {kCtWideCell, 0}}, 1));
  // A fixed-text length of 5 against 4 makes the layouts differ.
  EXPECT_EQ(DAEDatasetRowCompare(a.get(), 0, other.get(), 0, &equal), kDaeGeneralError);
}

TEST(DatasetRows, CloneIsDeep) {
  OwnedDataset src(MakeDataset({{kCtInt16, 0}, {kCtBinaryCell, 0}}, 2, 5));
  SetValue<int16_t>(src.get(), 0, 1, -7);
  SetCounted(src.get(), 1, 0, std::string("\0\1\2", 3));
  OwnedDataset copy;
  ASSERT_EQ(DAEDatasetClone(&copy.ds, src.get()), kDaeOk);
  // The clone's capacity is the source's row count, 2, not its capacity 5.
  EXPECT_EQ(copy->row_capacity, 2u);
  EXPECT_EQ(copy->row_count, 2u);
  EXPECT_EQ(GetValue<int16_t>(copy.get(), 0, 1), -7);
  EXPECT_EQ(GetCounted(copy.get(), 1, 0), std::string("\0\1\2", 3));
  EXPECT_NE(Cell(copy.get(), 1, 0), Cell(src.get(), 1, 0));
  int equal = 0;
  ASSERT_EQ(DAEDatasetRowCompare(src.get(), 0, copy.get(), 0, &equal), kDaeOk);
  EXPECT_EQ(equal, 1);

  NoInjectedFailures guard;
  for (long n = 0; n < 7; ++n) {  // each of the clone's seven allocations fails once
    TEST_wire_fail_allocs_after(n);
    DAEDataset* failed = nullptr;
    // Each failure must free what was already allocated and leave the out pointer null.
    EXPECT_EQ(DAEDatasetClone(&failed, src.get()), kDaeNoMemory) << n;
    EXPECT_EQ(failed, nullptr);
  }
}

TEST(DatasetRows, CopyOrMoveOneRow) {
  OwnedDataset src(MakeDataset({{kCtTextCell, 0}}, 2));
  SetCounted(src.get(), 0, 0, "first");
  SetCounted(src.get(), 0, 1, "second");
  OwnedDataset dst(MakeDataset({{kCtTextCell, 0}}, 1, 2));
  SetCounted(dst.get(), 0, 0, "old");

  // Arguments are target, source, target row, source row and a move flag. 0 copies, so the source
  // keeps "first".
  ASSERT_EQ(DAEDatasetRowCopy(dst.get(), src.get(), 0, 0, 0), kDaeOk);
  EXPECT_EQ(GetCounted(dst.get(), 0, 0), "first");
  EXPECT_EQ(GetCounted(src.get(), 0, 0), "first");  // copied, still there

  // Row 9 lies past dst's one row, so the row is appended. Flag 1 moves the buffer, leaving the
  // source cell's data null.
  ASSERT_EQ(DAEDatasetRowCopy(dst.get(), src.get(), 9, 1, 1), kDaeOk);  // appends
  EXPECT_EQ(dst->row_count, 2u);
  EXPECT_EQ(GetCounted(dst.get(), 0, 1), "second");
  EXPECT_EQ(reinterpret_cast<DAEBytesCell*>(Cell(src.get(), 0, 1))->data, nullptr);  // moved

  // dst now holds 2 rows, its whole capacity.
  EXPECT_EQ(DAEDatasetRowCopy(dst.get(), src.get(), 5, 0, 0), kDaeGeneralError);  // full
  // src has rows 0 and 1 only.
  EXPECT_EQ(DAEDatasetRowCopy(dst.get(), src.get(), 0, 2, 0), kDaeGeneralError);  // no row
  OwnedDataset other(MakeDataset({{kCtBinaryCell, 0}}, 1));
  // A binary cell column cannot take a text cell row.
  EXPECT_EQ(DAEDatasetRowCopy(other.get(), src.get(), 0, 0, 0), kDaeGeneralError);
  // Copying a row onto itself leaves its value as it was.
  EXPECT_EQ(DAEDatasetRowCopy(src.get(), src.get(), 0, 0, 0), kDaeOk);  // onto itself
  EXPECT_EQ(GetCounted(src.get(), 0, 0), "first");
}

TEST(DatasetRows, AppendTakesTheSourceCells) {
  // Capacity 3 holds the target's row and both source rows.
  OwnedDataset dst(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 1, 3));
  SetValue<int32_t>(dst.get(), 0, 0, 10);
  SetCounted(dst.get(), 1, 0, "a");
  OwnedDataset src(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 2));
  SetValue<int32_t>(src.get(), 0, 1, 12);
  SetCounted(src.get(), 1, 1, "c");

  // Source rows follow the target's: src row 0, never set, arrives NULL at row 1, and src row 1 at
  // row 2.
  ASSERT_EQ(DAEDatasetAppend(dst.get(), src.get()), kDaeOk);
  EXPECT_EQ(dst->row_count, 3u);
  EXPECT_EQ(dst->row_capacity, 3u);
  EXPECT_EQ(GetValue<int32_t>(dst.get(), 0, 0), 10);
  EXPECT_EQ(dst->cols[0].indicators[1], kIndNull);
  EXPECT_EQ(GetValue<int32_t>(dst.get(), 0, 2), 12);
  EXPECT_EQ(GetCounted(dst.get(), 1, 2), "c");
  // The counted cell's buffer moves, so the source reads empty.
  EXPECT_EQ(GetCounted(src.get(), 1, 1), "");  // the target owns it now

  OwnedDataset mismatch(MakeDataset({{kCtInt32, 0}}, 1));
  // One column against two is refused, and so is appending a dataset to itself.
  EXPECT_EQ(DAEDatasetAppend(dst.get(), mismatch.get()), kDaeGeneralError);
  EXPECT_EQ(DAEDatasetAppend(dst.get(), dst.get()), kDaeGeneralError);
}

TEST(DatasetRows, FailedAppendClearsTheTargetAndKeepsTheSource) {
  NoInjectedFailures guard;
  OwnedDataset dst(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 1));
  OwnedDataset src(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 1));
  SetCounted(src.get(), 1, 0, "kept");
  TEST_wire_fail_allocs_after(3);  // the second column's buffers fail
  // On failure the target is cleared to no columns and no rows, while the source keeps every cell,
  // so nothing is left half-moved.
  EXPECT_EQ(DAEDatasetAppend(dst.get(), src.get()), kDaeNoMemory);
  EXPECT_EQ(dst->col_count, 0);
  EXPECT_EQ(dst->row_count, 0u);
  EXPECT_EQ(dst->cols, nullptr);
  EXPECT_EQ(GetCounted(src.get(), 1, 0), "kept");
}

TEST(DatasetRows, CloneLayoutAndReverse) {
  OwnedDataset src(MakeDataset({{kCtInt32, 0}, {kCtWideCell, 0}}, 3));
  for (int32_t r = 0; r < 3; ++r) {
    SetValue<int32_t>(src.get(), 0, r, r);
    SetWide(src.get(), 1, r, std::wstring(r + 1, L'x'));
  }
  src->cols[0].indicators[0] = kIndNull;
  // Rows 0 and 2 swap with their indicators, so the NULL set on row 0 ends up at row 2; row 1
  // stays.
  ASSERT_EQ(DAEDatasetReverse(&src.ds), kDaeOk);
  EXPECT_EQ(GetValue<int32_t>(src.get(), 0, 0), 2);
  EXPECT_EQ(GetWide(src.get(), 1, 0), L"xxx");
  EXPECT_EQ(GetWide(src.get(), 1, 2), L"x");
  EXPECT_EQ(src->cols[0].indicators[2], kIndNull);

  OwnedDataset layout;
  // Copies only the column layout, with capacity 5.
  ASSERT_EQ(DAEDatasetCloneLayout(&layout.ds, src.get(), 5), kDaeOk);
  DAEDataset* first = layout.get();
  // Given an existing dataset, the call reuses it; row_count becomes 2 with each cell NULL.
  ASSERT_EQ(DAEDatasetCloneLayout(&layout.ds, src.get(), 2), kDaeOk);  // reused
  EXPECT_EQ(layout.get(), first);
  EXPECT_EQ(layout->row_count, 2u);
  EXPECT_EQ(layout->cols[1].type, kCtWideCell);
  EXPECT_EQ(layout->cols[1].indicators[1], kIndNull);
  DAEDataset* none = nullptr;
  // A null dataset is refused.
  EXPECT_EQ(DAEDatasetReverse(&none), kDaeGeneralError);
}

TEST(DatasetCols, InsertDeleteAndType) {
  OwnedDataset ds(MakeDataset({{kCtInt32, 0}, {kCtDouble, 0}}, 1, 3));
  // Inserting at 1 moves the double to index 2 and grows the column room from 2 to 3.
  ASSERT_EQ(DAEDatasetColInsert(ds.get(), 1, kCtTextCell, 16), kDaeOk);
  EXPECT_EQ(ds->col_count, 3);
  EXPECT_EQ(ds->col_capacity, 3);
  uint32_t type = 0, width = 0;
  ASSERT_EQ(DAEDatasetColType(ds.get(), 2, &type, &width), kDaeOk);
  EXPECT_EQ(type, kCtDouble);
  EXPECT_EQ(width, 8u);
  // The new column holds every row of the capacity, so rows can be added.
  ASSERT_EQ(DAEDatasetRowInsert(ds.get(), 1), kDaeOk);
  ASSERT_EQ(DAEDatasetRowInsert(ds.get(), 2), kDaeOk);
  SetCounted(ds.get(), 1, 2, "x");

  // Index 4 is past the 3 columns.
  EXPECT_EQ(DAEDatasetColInsert(ds.get(), 4, kCtInt32, 4), kDaeGeneralError);
  EXPECT_EQ(DAEDatasetColInsert(ds.get(), 0, kCtTextCell, 8), kDaeGeneralError);
  EXPECT_EQ(DAEDatasetColType(ds.get(), 3, &type, &width), kDaeGeneralError);

  // Later columns move up. col_capacity stays 3, and the vacated slot's values pointer is null.
  ASSERT_EQ(DAEDatasetColDelete(ds.get(), 1), kDaeOk);
  EXPECT_EQ(ds->col_count, 2);
  EXPECT_EQ(ds->col_capacity, 3);
  EXPECT_EQ(ds->cols[1].type, kCtDouble);
  EXPECT_EQ(ds->cols[2].values, nullptr);
  // Index 2 is now past the 2 columns.
  EXPECT_EQ(DAEDatasetColDelete(ds.get(), 2), kDaeGeneralError);
}

TEST(DatasetCols, CopyIsDeepAndChecked) {
  OwnedDataset src(MakeDataset({{kCtTextCell, 0}, {kCtInt32, 0}}, 2));
  SetCounted(src.get(), 0, 1, "value");
  OwnedDataset dst(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 2));
  // Arguments are target, source, target column, source column. src column 0 goes to dst column 1;
  // both are text cells with 2 rows.
  ASSERT_EQ(DAEDatasetColCopy(dst.get(), src.get(), 1, 0), kDaeOk);
  EXPECT_EQ(GetCounted(dst.get(), 1, 1), "value");
  // The target keeps its own copy after the source changes.
  SetCounted(src.get(), 0, 1, "changed");
  EXPECT_EQ(GetCounted(dst.get(), 1, 1), "value");

  struct Case {
    const char* name;
    DAEDataset* target;
    uint16_t target_col, source_col;
  };
  OwnedDataset fewer(MakeDataset({{kCtTextCell, 0}}, 1));
  // Refused: a column onto itself, differing types, a column past the target's, and a target with
  // fewer rows.
  const Case kRefused[] = {
      {"same column", src.get(), 0, 0},
      {"type differs", dst.get(), 0, 0},
      {"target column missing", dst.get(), 2, 0},
      {"row counts differ", fewer.get(), 0, 0},
  };
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DAEDatasetColCopy(c.target, src.get(), c.target_col, c.source_col), kDaeGeneralError);
  }
}

TEST(DatasetCols, AppendPutsSourceColumnsFirst) {
  OwnedDataset dst(MakeDataset({{kCtInt32, 0}}, 2, 4));
  SetValue<int32_t>(dst.get(), 0, 1, 5);
  OwnedDataset src(MakeDataset({{kCtTextCell, 0}, {kCtInt16, 0}}, 2));  // capacity 2, not 4
  SetCounted(src.get(), 0, 1, "s");
  // The source's columns come first, so dst's int column moves to index 2.
  ASSERT_EQ(DAEDatasetColsAppend(dst.get(), src.get()), kDaeOk);
  EXPECT_EQ(dst->col_count, 3);
  EXPECT_EQ(dst->col_capacity, 3);
  EXPECT_EQ(dst->cols[0].type, kCtTextCell);
  EXPECT_EQ(GetCounted(dst.get(), 0, 1), "s");
  EXPECT_EQ(GetValue<int32_t>(dst.get(), 2, 1), 5);
  // src keeps its column count but gives up its buffers, and its row_capacity drops to 0.
  EXPECT_EQ(src->col_count, 2);
  EXPECT_EQ(src->cols[0].values, nullptr);
  EXPECT_EQ(src->row_capacity, 0u);
  // Every column now holds the target's four rows.
  ASSERT_EQ(DAEDatasetRowInsert(dst.get(), 0), kDaeOk);
  ASSERT_EQ(DAEDatasetRowInsert(dst.get(), 0), kDaeOk);
  // Two inserts at row 0 push row 1's "s" to row 3, which a column of src's capacity 2 could not
  // hold.
  EXPECT_EQ(GetCounted(dst.get(), 0, 3), "s");

  OwnedDataset other_rows(MakeDataset({{kCtInt32, 0}}, 1));
  // 1 row against dst's 2 is refused, as is a source with no columns but a matching row count.
  EXPECT_EQ(DAEDatasetColsAppend(dst.get(), other_rows.get()), kDaeGeneralError);
  DAEDataset no_cols{};
  no_cols.row_count = 4;
  EXPECT_EQ(DAEDatasetColsAppend(dst.get(), &no_cols), kDaeGeneralError);
}

// Widen takes the column, the new length n and a flag: 1 keeps the value up to its first NUL, 0
// the whole old width.
TEST(DatasetCols, WidenConvertsFixedTypes) {
  struct Case {
    const char* name;
    uint32_t type, length;
    std::string value;  // raw cell bytes (padded with NUL to the width)
    uint32_t n;
    int length_flag;
    uint32_t want_type, want_width;
    std::string want_value;  // as DAEDatasetCellLen copies it
  };
  // Fixed text of 10 widened to 20 becomes kCtText32, 4 + 20 = 24 wide; with n not above 10
  // nothing changes. Binary of 4 becomes kCtBinary32, 12 wide, and keeps all 4 bytes although the
  // flag is 1. A C string grows to n + 1 = 9, a one-byte-prefixed text to 1 + 8 = 9, and numbers
  // keep their width.
  const Case kCases[] = {
      {"text, length up to the NUL", kCtFixedText, 10, "abc", 20, 1, kCtText32, 24, "abc"},
      {"text, whole width", kCtFixedText, 10, "abc", 20, 0, kCtText32, 24,
       std::string("abc\0\0\0\0\0\0\0", 10)},
      {"text, not wider", kCtFixedText, 10, "abc", 10, 1, kCtFixedText, 10,
       std::string("abc\0\0\0\0\0\0\0", 10)},
      {"binary", kCtFixedBinary, 4, "\x01\x02", 6, 1, kCtBinary32, 12,
       std::string("\x01\x02\0\0", 4)},
      {"c string grows", kCtCString, 3, "ab", 8, 0, kCtCString, 9, "ab"},
      {"u8 prefixed", kCtText8, 3, std::string("\x02xy", 3), 8, 0, kCtText8, 9, "xy"},
      {"numbers stay", kCtInt32, 0, "", 100, 0, kCtInt32, 4, std::string(4, '\0')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OwnedDataset ds(MakeDataset({{c.type, c.length}}, 1));
    SetBytes(ds.get(), 0, 0, c.value.data(), c.value.size());
    ASSERT_EQ(DAEDatasetColWiden(ds.get(), 0, c.n, c.length_flag), kDaeOk);
    EXPECT_EQ(ds->cols[0].type, c.want_type);
    EXPECT_EQ(ds->cols[0].width, c.want_width);
    EXPECT_EQ(CellText(ds.get(), 0, 0), c.want_value);
  }
}

TEST(DatasetCols, WidenWideTextAndCellBuffers) {
  OwnedDataset ds(MakeDataset({{kCtFixedWide, 3}, {kCtTextCell, 0}, {kCtWideCell, 0}}, 2));
  const wchar_t text[3] = {L'h', L'i', 0};
  SetBytes(ds.get(), 0, 0, text, sizeof text);
  SetCounted(ds.get(), 1, 0, "ab");
  SetWide(ds.get(), 2, 0, L"w");
  // Fixed wide text of 3 widened to 5 becomes kCtWide32, 4 + 5 × 4 = 24 wide. Flag 1 sets the
  // prefix to 2, the characters before the NUL.
  ASSERT_EQ(DAEDatasetColWiden(ds.get(), 0, 5, 1), kDaeOk);
  EXPECT_EQ(ds->cols[0].type, kCtWide32);
  EXPECT_EQ(ds->cols[0].width, 24u);
  EXPECT_EQ(GetValue<uint32_t>(ds.get(), 0, 0), 2u);
  // Row 1 was never set, so its prefix is 0.
  EXPECT_EQ(GetValue<uint32_t>(ds.get(), 0, 1), 0u);  // NULL cell: length 0

  ASSERT_EQ(DAEDatasetColWiden(ds.get(), 1, 8, 0), kDaeOk);
  ASSERT_EQ(DAEDatasetColWiden(ds.get(), 2, 8, 0), kDaeOk);
  // Cell columns keep their 16-byte width; only the buffers they point to grow.
  EXPECT_EQ(ds->cols[1].width, 16u);
  // The buffers have room for 8 bytes now: writing into them is safe.
  auto* bytes = reinterpret_cast<DAEBytesCell*>(Cell(ds.get(), 1, 0));
  std::memcpy(bytes->data, "abcdefg", 8);
  auto* wide = reinterpret_cast<DAEWideCell*>(Cell(ds.get(), 2, 0));
  // Writing past the stored length leaves the read value "w", since its count is unchanged.
  wide->chars[1] = L'z';
  EXPECT_EQ(GetWide(ds.get(), 2, 0), L"w");

  // Column 3 does not exist.
  EXPECT_EQ(DAEDatasetColResize(ds.get(), 3, 8, 0), kDaeGeneralError);
  EXPECT_EQ(DAEDatasetColWiden(ds.get(), 3, 8, 0), kDaeGeneralError);
}

TEST(DatasetCols, CellLenByType) {
  OwnedDataset ds(MakeDataset({{kCtCString, 5},
                               {kCtText16, 5},
                               {kCtWideCString, 3},
                               {kCtWide32, 3},
                               {kCtDate, 0},
                               {kCtBinaryCell, 0}},
                              1));
  // SetBytes takes column, row, bytes and count; the C string's NUL is included.
  SetBytes(ds.get(), 0, 0, "abc", 4);
  // A 2-byte little-endian length of 2 before "xyz", so only "xy" is the value.
  SetBytes(ds.get(), 1, 0, "\x02\x00xyz", 5);
  const wchar_t wide[2] = {L'q', 0};
  SetBytes(ds.get(), 2, 0, wide, sizeof wide);
  // A 32-bit length of 2, then two characters.
  const uint32_t counted[3] = {2, L'r', L's'};
  SetBytes(ds.get(), 3, 0, counted, sizeof counted);
  SetValue(ds.get(), 4, 0, DAEDate{2024, 1, 31});
  EXPECT_EQ(CellText(ds.get(), 0, 0), "abc");
  EXPECT_EQ(CellText(ds.get(), 1, 0), "xy");
  // A wide C string yields its bytes up to the terminator, 4 for one character.
  EXPECT_EQ(CellText(ds.get(), 2, 0), std::string("q\0\0\0", 4));
  EXPECT_EQ(CellText(ds.get(), 3, 0), std::string("r\0\0\0s\0\0\0", 8));
  // A date copies 6 bytes.
  EXPECT_EQ(CellText(ds.get(), 4, 0).size(), 6u);
  EXPECT_EQ(CellText(ds.get(), 5, 0), "");  // NULL

  char small[2];
  uint32_t size = sizeof small;
  // CellLen takes row, then column, a buffer and its size. 2 bytes of room copy "ab", and size
  // reports 2.
  ASSERT_EQ(DAEDatasetCellLen(ds.get(), 0, 0, small, &size), kDaeOk);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::string(small, 2), "ab");
  size = 0;
  // With no buffer and size 0, nothing is copied and size stays 0.
  ASSERT_EQ(DAEDatasetCellLen(ds.get(), 0, 0, nullptr, &size), kDaeOk);
  EXPECT_EQ(size, 0u);
  // Row 1 does not exist, nor does column 6 below.
  EXPECT_EQ(DAEDatasetCellLen(ds.get(), 1, 0, small, &size), kDaeGeneralError);
  EXPECT_EQ(DAEDatasetCellLen(ds.get(), 0, 6, small, &size), kDaeGeneralError);
  // A length prefix that runs past the cell is refused, not read.
  SetBytes(ds.get(), 1, 0, "\x09\x00", 2);
  size = sizeof small;
  EXPECT_EQ(DAEDatasetCellLen(ds.get(), 0, 1, small, &size), kDaeGeneralError);
}

TEST(DatasetCols, TruncateCutsCharacterAndBinaryValues) {
  OwnedDataset ds(MakeDataset({{kCtFixedText, 6},
                               {kCtTextCell, 0},
                               {kCtCString, 6},
                               {kCtBinary16, 6},
                               {kCtFixedWide, 4},
                               {kCtWideCell, 0},
                               {kCtInt32, 0},
                               {kCtText8, 2}},
                              2));
  SetBytes(ds.get(), 0, 0, "abcdef", 6);
  SetCounted(ds.get(), 1, 0, "abcdef");
  SetBytes(ds.get(), 2, 0, "abcdef", 7);
  SetBytes(ds.get(), 3, 0,
           "\x06\x00"
           "abcdef",
           8);
  const wchar_t wide[4] = {L'a', L'b', L'c', L'd'};
  SetBytes(ds.get(), 4, 0, wide, sizeof wide);
  SetWide(ds.get(), 5, 0, L"abcdef");
  SetValue<int32_t>(ds.get(), 6, 0, 123456);
  SetBytes(ds.get(), 7, 0, "\x02xy", 3);
  // Truncating to 3 turns the fixed text and fixed wide columns into their prefixed forms. It cuts
  // each character and binary value to 3 characters and keeps the counted cell NUL-terminated.
  ASSERT_EQ(DAEDatasetTruncate(ds.get(), 3), kDaeOk);
  EXPECT_EQ(ds->cols[0].type, kCtText32);
  EXPECT_EQ(CellText(ds.get(), 0, 0), "abc");
  EXPECT_EQ(CellText(ds.get(), 1, 0), "abc");
  EXPECT_STREQ(reinterpret_cast<char*>(reinterpret_cast<DAEBytesCell*>(Cell(ds.get(), 1, 0))->data),
               "abc");
  EXPECT_EQ(CellText(ds.get(), 2, 0), "abc");
  EXPECT_EQ(CellText(ds.get(), 3, 0), "abc");
  EXPECT_EQ(ds->cols[4].type, kCtWide32);
  EXPECT_EQ(CellText(ds.get(), 4, 0), std::string("a\0\0\0b\0\0\0c\0\0\0", 12));
  EXPECT_EQ(GetWide(ds.get(), 5, 0), L"abc");
  // Numbers are left alone.
  EXPECT_EQ(GetValue<int32_t>(ds.get(), 6, 0), 123456);
  // The kCtText8 value "xy" is already shorter than 3, so type and value stay.
  EXPECT_EQ(ds->cols[7].type, kCtText8);
  EXPECT_EQ(CellText(ds.get(), 7, 0), "xy");
  EXPECT_EQ(ds->cols[1].indicators[1], kIndNull);  // NULL cells stay NULL
}

}  // namespace
}  // namespace vnh
