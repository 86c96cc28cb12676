// Positioned operations act on the row the client was shown, end to end:
// a client of the agent scrolls a keyset-driven cursor while another
// session (its own connection) renames, reorders and deletes rows; each
// refetch shows every key's own row, and each update or delete changes
// exactly the row shown, as the table read directly afterwards says.
// Columns a client updates or adds are the table columns behind the select
// list (an alias writes its base column; an expression is read-only); a
// row whose unique key is NULL is found by its ROWID; row versions of
// agents that share a database stay apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Strings = std::vector<std::string>;
using Statuses = std::vector<uint16_t>;

class ScsRowsE2E : public ScsE2E {
 protected:
  // Table P: ID 1..4 named a..d, and V, a column no select list below names.
  void MakeNames() {
    ASSERT_EQ(other_.Exec("CREATE TABLE P (ID NUMBER(5) PRIMARY KEY, NAME VARCHAR2(10), "
                          "V VARCHAR2(10))"),
              0);
    for (const char* row : {"1, 'a', 'v1'", "2, 'b', 'v2'", "3, 'c', 'v3'", "4, 'd', 'v4'"}) {
      ASSERT_EQ(other_.Exec(std::string("INSERT INTO P VALUES (") + row + ")"), 0);
    }
  }
};

// Rows re-selected after their order changed are matched to their keys by
// the keys' values: a whole keyset and a window of keys alike.
TEST_F(ScsRowsE2E, AReorderedRowIsStillTheRowOfItsKey) {
  struct Case {
    const char* name;
    int32_t keyset_size;
  } cases[] = {{"whole_keyset", 0}, {"window_of_keys", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeNames();
    Options(kKeyset, kLock, 4, c.keyset_size);
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT ID, NAME FROM P ORDER BY NAME"), 0);
    const int32_t orientation = c.keyset_size == 0 ? kAbsolute : kFirst;
    ASSERT_EQ(Scroll(orientation, 1).rows, (Strings{"1:a", "2:b", "3:c", "4:d"}));
    // The cursor's own update moves row 1 to the end of the order; another
    // user's moves row 3 to the front.
    ScsReply own = SetPos(1, kUpdate, Texts({{"z"}}), {2});
    ASSERT_EQ(own.status, 0);
    ASSERT_EQ(own.statuses, Statuses{2});
    ASSERT_EQ(other_.Exec("UPDATE P SET NAME = 'A' WHERE ID = 3"), 0);
    const ScsRowset again = Scroll(orientation, 1);
    EXPECT_EQ(again.rows, (Strings{"1:z", "2:b", "3:A", "4:d"}));
    EXPECT_EQ(again.statuses, (Statuses{2, 0, 0, 0}));
    // Row 1 is the row shown as row 1; row 3 likewise.
    EXPECT_EQ(SetPos(1, kDelete, Texts({{""}})).status, 0);
    EXPECT_EQ(SetPos(3, kUpdate, Texts({{"C"}}), {2}).status, 0);
    EXPECT_EQ(other_.Rows("SELECT ID, NAME FROM P ORDER BY ID"), (Strings{"2:b", "3:C", "4:d"}));
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    ASSERT_EQ(other_.Exec("DROP TABLE P"), 0);
  }
}

// A key whose row another user deleted is a deleted row, and only that one.
TEST_F(ScsRowsE2E, ARowDeletedBesideTheCursorLeavesTheOthersInPlace) {
  MakeNames();
  Options(kKeyset, kValues, 4);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT ID, NAME FROM P ORDER BY NAME"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 1).statuses, (Statuses{0, 0, 0, 0}));
  ASSERT_EQ(other_.Exec("DELETE FROM P WHERE ID = 2"), 0);
  ASSERT_EQ(other_.Exec("UPDATE P SET NAME = '0' WHERE ID = 4"), 0);
  const ScsRowset got = Scroll(kAbsolute, 1);
  EXPECT_EQ(got.rows, (Strings{"1:a", "NULL:NULL", "3:c", "4:0"}));
  EXPECT_EQ(got.statuses, (Statuses{0, 1, 0, 0}));
  EXPECT_EQ(SetPos(4, kUpdate, Texts({{"d4"}}), {2}).status, 0);
  EXPECT_EQ(other_.Rows("SELECT ID, NAME FROM P ORDER BY ID"), (Strings{"1:a", "3:c", "4:d4"}));
}

// Fetch by bookmark after other users renamed rows: each bookmark gets the
// row of its own key.
TEST_F(ScsRowsE2E, BookmarksFindTheirRowsAfterARename) {
  MakeNames();
  Options(kKeyset, kValues, 4);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT ID, NAME FROM P ORDER BY NAME"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 1).status, 0);
  ASSERT_EQ(other_.Exec("UPDATE P SET NAME = 'y' WHERE ID = 1"), 0);
  ASSERT_EQ(other_.Exec("UPDATE P SET NAME = 'x' WHERE ID = 2"), 0);
  const ScsReply got = Bulk(kBulkFetch, {3, 1, 2});
  EXPECT_EQ(got.status, 0) << Errors();
  EXPECT_EQ(got.rows, (Strings{"3:c", "1:y", "2:x"}));
  EXPECT_EQ(got.row_statuses, (Statuses{0, 0, 0}));
  // Deleting by bookmark removes the row of that key; a row another user
  // changed since the cursor last read it matches nothing (values
  // concurrency) and stays.
  const ScsReply deleted = Bulk(kBulkDelete, {3, 1});
  EXPECT_EQ(deleted.status, 92);
  EXPECT_EQ(deleted.statuses, (Statuses{1, 5}));
  EXPECT_EQ(other_.Rows("SELECT ID, NAME FROM P ORDER BY ID"), (Strings{"1:y", "2:x", "4:d"}));
}

// Update and add write the table column behind a select item; an item that
// is no table column is read-only, refused before anything runs.
TEST_F(ScsRowsE2E, UpdateAndAddWriteTheBaseColumn) {
  MakeNames();
  Options(kKeyset, kValues, 2);
  struct Case {
    const char* sql;
    uint16_t column;  // the result column set
    int update;       // set-position's answers
    int add;
    Strings table;  // ID:NAME:V afterwards
  } cases[] = {
      {"SELECT ID, NAME AS V FROM P ORDER BY ID",
       2,
       0,
       0,
       {"1:set:v1", "2:b:v2", "3:c:v3", "4:d:v4", "9:set:NULL"}},
      {"SELECT ID AS NAME, V FROM P ORDER BY ID",
       2,
       0,
       0,
       {"1:a:set", "2:b:v2", "3:c:v3", "4:d:v4", "9:NULL:set"}},
      {"SELECT P.ID, P.NAME FROM P ORDER BY ID",
       2,
       0,
       0,
       {"1:set:v1", "2:b:v2", "3:c:v3", "4:d:v4", "9:set:NULL"}},
      {"SELECT ID, UPPER(NAME) FROM P ORDER BY ID",
       2,
       21,
       21,
       {"1:a:v1", "2:b:v2", "3:c:v3", "4:d:v4"}},
      {"SELECT ID, NAME || V FROM P ORDER BY ID",
       2,
       21,
       21,
       {"1:a:v1", "2:b:v2", "3:c:v3", "4:d:v4"}},
      {"SELECT ID, 'set' FROM P ORDER BY ID", 2, 21, 21, {"1:a:v1", "2:b:v2", "3:c:v3", "4:d:v4"}},
      {"SELECT * FROM P ORDER BY ID",
       3,
       0,
       0,
       {"1:a:set", "2:b:v2", "3:c:v3", "4:d:v4", "9:NULL:set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(client_.ExecDirect(cursor_, c.sql), 0);
    ASSERT_EQ(Scroll(kAbsolute, 1).status, 0);
    EXPECT_EQ(SetPos(1, kUpdate, Texts({{"set"}}), {c.column}).status, c.update) << Errors();
    EXPECT_EQ(SetPos(1, kAdd, Texts({{"9", "set"}}), {1, c.column}).status, c.add) << Errors();
    EXPECT_EQ(other_.Rows("SELECT ID, NAME, V FROM P ORDER BY ID"), c.table);
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    ASSERT_EQ(other_.Exec("DELETE FROM P WHERE ID = 9"), 0);
    ASSERT_EQ(other_.Exec("UPDATE P SET NAME = 'a', V = 'v1' WHERE ID = 1"), 0);
  }
}

// A unique key of a nullable column is no key (ROWID is): the row whose K
// is NULL is found and changed like any other, on keyset and dynamic
// cursors.
TEST_F(ScsRowsE2E, ARowWithANullKeyIsFoundAndChanged) {
  ASSERT_EQ(other_.Exec("CREATE TABLE U (K NUMBER(5), S VARCHAR2(10))"), 0);
  ASSERT_EQ(other_.Exec("CREATE UNIQUE INDEX U_K ON U (K)"), 0);
  for (const char* row : {"1, 'a'", "NULL, 'n'", "3, 'c'"}) {
    ASSERT_EQ(other_.Exec(std::string("INSERT INTO U VALUES (") + row + ")"), 0);
  }
  struct Case {
    const char* name;
    int32_t type;
    int32_t orientation;
  } cases[] = {{"keyset", kKeyset, kAbsolute}, {"dynamic", kDynamic, kFirst}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options(c.type, kValues, 3);
    ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT K, S FROM U ORDER BY S"), 0);
    ScsRowset got = Scroll(c.orientation, 1);
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.rows, (Strings{"1:a", "3:c", "NULL:n"}));
    EXPECT_EQ(got.statuses, (Statuses{0, 0, 0}));
    const ScsReply updated = SetPos(3, kUpdate, Texts({{std::string("n-") + c.name}}), {2});
    EXPECT_EQ(updated.status, 0);
    EXPECT_EQ(updated.statuses, Statuses{2});
    got = Scroll(c.orientation, 1);
    EXPECT_EQ(got.rows, (Strings{"1:a", "3:c", std::string("NULL:n-") + c.name}));
    EXPECT_EQ(other_.Rows("SELECT K, S FROM U WHERE K IS NULL"),
              Strings{std::string("NULL:n-") + c.name});
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
    ASSERT_EQ(other_.Exec("UPDATE U SET S = 'n' WHERE K IS NULL"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, kKeyset), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT K, S FROM U ORDER BY S"), 0);
  ASSERT_EQ(Scroll(kAbsolute, 1).status, 0);
  EXPECT_EQ(SetPos(3, kDelete, Texts({{""}})).statuses, Statuses{1});
  EXPECT_EQ(other_.Rows("SELECT K, S FROM U ORDER BY K"), (Strings{"1:a", "3:c"}));
}

// Two agent processes on one database keep row versions under keys of
// their own: neither's statements touch the other's VNHRVC rows, though
// their connection and cursor handles are the same numbers.
class ScsRowVersionsE2E : public ScsE2E {
 protected:
  ScsRowVersionsE2E() { agent_env_.push_back({"CURSOR_SENSITIVITY", "HIGH"}); }

  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec("CREATE TABLE VNHRVC (HCONN VARCHAR2(8) NOT NULL, HCURS VARCHAR2(8) "
                          "NOT NULL, KEYVER VARCHAR2(32) NOT NULL, ROWVER VARCHAR2(32), "
                          "PRIMARY KEY (HCONN, HCURS, KEYVER))"),
              0);
    ASSERT_EQ(other_.Exec("CREATE TABLE R (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10))"), 0);
    for (int n = 1; n <= 3; ++n) {
      ASSERT_EQ(other_.Exec("INSERT INTO R VALUES (" + std::to_string(n) + ", 'r" +
                            std::to_string(n) + "')"),
                0);
    }
  }

  // The number of VNHRVC rows, and of the owners they are kept under.
  std::string Versions() {
    const Strings rows = other_.Rows("SELECT COUNT(*) FROM VNHRVC");
    const Strings owners =
        other_.Rows("SELECT COUNT(*) FROM (SELECT DISTINCT HCONN, HCURS FROM VNHRVC) D");
    return (rows.empty() ? "?" : rows[0]) + " rows of " + (owners.empty() ? "?" : owners[0]);
  }
};

TEST_F(ScsRowVersionsE2E, AgentsSharingADatabaseKeepTheirRowVersionsApart) {
  AgentProcess second;
  TempDir second_dir;
  const AgentOptions options{
      .args = {"+loglevel", "7", "+logfile", second_dir.file("agent.log")},
      .env = {{"OCISQLITE_DIR", dir_.path()}, {"CURSOR_SENSITIVITY", "HIGH"}}};
  ASSERT_TRUE(second.start(options)) << second.error();
  const auto started = [&] {
    return contains(read_file(second_dir.file("agent.log")), "server starting");
  };
  ASSERT_TRUE(wait_until(started, 10000));
  ScsSession beside;
  ASSERT_EQ(beside.Open(second.port()), "");
  // The same dynamic cursor in both agents.
  Options(kDynamic, kReadOnly, 3);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S FROM R ORDER BY N"), 0);
  ASSERT_EQ(Scroll(kFirst, 0).statuses, (Statuses{0, 0, 0}));
  EXPECT_EQ(Versions(), "3 rows of 1");
  ASSERT_EQ(beside.SetOption(kOptCursorType, kDynamic), 0);
  ASSERT_EQ(beside.SetOption(kOptConcurrency, kReadOnly), 0);
  ASSERT_EQ(beside.SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(beside.cursor, cursor_);  // the same handle, in another process
  ASSERT_EQ(beside.Exec("SELECT N, S FROM R ORDER BY N"), 0);
  EXPECT_EQ(beside.ScrollStatuses(kFirst, 0), (Statuses{0, 0, 0}));
  EXPECT_EQ(Versions(), "6 rows of 2");
  // A change by another user shows in the first agent's cursor, once.
  ASSERT_EQ(other_.Exec("UPDATE R SET S = 'x' WHERE N = 2"), 0);
  EXPECT_EQ(Scroll(kFirst, 0).statuses, (Statuses{0, 2, 0}));
  EXPECT_EQ(Scroll(kFirst, 0).statuses, (Statuses{0, 0, 0}));
  // Each agent clears only its own rows.
  ASSERT_EQ(client_.FreeCursor(cursor_), 0);
  EXPECT_EQ(Versions(), "3 rows of 1");
  ASSERT_EQ(beside.client.FreeCursor(beside.cursor), 0);
  EXPECT_EQ(Versions(), "0 rows of 0");
  beside.session.Close();
  ASSERT_TRUE(second.send_signal(SIGTERM));
  EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
}

}  // namespace
}  // namespace vnh::test
