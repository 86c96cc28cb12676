// A keyset-driven cursor end to end: a client of the agent asks for a
// keyset cursor whose keyset holds six keys with a rowset of three rows,
// runs a query over more rows than the keyset holds, and scrolls both ways
// over RPC (procedures 2, 26 and 42) while the window of keys moves; a row
// deleted beside the cursor comes back with the deleted status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Rowset = ScsRowset;

class ScsKeysetE2E : public ScsE2E {
 protected:
  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &writer_), 0);
  }

  uint32_t writer_ = 0;  // plain statements beside the scrolled cursor
};

TEST_F(ScsKeysetE2E, ScrollsAWindowOfKeysBothWays) {
  ASSERT_EQ(client_.ExecDirect(writer_, "CREATE TABLE K14 (N NUMBER(5) PRIMARY KEY)"), 0);
  for (int n = 1; n <= 14; ++n) {
    ASSERT_EQ(client_.ExecDirect(writer_, "INSERT INTO K14 VALUES (" + std::to_string(n) + ")"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 1), 0);
  ASSERT_EQ(SetOption(kOptKeysetSize, 6), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N FROM K14 ORDER BY N"), 0);
  struct Case {
    const char* name;
    int32_t orientation;
    int32_t offset;
    int status;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"first", 2, 0, 0, Numbers(1, 3)},
      {"next", 1, 0, 0, Numbers(4, 6)},
      {"next_past_the_window", 1, 0, 0, Numbers(7, 9)},
      {"relative", 6, 3, 0, Numbers(10, 12)},
      {"prior", 4, 0, 0, Numbers(7, 9)},
      {"last", 3, 0, 0, Numbers(12, 14)},
      {"beyond_the_end", 1, 0, 82, {}},
      {"absolute_is_refused", 5, 2, 38, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rowset got = Scroll(c.orientation, c.offset);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.values, c.values);
    if (c.status == 0) {
      EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
    }
  }
  // A row deleted beside the cursor, within the window it holds.
  ASSERT_EQ(Scroll(2, 0).values, Numbers(1, 3));
  ASSERT_EQ(client_.ExecDirect(writer_, "DELETE FROM K14 WHERE N = 5"), 0);
  const Rowset got = Scroll(1, 0);
  EXPECT_EQ(got.values, (std::vector<std::string>{"4", "NULL", "6"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 1, 0}));
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  ASSERT_EQ(client_.ExecDirect(writer_, "DROP TABLE K14"), 0);
}

// SELECT DISTINCT is served static and read-only whatever the cursor
// asked for: a row stands for all its duplicates, so no key names it. Each
// value shows once, a write is refused (21) and changes nothing, and the
// next statement has the cursor's own options again.
TEST_F(ScsKeysetE2E, DistinctRowsShowOnceAndAreNotWritten) {
  ASSERT_EQ(client_.ExecDirect(writer_, "CREATE TABLE KDS (N NUMBER(5) PRIMARY KEY, V CHAR(1))"),
            0);
  for (const char* row : {"1, 'x'", "2, 'x'", "3, 'y'", "4, 'y'", "5, 'z'"}) {
    ASSERT_EQ(client_.ExecDirect(writer_, std::string("INSERT INTO KDS VALUES (") + row + ")"), 0);
  }
  const std::vector<std::string> table = {"1:x", "2:x", "3:y", "4:y", "5:z"};
  for (const int32_t type : {kStatic, kKeyset, kDynamic}) {
    for (const int32_t concurrency : {kReadOnly, kLock, kValues}) {
      SCOPED_TRACE("cursor type " + std::to_string(type) + " concurrency " +
                   std::to_string(concurrency));
      Options(type, concurrency, 5);
      ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT DISTINCT V FROM KDS ORDER BY V"), 0);
      const Rowset got = Scroll(kFirst, 1);
      EXPECT_EQ(got.values, (std::vector<std::string>{"x", "y", "z"}));
      EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0, 3, 3}));
      if (concurrency != kReadOnly) {
        EXPECT_EQ(SetPos(1, kUpdate, Texts({{"q"}}), {1}).status, 21);
      }
      ASSERT_EQ(client_.CloseCursor(cursor_), 0);
      EXPECT_EQ(other_.Rows("SELECT N, V FROM KDS ORDER BY N"), table);
    }
  }
  Options(kKeyset, kLock, 5);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT V FROM KDS ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kFirst, 1).values, (std::vector<std::string>{"x", "x", "y", "y", "z"}));
  EXPECT_EQ(SetPos(1, kUpdate, Texts({{"q"}}), {1}).status, 0) << Errors();
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_EQ(other_.Rows("SELECT V FROM KDS WHERE N = 1"), (std::vector<std::string>{"q"}));
}

// A window of keys and a dynamic cursor move by the values of the ORDER BY
// items, read with the window's boundary rows. NUMBER values that a double
// does not hold (1 and 1.0000000000000001; two 17-digit numbers), and
// BINARY_DOUBLE values of 17 digits, still move the cursor past the
// boundary row and no further: walked by next and back by prior, every row
// shows once, in its place.
TEST_F(ScsKeysetE2E, ANumberOrderWalksEveryRowOnceBothWays) {
  ASSERT_EQ(client_.ExecDirect(
                writer_, "CREATE TABLE KNO (N NUMBER(5) PRIMARY KEY, F NUMBER, B BINARY_DOUBLE)"),
            0);
  for (const char* row : {"1, 1, 0.1", "2, 1.0000000000000001, 0.2",
                          "3, 1.0000000000000002, 0.30000000000000004", "4, 2, 0.30000000000000009",
                          "5, 12345678901234567, 1.0000000000000002", "6, 12345678901234568, 2"}) {
    ASSERT_EQ(client_.ExecDirect(writer_, std::string("INSERT INTO KNO VALUES (") + row + ")"), 0);
  }
  struct Case {
    const char* name;
    int32_t type;
    int32_t rowset;
  };
  const Case cases[] = {
      {"window_rowset_1", kKeyset, 1},
      {"window_rowset_2", kKeyset, 2},
      {"dynamic_rowset_1", kDynamic, 1},
      {"dynamic_rowset_2", kDynamic, 2},
  };
  // The rows of every rowset from the first move on, the next ones by
  // `then`, in the statement's order (a move back puts its rows in front).
  auto walk = [this](int32_t first, int32_t then) {
    std::vector<std::string> seen;
    Rowset got = Scroll(first, 0);
    for (int moves = 0; got.status == 0 && moves < 10; ++moves) {
      std::vector<std::string> rows;
      for (size_t r = 0; r < got.values.size(); ++r) {
        if (got.statuses[r] == 0) rows.push_back(got.values[r]);
      }
      seen.insert(then == kPrior ? seen.begin() : seen.end(), rows.begin(), rows.end());
      got = Scroll(then, 0);
    }
    return seen;
  };
  for (const Case& c : cases) {
    for (const char* sql : {"SELECT N FROM KNO ORDER BY F", "SELECT N FROM KNO ORDER BY B"}) {
      SCOPED_TRACE(std::string(c.name) + " " + sql);
      Options(c.type, kReadOnly, c.rowset, c.type == kKeyset ? 2 : 0);
      ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0);
      EXPECT_EQ(walk(kFirst, kNext), Numbers(1, 6));
      EXPECT_EQ(walk(kLast, kPrior), Numbers(1, 6));
      ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    }
  }
}

}  // namespace
}  // namespace vnh::test
