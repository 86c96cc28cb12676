// Commits across schemas: all or nothing after a crash at any step of the
// commit (a child process killed at the step), and a commit of one schema
// that writes no record.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// SYSTEM's table L and ADAMS's table L (no primary key: rows by row id; a
// number column with a unique index, whose order needs the library's
// collation), each with the rows 1 and 2.
class CommitLogTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    add_user("ADAMS", "a");
    Session sys;
    logon(sys);
    for (const char* owner : {"SYSTEM", "ADAMS"}) {
      const std::string l = std::string(owner) + ".L";
      sys.ok("CREATE TABLE " + l + " (x NUMBER, tag VARCHAR2(10))");
      sys.ok("CREATE UNIQUE INDEX " + std::string(owner) + ".L_X ON L (x)");
      sys.ok("INSERT INTO " + l + " VALUES (1, 'one')");
      sys.ok("INSERT INTO " + l + " VALUES (2, 'two')");
    }
    sys.ok("COMMIT");
  }

  // The rows of both tables, "x:tag" joined by blanks, as SYSTEM reads them
  // in a new session (whose log-on finishes a half-done commit).
  std::string BothTables() {
    Session s;
    logon(s);
    std::string out;
    for (const char* table : {"SYSTEM.L", "ADAMS.L"}) {
      for (const auto& row : s.query(std::string("SELECT x, tag FROM ") + table + " ORDER BY x")) {
        out += row[0] + ":" + row[1] + " ";
      }
      out += "| ";
    }
    return out;
  }

  // Runs the transaction that changes both schemas (an insert, an update
  // and a delete in each) in a child process that is killed at `step`;
  // the signal that ended it.
  int CommitInChildKilledAt(const char* step) {
    const pid_t child = fork();
    if (child == 0) {
      vnh::ocisqlite::set_commit_crash_point(step);
      Session s;
      bool ok = s.logon(db_, "SYSTEM", "MANAGER") == OCI_SUCCESS;
      for (const char* sql :
           {"INSERT INTO SYSTEM.L VALUES (3, 'three')", "INSERT INTO ADAMS.L VALUES (3, 'three')",
            "UPDATE SYSTEM.L SET tag = 'uno' WHERE x = 1",
            "UPDATE ADAMS.L SET x = 10, tag = 'ten' WHERE x = 1",
            "DELETE FROM SYSTEM.L WHERE x = 2", "DELETE FROM ADAMS.L WHERE x = 2", "COMMIT"}) {
        ok = ok && s.exec(sql) == OCI_SUCCESS;
      }
      _exit(ok ? 0 : 1);  // not killed: the step was never reached
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
  }

  // The commit records the catalog holds.
  int PendingRecords() {
    sqlite3* catalog = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(db_.c_str(), &catalog));
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(catalog, "SELECT COUNT(DISTINCT ID) FROM OCISQLITE_REDO", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(catalog);
    return n;
  }

  static constexpr const char* kBefore = "1:one 2:two | 1:one 2:two | ";
  static constexpr const char* kAfter = "1:uno 3:three | 3:three 10:ten | ";
};

TEST_F(CommitLogTest, ACrashAtAnyStepLeavesTheCommitWholeOrNotAtAll) {
  struct Case {
    const char* step;
    const char* expected;
  };
  const Case cases[] = {
      {"BEFORE_RECORD", kBefore},
      {"BEFORE_COMMIT", kAfter},
      {"BETWEEN_SCHEMAS", kAfter},
      {"BEFORE_REMOVAL", kAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    if (&c != cases) {  // each step on a database of its own
      TearDown();
      SetUp();
    }
    EXPECT_EQ(SIGKILL, CommitInChildKilledAt(c.step));
    EXPECT_EQ(c.expected, BothTables());
    EXPECT_EQ(0, PendingRecords());
  }
}

// A crash while a log-on finishes a commit: the next log-on finishes it.
TEST_F(CommitLogTest, ACrashDuringRecoveryIsRecoveredAgain) {
  ASSERT_EQ(SIGKILL, CommitInChildKilledAt("BEFORE_COMMIT"));
  ASSERT_EQ(1, PendingRecords());
  const pid_t child = fork();
  if (child == 0) {
    vnh::ocisqlite::set_commit_crash_point("DURING_RECOVERY");
    Session s;
    _exit(s.logon(db_, "SYSTEM", "MANAGER") == OCI_SUCCESS ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(kAfter, BothTables());
  EXPECT_EQ(0, PendingRecords());
}

// Without a crash both schemas have the commit, and the record is gone; a
// rollback leaves both as they were; a commit of one schema writes no record
// and no marker.
TEST_F(CommitLogTest, CommitsAndRollbacksWithoutACrash) {
  EXPECT_EQ(0, CommitInChildKilledAt("none"));
  EXPECT_EQ(kAfter, BothTables());
  EXPECT_EQ(0, PendingRecords());
  Session s;
  logon(s);
  s.ok("INSERT INTO SYSTEM.L VALUES (4, 'four')");
  s.ok("INSERT INTO ADAMS.L VALUES (4, 'four')");
  s.ok("ROLLBACK");
  EXPECT_EQ(kAfter, BothTables());
  Session adams;
  logon(adams, "ADAMS", "a");
  adams.ok("CREATE TABLE solo (x NUMBER)");
  adams.ok("INSERT INTO solo VALUES (1)");
  adams.ok("COMMIT");
  sqlite3* schema = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((db_ + "-schemas/SYSTEM.db").c_str(), &schema));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(schema, "SELECT COUNT(*) FROM OCISQLITE_COMMITS", -1, &st, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_EQ(1, sqlite3_column_int(st, 0));  // the one commit across schemas
  sqlite3_finalize(st);
  sqlite3_close(schema);
  // ADAMS's schema is still free of objects of his: DROP USER needs no CASCADE
  // once his table is gone.
  adams.ok("DROP TABLE solo");
  adams.ok("DROP TABLE L");
  s.ok("DROP USER adams");
}

}  // namespace
}  // namespace ocitest
