// Positioned and bulk operations end to end: a client of the agent asks
// for a keyset-driven cursor with a rowset of three rows, runs a query,
// updates, deletes and adds rows through set-position (procedure 27) and
// fetches rows by bookmark (procedure 43), reading statuses and rows as
// they travel; the table holds what the operations did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"
#include "harness/dataset_fixture.h"

namespace vnh::test {
namespace {

using client::CellText;

class ScsSetPosE2E : public ScsE2E {
 protected:
  int ScrollTo(int32_t position) { return Scroll(kAbsolute, position).status; }
};

TEST_F(ScsSetPosE2E, UpdatesDeletesAndAddsThenFetchesByBookmark) {
  ASSERT_EQ(
      client_.ExecDirect(cursor_, "CREATE TABLE T10 (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10))"), 0);
  for (int n = 1; n <= 10; ++n) {
    const std::string row = std::to_string(n) + ", 'r" + std::to_string(n) + "'";
    ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO T10 VALUES (" + row + ")"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 1), 0);
  ASSERT_EQ(SetOption(kOptConcurrency, 2), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S FROM T10 ORDER BY N"), 0);
  ASSERT_EQ(ScrollTo(1), 0);

  ScsReply got = SetPos(1, 2, Texts({{"upd"}}), {2});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{2});
  got = SetPos(2, 3, Texts({{""}, {""}}), {});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{1});
  DAEDataset* added = testing::MakeDataset({{kCtInt32, 4}, {kCtCString, 10}}, 1);
  testing::SetValue(added, 0, 0, int32_t{11});
  testing::SetBytes(added, 1, 0, "new", 4);
  got = SetPos(1, 4, added, {1, 2});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{4});
  // A column the result does not have.
  EXPECT_EQ(SetPos(1, 2, Texts({{"x"}}), {9}).status, 17);

  got = Bulk(kBulkFetch, {7, 3, 5});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.rows, (std::vector<std::string>{"7:r7", "3:r3", "5:r5"}));
  EXPECT_EQ(got.row_statuses, (std::vector<uint16_t>{0, 0, 0}));
  got = Bulk(kBulkFetch, {2, 1});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.rows, (std::vector<std::string>{"NULL:NULL", "1:upd"}));
  EXPECT_EQ(got.row_statuses, (std::vector<uint16_t>{1, 0}));

  // The table as a plain query sees it.
  uint32_t plain = 0;
  ASSERT_EQ(client_.AllocCursor(session_.conn(), &plain), 0);
  ASSERT_EQ(client_.ExecDirect(plain, "SELECT N, S FROM T10 WHERE N IN (1, 2, 11) ORDER BY N"), 0);
  client::Rowset rows;
  ASSERT_EQ(client_.Fetch(plain, 10, &rows), 0);
  ASSERT_EQ(rows.ds.row_count, 2u);
  EXPECT_EQ(CellText(rows.ds, 1, 0), "upd");
  EXPECT_EQ(CellText(rows.ds, 1, 1), "new");
}

// Under values concurrency a row is written only while it holds the values
// the cursor read. A NUMBER the driver reads as a floating-point number (no
// precision, holding 1/3 or more digits than a double holds) is not
// compared: bound again it is not the value stored, and the row would seem
// changed when nobody changed it. Such rows are written; a row whose other
// values another user changed is not, a BINARY_DOUBLE value among them.
TEST_F(ScsSetPosE2E, ValuesConcurrencyWritesRowsWhoseNumbersADoubleDoesNotHold) {
  ASSERT_EQ(other_.Exec("CREATE TABLE TF (N NUMBER(5) PRIMARY KEY, F NUMBER, B BINARY_DOUBLE, "
                        "S VARCHAR2(10))"),
            0);
  for (const char* row : {"1, 1/3, 0.1, 'a'", "2, 12345678901234567, 0.2, 'b'", "3, 0.5, 0.3, 'c'",
                          "4, 0.25, 0.30000000000000004, 'd'"}) {
    ASSERT_EQ(other_.Exec(std::string("INSERT INTO TF VALUES (") + row + ")"), 0);
  }
  for (const int32_t type : {kStatic, kKeyset, kDynamic}) {
    SCOPED_TRACE("cursor type " + std::to_string(type));
    ASSERT_EQ(other_.Exec("UPDATE TF SET S = 'r' || N, B = N / 10"), 0);
    ASSERT_EQ(other_.Exec("UPDATE TF SET B = 0.30000000000000004 WHERE N = 4"), 0);
    Options(type, kValues, 4);
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, F, S FROM TF ORDER BY N"), 0) << Errors();
    ASSERT_EQ(Scroll(kFirst, type == kDynamic ? 0 : 1).statuses,
              (std::vector<uint16_t>{0, 0, 0, 0}));
    ASSERT_EQ(other_.Exec("UPDATE TF SET S = 'other' WHERE N = 3"), 0);
    ASSERT_EQ(other_.Exec("UPDATE TF SET B = 0.30000000000000009 WHERE N = 4"), 0);
    // A change to an inexactly read number is still seen.
    ASSERT_EQ(other_.Exec("UPDATE TF SET F = F + 1000 WHERE N = 2"), 0);
    const ScsReply got = SetPos(-2, kUpdate, Texts({{"w"}, {"x"}, {"y"}, {"z"}}), {3});
    EXPECT_EQ(got.status, 92) << Errors();
    EXPECT_EQ(got.statuses, (std::vector<uint16_t>{2, 5, 5, 5}));
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    EXPECT_EQ(other_.Rows("SELECT N, S FROM TF ORDER BY N"),
              (std::vector<std::string>{"1:w", "2:r2", "3:other", "4:r4"}));
    ASSERT_EQ(other_.Exec("UPDATE TF SET F = F - 1000 WHERE N = 2"), 0);
  }
}

}  // namespace
}  // namespace vnh::test
