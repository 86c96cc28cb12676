// Statement shapes on every cursor type, end to end: a client of the agent
// prepares statements that no generated statement can serve by key
// (parameter markers in the select list, DUAL, a text the analysis cannot
// read) and gets their rows from a static read-only cursor decided at
// prepare; statements with comments, table names holding "_", column names
// holding a double quote and tables of many columns are served by key, and
// positioned operations on them change the rows shown, as the table read
// by another session says. A static cursor that may change rows shows the
// rows of its keys even when its order differs from one execution to the
// next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Strings = std::vector<std::string>;
using Statuses = std::vector<uint16_t>;

class ScsShapesE2E : public ScsE2E {
 protected:
  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec("CREATE TABLE S (ID NUMBER(5) PRIMARY KEY, NAME VARCHAR2(10))"), 0);
    for (const char* row : {"1, 'a'", "2, 'b'", "3, 'c'", "4, 'd'"}) {
      ASSERT_EQ(other_.Exec(std::string("INSERT INTO S VALUES (") + row + ")"), 0);
    }
  }

  // The statement executed on a new cursor of the type (rowset of 4), with
  // params (passed; may be null), and its first rowset.
  ScsRowset FirstRowset(int32_t type, const std::string& sql, DAEDataset* params = nullptr) {
    (void)client_.FreeCursor(cursor_);
    EXPECT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
    Options(type, kReadOnly, 4);
    const int rc = client_.ExecDirect(cursor_, sql, params);
    DAEDatasetFree(&params);
    if (rc != 0) {
      ScsRowset failed;
      failed.status = rc;
      return failed;
    }
    return Scroll(kFirst, 1);
  }
};

constexpr int32_t kTypes[] = {kStatic, kKeyset, kDynamic};

std::string TypeName(int32_t type) {
  return type == kStatic ? "static" : type == kKeyset ? "keyset" : "dynamic";
}

// Statements whose rows no key statement can find again are served static
// and read-only by every cursor type, decided at prepare.
TEST_F(ScsShapesE2E, StatementsWithoutKeysAreServedStaticReadOnly) {
  struct Case {
    const char* name;
    std::string sql;
    bool params;  // 'x' and 2 bound
    Strings rows;
  } cases[] = {
      {"marker_in_the_select_list",
       "SELECT ID, NAME, ? FROM S WHERE ID >= ? ORDER BY ID",
       true,
       {"2:b:x", "3:c:x", "4:d:x"}},
      {"marker_in_the_from_list",
       "SELECT ID, NAME FROM (SELECT ID, NAME FROM S WHERE NAME <> ?) D WHERE ID >= ? ORDER BY ID",
       true,
       {"2:b", "3:c", "4:d"}},
      {"dual", "SELECT 1 FROM DUAL", false, {"1"}},
      {"text_the_analysis_cannot_read",
       "SELECT ID, CAST(NAME AS VARCHAR2(5)) FROM S ORDER BY ID",
       false,
       {"1:a", "2:b", "3:c", "4:d"}},
  };
  for (const Case& c : cases) {
    for (const int32_t type : kTypes) {
      SCOPED_TRACE(std::string(c.name) + " on " + TypeName(type));
      DAEDataset* params = c.params ? Texts({{"x", "2"}}) : nullptr;
      const ScsRowset got = FirstRowset(type, c.sql, params);
      EXPECT_EQ(got.status, 0) << Errors();
      EXPECT_EQ(got.rows, c.rows);
      // Read-only: no row can be changed through it.
      EXPECT_EQ(SetPos(1, kDelete, Texts({{""}})).status, 21);
    }
  }
  EXPECT_EQ(other_.Rows("SELECT COUNT(*) FROM S"), Strings{"4"});
}

// Comments are read through: the statement is served by key, and a
// positioned update changes the row shown.
TEST_F(ScsShapesE2E, StatementsWithCommentsAreServedByKey) {
  const char* statements[] = {
      "SELECT /* note */ ID, NAME FROM S ORDER BY ID",
      "SELECT ID, /* the name */ NAME FROM S /* all */ ORDER BY ID",
      "SELECT /*+ FULL(S) */ ID, NAME FROM S ORDER BY ID",
  };
  int n = 0;
  for (const char* sql : statements) {
    for (const int32_t type : {kKeyset, kDynamic}) {
      SCOPED_TRACE(std::string(sql) + " on " + TypeName(type));
      (void)client_.FreeCursor(cursor_);
      ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
      Options(type, kValues, 4);
      ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0) << Errors();
      const ScsRowset got = Scroll(kFirst, 1);
      EXPECT_EQ(got.status, 0) << Errors();
      ASSERT_EQ(got.values, Numbers(1, 4));
      const std::string name = "n" + std::to_string(++n);
      EXPECT_EQ(SetPos(2, kUpdate, Texts({{name}}), {2}).status, 0) << Errors();
      EXPECT_EQ(other_.Rows("SELECT NAME FROM S WHERE ID = 2"), Strings{name});
    }
  }
}

// Names the catalog reads as patterns ("_") and names holding a double
// quote: the right table, the right column.
TEST_F(ScsShapesE2E, NamesWithWildcardsAndQuotesFindTheirTableAndColumn) {
  ASSERT_EQ(other_.Exec("CREATE TABLE T_1 (ID NUMBER(5) PRIMARY KEY, \"a\"\"b\" VARCHAR2(10))"), 0);
  ASSERT_EQ(other_.Exec("CREATE TABLE TX1 (ID NUMBER(5) PRIMARY KEY, \"a\"\"b\" VARCHAR2(10))"), 0);
  for (const char* table : {"T_1", "TX1"}) {
    for (const char* row : {"1, 'x'", "2, 'y'"}) {
      ASSERT_EQ(other_.Exec(std::string("INSERT INTO ") + table + " VALUES (" + row + ")"), 0);
    }
  }
  const char* statements[] = {
      "SELECT ID, \"a\"\"b\" FROM T_1 ORDER BY ID",
      "SELECT * FROM T_1 ORDER BY ID",
  };
  for (const char* sql : statements) {
    for (const int32_t type : {kKeyset, kDynamic}) {
      SCOPED_TRACE(std::string(sql) + " on " + TypeName(type));
      (void)client_.FreeCursor(cursor_);
      ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
      Options(type, kValues, 2);
      ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0) << Errors();
      const ScsRowset got = Scroll(kFirst, 1);
      EXPECT_EQ(got.status, 0) << Errors();
      const std::string value = TypeName(type) + (sql[7] == '*' ? "*" : "");
      EXPECT_EQ(SetPos(1, kUpdate, Texts({{value}}), {2}).status, 0) << Errors();
      EXPECT_EQ(SetPos(2, kDelete, Texts({{""}})).status, 0) << Errors();
      EXPECT_EQ(other_.Rows("SELECT ID, \"a\"\"b\" FROM T_1 ORDER BY ID"), Strings{"1:" + value});
      ASSERT_EQ(other_.Exec("INSERT INTO T_1 VALUES (2, 'y')"), 0);
    }
  }
  EXPECT_EQ(other_.Rows("SELECT ID, \"a\"\"b\" FROM TX1 ORDER BY ID"), (Strings{"1:x", "2:y"}));
}

// A table of many columns: the select list that the client's option has
// rebuilt finds its items among the catalog's columns (named as the
// catalog names them), and "*" stands for every column, the last included.
TEST_F(ScsShapesE2E, ColumnsOfAWideTableAreFoundByName) {
  std::string ddl = "CREATE TABLE W (ID NUMBER(5) PRIMARY KEY";
  std::string values = "1";
  for (int c = 1; c <= 25; ++c) {
    ddl += ", C" + std::to_string(c) + " VARCHAR2(10)";
    values += ", 'v" + std::to_string(c) + "'";
  }
  ASSERT_EQ(other_.Exec(ddl + ")"), 0);
  ASSERT_EQ(other_.Exec("INSERT INTO W VALUES (" + values + ")"), 0);
  constexpr uint32_t kOptSelectList = 0x3203041Au;  // 2: rebuild the select list
  for (const int32_t type : {kKeyset, kDynamic}) {
    SCOPED_TRACE(TypeName(type));
    Options(type, kValues, 1);
    ASSERT_EQ(SetOption(kOptSelectList, 2), 0);
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT ID, C25 FROM W"), 0) << Errors();
    ASSERT_EQ(Scroll(kFirst, 1).rows, Strings{"1:v25"});
    const std::string value = "w" + TypeName(type);
    EXPECT_EQ(SetPos(1, kUpdate, Texts({{value}}), {2}).status, 0) << Errors();
    EXPECT_EQ(other_.Rows("SELECT C25 FROM W"), Strings{value});
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT * FROM W"), 0) << Errors();
    ASSERT_EQ(Scroll(kFirst, 1).status, 0);
    EXPECT_EQ(SetPos(1, kUpdate, Texts({{"last"}}), {26}).status, 0) << Errors();
    EXPECT_EQ(other_.Rows("SELECT C25 FROM W"), Strings{"last"});
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    ASSERT_EQ(other_.Exec("UPDATE W SET C25 = 'v25'"), 0);
  }
}

// A static cursor that may change rows reads its rows and their keys in
// one execution: with an order that differs from one execution to the
// next, row 1 is still the row its key deletes.
TEST_F(ScsShapesE2E, AStaticResultAndItsKeysComeFromOneExecution) {
  for (int id = 5; id <= 20; ++id) {
    ASSERT_EQ(other_.Exec("INSERT INTO S VALUES (" + std::to_string(id) + ", 'r" +
                          std::to_string(id) + "')"),
              0);
  }
  // R: a number of each row that differs from one execution to the next.
  const std::string sql =
      "SELECT ID, NAME, MOD(ID * TRUNC(EXTRACT(SECOND FROM SYSTIMESTAMP) * 1000000), 97) R "
      "FROM S ORDER BY R";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (const int32_t concurrency : {kLock, kValues}) {
      Options(kStatic, concurrency, 20);
      ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0) << Errors();
      const ScsRowset shown = Scroll(kFirst, 1);
      ASSERT_EQ(shown.status, 0) << Errors();
      ASSERT_FALSE(shown.values.empty());
      EXPECT_EQ(SetPos(1, kDelete, Texts({{""}})).status, 0) << Errors();
      EXPECT_EQ(other_.Rows("SELECT COUNT(*) FROM S WHERE ID = " + shown.values[0]), Strings{"0"});
      ASSERT_EQ(client_.CloseCursor(cursor_), 0);
      const std::string& row = shown.rows[0];  // ID:NAME:R
      const size_t colon = row.find(':');
      const std::string name = row.substr(colon + 1, row.find(':', colon + 1) - colon - 1);
      ASSERT_EQ(other_.Exec("INSERT INTO S VALUES (" + shown.values[0] + ", '" + name + "')"), 0);
    }
  }
}

}  // namespace
}  // namespace vnh::test
