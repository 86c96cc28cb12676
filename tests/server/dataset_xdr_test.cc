// DAEDataset on the wire: one round trip over every client type, golden
// bytes for the layout, and malformed input that must fail cleanly (no
// overflow, no large allocation; run under ASan).
#include "server/dataset_xdr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "harness/dataset_fixture.h"
#include "harness/xdr_fixture.h"
#include "rpc/xdr_rec.h"
#include "server/wire_alloc.h"
#include "server/wire_xdr.h"

namespace vnh {
namespace {

using testing::Bytes;
using testing::CellText;
using testing::Concat;
using testing::Decode;
using testing::Encode;
using testing::Free;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;
using testing::SetWide;
using testing::Units;

Bytes EncodeDataset(DAEDataset* ds) {
  bool ok = false;
  Bytes wire = Encode([&](XDR* x) { return xdr_DAEDataset(x, ds); }, &ok);
  EXPECT_TRUE(ok);
  return wire;
}

// Stores one sample value per client type in row `row` of column `col`.
void SetSample(DAEDataset* ds, uint16_t col, uint32_t row) {
  const uint32_t type = ds->cols[col].type;
  const std::wstring wide = L"z\u00E9\u20AC\U0001F600";  // 1, 2, 3 and 4 UTF-8 bytes
  switch (type) {
    case kCtNone:
      ds->cols[col].indicators[row] = kIndValue;
      break;
    case kCtFixedText:
      SetBytes(ds, col, row, "fixed", 5);
      break;
    case kCtUInt8:
    case kCtByte:
      SetValue<uint8_t>(ds, col, row, 0xFE);
      break;
    case kCtInt8:
      SetValue<int8_t>(ds, col, row, -5);
      break;
    case kCtInt16:
      SetValue<int16_t>(ds, col, row, -30000);
      break;
    case kCtInt32:
      SetValue<int32_t>(ds, col, row, -2000000000);
      break;
    case kCtUInt16:
      SetValue<uint16_t>(ds, col, row, 65000);
      break;
    case kCtUInt32:
      SetValue<uint32_t>(ds, col, row, 4000000000u);
      break;
    case kCtFloat:
      SetValue<float>(ds, col, row, 1.5f);
      break;
    case kCtDouble:
      SetValue<double>(ds, col, row, -2.25);
      break;
    case kCtDate:
      SetValue(ds, col, row, DAEDate{-44, 3, 15});
      break;
    case kCtTime:
      SetValue(ds, col, row, DAETime{23, 59, 58});
      break;
    case kCtTimestamp:
      SetValue(ds, col, row, DAETimestamp{2024, 1, 31, 12, 30, 45, 123});
      break;
    case kCtFixedBinary:
      SetBytes(ds, col, row, "\0\1\2\3\4", 5);
      break;
    case kCtTextCell:
      SetCounted(ds, col, row, "counted");
      break;
    case kCtBinaryCell:
      SetCounted(ds, col, row, std::string("\0bin", 4));
      break;
    case kCtCString:
      SetBytes(ds, col, row, "cstr", 5);
      break;
    case kCtText8:
    case kCtBinary8:
      SetBytes(ds, col, row, "\x03u8x", 4);
      break;
    case kCtText16:
    case kCtBinary16:
      SetBytes(ds, col, row, "\x03\x00u16", 5);
      break;
    case kCtText32:
    case kCtBinary32:
      SetBytes(ds, col, row, "\x03\0\0\0u32", 7);
      break;
    case kCtFixedWide:
    case kCtWideCString:
      SetBytes(ds, col, row, wide.data(), wide.size() * sizeof(wchar_t));
      break;
    case kCtWideCell:
      SetWide(ds, col, row, wide);
      break;
    case kCtWide32: {
      uint32_t count = static_cast<uint32_t>(wide.size());
      SetBytes(ds, col, row, &count, 4);
      std::memcpy(testing::Cell(ds, col, row) + 4, wide.data(), wide.size() * sizeof(wchar_t));
      break;
    }
  }
}

// The type a column arrives as.
uint32_t ArrivingType(uint32_t type) {
  if (type >= kCtCString && type <= kCtText32) return kCtTextCell;
  if (type >= kCtBinary8 && type <= kCtBinary32) return kCtBinaryCell;
  if (type == kCtWideCString || type == kCtWide32) return kCtWideCell;
  return type;
}

TEST(DatasetWire, RoundTripOfEveryClientType) {
  OwnedDataset ds(MakeDataset(
      {{0, 0},  {1, 5},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},
       {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 5}, {15, 0}, {16, 0}, {17, 8}, {18, 8}, {19, 8},
       {20, 8}, {21, 8}, {22, 8}, {23, 8}, {24, 4}, {25, 4}, {26, 0}, {27, 4}},
      4));
  ASSERT_NE(ds.get(), nullptr);
  for (uint16_t c = 0; c <= kCtLast; ++c) {
    SetSample(ds.get(), c, 0);  // row 1 stays NULL
    ds->cols[c].indicators[2] = kIndDataAtExec;
    ds->cols[c].indicators[3] = kIndNotFetched;
  }
  Bytes wire = EncodeDataset(ds.get());
  DAEDataset back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, wire));
  ASSERT_EQ(back.col_count, 28);
  ASSERT_EQ(back.row_count, 4u);
  for (uint16_t c = 0; c <= kCtLast; ++c) {
    SCOPED_TRACE(c);
    const DAEDatasetCol& col = back.cols[c];
    EXPECT_EQ(col.type, ArrivingType(c));
    EXPECT_EQ(col.width, DAEIsCellType(col.type) ? 16u : ds->cols[c].width);
    EXPECT_EQ(CellText(&back, c, 0), CellText(ds.get(), c, 0));
    EXPECT_EQ(col.indicators[1], kIndNull);
    EXPECT_EQ(col.indicators[2], kIndDataAtExec);
    EXPECT_EQ(col.indicators[3], kIndNotFetched);
  }
  // Text cells arrive NUL-terminated; wide cells with a zero character.
  EXPECT_EQ(reinterpret_cast<DAEBytesCell*>(testing::Cell(&back, 17, 0))->data[4], 0);
  EXPECT_EQ(testing::GetWide(&back, 25, 0), L"z\u00E9\u20AC\U0001F600");
  Free([&](XDR* x) { return xdr_DAEDataset(x, &back); });
  EXPECT_EQ(back.cols, nullptr);
}

// A memory stream that offers its buffer for in-place access only every
// `every`-th time (never for 0), as a record stream does not when the bytes
// asked for run past its buffer.
class StingyStream {
 public:
  StingyStream(uint8_t* bytes, uint32_t size, xdr_op op, int every) {
    xdrmem_create(&xdrs_, bytes, size, op);
    ops_ = *xdrs_.x_ops;
    memory_inline_ = ops_.x_inline;
    every_ = every;
    calls_ = 0;
    ops_.x_inline = [](XDR* x, uint32_t n) -> uint8_t* {
      return every_ != 0 && ++calls_ % every_ == 0 ? memory_inline_(x, n) : nullptr;
    };
    xdrs_.x_ops = &ops_;
  }
  XDR* get() { return &xdrs_; }

 private:
  XDR xdrs_;
  xdr_ops ops_;
  static inline uint8_t* (*memory_inline_)(XDR*, uint32_t) = nullptr;
  static inline int every_ = 0;
  static inline int calls_ = 0;
};

// Most cells are written into, and read from, the stream's buffer in place;
// the rest go through the codecs (when the buffer has no room left, as at
// the end of a record stream's buffer). Both give the same bytes and the
// same values, for every client type and indicator, whichever way each
// cell goes.
TEST(DatasetWire, CellsInPlaceAndThroughTheCodecsAgree) {
  OwnedDataset ds(MakeDataset(
      {{0, 0},  {1, 5},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},
       {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 5}, {15, 0}, {16, 0}, {17, 8}, {18, 8}, {19, 8},
       {20, 8}, {21, 8}, {22, 8}, {23, 8}, {24, 4}, {25, 4}, {26, 0}, {27, 4}},
      5));
  ASSERT_NE(ds.get(), nullptr);
  for (uint16_t c = 0; c <= kCtLast; ++c) {
    SetSample(ds.get(), c, 0);  // row 1 stays NULL
    ds->cols[c].indicators[2] = kIndDataAtExec;
    ds->cols[c].indicators[3] = kIndNotFetched;
    SetSample(ds.get(), c, 4);
  }
  SetCounted(ds.get(), 15, 4, "");  // an empty counted value: a count of 0
  const Bytes expected = EncodeDataset(ds.get());
  DAEDataset reference{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &reference); }, expected));
  for (int every : {0, 2, 3}) {
    SCOPED_TRACE(every);
    Bytes buffer(1 << 20);
    StingyStream out(buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_ENCODE, every);
    ASSERT_TRUE(xdr_DAEDataset(out.get(), ds.get()));
    buffer.resize(xdr_getpos(out.get()));
    EXPECT_EQ(buffer, expected);

    Bytes wire = expected;
    StingyStream in(wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE, every);
    DAEDataset back{};
    ASSERT_TRUE(xdr_DAEDataset(in.get(), &back));
    EXPECT_EQ(xdr_getpos(in.get()), wire.size());
    ASSERT_EQ(back.col_count, reference.col_count);
    for (uint16_t c = 0; c < back.col_count; ++c) {
      for (uint32_t r = 0; r < back.row_count; ++r) {
        SCOPED_TRACE(::testing::Message() << "column " << c << " row " << r);
        EXPECT_EQ(back.cols[c].indicators[r], reference.cols[c].indicators[r]);
        if (reference.cols[c].indicators[r] == kIndValue) {
          EXPECT_EQ(CellText(&back, c, r), CellText(&reference, c, r));
        }
      }
    }
    DAEDatasetClear(&back);
  }
  DAEDatasetClear(&reference);
}

// Stores `text` as the value of a cell of a narrow counted type (15 to 23).
void SetCountedSample(DAEDataset* ds, uint16_t col, uint32_t row, const std::string& text) {
  const uint32_t type = ds->cols[col].type;
  if (type == kCtTextCell || type == kCtBinaryCell) return SetCounted(ds, col, row, text);
  if (type == kCtCString) return SetBytes(ds, col, row, text.c_str(), text.size() + 1);
  const size_t prefix = type == kCtText8 || type == kCtBinary8     ? 1
                        : type == kCtText16 || type == kCtBinary16 ? 2
                                                                   : 4;
  const auto length = static_cast<uint32_t>(text.size());  // little-endian: low bytes first
  std::string cell(reinterpret_cast<const char*>(&length), prefix);
  SetBytes(ds, col, row, (cell + text).data(), prefix + text.size());
}

// Counted values of every length modulo 4, the empty one included, written
// in place into a buffer that held other bytes: the same bytes as the
// codecs write (padding zeroed), and the same values back.
TEST(DatasetWire, CountedValuesInPlaceAreWrittenWhole) {
  const uint32_t kTypes[] = {kCtTextCell, kCtBinaryCell, kCtCString,  kCtText8,   kCtText16,
                             kCtText32,   kCtBinary8,    kCtBinary16, kCtBinary32};
  const std::string kValues[] = {"", "a", "ab", "abc", "abcd", "abcde", "abcdefg"};
  constexpr uint32_t kRows = std::size(kValues) + 1;  // the last row stays NULL
  for (uint32_t type : kTypes) {
    SCOPED_TRACE(type);
    OwnedDataset ds(MakeDataset({{type, 8}}, kRows));
    ASSERT_NE(ds.get(), nullptr);
    for (uint32_t r = 0; r + 1 < kRows; ++r) SetCountedSample(ds.get(), 0, r, kValues[r]);
    Bytes by_codecs(4096, 0xAA);
    StingyStream all_codecs(by_codecs.data(), 4096, XDR_ENCODE, 0);
    ASSERT_TRUE(xdr_DAEDataset(all_codecs.get(), ds.get()));
    by_codecs.resize(xdr_getpos(all_codecs.get()));
    Bytes in_place(4096, 0xAA);
    XDR x;
    xdrmem_create(&x, in_place.data(), 4096, XDR_ENCODE);
    ASSERT_TRUE(xdr_DAEDataset(&x, ds.get()));
    in_place.resize(xdr_getpos(&x));
    EXPECT_EQ(in_place, by_codecs);

    DAEDataset back{};
    ASSERT_TRUE(Decode([&](XDR* d) { return xdr_DAEDataset(d, &back); }, in_place));
    for (uint32_t r = 0; r + 1 < kRows; ++r) EXPECT_EQ(CellText(&back, 0, r), kValues[r]) << r;
    EXPECT_EQ(back.cols[0].indicators[kRows - 1], kIndNull);
    DAEDatasetClear(&back);
  }
}

// A peer of a record stream in memory: what the writer sends is kept, and
// read back at most `max_read` bytes a read.
struct MemoryPeer {
  Bytes sent;
  size_t read_at = 0;
  size_t max_read = 0;
  static int Read(void* handle, char* buffer, int32_t length) {
    auto* peer = static_cast<MemoryPeer*>(handle);
    const size_t n =
        std::min({static_cast<size_t>(length), peer->max_read, peer->sent.size() - peer->read_at});
    if (n == 0) return -1;
    std::memcpy(buffer, peer->sent.data() + peer->read_at, n);
    peer->read_at += n;
    return static_cast<int>(n);
  }
  static int Write(void* handle, const char* buffer, int32_t length, bool /*more*/) {
    auto* peer = static_cast<MemoryPeer*>(handle);
    peer->sent.insert(peer->sent.end(), buffer, buffer + length);
    return length;
  }
};

// Counted values of many lengths among cells without values, sent in
// fragments of a record stream and read back a few bytes at a time: cells,
// and the units that open them, are split across fragments and the end of
// the reader's buffer in every way. Each arrives whole, as the same bytes
// read from memory give it.
TEST(DatasetWire, CellsSplitAcrossARecordStreamsBufferArriveWhole) {
  const uint32_t kTypes[] = {kCtTextCell, kCtBinaryCell, kCtCString,   kCtText8,
                             kCtText16,   kCtText32,     kCtBinary8,   kCtBinary16,
                             kCtBinary32, kCtDouble,     kCtTimestamp, kCtWideCell};
  constexpr uint16_t kCols = std::size(kTypes);
  constexpr uint32_t kRows = 24;
  std::initializer_list<testing::ColLayout> layouts = {
      {kTypes[0], 24}, {kTypes[1], 24}, {kTypes[2], 24}, {kTypes[3], 24},
      {kTypes[4], 24}, {kTypes[5], 24}, {kTypes[6], 24}, {kTypes[7], 24},
      {kTypes[8], 24}, {kTypes[9], 0},  {kTypes[10], 0}, {kTypes[11], 0}};
  OwnedDataset ds(MakeDataset(layouts, kRows));
  ASSERT_NE(ds.get(), nullptr);
  for (uint16_t c = 0; c < kCols; ++c) {
    for (uint32_t r = 0; r < kRows; ++r) {
      // Runs of cells without values, of each kind, and at the column's
      // end in every other column.
      const uint32_t kind = (r * 7 + c) % 5;
      const bool last_without = r + 1 == kRows && c % 2 == 0;
      if (kind == 0 || last_without) continue;  // NULL
      if (kind == 1) {
        ds->cols[c].indicators[r] = kIndDataAtExec;
        continue;
      }
      if (kTypes[c] >= kCtTextCell && kTypes[c] <= kCtBinary32) {
        SetCountedSample(ds.get(), c, r, std::string("0123456789abcdefghijklm", (r * 5 + c) % 24));
      } else {
        SetSample(ds.get(), c, r);
      }
    }
  }
  const Bytes wire = EncodeDataset(ds.get());
  DAEDataset reference{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &reference); }, wire));
  for (uint16_t c = 0; c < kCols; ++c) {
    for (uint32_t r = 0; r < kRows; ++r) {
      ASSERT_EQ(reference.cols[c].indicators[r], ds->cols[c].indicators[r]) << c << " " << r;
      EXPECT_EQ(CellText(&reference, c, r), CellText(ds.get(), c, r)) << c << " " << r;
    }
  }

  for (uint32_t fragment : {100u, 4000u}) {
    MemoryPeer peer;
    XDR out;
    xdrrec_create(&out, fragment, fragment, &peer, MemoryPeer::Read, MemoryPeer::Write);
    out.x_op = XDR_ENCODE;
    ASSERT_TRUE(xdr_DAEDataset(&out, ds.get()));
    ASSERT_TRUE(xdrrec_endofrecord(&out, kTrue));
    xdr_destroy(&out);
    for (size_t max_read : {1, 2, 3, 5, 13, 64, 1 << 20}) {
      SCOPED_TRACE(::testing::Message()
                   << "fragments of " << fragment << ", reads of " << max_read);
      peer.read_at = 0;
      peer.max_read = max_read;
      XDR in;
      xdrrec_create(&in, fragment, fragment, &peer, MemoryPeer::Read, MemoryPeer::Write);
      in.x_op = XDR_DECODE;
      ASSERT_TRUE(xdrrec_skiprecord(&in));
      DAEDataset back{};
      ASSERT_TRUE(xdr_DAEDataset(&in, &back));
      EXPECT_TRUE(xdrrec_eof(&in));  // the record was read to its end
      xdr_destroy(&in);
      ASSERT_EQ(back.col_count, kCols);
      for (uint16_t c = 0; c < kCols; ++c) {
        for (uint32_t r = 0; r < kRows; ++r) {
          SCOPED_TRACE(::testing::Message() << "column " << c << " row " << r);
          ASSERT_EQ(back.cols[c].indicators[r], reference.cols[c].indicators[r]);
          if (back.cols[c].indicators[r] == kIndValue) {
            EXPECT_EQ(CellText(&back, c, r), CellText(&reference, c, r));
          }
        }
      }
      DAEDatasetClear(&back);
    }
  }
  DAEDatasetClear(&reference);
}

TEST(DatasetWire, GoldenBytes) {
  struct Case {
    const char* name;
    DAEDataset* ds;
    Bytes wire;
  };
  OwnedDataset no_rows(MakeDataset({{kCtInt32, 0}, {kCtInt32, 0}, {kCtInt32, 0}}, 0));
  OwnedDataset column_major(MakeDataset({{kCtInt32, 0}, {kCtInt16, 0}}, 2));
  SetValue<int32_t>(column_major.get(), 0, 0, 7);
  SetValue<int16_t>(column_major.get(), 1, 1, -2);  // cells (0,1) and (1,0) stay NULL
  OwnedDataset cstring(MakeDataset({{kCtCString, 10}}, 1));
  SetBytes(cstring.get(), 0, 0, "hello", 6);
  OwnedDataset wide32(MakeDataset({{kCtWide32, 10}}, 1));
  const uint32_t two_chars[3] = {2, 'h', 'i'};
  SetBytes(wide32.get(), 0, 0, two_chars, sizeof two_chars);
  const Case kCases[] = {
      {"no rows: two units", no_rows.get(), Units({3, 0})},
      {"column by column, NULL as -1", column_major.get(),
       Units({2, 2, 5, 4, 0, 7, 0xFFFFFFFF, 4, 2, 0xFFFFFFFF, 0, 0xFFFFFFFE})},
      {"type 17 width 11 goes as 15", cstring.get(),
       Concat({Units({1, 1, 15, 11, 0, 5}), Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}})},
      {"type 27 width 44 goes as 26 width 10", wide32.get(),
       Concat({Units({1, 1, 26, 10, 0, 2, 2}), Bytes{'h', 'i', 0, 0}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeDataset(c.ds), c.wire);
  }

  DAEDataset back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, kCases[0].wire));
  EXPECT_EQ(back.col_count, 0);
  EXPECT_EQ(back.cols, nullptr);
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, Units({0, 5})));
  EXPECT_EQ(back.row_count, 5u);  // no columns, but the row count arrives
  EXPECT_EQ(back.col_count, 0);
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, kCases[2].wire));
  EXPECT_EQ(back.cols[0].type, kCtTextCell);
  EXPECT_EQ(back.cols[0].width, 16u);
  auto* cell = reinterpret_cast<DAEBytesCell*>(back.cols[0].values);
  EXPECT_EQ(cell->length, 5u);
  EXPECT_STREQ(reinterpret_cast<char*>(cell->data), "hello");
  DAEDatasetClear(&back);
}

// A counted cell opens with its indicator and, when that is 0, its count;
// a cell without a value opens with its indicator alone, so the next unit
// is the next cell's indicator. The indicator is the unit's low 16 bits.
TEST(DatasetWire, CountedCellsOpenWithTheirIndicator) {
  const Bytes ab = {'a', 'b', 0, 0};
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<uint16_t> indicators;
    std::vector<std::string> values;  // of the cells with indicator 0
  };
  const Case kCases[] = {
      {"NULL, value, data at execution",
       Concat({Units({1, 3, 15, 16, 0xFFFFFFFF, 0, 2}), ab, Units({0xFFFFFFFE})}),
       {kIndNull, kIndValue, kIndDataAtExec},
       {"", "ab", ""}},
      {"two NULLs, then a value at the column's end",
       Concat({Units({1, 3, 19, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 2}), ab}),
       {kIndNull, kIndNull, kIndValue},
       {"", "", "ab"}},
      {"empty values", Units({1, 3, 16, 16, 0, 0, 0, 0, 0, 0}), {0, 0, 0}, {"", "", ""}},
      {"a value, then a NULL at the column's end",
       Concat({Units({1, 2, 17, 3, 0, 2}), ab, Units({0xFFFFFFFF})}),
       {kIndValue, kIndNull},
       {"ab", ""}},
      {"high bits of an indicator ignored",
       Concat({Units({1, 2, 15, 16, 0x00010000, 2}), ab, Units({0x1234FFFF})}),
       {kIndValue, kIndNull},
       {"ab", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DAEDataset ds{};
    ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &ds); }, c.wire));
    ASSERT_EQ(ds.row_count, c.indicators.size());
    for (uint32_t r = 0; r < ds.row_count; ++r) {
      EXPECT_EQ(ds.cols[0].indicators[r], c.indicators[r]) << r;
      if (c.indicators[r] == kIndValue) {
        EXPECT_EQ(CellText(&ds, 0, r), c.values[r]) << r;
      }
    }
    DAEDatasetClear(&ds);
  }
}

TEST(DatasetWire, MalformedInputFailsWithoutLargeAllocations) {
  struct Case {
    const char* name;
    Bytes wire;
  };
  const Case kCases[] = {
      {"negative row count", Units({1, 0xFFFFFFFF})},
      {"huge row count", Units({1, 0x7FFFFFFF, 5, 4})},
      {"type above 27", Units({1, 1, 28, 4, 0, 0})},
      {"int32 with width 8", Units({1, 1, 5, 8, 0, 0})},
      {"double with width 4", Units({1, 1, 10, 4, 0, 0, 0})},
      {"width x rows beyond the cap", Units({1, 1u << 20, 1, 0x7FFFFFFF})},
      {"wide width overflows", Units({1, 1, 24, 0x40000001})},
      {"many wide columns beyond the total", Units({65535, 1u << 20, 24, 64})},
      {"u16 prefix with odd width", Units({1, 1, 19, 5, 0, 1, 0})},
      {"string longer than its cell", Units({1, 1, 17, 4, 0, 4, 0})},
      {"u8 length beyond the cell", Units({1, 1, 18, 4, 0, 4, 0})},
      {"u8 length beyond a byte", Units({1, 1, 18, 300, 0, 256})},
      {"u32 length beyond the cell", Units({1, 1, 23, 8, 0, 5, 0, 0})},
      {"wide string count beyond the cell", Units({1, 1, 25, 8, 0, 2, 2, 0x61620000})},
      {"wide count beyond the cell", Units({1, 1, 27, 8, 0, 2, 2, 0x61620000})},
      {"counted text beyond the cap", Units({1, 1, 15, 16, 0, 0x7FFFFFFF})},
      {"counted wide text beyond the cap", Units({1, 1, 26, 16, 0, 0x3FFFFFFF})},
      {"truncated UTF-8", Concat({Units({1, 1, 24, 1, 0, 2}), Bytes{0xE2, 0x82, 0, 0}})},
      {"UTF-8 left over", Concat({Units({1, 1, 26, 16, 0, 1, 2}), Bytes{'a', 'b', 0, 0}})},
      {"invalid UTF-8", Concat({Units({1, 1, 26, 16, 0, 2, 2}), Bytes{0xFF, 'a', 0, 0}})},
      {"missing cells", Units({1, 3, 5, 4, 0, 1})},
      {"u8 length beyond the cell, with its indicator", Units({1, 2, 18, 4, 0, 4, 0, 0xFFFFFFFF})},
      {"u8 length beyond the cell, after a NULL",
       Units({1, 3, 18, 4, 0xFFFFFFFF, 0, 4, 0, 0xFFFFFFFF})},
      {"counted text beyond the cap, with its indicator",
       Units({1, 2, 15, 16, 0, 0x04000001, 0xFFFFFFFF})},
      {"counted bytes beyond the cap, after a NULL",
       Units({1, 3, 16, 16, 0xFFFFFFFF, 0, 0x04000001, 0xFFFFFFFF})},
      {"counted text cut after its count", Units({1, 2, 15, 16, 0, 5})},
      {"column cut after a NULL", Units({1, 3, 15, 16, 0xFFFFFFFF, 0})},
  };
  TEST_wire_largest_alloc(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DAEDataset ds{};
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &ds); }, c.wire));
    EXPECT_EQ(ds.cols, nullptr);  // a failed decode leaves nothing behind
    EXPECT_EQ(ds.row_count, 0u);
  }
  EXPECT_LT(TEST_wire_largest_alloc(false), size_t{4} << 20);
}

// A column's buffers grow as its cells arrive: input that declares the
// most the caps allow and then stops costs what it sent, whatever the type.
TEST(DatasetWire, DeclaredRowsAreAllocatedAsTheirCellsArrive) {
  struct Case {
    const char* name;
    uint32_t type, width;  // as sent
  };
  const Case kCases[] = {
      {"fixed text", kCtFixedText, 120},         {"int32", kCtInt32, 4},
      {"counted text", kCtTextCell, 16},         {"fixed wide", kCtFixedWide, 30},
      {"u32-prefixed binary", kCtBinary32, 100},
  };
  constexpr uint32_t kDeclared = 1u << 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (uint32_t sent : {0u, 1000u, 100000u}) {
      Bytes wire = Units({1, kDeclared, c.type, c.width});
      Bytes nulls(size_t{sent} * 4, 0xFF);  // NULL cells
      TEST_wire_largest_alloc(true);
      DAEDataset ds{};
      EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &ds); }, Concat({wire, nulls})));
      EXPECT_EQ(ds.cols, nullptr);
      // At most twice the rows that arrived, and never less than 64 KiB.
      const uint32_t width = c.type == kCtFixedWide  ? c.width * 4
                             : c.type == kCtTextCell ? 16
                                                     : c.width;
      EXPECT_LE(TEST_wire_largest_alloc(false),
                std::max<size_t>(size_t{2} * (sent + 1) * width + 1, 64 * 1024 + width))
          << sent;
    }
  }
}

// Rows beyond the first allocation arrive intact, column after column.
TEST(DatasetWire, ManyRowsRoundTrip) {
  constexpr uint32_t kRows = 70000;
  auto fixed = [](uint32_t r) {
    std::string text = std::to_string(r);
    text.resize(7, '\0');
    return text;
  };
  OwnedDataset ds(MakeDataset({{kCtInt32, 0}, {kCtTextCell, 0}, {kCtFixedText, 7}}, kRows));
  for (uint32_t r = 0; r < kRows; r += 3) {
    SetValue<int32_t>(ds.get(), 0, r, static_cast<int32_t>(r));
    SetCounted(ds.get(), 1, r, std::to_string(r));
    SetBytes(ds.get(), 2, r, fixed(r).data(), 7);
  }
  bool encoded = false;
  Bytes wire = Encode([&](XDR* x) { return xdr_DAEDataset(x, ds.get()); }, &encoded, 4 << 20);
  ASSERT_TRUE(encoded);
  DAEDataset back{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, wire));
  ASSERT_EQ(back.row_count, kRows);
  EXPECT_EQ(back.row_capacity, kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    const bool set = r % 3 == 0;
    ASSERT_EQ(back.cols[2].indicators[r], set ? kIndValue : kIndNull) << r;
    if (!set) continue;
    ASSERT_EQ(testing::GetValue<int32_t>(&back, 0, r), static_cast<int32_t>(r));
    ASSERT_EQ(testing::GetCounted(&back, 1, r), std::to_string(r));
    ASSERT_EQ(CellText(&back, 2, r), fixed(r));
  }
  DAEDatasetClear(&back);
  // Cut inside the second column, after its first growth: nothing leaks.
  Bytes cut(wire.begin(), wire.begin() + static_cast<long>(wire.size() / 2));
  EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, cut));
  EXPECT_EQ(back.cols, nullptr);
}

// One request budget spans every dataset of a call's arguments.
TEST(DatasetWire, RequestBudgetSpansTheDatasetsOfOneCall) {
  // 1 column of 1,000 fixed-text cells of width 1,000, all NULL: about 1 MB each.
  Bytes one = Concat({Units({1, 1000, kCtFixedText, 1000}), Bytes(4000, 0xFF)});
  Bytes three = Concat({one, one, one});
  struct Case {
    const char* name;
    uint64_t budget;  // 0: no request budget
    bool decodes;
  };
  const Case kCases[] = {
      {"no request budget", 0, true},
      {"room for three", 4u << 20, true},
      {"room for two", 2500000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WireBudget request{c.budget};
    DAEDataset ds[3]{};
    bool ok = Decode(
        [&](XDR* x) {
          RequestBudgetScope scope(x, c.budget != 0 ? &request : nullptr);
          bool_t all = kTrue;
          for (DAEDataset& d : ds) all = all && xdr_DAEDataset(x, &d);
          return all;
        },
        three);
    EXPECT_EQ(ok, c.decodes);
    EXPECT_EQ(request.refused, !c.decodes);
    for (DAEDataset& d : ds) DAEDatasetClear(&d);
  }
}

// A count beyond what the request may still allocate is refused before
// anything is allocated for it, whether it came with its indicator or
// alone (after a NULL, or in the column's last cell).
TEST(DatasetWire, CountsPastTheRequestBudgetAreRefusedBeforeTheirBytes) {
  struct Case {
    const char* name;
    Bytes wire;
  };
  const Case kCases[] = {
      {"with its indicator", Units({1, 2, 15, 16, 0, 100000, 0xFFFFFFFF})},
      {"after a NULL", Units({1, 3, 16, 16, 0xFFFFFFFF, 0, 100000, 0xFFFFFFFF})},
      {"in the last cell", Units({1, 1, 15, 16, 0, 100000})},
      {"its bytes in the buffer",
       Concat({Units({1, 2, 15, 16, 0, 60000}), Bytes(60000, 'x'), Units({0xFFFFFFFF})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WireBudget request{16 * 1024};
    DAEDataset ds{};
    TEST_wire_largest_alloc(true);
    EXPECT_FALSE(Decode(
        [&](XDR* x) {
          RequestBudgetScope scope(x, &request);
          return xdr_DAEDataset(x, &ds);
        },
        c.wire));
    EXPECT_TRUE(request.refused);
    EXPECT_LT(TEST_wire_largest_alloc(false), size_t{16 * 1024});
    EXPECT_EQ(ds.cols, nullptr);
  }
}

TEST(DatasetWire, EveryTruncationOfAValidRecordFails) {
  OwnedDataset ds(MakeDataset(
      {{kCtInt32, 0}, {kCtTextCell, 0}, {kCtWideCell, 0}, {kCtFixedWide, 4}, {kCtTimestamp, 0}},
      2));
  for (uint16_t c = 0; c < 5; ++c) SetSample(ds.get(), c, 1);
  Bytes wire = EncodeDataset(ds.get());
  for (size_t n = 0; n < wire.size(); ++n) {
    DAEDataset back{};
    Bytes cut(wire.begin(), wire.begin() + n);
    EXPECT_FALSE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &back); }, cut)) << n;
    EXPECT_EQ(back.cols, nullptr);
  }
}

// The decode's allocations are counted first; then each one in turn fails,
// the last included, and leaves nothing behind (ASan sees a leak).
TEST(DatasetWire, AllocationFailuresFailTheDecode) {
  OwnedDataset ds(MakeDataset({{kCtTextCell, 0}, {kCtWideCell, 0}}, 2));
  SetSample(ds.get(), 0, 0);
  SetSample(ds.get(), 1, 1);
  Bytes wire = EncodeDataset(ds.get());
  const auto decode = [&](DAEDataset* back) {
    return Decode([&](XDR* x) { return xdr_DAEDataset(x, back); }, wire);
  };
  constexpr long kMany = 1L << 40;
  TEST_wire_fail_allocs_after(kMany);
  DAEDataset counted{};
  ASSERT_TRUE(decode(&counted));
  const long allocations = kMany - TEST_wire_fail_allocs_after(-1);
  DAEDatasetClear(&counted);
  ASSERT_GT(allocations, 0);
  for (long n = 0; n < allocations; ++n) {
    SCOPED_TRACE(n);
    TEST_wire_fail_allocs_after(n);
    DAEDataset back{};
    EXPECT_FALSE(decode(&back));
    EXPECT_EQ(back.cols, nullptr);
    TEST_wire_fail_allocs_after(-1);
  }
}

TEST(DatasetWire, EncodingRefusesInconsistentCells) {
  OwnedDataset prefixed(MakeDataset({{kCtText16, 4}}, 1));
  SetBytes(prefixed.get(), 0, 0, "\x09\x00", 2);  // 9 bytes do not fit a 6-byte cell
  OwnedDataset counted(MakeDataset({{kCtTextCell, 0}}, 1));
  SetValue<uint32_t>(counted.get(), 0, 0, 3);  // length 3 without a buffer
  for (DAEDataset* ds : {prefixed.get(), counted.get()}) {
    bool ok = true;
    Encode([&](XDR* x) { return xdr_DAEDataset(x, ds); }, &ok);
    EXPECT_FALSE(ok);
  }
}

TEST(DatasetWire, OneColumn) {
  OwnedDataset ds(MakeDataset({{kCtDouble, 0}}, 2));
  SetValue<double>(ds.get(), 0, 1, 1.0);
  Bytes wire = Encode([&](XDR* x) { return xdr_DAEDatasetCol(x, &ds->cols[0], 2); });
  EXPECT_EQ(wire, Units({10, 8, 0xFFFFFFFF, 0, 0x3FF00000, 0}));
  DAEDatasetCol col{};
  ASSERT_TRUE(Decode([&](XDR* x) { return xdr_DAEDatasetCol(x, &col, 2); }, wire));
  double v = 0;
  std::memcpy(&v, col.values + 8, 8);
  EXPECT_EQ(v, 1.0);
  Free([&](XDR* x) { return xdr_DAEDatasetCol(x, &col, 2); });
  EXPECT_EQ(col.values, nullptr);
}

// The fuzz seeds are valid records, so that mutations start from the paths
// that succeed.
TEST(DatasetWire, FuzzSeedsDecode) {
  const std::string dir = std::string(VNH_SOURCE_DIR) + "/fuzz/corpus/dataset_decode_fuzz/";
  for (const char* name : {"no_rows", "no_columns", "ints_and_nulls", "text_cell", "wide_cell",
                           "fixed_wide", "mixed", "counted_nulls_at_column_ends"}) {
    SCOPED_TRACE(name);
    FILE* f = std::fopen((dir + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes seed(4096);
    seed.resize(std::fread(seed.data(), 1, seed.size(), f));
    std::fclose(f);
    DAEDataset ds{};
    EXPECT_TRUE(Decode([&](XDR* x) { return xdr_DAEDataset(x, &ds); }, seed));
    DAEDatasetClear(&ds);
  }
}

}  // namespace
}  // namespace vnh
