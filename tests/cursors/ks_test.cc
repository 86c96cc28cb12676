// Keyset-driven and dynamic cursors through the top of the method-table
// stack on the real driver and the fixture database: the key columns the
// layer chooses, whole keysets scrolled by position with the statuses of
// rows others deleted, windows of keys moving both ways over more rows than
// the keyset holds (compared with a static cursor over the same statement),
// joins and bound parameters, rowsets cut to what a client decodes, lock
// and values concurrency, dynamic cursors that see what a second connection
// changes, row versions on and off, and the statements the layer refuses or
// downgrades.
#include <gtest/gtest.h>
#include <ocisqlite_hooks.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cursors/ks.h"
#include "cursors/sc_codes.h"
#include "cursors/sc_s.h"
#include "cursors/sc_s_int.h"
#include "harness/dataset_fixture.h"
#include "server/dae_errors.h"
#include "server/dbsv_main.h"
#include "tests/cursors/scs_session.h"

namespace vnh {
namespace {

using scstest::kDynamic;
using scstest::kKeyset;
using scstest::kStatic;
using scstest::Rowset;
using scstest::Scroll;
using scstest::Session;
using scstest::Top;

constexpr int32_t kNext = 1;
constexpr int32_t kFirst = 2;
constexpr int32_t kLast = 3;
constexpr int32_t kPrior = 4;
constexpr int32_t kAbsolute = 5;
constexpr int32_t kRelative = 6;

std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

// The key columns the layer chose for the cursor's statement.
std::vector<std::string> KeyColumns(uint32_t cursor) {
  ScsHold hold;
  if (!hold.Acquire(cursor)) return {"<no state>"};
  const GA_Array* keys = hold->keyset->key_columns;
  std::vector<std::string> out;
  const auto* d = static_cast<const KS_KeyColDesc*>(keys->data);
  for (uint32_t i = 0; i < keys->count; ++i) out.emplace_back(d[i].column_name);
  return out;
}

int32_t CursorType(uint32_t cursor) {
  int32_t type = -1;
  EXPECT_EQ(Top().GetInfo(cursor, scstest::kOptCursorType, &type, sizeof type, nullptr), kDaeOk);
  return type;
}

// Every row of a static cursor over sql: the first column.
std::vector<std::string> StaticRows(Session& session, const std::string& sql) {
  const uint32_t cursor = session.Cursor(kStatic, 100);
  EXPECT_EQ(Top().PrepareExecute(cursor, sql.c_str(), nullptr, 0, nullptr), kDaeOk);
  return Scroll(cursor, kFirst, 1).values;
}

class KsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.Open(), kDaeOk);
    ASSERT_EQ(other_.Open(), kDaeOk);
  }

  // A cursor with sql prepared and executed.
  uint32_t Executed(int32_t type, int32_t rowset_size, const std::string& sql,
                    int32_t keyset_size = 0) {
    const uint32_t cursor = session_.Cursor(type, rowset_size, scstest::kReadOnly, keyset_size);
    const int rc = Top().PrepareExecute(cursor, sql.c_str(), nullptr, 0, nullptr);
    EXPECT_EQ(rc, kDaeOk) << Session::FirstError(cursor);
    return cursor;
  }

  Session session_;
  Session other_;  // another user's connection
};

// ---- Key choice --------------------------------------------------------------------------

// A key names exactly one row: a unique index serves only when none of its
// columns may be NULL (a primary key always serves, whatever the names of
// the indexes put first); a table whose unique keys all allow NULL, like a
// table without any, is keyed by ROWID.
TEST_F(KsTest, KeyColumnsAreAUniqueKeyWithoutNullsElseRowid) {
  ASSERT_EQ(session_.MakeTable("KC_PK", 3), kDaeOk);
  const char* tables[] = {
      "CREATE TABLE KC_UNIQUE (A NUMBER(4) NOT NULL, B VARCHAR2(8) NOT NULL, C NUMBER(4))",
      "CREATE UNIQUE INDEX KC_UNIQUE_AB ON KC_UNIQUE (B, A)",
      "CREATE TABLE KC_NULLS (A NUMBER(4) UNIQUE, B VARCHAR2(8))",
      "CREATE TABLE KC_BOTH (A NUMBER(4) PRIMARY KEY, B VARCHAR2(8))",
      "CREATE UNIQUE INDEX KC_BOTH_B ON KC_BOTH (B)",
      "CREATE TABLE KC_SECOND (A NUMBER(4) NOT NULL, B NUMBER(4), C NUMBER(4) NOT NULL)",
      "CREATE UNIQUE INDEX KC_SECOND_AB ON KC_SECOND (A, B)",
      "CREATE UNIQUE INDEX KC_SECOND_C ON KC_SECOND (C)",
      "CREATE TABLE KC_NONE (A NUMBER(4))",
  };
  for (const char* sql : tables) ASSERT_EQ(session_.Exec(sql), kDaeOk) << sql;
  struct Case {
    const char* sql;
    std::vector<std::string> keys;
  } cases[] = {
      {"SELECT S FROM KC_PK", {"\"N\""}},
      {"SELECT C FROM KC_UNIQUE", {"\"B\"", "\"A\""}},
      {"SELECT B FROM KC_NULLS", {"ROWID"}},
      {"SELECT A FROM KC_BOTH", {"\"A\""}},
      {"SELECT A FROM KC_SECOND", {"\"C\""}},
      {"SELECT A FROM KC_NONE", {"ROWID"}},
      {"SELECT E.ENAME, D.DNAME FROM EMP E, DEPT D WHERE E.DEPTNO = D.DEPTNO",
       {"\"EMPNO\"", "\"DEPTNO\""}},
      {"SELECT N.B, U.C FROM KC_NULLS N, KC_UNIQUE U WHERE N.A = U.A", {"ROWID", "\"B\"", "\"A\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const uint32_t cursor = session_.Cursor(kKeyset, 1);
    ASSERT_EQ(Top().Prepare(cursor, c.sql), kDaeOk) << Session::FirstError(cursor);
    EXPECT_EQ(KeyColumns(cursor), c.keys);
    EXPECT_EQ(CursorType(cursor), kKeyset);
  }
}

// Each source on its own: on a table whose primary key and unique index
// differ, each names its own key; a unique index that allows NULL is
// passed over (the special columns, asked for no NULLs, leave it out; the
// statistics go on to the next index), and a table whose unique indexes
// all allow NULL is so marked (the special columns name ROWID). A key
// that the driver reads as a floating-point number (NUMBER without a
// precision) is passed over as well, a primary key too.
TEST_F(KsTest, EachCatalogSourceNamesItsOwnKey) {
  const char* tables[] = {
      "CREATE TABLE KC_SOURCES (A NUMBER(4) PRIMARY KEY, B VARCHAR2(8) NOT NULL, C NUMBER(4) NOT "
      "NULL)",
      "CREATE UNIQUE INDEX KC_SOURCES_CB ON KC_SOURCES (C, B)",
      "CREATE TABLE KC_NULLABLE (A NUMBER(4), B NUMBER(4) NOT NULL)",
      "CREATE UNIQUE INDEX KC_NULLABLE_A ON KC_NULLABLE (A)",
      "CREATE UNIQUE INDEX KC_NULLABLE_B ON KC_NULLABLE (B)",
      "CREATE TABLE KC_NULLS_ONLY (A NUMBER(4) UNIQUE)",
      "CREATE TABLE KC_FLOATING (A NUMBER PRIMARY KEY, B NUMBER(4) NOT NULL UNIQUE)",
  };
  for (const char* sql : tables) ASSERT_EQ(session_.Exec(sql), kDaeOk) << sql;
  using Source = int (*)(scs_p_State*, uint8_t*);
  struct Case {
    const char* name;
    const char* sql;
    Source source;
    int rc;
    uint8_t done;
    std::vector<std::string> keys;
  } cases[] = {
      {"special_columns",
       "SELECT B FROM KC_SOURCES",
       KS_GetKeyColDescs_SpCols,
       kDaeOk,
       kKsTableKeyed,
       {"\"C\"", "\"B\""}},
      {"statistics",
       "SELECT B FROM KC_SOURCES",
       KS_GetKeyColDescs_Stats,
       kDaeOk,
       kKsTableKeyed,
       {"\"C\"", "\"B\""}},
      {"primary_keys",
       "SELECT B FROM KC_SOURCES",
       KS_GetKeyColDescs_PKeys,
       kDaeOk,
       kKsTableKeyed,
       {"\"A\""}},
      {"special_columns_leave_out_a_key_allowing_null",
       "SELECT B FROM KC_NULLABLE",
       KS_GetKeyColDescs_SpCols,
       kDaeOk,
       kKsTableKeyed,
       {"\"B\""}},
      {"special_columns_name_rowid_when_every_key_allows_null",
       "SELECT A FROM KC_NULLS_ONLY",
       KS_GetKeyColDescs_SpCols,
       kDaeOk,
       kKsTableKeyed,
       {"ROWID"}},
      {"statistics_take_the_next_index",
       "SELECT B FROM KC_NULLABLE",
       KS_GetKeyColDescs_Stats,
       kDaeOk,
       kKsTableKeyed,
       {"\"B\""}},
      {"statistics_pass_every_key_allowing_null",
       "SELECT A FROM KC_NULLS_ONLY",
       KS_GetKeyColDescs_Stats,
       kScsNoKeyColumns,
       kKsTableKeyPassedOver,
       {}},
      {"primary_keys_pass_a_key_read_as_floating_point",
       "SELECT B FROM KC_FLOATING",
       KS_GetKeyColDescs_PKeys,
       kScsNoKeyColumns,
       kKsTableKeyPassedOver,
       {}},
      {"statistics_take_the_index_read_exactly",
       "SELECT A FROM KC_FLOATING",
       KS_GetKeyColDescs_Stats,
       kDaeOk,
       kKsTableKeyed,
       {"\"B\""}},
      {"no_primary_key",
       "SELECT A FROM KC_NULLS_ONLY",
       KS_GetKeyColDescs_PKeys,
       kScsNoKeyColumns,
       kKsTableWithoutKey,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t cursor = session_.Cursor(kKeyset, 1);
    ASSERT_EQ(Top().Prepare(cursor, c.sql), kDaeOk);
    {
      ScsHold hold;
      ASSERT_TRUE(hold.Acquire(cursor));
      KS_ClearKSD(hold->keyset);
      uint8_t done[1] = {kKsTableWithoutKey};
      EXPECT_EQ(c.source(hold.state(), done), c.rc);
      EXPECT_EQ(done[0], c.done);
    }
    EXPECT_EQ(KeyColumns(cursor), c.keys);
  }
}

// The choice is kept per connection for the set of tables: a later
// statement on them asks the catalog nothing, another connection asks anew.
TEST_F(KsTest, KeyColumnsAreChosenOncePerConnectionAndTables) {
  ASSERT_EQ(session_.Exec("CREATE TABLE KC_CACHED (A NUMBER(4) NOT NULL, B NUMBER(4))"), kDaeOk);
  ASSERT_EQ(session_.Exec("CREATE UNIQUE INDEX KC_CACHED_A ON KC_CACHED (A)"), kDaeOk);
  const uint32_t first = session_.Cursor(kKeyset, 1);
  ASSERT_EQ(Top().Prepare(first, "SELECT B FROM KC_CACHED"), kDaeOk);
  EXPECT_EQ(KeyColumns(first), std::vector<std::string>{"\"A\""});
  ASSERT_EQ(session_.Exec("DROP INDEX KC_CACHED_A"), kDaeOk);
  const uint32_t again = session_.Cursor(kKeyset, 1);
  ASSERT_EQ(Top().Prepare(again, "SELECT A, B FROM KC_CACHED WHERE B > 0"), kDaeOk);
  EXPECT_EQ(KeyColumns(again), std::vector<std::string>{"\"A\""});
  const uint32_t elsewhere = other_.Cursor(kKeyset, 1);
  ASSERT_EQ(Top().Prepare(elsewhere, "SELECT B FROM KC_CACHED"), kDaeOk);
  EXPECT_EQ(KeyColumns(elsewhere), std::vector<std::string>{"ROWID"});
}

// A view has no key of its own: no catalog source answers for it.
TEST_F(KsTest, AViewWithoutKeysMakesTheCursorStaticAndReadOnlyForOneStatement) {
  const uint32_t cursor = session_.Cursor(kKeyset, 1, scstest::kLock);
  ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT ENAME FROM EMP_DEPT", nullptr, 0, nullptr),
            kDaeOk);
  EXPECT_EQ(CursorType(cursor), kStatic);
  int32_t concurrency = 0;
  EXPECT_EQ(
      Top().GetInfo(cursor, scstest::kOptConcurrency, &concurrency, sizeof concurrency, nullptr),
      kDaeOk);
  EXPECT_EQ(concurrency, scstest::kReadOnly);
  EXPECT_EQ(Scroll(cursor, kFirst, 1).rc, kDaeOk);
  // The next statement gets what the client asked for.
  ASSERT_EQ(Top().Prepare(cursor, "SELECT N FROM T10"), kDaeOk);
  EXPECT_EQ(CursorType(cursor), kKeyset);
}

TEST_F(KsTest, RefusalsOfKeysetAndDynamicCursors) {
  struct Case {
    int32_t type;
    const char* sql;
    int rc;
  } cases[] = {
      {kKeyset, "SELECT G, COUNT(*) FROM T10 GROUP BY G", 88},
      {kKeyset, "SELECT N FROM T10 UNION SELECT DEPTNO FROM DEPT", 89},
      {kDynamic, "SELECT E.ENAME FROM EMP E LEFT JOIN DEPT D ON E.DEPTNO = D.DEPTNO", 153},
      {kDynamic, "SELECT N FROM NO_SUCH_TABLE", kDaeTableNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const uint32_t cursor = session_.Cursor(c.type, 1);
    EXPECT_EQ(Top().Prepare(cursor, c.sql), c.rc);
  }
}

// ---- The whole keyset ---------------------------------------------------------------------

TEST_F(KsTest, AWholeKeysetScrollsByPositionAndShowsRowsOthersDeleted) {
  ASSERT_EQ(session_.MakeTable("KW", 25), kDaeOk);
  const uint32_t cursor = Executed(kKeyset, 4, "SELECT N, S FROM KW ORDER BY N");
  struct Case {
    int32_t position;
    int rc;
    std::vector<std::string> values;
    std::vector<uint16_t> statuses;
  } cases[] = {
      {1, kDaeOk, Numbers(1, 4), {0, 0, 0, 0}},
      {0, kDaeOk, Numbers(22, 25), {0, 0, 0, 0}},
      {-2, kDaeOk, Numbers(24, 25), {0, 0, kRowNoRow, kRowNoRow}},
      {10, kDaeOk, Numbers(10, 13), {0, 0, 0, 0}},
      {26, 86, {}, {}},
      {-26, 85, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const Rowset got = Scroll(cursor, kAbsolute, c.position);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.statuses, c.statuses);
    if (c.rc == kDaeOk) {
      EXPECT_EQ(got.limit, 25);
    }
  }
  // Another user deletes row 3 and changes row 2: the keyset keeps 3 as a
  // deleted row and shows row 2's new values.
  ASSERT_EQ(other_.Exec("DELETE FROM KW WHERE N = 3"), kDaeOk);
  ASSERT_EQ(other_.Exec("UPDATE KW SET S = 'changed' WHERE N = 2"), kDaeOk);
  const Rowset got = Scroll(cursor, kAbsolute, 1);
  ASSERT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.values, (std::vector<std::string>{"1", "2", "NULL", "4"}));
  EXPECT_EQ(got.second, (std::vector<std::string>{"r1", "changed", "NULL", "r4"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, kRowDeleted, 0}));
  // The rowset fetch slot serves the same engine.
  const Rowset again = scstest::FetchRowset(cursor, 2);
  EXPECT_EQ(again.values, (std::vector<std::string>{"2", "NULL", "4", "5"}));
}

TEST_F(KsTest, AWholeKeysetBeyondTheResidentRowsSpillsAndStillFindsEveryRow) {
  constexpr int kRows = 6000;
  ASSERT_EQ(session_.MakeTable("KBIG", kRows), kDaeOk);
  const uint32_t cursor = Executed(kKeyset, 3, "SELECT N FROM KBIG ORDER BY N");
  for (int32_t position : {1, 5999, 2500, 5001}) {
    SCOPED_TRACE(position);
    const Rowset got = Scroll(cursor, kAbsolute, position);
    ASSERT_EQ(got.rc, kDaeOk);
    const int last = std::min(position + 2, kRows);
    EXPECT_EQ(got.values, Numbers(position, last));
    EXPECT_EQ(got.limit, kRows);
  }
}

// With the rowset limit off, a rowset is cut to what a client can decode,
// as the driver's fetch cuts it; the statuses still cover the rowset size.
TEST_F(KsTest, RowsetsOfWideRowsAreCutToWhatAClientDecodes) {
  std::string columns;
  for (int c = 1; c <= 8; ++c) columns += ", W" + std::to_string(c) + " VARCHAR2(4000)";
  ASSERT_EQ(session_.Exec("CREATE TABLE KWIDE (N NUMBER(6) PRIMARY KEY" + columns + ")"), kDaeOk);
  constexpr uint32_t kRows = 2200;
  const uint32_t writer = session_.Cursor();
  ASSERT_EQ(Top().Prepare(writer, "INSERT INTO KWIDE (N) VALUES (?)"), kDaeOk);
  DAEDataset* numbers = testing::MakeDataset({{kCtInt32, 4}}, kRows);
  for (uint32_t row = 0; row < kRows; ++row) testing::SetValue(numbers, 0, row, int32_t(row + 1));
  ASSERT_EQ(Top().BindParams(writer, numbers), kDaeOk);
  ASSERT_EQ(Top().Execute(writer), kDaeOk);
  dbsv_options.norowsetlimit = 1;
  Session unlimited;
  const int rc = unlimited.Open();
  dbsv_options.norowsetlimit = 0;
  ASSERT_EQ(rc, kDaeOk);
  for (int32_t type : {kKeyset, kDynamic}) {
    SCOPED_TRACE(type);
    const uint32_t cursor = unlimited.Cursor(type, 5000);
    ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT * FROM KWIDE ORDER BY N", nullptr, 0, nullptr),
              kDaeOk);
    const Rowset got = Scroll(cursor, kFirst, 1);
    ASSERT_EQ(got.rc, kDaeOk) << Session::FirstError(cursor);
    EXPECT_GT(got.rows, 1000u);
    EXPECT_LT(got.rows, kRows);
    ASSERT_EQ(got.statuses.size(), 5000u);
    EXPECT_EQ(got.statuses[got.rows - 1], 0);
    EXPECT_EQ(got.statuses[got.rows], kRowNoRow);
    EXPECT_EQ(got.values.back(), std::to_string(got.rows));
  }
}

// ---- Windows of keys ----------------------------------------------------------------------

// Walks the cursor to the end with next and back from the last rowset
// with prior: the rows seen forward, and the rowsets seen backward.
struct Walk {
  std::vector<std::string> forward;
  std::vector<std::vector<std::string>> backward;
  int end_rc = 0;
  int start_rc = 0;
};

Walk WalkBothWays(uint32_t cursor, int limit) {
  Walk walk;
  Rowset got = Scroll(cursor, kFirst, 0);
  for (int i = 0; got.rc == kDaeOk && i < limit; ++i) {
    walk.forward.insert(walk.forward.end(), got.values.begin(), got.values.end());
    got = Scroll(cursor, kNext, 0);
  }
  walk.end_rc = got.rc;
  got = Scroll(cursor, kLast, 0);
  for (int i = 0; got.rc == kDaeOk && i < limit; ++i) {
    walk.backward.push_back(got.values);
    got = Scroll(cursor, kPrior, 0);
  }
  walk.start_rc = got.rc;
  return walk;
}

TEST_F(KsTest, WindowsMoveBothWaysOverMoreRowsThanTheKeysetHolds) {
  ASSERT_EQ(session_.MakeTable("KWIN", 23), kDaeOk);
  const char* statements[] = {
      "SELECT N, S FROM KWIN ORDER BY N",
      "SELECT N, S FROM KWIN",
      "SELECT N, G FROM KWIN ORDER BY G",
      "SELECT N, G FROM KWIN ORDER BY G DESC",
      "SELECT N, G FROM KWIN WHERE N > 2 ORDER BY G DESC, S",
  };
  for (const char* sql : statements) {
    for (int32_t rowset_size : {2, 4}) {
      SCOPED_TRACE(std::string(sql) + " rowset " + std::to_string(rowset_size));
      const std::vector<std::string> expected = StaticRows(session_, sql);
      ASSERT_GT(expected.size(), 5u);
      const uint32_t cursor = Executed(kKeyset, rowset_size, sql, 5);
      const Walk walk = WalkBothWays(cursor, 40);
      EXPECT_EQ(walk.forward, expected);
      EXPECT_EQ(walk.end_rc, kDaeNoDataFound);
      // Backwards: full rowsets from the end; the prior that reaches the
      // start shows the first rowset, which may overlap the one after it.
      EXPECT_EQ(walk.start_rc, 85);
      ASSERT_GE(walk.backward.size(), 2u);
      const std::vector<std::string> head(expected.begin(), expected.begin() + rowset_size);
      EXPECT_EQ(walk.backward.back(), head);
      std::vector<std::string> rest;
      for (size_t i = walk.backward.size() - 1; i-- > 0;) {
        rest.insert(rest.end(), walk.backward[i].begin(), walk.backward[i].end());
      }
      ASSERT_LE(rest.size(), expected.size());
      EXPECT_EQ(rest, std::vector<std::string>(expected.end() - rest.size(), expected.end()));
    }
  }
}

// Statements over two tables name their key columns by correlation name.
TEST_F(KsTest, AJoinScrollsLikeItsStaticResult) {
  const char* sql =
      "SELECT E.ENAME, D.DNAME FROM EMP E, DEPT D WHERE E.DEPTNO = D.DEPTNO ORDER BY D.DNAME";
  const std::vector<std::string> expected = StaticRows(session_, sql);
  ASSERT_GT(expected.size(), 4u);
  for (int32_t type : {kKeyset, kDynamic}) {
    SCOPED_TRACE(type);
    const uint32_t cursor = Executed(type, 3, sql, type == kKeyset ? 4 : 0);
    const Walk walk = WalkBothWays(cursor, 40);
    EXPECT_EQ(walk.forward, expected);
    EXPECT_EQ(walk.start_rc, 85);
  }
}

// The statement's own parameters follow the key values the engine binds.
TEST_F(KsTest, BoundParametersKeepTheirPlaceBehindTheKeys) {
  ASSERT_EQ(session_.MakeTable("KP", 20), kDaeOk);
  struct Case {
    int32_t type;
    int32_t keyset_size;
  } cases[] = {{kKeyset, 0}, {kKeyset, 4}, {kDynamic, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.keyset_size));
    const uint32_t cursor = session_.Cursor(c.type, 3, scstest::kReadOnly, c.keyset_size);
    ASSERT_EQ(Top().Prepare(cursor, "SELECT N, S FROM KP WHERE N > ? AND S <> ? ORDER BY N"),
              kDaeOk);
    DAEDataset* params = testing::MakeDataset({{kCtInt32, 4}, {kCtCString, 8}}, 1);
    testing::SetValue(params, 0, 0, int32_t{12});
    testing::SetBytes(params, 1, 0, "r14", 4);
    ASSERT_EQ(Top().BindParams(cursor, params), kDaeOk);
    ASSERT_EQ(Top().Execute(cursor), kDaeOk) << Session::FirstError(cursor);
    const bool whole = c.type == kKeyset && c.keyset_size == 0;
    Rowset got = Scroll(cursor, kFirst, whole ? 1 : 0);
    EXPECT_EQ(got.values, (std::vector<std::string>{"13", "15", "16"}));
    got = Scroll(cursor, kNext, whole ? 4 : 0);
    EXPECT_EQ(got.values, Numbers(17, 19));
    got = Scroll(cursor, kNext, whole ? 7 : 0);
    EXPECT_EQ(got.values, std::vector<std::string>{"20"});
    if (whole) {
      EXPECT_EQ(got.limit, 7);
    }
  }
}

TEST_F(KsTest, WindowsJumpToFirstLastAndRelativeRows) {
  ASSERT_EQ(session_.MakeTable("KJ", 30), kDaeOk);
  const uint32_t cursor = Executed(kKeyset, 3, "SELECT N FROM KJ ORDER BY N", 5);
  struct Step {
    int32_t orientation;
    int32_t offset;
    int rc;
    std::vector<std::string> values;
  } steps[] = {
      {kLast, 0, kDaeOk, Numbers(28, 30)},
      {kFirst, 0, kDaeOk, Numbers(1, 3)},
      {kRelative, 2, kDaeOk, Numbers(3, 5)},
      {kRelative, 10, kDaeOk, Numbers(13, 15)},
      {kRelative, -4, kDaeOk, Numbers(9, 11)},
      {kNext, 0, kDaeOk, Numbers(12, 14)},
      {kPrior, 0, kDaeOk, Numbers(9, 11)},
      {kRelative, 0, kDaeOk, Numbers(9, 11)},
      {kAbsolute, 4, 38, {}},
      {7, 0, 38, {}},
      {0, 0, kDaeNotCapable, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.orientation) + "/" + std::to_string(step.offset));
    const Rowset got = Scroll(cursor, step.orientation, step.offset);
    EXPECT_EQ(got.rc, step.rc);
    EXPECT_EQ(got.values, step.values);
    if (step.rc == kDaeOk) {
      EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
    }
  }
}

// A rowset cut short by the keyset's end finds its rows again with fewer keys
// a batch than the full rowsets before it.
TEST_F(KsTest, ARowsetCutByTheKeysetEndFindsDeletedRowsWithASmallerBatch) {
  ASSERT_EQ(session_.MakeTable("KWE", 10), kDaeOk);
  const uint32_t cursor = Executed(kKeyset, 3, "SELECT N FROM KWE ORDER BY N");
  ASSERT_EQ(other_.Exec("DELETE FROM KWE WHERE N IN (2, 10)"), kDaeOk);
  Rowset got = Scroll(cursor, kAbsolute, 1);
  ASSERT_EQ(got.rc, kDaeOk) << Session::FirstError(cursor);
  EXPECT_EQ(got.values, (std::vector<std::string>{"1", "NULL", "3"}));
  got = Scroll(cursor, kAbsolute, 9);
  ASSERT_EQ(got.rc, kDaeOk) << Session::FirstError(cursor);
  EXPECT_EQ(got.values, (std::vector<std::string>{"9", "NULL"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, kRowDeleted, kRowNoRow}));
}

TEST_F(KsTest, AWindowShowsRowsDeletedAfterItWasRead) {
  ASSERT_EQ(session_.MakeTable("KWD", 12), kDaeOk);
  const uint32_t cursor = Executed(kKeyset, 3, "SELECT N FROM KWD ORDER BY N", 6);
  ASSERT_EQ(Scroll(cursor, kFirst, 0).values, Numbers(1, 3));
  ASSERT_EQ(other_.Exec("DELETE FROM KWD WHERE N = 5"), kDaeOk);
  const Rowset got = Scroll(cursor, kNext, 0);
  ASSERT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.values, (std::vector<std::string>{"4", "NULL", "6"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, kRowDeleted, 0}));
}

TEST_F(KsTest, LockAndValuesConcurrencyServeTheSameRows) {
  ASSERT_EQ(session_.MakeTable("KCC", 12), kDaeOk);
  struct Case {
    int32_t type;
    int32_t concurrency;
    int32_t keyset_size;
  } cases[] = {
      {kKeyset, scstest::kLock, 0},  {kKeyset, scstest::kValues, 0},
      {kKeyset, scstest::kLock, 4},  {kKeyset, scstest::kValues, 4},
      {kDynamic, scstest::kLock, 0}, {kDynamic, scstest::kValues, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.concurrency) + "/" +
                 std::to_string(c.keyset_size));
    const uint32_t cursor = session_.Cursor(c.type, 3, c.concurrency, c.keyset_size);
    ASSERT_EQ(Top().PrepareExecute(cursor, "SELECT N, S FROM KCC ORDER BY N", nullptr, 0, nullptr),
              kDaeOk)
        << Session::FirstError(cursor);
    const int32_t first = c.type == kKeyset && c.keyset_size == 0 ? 1 : 0;
    Rowset got = Scroll(cursor, kFirst, first);
    EXPECT_EQ(got.rc, kDaeOk) << Session::FirstError(cursor);
    EXPECT_EQ(got.values, Numbers(1, 3));
    got = Scroll(cursor, kNext, c.type == kKeyset && c.keyset_size == 0 ? 4 : 0);
    EXPECT_EQ(got.values, Numbers(4, 6));
    EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
    ASSERT_EQ(Top().CloseCursor(cursor), kDaeOk);
  }
}

// ---- Dynamic cursors ------------------------------------------------------------------------

TEST_F(KsTest, ADynamicCursorSeesWhatAnotherConnectionChanges) {
  ASSERT_EQ(session_.MakeTable("KD", 10), kDaeOk);
  const uint32_t cursor = Executed(kDynamic, 3, "SELECT N, S FROM KD ORDER BY N");
  Rowset got = Scroll(cursor, kFirst, 0);
  ASSERT_EQ(got.rc, kDaeOk);
  EXPECT_EQ(got.values, Numbers(1, 3));
  ASSERT_EQ(other_.Exec("DELETE FROM KD WHERE N = 2"), kDaeOk);
  ASSERT_EQ(other_.Exec("UPDATE KD SET S = 'new' WHERE N = 3"), kDaeOk);
  ASSERT_EQ(other_.Exec("INSERT INTO KD VALUES (0, 'zero', NULL)"), kDaeOk);
  // Refreshed in place: from the rowset's first row on.
  got = Scroll(cursor, kRelative, 0);
  EXPECT_EQ(got.values, (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(got.second, (std::vector<std::string>{"r1", "new", "r4"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
  got = Scroll(cursor, kNext, 0);
  EXPECT_EQ(got.values, Numbers(5, 7));
  got = Scroll(cursor, kFirst, 0);
  EXPECT_EQ(got.values, (std::vector<std::string>{"0", "1", "3"}));
  EXPECT_EQ(got.second, (std::vector<std::string>{"zero", "r1", "new"}));
  got = Scroll(cursor, kRelative, 2);
  EXPECT_EQ(got.values, Numbers(3, 5));
  // Fewer rows than a rowset before it: the first rowset.
  got = Scroll(cursor, kPrior, 0);
  EXPECT_EQ(got.values, (std::vector<std::string>{"0", "1", "3"}));
  got = Scroll(cursor, kLast, 0);
  EXPECT_EQ(got.values, Numbers(8, 10));
  got = Scroll(cursor, kNext, 0);
  EXPECT_EQ(got.rc, 86);
  got = Scroll(cursor, kPrior, 0);
  EXPECT_EQ(got.values, Numbers(8, 10));
  EXPECT_EQ(Scroll(cursor, kAbsolute, 1).rc, 38);
}

// Rows of VNHRVC, as a user that sees the table.
int RowVersionRows(Session& system) {
  const uint32_t cursor = system.Cursor(kStatic, 1);
  EXPECT_EQ(Top().PrepareExecute(cursor, "SELECT COUNT(*) FROM VNHRVC", nullptr, 0, nullptr),
            kDaeOk);
  const Rowset got = Scroll(cursor, kFirst, 1);
  return got.values.empty() ? -1 : std::atoi(got.values[0].c_str());
}

// Row versions are a setting of the driver's environment, read when the
// first connection of the process opens it.
class KsRowVersions : public ::testing::Test {
 protected:
  void OpenAll(const char* sensitivity) {
    setenv("CURSOR_SENSITIVITY", sensitivity, 1);
    const int rcs[] = {system_.Open("SYSTEM", "MANAGER"), other_.Open(), session_.Open()};
    unsetenv("CURSOR_SENSITIVITY");
    for (int rc : rcs) ASSERT_EQ(rc, kDaeOk);
  }

  void CloseAll() {
    session_.Close();
    other_.Close();
    system_.Close();
  }

  uint32_t DynamicOver(const char* sql) {
    const uint32_t cursor = session_.Cursor(kDynamic, 3);
    EXPECT_EQ(Top().PrepareExecute(cursor, sql, nullptr, 0, nullptr), kDaeOk)
        << Session::FirstError(cursor);
    return cursor;
  }

  Session system_;  // sees VNHRVC
  Session other_;
  Session session_;
};

TEST_F(KsRowVersions, ADynamicCursorReportsRowsOthersChangedOnce) {
  ASSERT_NO_FATAL_FAILURE(OpenAll("HIGH"));
  ASSERT_EQ(other_.MakeTable("KRV", 6), kDaeOk);
  const int before = RowVersionRows(system_);
  const uint32_t cursor = DynamicOver("SELECT N, S FROM KRV ORDER BY N");
  const std::vector<uint16_t> unchanged = {0, 0, 0};
  EXPECT_EQ(Scroll(cursor, kFirst, 0).statuses, unchanged);
  EXPECT_EQ(RowVersionRows(system_), before + 3);
  EXPECT_EQ(Scroll(cursor, kFirst, 0).statuses, unchanged);
  ASSERT_EQ(other_.Exec("UPDATE KRV SET S = 'other' WHERE N = 2"), kDaeOk);
  const Rowset got = Scroll(cursor, kFirst, 0);
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, kRowUpdated, 0}));
  EXPECT_EQ(got.second, (std::vector<std::string>{"r1", "other", "r3"}));
  EXPECT_EQ(Scroll(cursor, kFirst, 0).statuses, unchanged);
  EXPECT_EQ(Scroll(cursor, kNext, 0).statuses, unchanged);
  EXPECT_EQ(RowVersionRows(system_), before + 6);
  // Freeing the cursor removes its rows.
  ASSERT_EQ(Top().FreeCursor(cursor), kDaeOk);
  EXPECT_EQ(RowVersionRows(system_), before);
  CloseAll();
}

TEST_F(KsRowVersions, FreeingACursorThatStoppedBeingDynamicEndsItsRowVersions) {
  ASSERT_NO_FATAL_FAILURE(OpenAll("HIGH"));
  ASSERT_EQ(other_.MakeTable("KRVTYPE", 4), kDaeOk);
  const int before = RowVersionRows(system_);
  const size_t handles_before = ocisqlite::live_handle_count();
  const uint32_t cursor = DynamicOver("SELECT N, S FROM KRVTYPE ORDER BY N");
  EXPECT_EQ(Scroll(cursor, kFirst, 0).statuses, (std::vector<uint16_t>{0, 0, 0}));
  uint32_t type = kStatic;
  // (void): the option is taken or changed; either way the cursor is no longer dynamic.
  (void)Top().SetOption(cursor, scstest::kOptCursorType, &type);
  ASSERT_EQ(Top().FreeCursor(cursor), kDaeOk);
  // Its side connection and its rows went with it.
  EXPECT_EQ(ocisqlite::live_handle_count(), handles_before);
  EXPECT_EQ(RowVersionRows(system_), before);
  CloseAll();
}

TEST_F(KsRowVersions, NoRowIsWrittenWhenRowVersionsAreOff) {
  {
    ASSERT_NO_FATAL_FAILURE(OpenAll("LOW"));
    ASSERT_EQ(other_.MakeTable("KRVOFF", 4), kDaeOk);
    const int before = RowVersionRows(system_);
    const uint32_t cursor = DynamicOver("SELECT N, S FROM KRVOFF ORDER BY N");
    EXPECT_EQ(Scroll(cursor, kFirst, 0).rc, kDaeOk);
    ASSERT_EQ(other_.Exec("UPDATE KRVOFF SET S = 'again' WHERE N = 2"), kDaeOk);
    const Rowset got = Scroll(cursor, kFirst, 0);
    EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(got.second, (std::vector<std::string>{"r1", "again", "r3"}));
    EXPECT_EQ(RowVersionRows(system_), before);
    CloseAll();
  }
}

}  // namespace
}  // namespace vnh
