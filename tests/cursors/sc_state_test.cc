// The scroll state's small routines: row positions, the get-info routine
// over a fake lower layer, identifier normalisation and comparison, where
// key values start, and long values kept aside and read in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cursors/sc_s.h"
#include "cursors/sc_s_int.h"
#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Positions ---------------------------------------------------------------------

TEST(ScsState, SetRowPosChecksTheRowLimit) {
  struct Case {
    const char* name;
    int32_t limit;
    int32_t position;
    int rc;
    int32_t positioned_row;
    int32_t rowset_start;
  };
  // Each case starts from positioned_row 9 and rowset_start 7, so a rejected call leaves both as
  // they were. A position within the limit (3 of 4), or any position when the limit is -1, moves
  // only positioned_row. Position 5 against limit 4 and position -4 return 39. Position -2 moves
  // only the row. Position 0 and position -3 set both fields to the position.
  const Case cases[] = {
      {"within_limit", 4, 3, kDaeOk, 3, 7},  {"beyond_limit", 4, 5, 39, 9, 7},
      {"no_limit", -1, 500, kDaeOk, 500, 7}, {"after_end_only_moves_the_row", 4, -2, kDaeOk, -2, 7},
      {"reset", 4, 0, kDaeOk, 0, 0},         {"reset_at_end", 4, -3, kDaeOk, -3, -3},
      {"other_negative", -1, -4, 39, 9, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scs_p_State s;
    s.row_limit = c.limit;
    // Values that no case expects after a successful call, so a failing call shows up as unchanged
    // state.
    s.positioned_row = 9;
    s.rowset_start = 7;
    EXPECT_EQ(scs_p_SetRowPos(&s, c.position), c.rc);
    EXPECT_EQ(s.positioned_row, c.positioned_row);
    EXPECT_EQ(s.rowset_start, c.rowset_start);
  }
}

// ---- Get-info ------------------------------------------------------------------------

// The fake lower get-info: the identifier quote as text 29, 3 for item 28,
// failure (43) for anything else.
int FakeGetInfo(uint32_t, uint32_t code, void* buffer, int32_t size, uint16_t* out_length) {
  if (code == 0x2104001Du) {
    // strncpy pads with NULs up to size; at size 1 it writes the quote alone with no terminator,
    // which the quote_cut case expects alongside code 19.
    std::strncpy(static_cast<char*>(buffer), "\"", static_cast<size_t>(size));
    *out_length = 1;
    return kDaeOk;
  }
  // With a 2-byte buffer this fake would answer kDaeNotCapable. The integer_short_buffer case
  // expects kDaeInvalidArgument and an untouched buffer, so scs_p_GetInfoValue rejects the short
  // buffer itself.
  if (code == 0x2204001Cu && size >= 4) {
    const int32_t value = 3;
    std::memcpy(buffer, &value, sizeof value);
    *out_length = 4;
    return kDaeOk;
  }
  return kDaeNotCapable;
}

TEST(ScsState, GetInfoValueAnswersItsItemsOnly) {
  // Value-initialised, so every entry but GetInfo is null; only the get-info path can be
  // exercised.
  DRV_MethodTable table{};
  table.GetInfo = FakeGetInfo;
  DRV_Descriptor lower;
  lower.table = &table;
  struct Case {
    const char* name;
    uint16_t item;
    int32_t buffer_size;
    int rc;
    std::string bytes;  // what the buffer holds afterwards (its first bytes)
    uint16_t length;
  };
  // Built with an explicit length because a literal stops at its NUL, and the case checks that the
  // terminator was written.
  const std::string quote_and_nul("\"\0", 2);
  // Items 9 and 100 return 27 and leave the buffer as filled, so they are refused before the lower
  // layer is asked. Item 47 reaches the fake and its kDaeNotCapable is passed back unchanged.
  const Case cases[] = {
      {"not_an_item", 9, 8, 27, std::string(8, 'x'), 0},
      {"beyond_99", 100, 8, 27, std::string(8, 'x'), 0},
      {"quote_fits", 29, 2, kDaeOk, quote_and_nul, 1},
      {"quote_cut", 29, 1, 19, "\"", 1},
      {"integer", 28, 4, kDaeOk, std::string("\x03\0\0\0", 4), 4},
      {"integer_short_buffer", 28, 2, kDaeInvalidArgument, "xx", 0},
      {"lower_failure", 47, 8, kDaeNotCapable, std::string(8, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with 'x' so bytes the call did not write stay visible in the comparison.
    std::string buffer(8, 'x');
    uint16_t length = 0;
    EXPECT_EQ(scs_p_GetInfoValue(&lower, 1, c.item, buffer.data(), c.buffer_size, &length), c.rc);
    EXPECT_EQ(buffer.substr(0, c.bytes.size()), c.bytes);
    EXPECT_EQ(length, c.length);
  }
}

// ---- Identifiers ------------------------------------------------------------------------

TEST(ScsState, NormIdentFollowsTheCaseAndQuoting) {
  struct Case {
    const char* name;
    const char* in;
    uint8_t quote;
    IdentCase quoted_case;
    IdentCase ident_case;
    int quote_out;
    const char* out;
  };
  // In these cases quotes are added only when quote_out is 1, a quote character is given and
  // quoted names are case-sensitive. A quoted input whose quoted case is not sensitive loses its
  // quotes and takes that case, e.g. "Emp" to EMP.
  const Case cases[] = {
      {"upper_then_quoted", "emp", '"', kIdentSensitive, kIdentUpper, 1, "\"EMP\""},
      {"upper_bare", "emp", '"', kIdentSensitive, kIdentUpper, 0, "EMP"},
      {"quoted_keeps_case", "\"Emp\"", '"', kIdentSensitive, kIdentUpper, 1, "\"Emp\""},
      {"quoted_upper_case", "\"Emp\"", '"', kIdentUpper, kIdentLower, 0, "EMP"},
      {"lower_case_apart_stays_bare", "EMP", '"', kIdentUpper, kIdentLower, 1, "emp"},
      {"sensitive_apart_stays_bare", "Emp", '"', kIdentMixed, kIdentSensitive, 1, "Emp"},
      {"no_quote_character", "emp", 0, kIdentSensitive, kIdentUpper, 1, "EMP"},
      {"empty", "", '"', kIdentSensitive, kIdentUpper, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized to the name limit so the two added quote characters fit after strcpy.
    char name[kScrNameBytes] = {};
    std::strcpy(name, c.in);
    scs_p_NormIdent(name, c.quote, c.quoted_case, c.ident_case, 0, c.quote_out);
    EXPECT_STREQ(name, c.out);
  }
}

TEST(ScsState, IdentEqualComparesNormalisedNames) {
  EXPECT_EQ(scs_p_IdentEqual("emp", "EMP", '"', kIdentSensitive, kIdentUpper, 0), 1);
  // The quoted EMP keeps its case and the bare emp is upper-cased to EMP, so they match. In the
  // next call the quoted Emp does not match EMP.
  EXPECT_EQ(scs_p_IdentEqual("\"EMP\"", "emp", '"', kIdentSensitive, kIdentUpper, 0), 1);
  EXPECT_EQ(scs_p_IdentEqual("\"Emp\"", "emp", '"', kIdentSensitive, kIdentUpper, 0), 0);
  EXPECT_EQ(scs_p_IdentEqual("Emp", "EMP", '"', kIdentMixed, kIdentMixed, 0), 1);
  EXPECT_EQ(scs_p_IdentEqual("Emp", "EMP", '"', kIdentSensitive, kIdentSensitive, 0), 0);
  // Two empty names and a null name both compare as unequal.
  EXPECT_EQ(scs_p_IdentEqual("", "", '"', kIdentSensitive, kIdentUpper, 0), 0);
  EXPECT_EQ(scs_p_IdentEqual(nullptr, "EMP", '"', kIdentSensitive, kIdentUpper, 0), 0);
}

// ---- Key values ------------------------------------------------------------------------

TEST(ScsState, ValuePtrLenStaysWithinTheCell) {
  testing::OwnedDataset ds(testing::MakeDataset({{kCtFixedText, 6},
                                                 {kCtText8, 4},
                                                 {kCtText16, 4},
                                                 {kCtTextCell, 0},
                                                 {kCtWide32, 3},
                                                 {kCtDouble, 0}},
                                                1));
  testing::SetBytes(ds.get(), 0, 0, "abcdef", 6);
  // Split into two literals because a hex escape would otherwise swallow the hex digits a-d that
  // follow. The 0xFF count exceeds the 4-byte width.
  testing::SetBytes(ds.get(), 1, 0,
                    "\xFF"
                    "abcd",
                    5);  // a count beyond the cell
  testing::SetBytes(ds.get(), 2, 0, "\x02\x00xy", 4);
  testing::SetCounted(ds.get(), 3, 0, "counted");
  // The leading 200 is a count beyond the width of 3 characters.
  const uint32_t wide[] = {200, 'a', 'b', 'c'};
  testing::SetBytes(ds.get(), 4, 0, wide, sizeof wide);
  struct Case {
    uint16_t col;
    int rc;
    std::string text;
    uint32_t length;
  };
  // Counts are clamped to the cell: 0xFF becomes 4 and 200 becomes 3. The 2-byte count of column 2
  // gives "xy". A double column has no text and fails with length 0.
  const Case cases[] = {
      {0, kDaeOk, "abcdef", 6},  {1, kDaeOk, "abcd", 4}, {2, kDaeOk, "xy", 2},
      {3, kDaeOk, "counted", 7}, {4, kDaeOk, "", 3},     {5, kDaeGeneralError, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col);
    const char* text = nullptr;
    const wchar_t* chars = nullptr;
    uint32_t length = 0;
    const DAEDatasetCol& col = ds->cols[c.col];
    EXPECT_EQ(
        scs_p_ValuePtrLen(DAEDatasetCell(&col, 0), col.type, col.width, &text, &chars, &length),
        c.rc);
    EXPECT_EQ(length, c.length);
    // The wide column reports its value through chars and leaves text null, so only its length is
    // checked.
    if (text != nullptr) {
      EXPECT_EQ(std::string(text, length), c.text);
    }
  }
}

// ---- Long values -----------------------------------------------------------------------

TEST(ScsLongValues, KeptAsideAbove60000BytesAndReadInPieces) {
  testing::OwnedDataset rows(testing::MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}}, 3));
  // Exactly 60000 bytes stays in the row; 60001 bytes is moved aside. Row 2 is never set and stays
  // null.
  testing::SetCounted(rows.get(), 1, 0, std::string(60000, 'a'));
  testing::SetCounted(rows.get(), 1, 1, std::string(60001, 'b'));
  scs_p_State s;
  // An empty dataset for scs_p_KeepLongValues to fill. It is owned by the state and released by
  // DAEDatasetFree at the end.
  s.kept_long = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  ASSERT_EQ(scs_p_KeepLongValues(rows.get(), s.kept_long), kDaeOk);
  EXPECT_EQ(rows->cols[1].indicators[0], kIndValue);
  EXPECT_EQ(testing::GetCounted(rows.get(), 1, 0).size(), 60000u);
  // The moved value leaves an empty cell marked not fetched in the rowset. The kept dataset holds
  // it at the same row, and null where nothing was moved.
  EXPECT_EQ(rows->cols[1].indicators[1], kIndNotFetched);
  EXPECT_EQ(testing::GetCounted(rows.get(), 1, 1), "");
  EXPECT_EQ(rows->cols[1].indicators[2], kIndNull);
  EXPECT_EQ(s.kept_long->cols[1].indicators[0], kIndNull);
  EXPECT_EQ(s.kept_long->cols[1].indicators[1], kIndValue);
  // A short value put in its place, read 10 bytes at a time.
  testing::SetCounted(s.kept_long, 1, 1, "0123456789abcdefghijKLMNO");
  struct Piece {
    int32_t column, row, max;
    int rc;
    std::string data;
    int32_t remaining;
  };
  // Column and row are one-based, so column 2, row 2 reads the kept value at index 1. remaining is
  // the byte count left before the piece: 25, 15, 5, then 0 once the value is used up.
  // Out-of-range column or row, or a negative max, gives -4.
  const Piece pieces[] = {
      {2, 1, 10, kDaeNoDataFound, "", -4},  // nothing kept at that row
      {2, 2, 10, kDaeOk, "0123456789", 25},    {2, 2, 10, kDaeOk, "abcdefghij", 15},
      {2, 2, 10, kDaeOk, "KLMNO", 5},          {2, 2, 10, kDaeOk, "", 0},
      {3, 2, 10, kDaeInvalidArgument, "", -4}, {2, 4, 10, kDaeInvalidArgument, "", -4},
      {2, 2, -1, kDaeInvalidArgument, "", -4},
  };
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.data);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t type = 0, remaining = 0;
    EXPECT_EQ(scs_p_GetLongPiece(&s, p.column, p.row, p.max, &data, &length, &type, &remaining),
              p.rc);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), p.data);
    EXPECT_EQ(remaining, p.remaining);
    // Each piece is handed to the caller, which releases it with free.
    std::free(data);
  }
  DAEDatasetFree(&s.kept_long);
}

}  // namespace
}  // namespace vnh
