// Data at execution through the Oracle driver's method table on the
// fixture database: the param-data / put-data exchange of an execution
// (cells reported in order, pieces joined, NULL pieces, several rows),
// its refusals, the empty-string rule, LOB parameters sent in pieces, and
// the positioned exchange of the scrollable layer through its seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle/lob_fixture.h"
#include "oracle/o-exec.h"
#include "oracle/o-param.h"

namespace vnh {
namespace {

using oratest::Hex;
using oratest::LobFixture;
using oratest::Rows;
using oratest::T;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetValue;

// Fixture for the data-at-execution tests; Open, Exec, FetchEvery and cursor_ come from
// LobFixture.
class OraParamData : public LobFixture {
 protected:
  // One param-data answer. Column and row start at 99, so a call that leaves them unwritten shows
  // as a mismatch; the defaulted comparison lets a test check code, column and row in one
  // expectation.
  struct Asked {
    int rc = 0;
    int32_t column = 99;
    int32_t row = 99;
    bool operator==(const Asked&) const = default;
  };
  // Param-data on the fixture's cursor. The statuses array the driver hands back is released at
  // once with std::free; only the code and the cell asked for are kept.
  Asked ParamData() {
    Asked a;
    uint16_t* statuses = nullptr;
    uint32_t count = 0;
    a.rc = T().ParamData(cursor_, &a.column, &a.row, &statuses, &count);
    std::free(statuses);
    return a;
  }
  // Sends one piece of the cell last asked for. Indicator 0 sends the bytes; -1 sends NULL (see
  // the DAE2 test).
  int Put(uint32_t type, const std::string& bytes, int32_t indicator = 0) {
    return T().PutData(cursor_, static_cast<int32_t>(type), indicator,
                       reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()));
  }
  // Prepares sql and binds params (which pass to the driver).
  void Prepare(const std::string& sql, OwnedDataset* params) {
    ASSERT_EQ(T().Prepare(cursor_, sql.c_str()), kDaeOk);
    ASSERT_EQ(T().BindParams(cursor_, params->ds), kDaeOk);
    // Clearing ds stops OwnedDataset from freeing what the driver now holds. If either ASSERT
    // above fails, the function returns before this line and the test keeps the dataset.
    params->ds = nullptr;
  }
  Rows Query(const std::string& sql) {
    EXPECT_EQ(Exec(sql), kDaeOk);
    return FetchEvery();
  }
  // The four bytes of v in host byte order, the form a kCtInt32 piece takes.
  static std::string Int(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
};

// Row 0 asks column 0, then column 1. The text pieces join to 2 + 4 = 6 bytes in a column declared
// 3 wide, yet the whole value is stored. The answer -2, -2 with kDaeOk means no cell is left and
// the insert ran.
TEST_F(OraParamData, CellsAreReportedInOrderAndTheirPiecesJoined) {
  Open();
  ASSERT_EQ(Exec("CREATE TABLE DAE1 (N NUMBER(5), S VARCHAR2(20))"), kDaeOk);
  // Both cells of one row are sent later; the text column is narrower
  // than the value its pieces make.
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtFixedText, 3}}, 1));
  params->cols[0].indicators[0] = kIndDataAtExec;
  params->cols[1].indicators[0] = kIndDataAtExec;
  Prepare("INSERT INTO DAE1 VALUES (?, ?)", &params);
  EXPECT_EQ(T().Execute(cursor_), kOraNeedData);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 0, 0}));
  EXPECT_EQ(Put(kCtInt32, Int(42)), kDaeOk);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 0}));
  EXPECT_EQ(Put(kCtFixedText, "ab"), kDaeOk);
  EXPECT_EQ(Put(kCtFixedText, "cd\xC3\xA9"), kDaeOk);
  EXPECT_EQ(ParamData(), (Asked{kDaeOk, -2, -2}));
  EXPECT_EQ(ParamData().rc, kDaeSequenceError) << "the exchange is over";
  EXPECT_EQ(Query("SELECT N, S FROM DAE1"), (Rows{{"42", "abcd\xC3\xA9"}}));
}

// Column 0 is bound directly (values 1, 2, 3), so only column 1 is asked for, once per row, with
// the row index rising 0, 1, 2.
TEST_F(OraParamData, EveryRowHasItsOwnPiecesAndNullEndsWhatCameBefore) {
  Open();
  ASSERT_EQ(Exec("CREATE TABLE DAE2 (N NUMBER(5), S VARCHAR2(20))"), kDaeOk);
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtCString, 10}}, 3));
  for (int32_t r = 0; r < 3; ++r) {
    SetValue(params.get(), 0, static_cast<uint32_t>(r), r + 1);
    params->cols[1].indicators[r] = kIndDataAtExec;
  }
  Prepare("INSERT INTO DAE2 VALUES (?, ?)", &params);
  EXPECT_EQ(T().Execute(cursor_), kOraNeedData);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 0}));
  EXPECT_EQ(Put(kCtCString, "xx"), kDaeOk);
  EXPECT_EQ(Put(kCtCString, "", -1), kDaeOk);  // NULL, whatever came before
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 1}));
  EXPECT_EQ(Put(kCtCString, "a long value"), kDaeOk);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 2}));  // no piece comes for it: NULL
  EXPECT_EQ(ParamData(), (Asked{kDaeOk, -2, -2}));
  EXPECT_EQ(Query("SELECT N, S FROM DAE2 ORDER BY N"),
            (Rows{{"1", "NULL"}, {"2", "a long value"}, {"3", "NULL"}}));
}

TEST_F(OraParamData, OutOfTurnCallsAreRefused) {
  Open();
  ASSERT_EQ(Exec("CREATE TABLE DAE3 (N NUMBER(5), S VARCHAR2(20))"), kDaeOk);
  EXPECT_EQ(ParamData().rc, kDaeSequenceError) << "no exchange";
  EXPECT_EQ(Put(kCtInt32, Int(1)), kDaeSequenceError) << "no exchange";
  // A handle no cursor of this test has is refused before any exchange state is looked at.
  EXPECT_EQ(T().ParamData(0xCCCC0001u, nullptr, nullptr, nullptr, nullptr), kDaeInvalidArgument);
  EXPECT_EQ(T().PutData(0xCCCC0001u, kCtInt32, 0, nullptr, 0), kDaeInvalidArgument);

  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtCString, 10}}, 1));
  params->cols[0].indicators[0] = kIndDataAtExec;
  params->cols[1].indicators[0] = kIndDataAtExec;
  Prepare("INSERT INTO DAE3 VALUES (?, ?)", &params);
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  EXPECT_EQ(Put(kCtInt32, Int(1)), kDaeSequenceError) << "no cell asked for yet";
  ASSERT_EQ(ParamData().rc, kOraNeedData);
  EXPECT_EQ(Put(kCtInt32, Int(1)), kDaeOk);
  // A fixed-size type takes exactly one piece per cell.
  EXPECT_EQ(Put(kCtInt32, Int(2)), kDaeSequenceError) << "a second piece of a fixed type";
  ASSERT_EQ(ParamData().rc, kOraNeedData);
  EXPECT_EQ(Put(kCtCString, "ab"), kDaeOk);
  // The text cell already holds a kCtCString piece, so a binary piece for the same cell is
  // refused.
  EXPECT_EQ(Put(kCtFixedBinary, "cd"), kOraTypeMismatch) << "pieces of two types";
  // A new execute starts again: nothing of the old exchange is left.
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 0, 0}));
  EXPECT_TRUE(Query("SELECT N FROM DAE3").empty());
}

// Put-data accepts an int piece for a text parameter; the type is checked only when param-data
// merges the pieces, and the row is not inserted.
TEST_F(OraParamData, PiecesOfTheWrongTypeAreRefusedAtTheMerge) {
  Open();
  ASSERT_EQ(Exec("CREATE TABLE DAE4 (S VARCHAR2(20))"), kDaeOk);
  OwnedDataset params(MakeDataset({{kCtCString, 10}}, 1));
  params->cols[0].indicators[0] = kIndDataAtExec;
  Prepare("INSERT INTO DAE4 VALUES (?)", &params);
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  ASSERT_EQ(ParamData().rc, kOraNeedData);
  ASSERT_EQ(Put(kCtInt32, Int(7)), kDaeOk);
  EXPECT_EQ(ParamData().rc, kOraTypeMismatch);
  EXPECT_TRUE(Query("SELECT S FROM DAE4").empty());
}

// With empty strings kept, empty text goes in as a single blank, so LENGTH reads 1. Row 1's text
// cells keep MakeDataset's indicators and read back NULL.
TEST_F(OraParamData, EmptyTextIsSentAsOneBlankWhenEmptyStringsAreKept) {
  Open(false, {{"EMPTY_STRING_ISNT_NULL", "Y"}});
  ASSERT_EQ(Exec("CREATE TABLE DAE5 (N NUMBER(5), S VARCHAR2(20), W VARCHAR2(20))"), kDaeOk);
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtCString, 0}, {kCtWide32, 5}}, 2));
  for (int32_t r = 0; r < 2; ++r) SetValue(params.get(), 0, static_cast<uint32_t>(r), r + 1);
  params->cols[1].indicators[0] = kIndValue;  // '' in a column with no room for a blank
  params->cols[2].indicators[0] = kIndValue;  // counted wide text of 0 characters
  ASSERT_EQ(Exec("INSERT INTO DAE5 VALUES (?, ?, ?)", params.ds), kDaeOk);
  // Exec took the dataset, as Prepare does.
  params.ds = nullptr;
  EXPECT_EQ(Query("SELECT N, LENGTH(S), LENGTH(W) FROM DAE5 ORDER BY N"),
            (Rows{{"1", "1", "1"}, {"2", "NULL", "NULL"}}));

  // Values that come in pieces follow the rule once merged, and so do the
  // others of the same execution.
  OwnedDataset later(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtWide32, 8}}, 1));
  SetValue(later.get(), 0, 0, int32_t{3});
  later->cols[1].indicators[0] = kIndDataAtExec;
  later->cols[2].indicators[0] = kIndValue;
  Prepare("INSERT INTO DAE5 VALUES (?, ?, ?)", &later);
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  ASSERT_EQ(ParamData().rc, kOraNeedData);
  ASSERT_EQ(Put(kCtTextCell, ""), kDaeOk);
  ASSERT_EQ(ParamData().rc, kDaeOk);
  EXPECT_EQ(Query("SELECT LENGTH(S), LENGTH(W) FROM DAE5 WHERE N = 3"), (Rows{{"1", "1"}}));
}

// Each unit is 4 bytes, so the text is 3000 × 4 = 12000 bytes, sent as 12 pieces of 1000 that each
// end on a whole unit. The 10000-byte picture goes as 4096 + 5904.
TEST_F(OraParamData, LobParametersComeInPieces) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\xE2\x82\xAC-";  // € and a dash
  std::string picture(10000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i % 253);
  Open();
  ASSERT_EQ(Exec("CREATE TABLE DAE6 (ID NUMBER(4), DOC CLOB, PIC BLOB)"), kDaeOk);
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtBinaryCell, 0}}, 1));
  SetValue(params.get(), 0, 0, int32_t{1});
  params->cols[1].indicators[0] = kIndDataAtExec;
  params->cols[2].indicators[0] = kIndDataAtExec;
  Prepare("INSERT INTO DAE6 VALUES (?, ?, ?)", &params);
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 0}));
  for (size_t at = 0; at < text.size(); at += 1000) {
    ASSERT_EQ(Put(kCtTextCell, text.substr(at, 1000)), kDaeOk);
  }
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 2, 0}));
  ASSERT_EQ(Put(kCtBinaryCell, picture.substr(0, 4096)), kDaeOk);
  ASSERT_EQ(Put(kCtBinaryCell, picture.substr(4096)), kDaeOk);
  EXPECT_EQ(ParamData(), (Asked{kDaeOk, -2, -2}));
  const Rows rows = Query("SELECT DOC, PIC FROM DAE6");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][0] == text) << rows[0][0].size() << " bytes";
  // Rows shows a BLOB as "x:" followed by the hex of its bytes.
  EXPECT_TRUE(rows[0][1] == "x:" + Hex(picture)) << rows[0][1].size() << " hex digits";
}

// ---- The positioned exchange ---------------------------------------------------------------

// What the scrollable layer's resumption does, recorded for the test.
DAEDataset* pending_values = nullptr;
// The cursor Resume was last called with, checked after the exchange ends.
uint32_t resumed_cursor = 0;

// Resumption installed for the test: it records the cursor, merges pending_values into the
// positioned operation's cells and answers one status in a calloc'd array that the caller frees. A
// failed merge returns its code without touching the outputs.
int Resume(uint32_t cursor, uint16_t** out_statuses, uint32_t* out_count) {
  resumed_cursor = cursor;
  const int rc = ORA_p_DAEMergePos(cursor, pending_values);
  if (rc != kDaeOk) return rc;
  *out_statuses = static_cast<uint16_t*>(std::calloc(1, sizeof(uint16_t)));
  *out_count = 1;
  return kDaeOk;
}

// The positioned exchange: setup reports which cells need data, param-data and put-data fill them,
// and the closing param-data hands over to the installed resumption, which merges.
TEST_F(OraParamData, PositionedValuesAreMergedBeforeTheOperationResumes) {
  Open();
  OwnedDataset values(MakeDataset({{kCtInt32, 4}, {kCtText32, 4}}, 1));
  SetValue(values.get(), 0, 0, int32_t{9});
  values->cols[1].indicators[0] = kIndDataAtExec;
  EXPECT_EQ(ORA_p_DAESetupPos(cursor_, 3, values.get()), kDaeOk) << "delete takes no values";
  // The text cell is marked for data at execution, so this operation asks for it: column 1 of row
  // 0.
  EXPECT_EQ(ORA_p_DAESetupPos(cursor_, 2, values.get()), kOraNeedData);
  EXPECT_EQ(ParamData(), (Asked{kOraNeedData, 1, 0}));
  ASSERT_EQ(Put(kCtText32, "a new text"), kDaeOk);

  // Installed only around the closing param-data and removed right after, so no other test runs
  // with this hook.
  ORA_p_InstallSetPosResume(Resume);
  pending_values = values.get();
  uint16_t* statuses = nullptr;
  uint32_t count = 0;
  int32_t column = 0, row = 0;
  // No cell is left, so this call runs Resume instead of asking for another cell; its statuses and
  // count come from Resume.
  EXPECT_EQ(T().ParamData(cursor_, &column, &row, &statuses, &count), kDaeOk);
  ORA_p_InstallSetPosResume(nullptr);
  EXPECT_EQ(resumed_cursor, cursor_);
  EXPECT_EQ(count, 1u);
  std::free(statuses);
  EXPECT_EQ(column, -2);
  // After the merge the cell holds a value: a 4-byte length followed by the joined bytes, as the
  // next lines read it.
  EXPECT_EQ(values->cols[1].indicators[0], kIndValue);
  uint32_t length = 0;
  std::memcpy(&length, DAEDatasetCell(&values->cols[1], 0), 4);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(DAEDatasetCell(&values->cols[1], 0) + 4), length),
      "a new text");
  // The pending pieces were consumed by the first merge, so a second merge finds no exchange.
  EXPECT_EQ(ORA_p_DAEMergePos(cursor_, values.get()), kDaeSequenceError) << "merged once";
}

}  // namespace
}  // namespace vnh
