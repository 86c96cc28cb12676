// What positioned and bulk operations answer, end to end, and what they
// leave: a client of the agent sends operations that do not exist, rows
// that are no rows of the rowset, a delete of one of two rows whose unique
// key is NULL, an update whose row cannot be read again; dynamic cursors report the rows
// another session changed (row versions on), also when they were prepared
// as keyset-driven, and also for changes that keep the bytes of a row; and
// the column attributes of a forward-only statement name the base columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Strings = std::vector<std::string>;
using Statuses = std::vector<uint16_t>;

class ScsResultsE2E : public ScsE2E {
 protected:
  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec("CREATE TABLE R (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10))"), 0);
    for (int n = 1; n <= 9; ++n) {
      ASSERT_EQ(other_.Exec("INSERT INTO R VALUES (" + std::to_string(n) + ", '" +
                            std::to_string(10 * n) + "')"),
                0);
    }
  }
};

// Operations that do not exist and rows that are no rows of the rowset are
// refused before anything runs: the table and the cursor stay as they were.
TEST_F(ScsResultsE2E, BadOperationsAndRowsChangeNothing) {
  Options(kKeyset, kLock, 3);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S FROM R ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 4).values, Numbers(4, 6));
  struct Case {
    const char* name;
    int32_t row;
    uint16_t operation;
    int status;
  } cases[] = {
      {"operation_5", 1, 5, 21},
      {"operation_9", 1, 9, 21},
      {"operation_100", 1, 100, 21},
      {"row_zero", 0, kDelete, 39},
      {"row_minus_one", -1, kDelete, 39},
      {"row_minus_three", -3, kPosition, 39},
      {"row_beyond_the_rowset", 4, kDelete, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScsReply got = SetPos(c.row, c.operation, Texts({{"x"}, {"x"}, {"x"}}), {2});
    EXPECT_EQ(got.status, c.status);
    EXPECT_TRUE(got.statuses.empty());
  }
  for (const uint16_t operation : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(operation);
    const ScsReply got = Bulk(operation, {1, 2}, Texts({{"x"}, {"x"}}), {2});
    EXPECT_EQ(got.status, 15);
    EXPECT_TRUE(got.statuses.empty());
  }
  EXPECT_EQ(other_.Rows("SELECT COUNT(*) FROM R WHERE S = 'x'"), Strings{"0"});
  // The rowset is still the current one: row 1 is N = 4, and the next
  // rowset follows it.
  EXPECT_EQ(SetPos(1, kDelete, Texts({{""}})).statuses, Statuses{1});
  EXPECT_EQ(other_.Rows("SELECT COUNT(*) FROM R WHERE N = 4"), Strings{"0"});
  EXPECT_EQ(Scroll(kNext, 0).values, Numbers(7, 9));
}

// A unique index lets two rows have a NULL key, so it is no key: the
// delete of one of them deletes that row alone.
TEST_F(ScsResultsE2E, ADeleteOfOneOfTwoRowsWithANullKeyDeletesThatRowAlone) {
  ASSERT_EQ(other_.Exec("CREATE TABLE U (K NUMBER(5), S VARCHAR2(10))"), 0);
  ASSERT_EQ(other_.Exec("CREATE UNIQUE INDEX U_K ON U (K)"), 0);
  for (const char* row : {"1, 'a'", "NULL, 'n1'", "NULL, 'n2'"}) {
    ASSERT_EQ(other_.Exec(std::string("INSERT INTO U VALUES (") + row + ")"), 0);
  }
  Options(kKeyset, kLock, 3);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT K, S FROM U ORDER BY S"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 1).rows, (Strings{"1:a", "NULL:n1", "NULL:n2"}));
  const ScsReply deleted = SetPos(2, kDelete, Texts({{""}, {""}, {""}}));
  EXPECT_EQ(deleted.status, 0) << Errors();
  EXPECT_EQ(deleted.statuses, Statuses{1});
  EXPECT_EQ(other_.Rows("SELECT K, S FROM U ORDER BY S"), (Strings{"1:a", "NULL:n2"}));
}

// The update happened: a row that cannot be read again afterwards (its
// new value breaks the statement's expression) does not make it a failure.
TEST_F(ScsResultsE2E, ADynamicUpdateStandsWhenItsRowCannotBeReadAgain) {
  Options(kDynamic, kLock, 3);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S, TO_NUMBER(S) V FROM R ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kFirst, 0).rows, (Strings{"1:10:10", "2:20:20", "3:30:30"}));
  const ScsReply updated = SetPos(2, kUpdate, Texts({{"x"}}), {2});
  EXPECT_EQ(updated.status, 0) << Errors();
  EXPECT_EQ(updated.statuses, Statuses{2});
  EXPECT_EQ(other_.Rows("SELECT S FROM R WHERE N = 2"), Strings{"x"});
}

// Row versions kept in VNHRVC (the connection's cursor sensitivity HIGH).
class ScsResultsRowVersionsE2E : public ScsResultsE2E {
 protected:
  ScsResultsRowVersionsE2E() { agent_env_.push_back({"CURSOR_SENSITIVITY", "HIGH"}); }

  void SetUp() override {
    ScsResultsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec("CREATE TABLE VNHRVC (HCONN VARCHAR2(8) NOT NULL, HCURS VARCHAR2(8) "
                          "NOT NULL, KEYVER VARCHAR2(32) NOT NULL, ROWVER VARCHAR2(32), "
                          "PRIMARY KEY (HCONN, HCURS, KEYVER))"),
              0);
  }
};

// A change another session makes shows as status 2 once, on a dynamic
// cursor whatever it was when its statement was first prepared, and for
// changes that keep a row's bytes or turn a value into NULL.
TEST_F(ScsResultsRowVersionsE2E, ADynamicCursorReportsEveryChangeOfAnotherSession) {
  ASSERT_EQ(other_.Exec("CREATE TABLE D (N NUMBER(5) PRIMARY KEY, A VARCHAR2(5), "
                        "B VARCHAR2(5), Z NUMBER(5))"),
            0);
  ASSERT_EQ(other_.Exec("INSERT INTO D VALUES (1, 'ab', 'c', 0)"), 0);
  ASSERT_EQ(other_.Exec("INSERT INTO D VALUES (2, 'x', 'y', 0)"), 0);
  // Prepared as keyset-driven first, then as dynamic on the same cursor.
  Options(kKeyset, kReadOnly, 2);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, A, B, Z FROM D ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 1).status, 0);
  ASSERT_EQ(SetOption(kOptCursorType, kDynamic), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, A, B, Z FROM D ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kFirst, 0).statuses, (Statuses{0, 0}));
  struct Case {
    const char* name;
    const char* change;
    Statuses statuses;
  } cases[] = {
      {"value_changed", "UPDATE D SET B = 'z' WHERE N = 2", {0, 2}},
      {"bytes_moved_between_columns", "UPDATE D SET A = 'a', B = 'bc' WHERE N = 1", {2, 0}},
      {"zero_to_null", "UPDATE D SET Z = NULL WHERE N = 2", {0, 2}},
      {"nothing_changed", "UPDATE D SET Z = Z WHERE N = 1", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(other_.Exec(c.change), 0);
    EXPECT_EQ(Scroll(kFirst, 0).statuses, c.statuses) << Errors();
    EXPECT_EQ(Scroll(kFirst, 0).statuses, (Statuses{0, 0}));  // reported once
  }
}

// The column attributes of a forward-only statement analysed for its key
// columns name each column's base column, table and owner.
TEST_F(ScsResultsE2E, ColumnAttributesNameTheBaseColumns) {
  constexpr uint32_t kOptAnalyseForwardOnly = 0x3203041Cu;
  constexpr uint32_t kProcColAttributes = 52;
  ASSERT_EQ(SetOption(kOptAnalyseForwardOnly, 1), 0);
  ASSERT_EQ(client_.Prepare(cursor_, "SELECT N AS NUMBER_OF, UPPER(S), S FROM R"), 0);
  HandleArgs args{cursor_};
  ColAttributesRes res{};
  ASSERT_TRUE((client_.Call<xdr_Handle, xdr_p52_res>(kProcColAttributes, &args, &res)));
  ASSERT_EQ(res.status, 0);
  ASSERT_EQ(res.n_cols, 3u);
  auto text = [](const char* s) { return std::string(s != nullptr ? s : "(none)"); };
  Strings got;
  for (uint32_t c = 0; c < res.n_cols; ++c) {
    const DAEColDesc& d = res.cols[c];
    got.push_back(std::string(d.name) + "|" + text(d.table_name) + "|" + text(d.owner_name));
  }
  client::AgentClient::Free<xdr_p52_res>(&res);
  // An expression has no base column: it keeps its label and no table.
  EXPECT_EQ(got[0], "N|R|SYSTEM");
  EXPECT_EQ(got[2], "S|R|SYSTEM");
  EXPECT_EQ(got[1].substr(got[1].find('|')), "|(none)|(none)");
}

}  // namespace
}  // namespace vnh::test
