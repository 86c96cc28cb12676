// The dataset cache and its spill files: the file layout of every client
// type, refusal of cells and files that do not fit, filling from a lower
// cursor with and without spilling, the window of resident rows, and clean
// errors when a file operation or an allocation fails. Run under ASan: the
// faults looked for are overruns, leaks and half-read cells.
#include "cursors/dsc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cursors/dsc_xfer.h"
#include "harness/dataset_fixture.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

using testing::ColLayout;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;
using testing::SetWide;

// ---- Fixtures --------------------------------------------------------------------

// Two anonymous files, as the cache makes them.
struct TempFiles {
  // Each tmpfile has no name and is removed when closed, so the destructor's fclose also deletes
  // it.
  FILE* data = std::tmpfile();
  FILE* offsets = std::tmpfile();
  ~TempFiles() {
    std::fclose(data);
    std::fclose(offsets);
  }
  std::string DataBytes() const {
    // Flushing first puts bytes still buffered by the writer on the file before the whole file is
    // read from the start; the position is left at the end.
    std::fflush(data);
    std::fseek(data, 0, SEEK_END);
    std::string bytes(static_cast<size_t>(ftello(data)), '\0');
    std::fseek(data, 0, SEEK_SET);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), data), bytes.size());
    return bytes;
  }
  void Patch(long offset, uint32_t word) const {
    // Overwrites one four-byte word in place, in machine byte order, and flushes so a later read
    // sees it.
    std::fseek(data, offset, SEEK_SET);
    std::fwrite(&word, sizeof word, 1, data);
    std::fflush(data);
  }
};

// A word as the files hold it (machine byte order).
std::string W(uint32_t word) {
  // File bytes are compared against concatenations of W, e.g. W(28) + W(4) for a header of 28
  // columns and 4 rows.
  return std::string(reinterpret_cast<const char*>(&word), 4);
}

struct NoInjectedFailures {
  // -1 switches both injected failures off, also when a test leaves early through a failed
  // assertion.
  ~NoInjectedFailures() {
    TEST_dsc_fail_file_ops_after(-1);
    TEST_wire_fail_allocs_after(-1);
  }
};

// Same values and indicators.
void ExpectSameRow(const DAEDataset* a, uint32_t i, const DAEDataset* b, uint32_t j) {
  int equal = 0;
  // Rows are compared and indicators checked apart, so a differing indicator names its column.
  ASSERT_EQ(DAEDatasetRowCompare(a, i, b, j, &equal), kDaeOk);
  EXPECT_TRUE(equal) << "row " << i << " against row " << j;
  for (uint16_t c = 0; c < a->col_count; ++c) {
    EXPECT_EQ(a->cols[c].indicators[i], b->cols[c].indicators[j]) << "column " << c;
  }
}

void ExpectSameRows(const DAEDataset* a, const DAEDataset* b) {
  ASSERT_EQ(a->col_count, b->col_count);
  ASSERT_EQ(a->row_count, b->row_count);
  for (uint32_t r = 0; r < a->row_count; ++r) ExpectSameRow(a, r, b, r);
}

template <typename T>
void SetPrefixed(DAEDataset* ds, uint16_t col, uint32_t row, T units, const void* bytes, size_t n) {
  // The cell gets the count as a T in machine order and the bytes right after it:
  // SetPrefixed<uint8_t>(ds, 18, 0, 3, "xyz", 3) writes 3 then xyz.
  uint8_t* cell = DAEDatasetCell(&ds->cols[col], row);
  std::memcpy(cell, &units, sizeof units);
  std::memcpy(cell + sizeof units, bytes, n);
  ds->cols[col].indicators[row] = kIndValue;
}

// One column of every client type 0 to 27, four rows: typical values,
// NULLs, empty and extreme values, and the dataset's markers.
DAEDataset* AllTypes() {
  // Each pair is a client type and a width; column c has type c.
  DAEDataset* ds = MakeDataset(
      {{0, 0},   {1, 8},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},   {8, 0},   {9, 0},
       {10, 0},  {11, 0}, {12, 0}, {13, 0}, {14, 5}, {15, 0}, {16, 0}, {17, 10}, {18, 10}, {19, 10},
       {20, 10}, {21, 6}, {22, 6}, {23, 6}, {24, 3}, {25, 4}, {26, 0}, {27, 4}},
      4);
  SetBytes(ds, 0, 0, "", 0);
  SetBytes(ds, 1, 0, "fixed 8!", 8);
  SetValue<uint8_t>(ds, 2, 0, 200);
  SetValue<int8_t>(ds, 3, 0, -5);
  SetValue<int16_t>(ds, 4, 0, -1234);
  SetValue<int32_t>(ds, 5, 0, -123456);
  SetValue<uint8_t>(ds, 6, 0, 7);
  SetValue<uint16_t>(ds, 7, 0, 60000);
  SetValue<uint32_t>(ds, 8, 0, 4000000000u);
  SetValue<float>(ds, 9, 0, 3.5f);
  SetValue<double>(ds, 10, 0, 2.25e300);
  SetValue(ds, 11, 0, DAEDate{2024, 2, 29});
  SetValue(ds, 12, 0, DAETime{23, 59, 58});
  SetValue(ds, 13, 0, DAETimestamp{1999, 12, 31, 23, 59, 59, 999999999});
  SetBytes(ds, 14, 0, "\x00\x01\x02\xFE\xFF", 5);
  SetCounted(ds, 15, 0, "hello");
  SetCounted(ds, 16, 0, std::string("\x00\x01z", 3));
  // "abc" with its terminator fills 4 of column 17's 10 bytes.
  SetBytes(ds, 17, 0, "abc", 4);
  SetPrefixed<uint8_t>(ds, 18, 0, 3, "xyz", 3);
  SetPrefixed<uint16_t>(ds, 19, 0, 4, "abcd", 4);
  SetPrefixed<uint32_t>(ds, 20, 0, 5, "hello", 5);
  SetPrefixed<uint8_t>(ds, 21, 0, 2, "\xFF\x00", 2);
  SetPrefixed<uint16_t>(ds, 22, 0, 6, "\x01\x02\x03\x04\x05\x06", 6);
  SetPrefixed<uint32_t>(ds, 23, 0, 3, "\x00\x00\x07", 3);
  SetBytes(ds, 24, 0, L"\u00E9\u20ACx", 12);
  SetBytes(ds, 25, 0, L"ab", 12);
  SetWide(ds, 26, 0, L"wide \u20AC");
  SetPrefixed<uint32_t>(ds, 27, 0, 2, L"\u00E9\u20AC", 8);
  // Row 1 stays NULL. Row 2: empty values and the extremes of each range.
  SetBytes(ds, 0, 2, "", 0);
  SetBytes(ds, 1, 2, "\0\0\0\0\0\0\0\x7F", 8);
  SetValue<uint8_t>(ds, 2, 2, 255);
  SetValue<int8_t>(ds, 3, 2, -128);
  SetValue<int16_t>(ds, 4, 2, -32768);
  SetValue<int32_t>(ds, 5, 2, INT32_MIN);
  SetValue<uint8_t>(ds, 6, 2, 0);
  SetValue<uint16_t>(ds, 7, 2, 65535);
  SetValue<uint32_t>(ds, 8, 2, 0xFFFFFFFFu);
  SetValue<float>(ds, 9, 2, -0.0f);
  SetValue<double>(ds, 10, 2, -1e-300);
  SetValue(ds, 11, 2, DAEDate{-4712, 1, 1});
  SetValue(ds, 12, 2, DAETime{0, 0, 0});
  SetValue(ds, 13, 2, DAETimestamp{-1, 65535, 65535, 65535, 65535, 65535, 0xFFFFFFFFu});
  SetBytes(ds, 14, 2, "\0\0\0\0\0", 5);
  SetCounted(ds, 15, 2, "");
  SetCounted(ds, 16, 2, "");
  SetBytes(ds, 17, 2, "", 1);
  SetPrefixed<uint8_t>(ds, 18, 2, 10, "0123456789", 10);
  SetPrefixed<uint16_t>(ds, 19, 2, 10, "0123456789", 10);
  SetPrefixed<uint32_t>(ds, 20, 2, 12, "0123456789AB", 12);
  SetPrefixed<uint8_t>(ds, 21, 2, 0, "", 0);
  SetPrefixed<uint16_t>(ds, 22, 2, 6, "\xFF\xFF\xFF\xFF\xFF\xFF", 6);
  SetPrefixed<uint32_t>(ds, 23, 2, 8, "\x80\x80\x80\x80\x80\x80\x80\x80", 8);
  SetBytes(ds, 24, 2, L"\U0010FFFF\0\0", 12);
  SetBytes(ds, 25, 2, L"", 4);
  SetWide(ds, 26, 2, L"");
  SetPrefixed<uint32_t>(ds, 27, 2, 4, L"abcd", 16);
  // Row 3: markers, which travel as their indicator alone.
  for (uint16_t c = 0; c < ds->col_count; ++c) {
    // Even columns get kIndDataAtExec and odd ones kIndNotFetched, so both marker kinds cross
    // every other type.
    ds->cols[c].indicators[3] = c % 2 == 0 ? kIndDataAtExec : kIndNotFetched;
  }
  return ds;
}

// ---- The files -------------------------------------------------------------------

TEST(DscFile, EveryClientTypeSurvivesTheRoundTrip) {
  OwnedDataset source(AllTypes());
  ASSERT_NE(source.get(), nullptr);
  TempFiles files;
  // The transfer functions return 1 on success and 0 on refusal.
  ASSERT_EQ(dsc_XferRowset(kDscWrite, files.data, files.offsets, source.get(), 0, 0), 1);

  std::string bytes = files.DataBytes();
  // The data file opens with the column count and the row count as words.
  EXPECT_EQ(bytes.substr(0, 8), W(28) + W(4));
  // Column descriptors follow the header at two words each from byte 8: column 15's sits at 8 + 8
  // × 15 = 128 and holds width 16, although the layout gave 0.
  EXPECT_EQ(bytes.substr(8 + 8 * 15, 8), W(kCtTextCell) + W(16));

  DAEDataset back{};
  ASSERT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &back, 0, 0), 1);
  for (uint16_t c = 0; c < source->col_count; ++c) {
    EXPECT_EQ(back.cols[c].type, source->cols[c].type);
    EXPECT_EQ(back.cols[c].width, source->cols[c].width);
  }
  ExpectSameRows(source.get(), &back);

  // Buffers made by reading end in a terminator (texts), even when empty.
  auto text = reinterpret_cast<DAEBytesCell*>(DAEDatasetCell(&back.cols[15], 2));
  ASSERT_NE(text->data, nullptr);
  EXPECT_EQ(text->data[0], 0);
  // Row 0's "hello" has its terminator at index 5, one past its length.
  EXPECT_EQ(reinterpret_cast<DAEBytesCell*>(DAEDatasetCell(&back.cols[15], 0))->data[5], 0);
  // Column 16's empty value reads back with no buffer at all.
  EXPECT_EQ(reinterpret_cast<DAEBytesCell*>(DAEDatasetCell(&back.cols[16], 2))->data, nullptr);
  auto wide = reinterpret_cast<DAEWideCell*>(DAEDatasetCell(&back.cols[26], 0));
  // A wide cell is terminated too, at index count.
  EXPECT_EQ(wide->chars[wide->count], 0);

  // A later part of the result, through the offset file.
  DAEDataset tail{};
  ASSERT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &tail, 2, 1), 1);
  ASSERT_EQ(tail.row_count, 1u);
  ExpectSameRow(source.get(), 2, &tail, 0);
  // Asking from row 4 of a four-row result returns 0 and leaves the dataset without columns.
  EXPECT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &tail, 4, 0), 0);  // no row 4
  EXPECT_EQ(tail.cols, nullptr);
  DAEDatasetClear(&back);
  DAEDatasetClear(&tail);

  // The column-major form carries the same values.
  TempFiles columns;
  ASSERT_EQ(dsc_XferColumns(kDscWrite, columns.data, source.get()), 1);
  ASSERT_EQ(dsc_XferColumns(kDscRead, columns.data, &back), 1);
  ExpectSameRows(source.get(), &back);
  DAEDatasetClear(&back);
}

struct LayoutCase {
  const char* name;
  ColLayout column;
  void (*fill)(DAEDataset* ds);  // sets row 0 of column 0
  std::string row;               // what the data file holds for the row
};

TEST(DscFile, ValuesAreWidenedAsDocumented) {
  // Each expected row starts with the indicator word; a value follows only when the indicator is
  // 0, widened to whole words.
  const LayoutCase cases[] = {
      {"null_is_its_indicator_alone", {kCtInt32, 0}, [](DAEDataset*) {}, W(0xFFFFFFFF)},
      {"marker_is_its_indicator_alone",
       {kCtInt32, 0},
       [](DAEDataset* ds) { ds->cols[0].indicators[0] = kIndNotFetched; },
       W(0xFFFFFFFD)},
      {"i8_sign_extended",
       {kCtInt8, 0},
       [](DAEDataset* ds) { SetValue<int8_t>(ds, 0, 0, -2); },
       W(0) + W(0xFFFFFFFE)},
      {"u8_zero_extended",
       {kCtUInt8, 0},
       [](DAEDataset* ds) { SetValue<uint8_t>(ds, 0, 0, 200); },
       W(0) + W(200)},
      {"i16_sign_extended",
       {kCtInt16, 0},
       [](DAEDataset* ds) { SetValue<int16_t>(ds, 0, 0, -3); },
       W(0) + W(0xFFFFFFFD)},
      {"u16_zero_extended",
       {kCtUInt16, 0},
       [](DAEDataset* ds) { SetValue<uint16_t>(ds, 0, 0, 65535); },
       W(0) + W(0xFFFF)},
      {"date_fields_in_words",
       {kCtDate, 0},
       [](DAEDataset* ds) {
         SetValue(ds, 0, 0, DAEDate{2024, 2, 29});
       },
       W(0) + W(2024) + W(2) + W(29)},
      {"timestamp_fields_then_fraction",
       {kCtTimestamp, 0},
       [](DAEDataset* ds) {
         SetValue(ds, 0, 0, DAETimestamp{2024, 1, 2, 3, 4, 5, 123});
       },
       W(0) + W(2024) + W(1) + W(2) + W(3) + W(4) + W(5) + W(123)},
      {"empty_text_is_its_length",
       {kCtTextCell, 0},
       [](DAEDataset* ds) { SetCounted(ds, 0, 0, ""); },
       W(0) + W(0)},
      {"u8_length_widened",
       {kCtText8, 10},
       [](DAEDataset* ds) { SetPrefixed<uint8_t>(ds, 0, 0, 2, "ab", 2); },
       W(0) + W(2) + "ab"},
      {"wide_cell_characters",
       {kCtWideCell, 0},
       [](DAEDataset* ds) { SetWide(ds, 0, 0, L"\u00E9"); },
       W(0) + W(1) + W(0xE9)},
      {"fixed_text_whole_width",
       {kCtFixedText, 4},
       [](DAEDataset* ds) { SetBytes(ds, 0, 0, "ab", 2); },
       W(0) + std::string("ab\0\0", 4)},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset ds(MakeDataset({c.column}, 1));
    c.fill(ds.get());
    TempFiles files;
    ASSERT_EQ(dsc_XferRowset(kDscWrite, files.data, files.offsets, ds.get(), 0, 0), 1);
    // The first 16 bytes are the header and the single column's descriptor, so the rest is the one
    // row.
    EXPECT_EQ(files.DataBytes().substr(16), c.row);
    DAEDataset back{};
    ASSERT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &back, 0, 0), 1);
    ExpectSameRows(ds.get(), &back);
    DAEDatasetClear(&back);
  }
}

TEST(DscFile, CellsThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    ColLayout column;
    void (*spoil)(DAEDataset* ds);
  };
  // Type 28 lies just past the 0..27 that AllTypes covers; the length cases set a count larger
  // than the cell's width, e.g. 9 bytes in a width of 4.
  const Case cases[] = {
      {"unknown_type", {kCtInt32, 0}, [](DAEDataset* ds) { ds->cols[0].type = 28; }},
      {"width_below_the_value", {kCtTimestamp, 0}, [](DAEDataset* ds) { ds->cols[0].width = 4; }},
      {"u8_length_beyond_cell",
       {kCtText8, 4},
       [](DAEDataset* ds) { SetPrefixed<uint8_t>(ds, 0, 0, 9, "", 0); }},
      {"u32_count_beyond_cell",
       {kCtWide32, 2},
       [](DAEDataset* ds) { SetPrefixed<uint32_t>(ds, 0, 0, 3, "", 0); }},
      {"length_without_buffer",
       {kCtTextCell, 0},
       [](DAEDataset* ds) {
         reinterpret_cast<DAEBytesCell*>(DAEDatasetCell(&ds->cols[0], 0))->length = 5;
         ds->cols[0].indicators[0] = kIndValue;
       }},
      {"no_rows", {kCtInt32, 0}, [](DAEDataset* ds) { ds->row_count = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset ds(MakeDataset({c.column}, 1));
    c.spoil(ds.get());
    TempFiles files;
    EXPECT_EQ(dsc_XferRowset(kDscWrite, files.data, files.offsets, ds.get(), 0, 0), 0);
  }
}

TEST(DscFile, DamagedFilesAreRefused) {
  // Columns int32 and u8-length text of width 5; one row: 7, "abc".
  // Data file: header 0..7, columns 8..23, row from 24: indicator, 7,
  // indicator, length (at 36), "abc".
  struct Case {
    const char* name;
    long offset;  // a word to overwrite, or -1 to cut the file short
    uint32_t word;
  };
  // Offset 0 is the column count, 4 the row count, 8 and 12 column 0's type and width; width 2 is
  // below an int32's four bytes, and length 200 exceeds the text's width.
  const Case cases[] = {
      {"no_columns", 0, 0},
      {"row_count_beyond_rows", 4, 2},
      {"unknown_type", 8, 28},
      {"width_below_the_value", 12, 2},
      {"length_beyond_cell", 36, 200},
      {"cut_short", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset ds(MakeDataset({{kCtInt32, 0}, {kCtText8, 4}}, 1));
    SetValue<int32_t>(ds.get(), 0, 0, 7);
    SetPrefixed<uint8_t>(ds.get(), 1, 0, 3, "abc", 3);
    TempFiles files;
    ASSERT_EQ(dsc_XferRowset(kDscWrite, files.data, files.offsets, ds.get(), 0, 0), 1);
    if (c.offset >= 0) {
      files.Patch(c.offset, c.word);
    } else {
      // With the row at 24, the int32 indicator and value fill 24..31, the text's indicator
      // 32..35, its length 36..39 and abc 40..42; cutting at 41 leaves only the a.
      ASSERT_EQ(ftruncate(fileno(files.data), 41), 0);
    }
    DAEDataset back{};
    EXPECT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &back, 0, 0), 0);
    EXPECT_EQ(back.cols, nullptr);  // nothing half-read is left
    EXPECT_EQ(back.row_count, 0u);
  }
}

TEST(DscFile, AppendAddsRowsOfTheSameLayoutOnly) {
  // first and more share a layout; other differs in its second column's type; none has another
  // layout but no rows.
  OwnedDataset first(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 2));
  OwnedDataset more(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}}, 3));
  OwnedDataset other(MakeDataset({{kCtInt32, 0}, {kCtBinaryCell, 0}}, 1));
  OwnedDataset none(MakeDataset({{kCtDouble, 0}}, 0));
  for (int32_t r = 0; r < 2; ++r) SetValue<int32_t>(first.get(), 0, r, r);
  for (int32_t r = 0; r < 3; ++r) SetCounted(more.get(), 1, r, std::to_string(r));
  TempFiles files;
  ASSERT_EQ(dsc_XferRowset(kDscWrite, files.data, files.offsets, first.get(), 0, 0), 1);
  EXPECT_EQ(dsc_AppendRows(files.data, files.offsets, other.get()), 0);
  // A zero-row dataset is accepted even with a different layout, and adds no rows.
  EXPECT_EQ(dsc_AppendRows(files.data, files.offsets, none.get()), 1);
  ASSERT_EQ(dsc_AppendRows(files.data, files.offsets, more.get()), 1);

  DAEDataset back{};
  // Count 0 reads to the end: from row 1, that is first's row 1 and more's three rows, four in
  // all.
  ASSERT_EQ(dsc_XferRowset(kDscRead, files.data, files.offsets, &back, 1, 0), 1);
  ASSERT_EQ(back.row_count, 4u);
  ExpectSameRow(first.get(), 1, &back, 0);
  for (uint32_t r = 0; r < 3; ++r) ExpectSameRow(more.get(), r, &back, r + 1);
  DAEDatasetClear(&back);
}

// ---- The cache -------------------------------------------------------------------

// Collects the lines logged while it lives (and keeps them off stderr).
class LogCapture {
 public:
  LogCapture() {
    // The callback finds the capture through d->user, set to this, so the object must stay put;
    // copying is deleted for that reason.
    dest_ = log_open_callback(
        [](LogDest* d, int, const char* text) { static_cast<LogCapture*>(d->user)->text_ += text; },
        nullptr, this, kLogDebug, kLogSelectAll, 0);
  }
  ~LogCapture() { log_close(dest_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  LogDest* dest_ = nullptr;
  std::string text_;
};

// The rows the fake lower cursor serves, and what it saw.
struct LowerCursor {
  const DAEDataset* source = nullptr;
  uint32_t next = 0;  // next source row to hand out
  int calls = 0;
  int fail_on_call = 0;  // 1-based fetch that fails; 0: none
  uint16_t largest_ask = 0;
};
// A global, because the Fetch slot is a plain function with no context argument; tests reset it
// through Rewind.
LowerCursor g_cursor;

constexpr int kFetchFailure = kDaeCommLinkFailure;

// The lower Fetch slot: fills the caller's empty dataset in place, as the
// driver does, with the next rows of the source (none at the end).
int FakeFetch(uint32_t /*cursor*/, uint16_t n, DAEDataset* out) {
  ++g_cursor.calls;
  g_cursor.largest_ask = std::max(g_cursor.largest_ask, n);
  // The failing call returns before any row is copied or counted, so next stays where it was.
  if (g_cursor.calls == g_cursor.fail_on_call) return kFetchFailure;
  // At the end of the source k is 0 and an empty dataset comes back, which ends the cache's fill.
  uint32_t k = std::min<uint32_t>(n, g_cursor.source->row_count - g_cursor.next);
  DAEDataset* target = out;
  // The caller's dataset is passed as the target, so out itself is given the source's layout for k
  // rows.
  int rc = DAEDatasetCloneLayout(&target, g_cursor.source, k);
  for (uint32_t j = 0; rc == kDaeOk && j < k; ++j) {
    rc = DAEDatasetRowCopy(out, g_cursor.source, j, g_cursor.next + j, 0);
  }
  g_cursor.next += k;
  return rc;
}

// Row r: id r; a text (NULL every seventh row); a wide text; a
// u32-length text; a double.
DAEDataset* ResultRows(uint32_t n) {
  DAEDataset* ds = MakeDataset(
      {{kCtInt32, 0}, {kCtTextCell, 0}, {kCtWideCell, 0}, {kCtText32, 12}, {kCtDouble, 0}}, n);
  for (uint32_t r = 0; r < n; ++r) {
    std::string text = "row " + std::to_string(r);
    SetValue<int32_t>(ds, 0, r, static_cast<int32_t>(r));
    // The text is NULL for rows 3, 10, 17 and so on, where r % 7 is 3.
    if (r % 7 != 3) SetCounted(ds, 1, r, text);
    SetWide(ds, 2, r, L"\u0175 " + std::to_wstring(r));
    SetPrefixed<uint32_t>(ds, 3, r, static_cast<uint32_t>(text.size()), text.data(), text.size());
    SetValue<double>(ds, 4, r, r * 0.5);
  }
  return ds;
}

class DscCache : public ::testing::Test {
 protected:
  DscCache() {
    // Only the Fetch slot is filled; lower_ points the cache at this table.
    table_.Fetch = FakeFetch;
    lower_.table = &table_;
    DSC_Init(&cache_);
  }
  ~DscCache() override {
    DSC_Close(&cache_);
    DAEDatasetClear(&rows_);
    DAEDatasetFree(&source_);
  }

  // The next fill reads a result of n rows.
  void Serve(uint32_t n) {
    DAEDatasetFree(&source_);
    source_ = ResultRows(n);
    Rewind();
  }
  // Resets the fake cursor to the start of source_, with no calls counted and no failure set.
  void Rewind() { g_cursor = LowerCursor{source_}; }

  // 7 is the lower cursor handle handed on to FakeFetch, which ignores it.
  int Fill() { return dsc_Open(&cache_, &lower_, 7, &rows_, &count_); }

  // Result rows [p, p + n) that exist are resident and hold their values.
  void ExpectResident(uint32_t start, uint32_t p, uint32_t n) {
    // Rows past the end of the result are not checked, so a window near the end may hold fewer
    // than n.
    uint32_t end = std::min(p + n, source_->row_count);
    for (uint32_t r = p; r < end; ++r) {
      // Result row r sits at index r - start of rows_.
      ASSERT_LT(r - start, rows_.row_count) << "row " << r;
      ExpectSameRow(source_, r, &rows_, r - start);
    }
  }

  LogCapture log_;
  DRV_MethodTable table_{};
  DRV_Descriptor lower_{};
  DSC cache_;
  DAEDataset rows_{};
  DAEDataset* source_ = nullptr;
  uint32_t count_ = 0;
};

TEST_F(DscCache, SpillsToFilesBeyond5000Rows) {
  struct Case {
    uint32_t rows;
    uint32_t state;
  };
  // 5000 rows still stay in memory; the 5001st makes the cache spill to files.
  const Case cases[] = {{0, kDscInMemory},
                        {199, kDscInMemory},
                        {5000, kDscInMemory},
                        {5001, kDscInFiles},
                        {12345, kDscInFiles}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Serve(c.rows);
    ASSERT_EQ(Fill(), kDaeOk);
    EXPECT_EQ(count_, c.rows);
    EXPECT_EQ(cache_.state, c.state);
    EXPECT_EQ(g_cursor.largest_ask, kDscFetchRows);
    // Each fetch asks for up to 200 rows and one more returns none: 12345 rows take 61 full
    // fetches, one of 145 and the empty one, (12345 + 199) / 200 + 1 = 63.
    EXPECT_EQ(g_cursor.calls, static_cast<int>((c.rows + 199) / 200 + 1));  // and one empty
    if (c.state == kDscInMemory) {
      EXPECT_EQ(rows_.row_count, c.rows);
      ExpectResident(0, 0, c.rows);
      continue;
    }
    EXPECT_EQ(rows_.row_count, 0u);  // rows live in the files now
    ASSERT_EQ(DSC_ReadAll(&cache_, &rows_, 0), kDaeOk);
    // Reading from row 0 brings in kDscResidentRows rows, not the whole result.
    EXPECT_EQ(rows_.row_count, kDscResidentRows);
    ExpectResident(0, 0, kDscResidentRows);
    // Reading from the last row still makes that row resident.
    ASSERT_EQ(DSC_ReadAll(&cache_, &rows_, c.rows - 1), kDaeOk);
    ExpectResident(c.rows - 1, c.rows - 1, 1);
  }
}

TEST_F(DscCache, WindowFollowsRequestsInEveryDirection) {
  const uint32_t total = 12345;
  Serve(total);
  ASSERT_EQ(Fill(), kDaeOk);
  ASSERT_EQ(cache_.state, kDscInFiles);
  struct Step {
    const char* name;
    int32_t p;
    uint32_t n;
    uint32_t start;   // first resident row afterwards
    uint32_t window;  // window afterwards
  };
  // The expected starts centre the request in the window: 4991 + 10 / 2 − 5000 / 2 = 2496 and
  // 12340 + 5 − 2500 = 9845, with starts below 0 held at 0.
  const Step steps[] = {
      {"first_read_starts_at_0", 0, 10, 0, 5000},
      {"inside_window_stays", 4990, 10, 0, 5000},
      {"forward_past_window", 4991, 10, 2496, 5000},
      {"backward_before_window", 2000, 10, 0, 5000},
      {"jump_to_the_end", 12340, 10, 9845, 5000},
      {"backward_from_the_end", 9000, 10, 6505, 5000},
      {"large_request_grows_window", 10000, 3000, 8500, 6000},
      {"window_keeps_its_size", 0, 10, 0, 6000},
      {"at_the_very_end", 12345, 10, 9350, 6000},
  };
  // kDscNoWindow means nothing is resident yet, so the first step must read a window.
  uint32_t start = kDscNoWindow;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(DSC_EnsureWindow(&cache_, s.p, s.n, &start, &rows_), kDaeOk);
    EXPECT_EQ(start, s.start);
    // A request of 3000 rows, more than half of 5000, grows the window to 6000 = 2 × 3000, which
    // it keeps afterwards; 10000 + 1500 − 3000 = 8500.
    EXPECT_EQ(cache_.window, s.window);
    ExpectResident(start, s.p, s.n);
  }
  // Rowset by rowset, forward then backward over the whole result.
  for (uint32_t p = 0; p < total; p += 10) {
    ASSERT_EQ(DSC_EnsureWindow(&cache_, static_cast<int32_t>(p), 10, &start, &rows_), kDaeOk);
    ExpectResident(start, p, 10);
  }
  // p-- > 0 runs p from total − 1 down to 0 without unsigned wrap-around.
  for (uint32_t p = total; p-- > 0;) {
    ASSERT_EQ(DSC_EnsureWindow(&cache_, static_cast<int32_t>(p), 1, &start, &rows_), kDaeOk);
    ExpectResident(start, p, 1);
  }
}

TEST_F(DscCache, CacheInMemoryServesEveryRowItHolds) {
  Serve(5000);
  ASSERT_EQ(Fill(), kDaeOk);
  struct Case {
    const char* name;
    int32_t p;
    uint32_t n;
    uint32_t start;
    int rc;
  };
  // In memory the start stays 0 and rows_ keeps all 5000 rows; a request may begin at row 5000,
  // one past the last, but not beyond it.
  const Case cases[] = {
      {"rowset_over_the_last_row", 4995, 10, 0, kDaeOk},
      {"rowset_larger_than_half_the_window", 0, 3000, 0, kDaeOk},
      {"right_at_the_end", 5000, 10, 0, kDaeOk},
      {"beyond_the_rows_held", 5001, 1, 0, kDaeGeneralError},
      {"no_window", 0, 10, kDscNoWindow, kDaeGeneralError},
      {"negative_row", -1, 1, 0, kDaeGeneralError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t start = c.start;
    EXPECT_EQ(DSC_EnsureWindow(&cache_, c.p, c.n, &start, &rows_), c.rc);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(rows_.row_count, 5000u);
  }
  EXPECT_EQ(DSC_ReadAll(&cache_, &rows_, 0), kDaeGeneralError);  // no files to read
}

TEST_F(DscCache, RefillReplacesAnEarlierResult) {
  Serve(6000);
  // The first fill spills 6000 rows to files; the refill of 5300 closes them and opens new ones,
  // as the log order below shows.
  ASSERT_EQ(Fill(), kDaeOk);
  ASSERT_EQ(cache_.state, kDscInFiles);
  Serve(5300);
  ASSERT_EQ(Fill(), kDaeOk);
  ASSERT_EQ(DSC_ReadAll(&cache_, &rows_, 5000), kDaeOk);
  EXPECT_EQ(rows_.row_count, 300u);  // not the 1000 rows of the first result on top
  ExpectResident(5000, 5000, 300);
  char id[32];
  std::snprintf(id, sizeof id, "pDSC=%p", static_cast<void*>(&cache_));
  std::string opened = std::string("dsc_Open: Opened temporary files for ") + id;
  std::string closed = std::string("DSC_Close: Closed temporary files for ") + id;
  size_t first_open = log_.text().find(opened);
  size_t close = log_.text().find(closed, first_open);
  ASSERT_NE(first_open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // The second open is searched for after the close, so the order open, close, open is what is
  // checked.
  EXPECT_NE(log_.text().find(opened, close), std::string::npos);
}

TEST_F(DscCache, FailedLowerFetchKeepsWhatCameBefore) {
  struct Case {
    int fail_on_call;
    uint32_t rows_before;
    uint32_t state;
  };
  // Failing the third fetch leaves two of 200 rows, 400 in memory; failing the 28th leaves 27 ×
  // 200 = 5400, past 5000 and so in files.
  const Case cases[] = {{3, 400, kDscInMemory}, {28, 5400, kDscInFiles}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_on_call);
    Serve(6000);
    g_cursor.fail_on_call = c.fail_on_call;
    EXPECT_EQ(Fill(), kFetchFailure);
    EXPECT_EQ(count_, c.rows_before);
    EXPECT_EQ(cache_.state, c.state);
    if (c.state == kDscInFiles) {
      ASSERT_EQ(DSC_ReadAll(&cache_, &rows_, 5000), kDaeOk);
    }
    // Spilled rows are read from row 5000, so 400 are expected there; in memory the rows start at
    // 0.
    uint32_t first = c.state == kDscInFiles ? 5000 : 0;
    EXPECT_EQ(rows_.row_count, c.rows_before - first);
    ExpectResident(first, first, c.rows_before - first);
  }
}

// Runs op once with failures off to count its file operations, then
// makes the n-th operation fail for a spread of n including the first and
// the last ones.
template <typename Op>
void ForEachFailingFileOp(Op op) {
  NoInjectedFailures guard;
  // A count too large to reach lets the first run fail nothing; the setter returns what is left,
  // so the difference is the number of file operations the run used.
  const long kMany = 1L << 40;
  TEST_dsc_fail_file_ops_after(kMany);
  op(-1);
  long total = kMany - TEST_dsc_fail_file_ops_after(-1);
  ASSERT_GT(total, 20);
  std::vector<long> points;
  // The points are the first 12, 39 spread evenly and the last 12 before total; op gets n, or -1
  // for the counting run.
  for (long n = 0; n < 12; ++n) points.push_back(n);
  for (long k = 1; k < 40; ++k) points.push_back(total * k / 40);
  for (long n = total - 12; n < total; ++n) points.push_back(n);
  for (long n : points) {
    SCOPED_TRACE(n);
    TEST_dsc_fail_file_ops_after(n);
    op(n);
    TEST_dsc_fail_file_ops_after(-1);
  }
}

TEST_F(DscCache, FileFailureWhileFillingLeavesAClosedEmptyCache) {
  Serve(5401);  // a spill of 5200 rows, then two appends
  // 5200 is 26 fetches of 200, the first total past 5000; the appends carry the remaining 200 and
  // 1 rows.
  ForEachFailingFileOp([&](long n) {
    Rewind();
    int rc = Fill();
    if (n < 0) {
      ASSERT_EQ(rc, kDaeOk);
      return;
    }
    // A failure at any point, even among the last operations, leaves the cache in memory with both
    // files closed and no rows.
    EXPECT_EQ(rc, kDaeGeneralError);
    EXPECT_EQ(cache_.state, kDscInMemory);
    EXPECT_EQ(cache_.data, nullptr);
    EXPECT_EQ(cache_.offsets, nullptr);
    EXPECT_EQ(rows_.row_count, 0u);
  });
  // A clean fill afterwards reads rows near the end, so no failed run left the cache unusable.
  Rewind();
  ASSERT_EQ(Fill(), kDaeOk);
  uint32_t start = kDscNoWindow;
  ASSERT_EQ(DSC_EnsureWindow(&cache_, 5390, 20, &start, &rows_), kDaeOk);
  ExpectResident(start, 5390, 20);
}

// Real short writes: the files may not grow beyond a limit, as on a full
// disk. The bytes that do not fit fail in a buffered write, a seek or the
// final flush, and every one of those is a clean error.
TEST_F(DscCache, FullDiskGivesAClosedEmptyCache) {
  Serve(5401);
  ASSERT_EQ(Fill(), kDaeOk);
  struct stat data_file {};
  // The full data file's size sets the limits: 4096 bytes, half of it, and one byte short.
  ASSERT_EQ(fstat(fileno(cache_.data), &data_file), 0);
  const rlim_t full = static_cast<rlim_t>(data_file.st_size);
  for (rlim_t limit : {rlim_t{4096}, full / 2, full - 1}) {
    SCOPED_TRACE(limit);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = limit;
    // SIGXFSZ is ignored so a write past the limit fails with an error instead of ending the
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Rewind();
    int rc = Fill();
    // Limit and handler are restored right after the fill, before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(rc, kDaeGeneralError);
    EXPECT_EQ(cache_.state, kDscInMemory);
    EXPECT_EQ(rows_.row_count, 0u);
  }
}

TEST_F(DscCache, FailedWindowReadLeavesNoWindow) {
  Serve(9000);
  ASSERT_EQ(Fill(), kDaeOk);
  ForEachFailingFileOp([&](long n) {
    uint32_t start = kDscNoWindow;
    // start is reset to kDscNoWindow on each run, so every call reads the window from the files.
    int rc = DSC_EnsureWindow(&cache_, 7000, 10, &start, &rows_);
    if (n < 0) {
      ASSERT_EQ(rc, kDaeOk);
      return;
    }
    EXPECT_EQ(rc, kDaeGeneralError);
    // A failed read reports no window and leaves rows_ without columns, so nothing half-read
    // remains.
    EXPECT_EQ(start, kDscNoWindow);
    EXPECT_EQ(rows_.cols, nullptr);
  });
  // Allocations of text buffers failing half-way through a window.
  NoInjectedFailures guard;
  // Each n lets that many allocations pass first; all five must still fail, so even 3000
  // allocations do not complete the window.
  for (long n : {0L, 1L, 5L, 100L, 3000L}) {
    SCOPED_TRACE(n);
    // start begins at 0, not kDscNoWindow, so the reset on failure shows.
    uint32_t start = 0;
    TEST_wire_fail_allocs_after(n);
    EXPECT_EQ(DSC_EnsureWindow(&cache_, 7000, 10, &start, &rows_), kDaeGeneralError);
    TEST_wire_fail_allocs_after(-1);
    EXPECT_EQ(start, kDscNoWindow);
  }
  // The files are unharmed: the same window reads whole afterwards.
  uint32_t start = kDscNoWindow;
  ASSERT_EQ(DSC_EnsureWindow(&cache_, 7000, 10, &start, &rows_), kDaeOk);
  ExpectResident(start, 7000, 10);
}

TEST_F(DscCache, MissingArgumentsGiveGeneralError) {
  uint32_t start = 0;
  DRV_Descriptor no_table{};
  // Each call leaves out one argument: no cache, no rows, a descriptor without a method table,
  // then no start, no cache, no rows.
  EXPECT_EQ(dsc_Open(nullptr, &lower_, 7, &rows_, &count_), kDaeGeneralError);
  EXPECT_EQ(dsc_Open(&cache_, &lower_, 7, nullptr, &count_), kDaeGeneralError);
  EXPECT_EQ(dsc_Open(&cache_, &no_table, 7, &rows_, &count_), kDaeGeneralError);
  EXPECT_EQ(DSC_EnsureWindow(&cache_, 0, 1, nullptr, &rows_), kDaeGeneralError);
  EXPECT_EQ(DSC_EnsureWindow(nullptr, 0, 1, &start, &rows_), kDaeGeneralError);
  EXPECT_EQ(DSC_ReadAll(&cache_, nullptr, 0), kDaeGeneralError);
}

}  // namespace
}  // namespace vnh
