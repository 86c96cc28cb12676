// What a stranger on the network reaches through the running agent with
// SQL alone: the Oracle dialect, never the embedded database's own surface
// (its functions, pragmas and their table-valued forms, virtual table
// modules, attached files), never a line of the agent's log of its own, and
// Oracle's errors for its mistakes. Each hostile statement fails with
// Oracle's error while the agent goes on serving that client and another.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/ora_e2e.h"

namespace vnh::test {
namespace {

// The names `sql` lists on an in-memory database of the test's own SQLite,
// the library the agent runs on.
std::vector<std::string> SqliteNames(const char* sql) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return names;
}

class OraStrangersE2E : public OraE2E {
 protected:
  void SetUp() override {
    OraE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(bystander_.Open("127.0.0.1", agent_.port())) << bystander_.error();
    ASSERT_EQ(bystander_session_.Open("SYSTEM", "MANAGER", "e2e"), 0)
        << bystander_session_.message();
    ASSERT_EQ(bystander_.AllocCursor(bystander_session_.conn(), &bystander_cursor_), 0);
  }
  void TearDown() override {
    // Whatever the stranger sent, its session and the bystander's serve on.
    if (!HasFatalFailure()) {
      EXPECT_EQ(Query("SELECT 1 FROM DUAL"), (Rows{{"1"}}));
      EXPECT_EQ(bystander_.ExecDirect(bystander_cursor_, "SELECT 1 FROM DUAL"), 0);
    }
    bystander_session_.Close();
    OraE2E::TearDown();
  }

  // "ok", or the "ORA-nnnnn" the statement failed with.
  std::string Outcome(const std::string& sql) {
    if (Exec(sql) == 0) return "ok";
    const std::string errors = Errors();
    const std::size_t at = errors.find("ORA-");
    return at == std::string::npos ? "no ORA number: " + errors : errors.substr(at, 9);
  }

  client::AgentClient bystander_;
  client::AgentSession bystander_session_{&bystander_};
  uint32_t bystander_cursor_ = 0;
};

TEST_F(OraStrangersE2E, HostileStatementsFailWithOraclesErrors) {
  ASSERT_EQ(Exec("CREATE TABLE T (ID NUMBER)"), 0) << Errors();
  const std::string copy = dir_.file("copy.db");
  const struct {
    const char* name;
    std::string sql;
    const char* expected;
  } cases[] = {
      {"a library address", "SELECT HEX(FTS3_TOKENIZER('simple')) FROM DUAL", "ORA-00904"},
      {"a tokenizer at any address", "SELECT FTS3_TOKENIZER('EVIL', 'AAAAAAAA') FROM DUAL",
       "ORA-00904"},
      {"a table with that tokenizer", "CREATE VIRTUAL TABLE EV USING FTS3(X, TOKENIZE=EVIL)",
       "ORA-00901"},
      {"the server's file paths", "SELECT * FROM PRAGMA_DATABASE_LIST", "ORA-00942"},
      {"the paths as a string", "SELECT * FROM 'pragma_database_list'", "ORA-00942"},
      {"table sizes", "SELECT * FROM DBSTAT", "ORA-00942"},
      {"pages of the files", "SELECT * FROM SQLITE_DBPAGE", "ORA-00942"},
      {"every user's definitions", "SELECT NAME, SQL FROM SYS.SQLITE_MASTER", "ORA-00942"},
      {"the engine's program", "EXPLAIN SELECT * FROM DUAL", "ORA-03001"},
      {"450 MiB as hex", "SELECT HEX(RANDOMBLOB(471859200)) FROM DUAL", "ORA-00904"},
      {"a gigabyte of zeros", "SELECT ZEROBLOB(1E9) FROM DUAL", "ORA-00904"},
      {"two gigabytes at random", "SELECT RANDOMBLOB(2E9) FROM DUAL", "ORA-00904"},
      {"a library of one's own", "SELECT LOAD_EXTENSION('libc.so.6') FROM DUAL", "ORA-00904"},
      {"a pragma", "PRAGMA WRITABLE_SCHEMA = ON", "ORA-00900"},
      {"another file", "ATTACH DATABASE '" + copy + "' AS X", "ORA-00900"},
      {"the catalog let go", "DETACH DATABASE SYS", "ORA-00900"},
      {"a copy anywhere", "VACUUM INTO '" + copy + "'", "ORA-00900"},
      {"a function in a column added", "ALTER TABLE T ADD H VARCHAR2(9) AS (HEX(ID))", "ORA-00904"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, Outcome(c.sql));
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(OraStrangersE2E, NoTableValuedPragmaIsATable) {
  const std::vector<std::string> pragmas = SqliteNames("PRAGMA pragma_list");
  ASSERT_FALSE(pragmas.empty());
  for (const std::string& pragma : pragmas) {
    SCOPED_TRACE(pragma);
    EXPECT_EQ("ORA-00942", Outcome("SELECT * FROM PRAGMA_" + pragma));
    EXPECT_EQ("ORA-00942", Outcome("SELECT COUNT(*) FROM \"pragma_" + pragma + "\""));
  }
}

TEST_F(OraStrangersE2E, NoModuleMakesATable) {
  const std::vector<std::string> modules = SqliteNames("SELECT name FROM pragma_module_list");
  ASSERT_FALSE(modules.empty());
  for (const std::string& module : modules) {
    SCOPED_TRACE(module);
    if (module.rfind("pragma_", 0) == 0) continue;  // a table-valued pragma: above
    EXPECT_EQ("ORA-00901", Outcome("CREATE VIRTUAL TABLE V USING " + module + " (A, B, C)"));
    EXPECT_EQ("ORA-00942", Outcome("SELECT * FROM " + module));
  }
}

// A schema qualifier that names no user: Oracle's answers, not SQLite's
// text under ORA-00600.
TEST_F(OraStrangersE2E, UnknownSchemasGetOraclesErrors) {
  ASSERT_EQ(Exec("CREATE TABLE P (ID NUMBER PRIMARY KEY)"), 0) << Errors();
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT * FROM NOSUCH.T", "ORA-00942: table or view does not exist"},
      {"INSERT INTO NOSUCH.T VALUES (1)", "ORA-00942: table or view does not exist"},
      {"UPDATE NOSUCH.T SET X = 1", "ORA-00942: table or view does not exist"},
      {"DELETE FROM NOSUCH.T", "ORA-00942: table or view does not exist"},
      {"DROP TABLE NOSUCH.T", "ORA-00942: table or view does not exist"},
      {"CREATE TABLE NOSUCH.T (X NUMBER)", "ORA-01918: user 'NOSUCH' does not exist"},
      {"CREATE VIEW NOSUCH.V AS SELECT 1 X FROM DUAL", "ORA-01918: user 'NOSUCH' does not exist"},
      {"SELECT NOSUCH.F() FROM DUAL", "ORA-00904: \"NOSUCH\".\"F\": invalid identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_NE(Exec(c.sql), 0);
    EXPECT_NE(Errors().find(c.message), std::string::npos) << Errors();
  }
}

// Text a client sends that the agent logs (an escape clause it does not
// know, here) stays on the line of its message.
TEST_F(OraStrangersE2E, ClientTextWritesNoLineOfItsOwnInTheLog) {
  const std::string forged = "12:00:00 server shutting down";
  EXPECT_NE(Exec("SELECT {zz x\n" + forged + "} FROM DUAL"), 0);
  const std::string log = read_file(log_path());
  EXPECT_NE(log.find("unknown escape sequence zz x\\n" + forged), std::string::npos) << LogTail();
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << LogTail();
}

}  // namespace
}  // namespace vnh::test
