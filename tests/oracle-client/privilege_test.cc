// Users and what they may reach: passwords kept as salted hashes (clear ones
// of older catalogs upgraded), the users table closed to every session,
// another user's objects reached only through the grants the library
// implements, and the grants it does not implement refused.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/password.h"

namespace ocitest {
namespace {

using vnh::ocisqlite::hash_password;
using vnh::ocisqlite::is_password_hash;
using vnh::ocisqlite::verify_password;

TEST(Passwords, StoredAsSaltedHashes) {
  const std::string tiger = hash_password("tiger");
  EXPECT_TRUE(is_password_hash(tiger)) << tiger;
  EXPECT_EQ(std::string::npos, tiger.find("tiger"));
  EXPECT_NE(tiger, hash_password("tiger"));  // a salt of its own
  struct Case {
    const char* name;
    std::string stored;
    std::string given;
    bool matches;
  };
  const Case cases[] = {
      {"hash_right", tiger, "tiger", true},
      {"hash_wrong", tiger, "TIGER", false},
      {"hash_prefix", tiger, "tige", false},
      {"hash_empty", hash_password(""), "", true},
      {"clear_right", "MANAGER", "MANAGER", true},
      {"clear_wrong", "MANAGER", "MANAGEr", false},
      {"malformed_hash_is_clear_text", "PBKDF2-SHA256$1$zz$zz", "PBKDF2-SHA256$1$zz$zz", true},
      {"hash_text_is_no_password", tiger, tiger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.matches, verify_password(c.stored, c.given));
  }
  EXPECT_FALSE(is_password_hash("MANAGER"));
  EXPECT_FALSE(is_password_hash(tiger.substr(0, tiger.size() - 1)));
}

class PrivilegeTest : public OciTest {
 protected:
  // The stored password of `user`, read from the catalog file directly.
  std::string stored_password(const std::string& user) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT PASSWORD FROM OCISQLITE_USERS WHERE NAME = ?1", -1, &st,
                         nullptr);
      sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // Writes a clear password, as catalogs of older versions hold them.
  void store_clear_password(const std::string& user, const std::string& password) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_.c_str(), &db));
    std::string sql =
        "UPDATE OCISQLITE_USERS SET PASSWORD = '" + password + "' WHERE NAME = '" + user + "'";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
};

TEST_F(PrivilegeTest, CatalogsKeepOnlyHashes) {
  Session sys;
  logon(sys);
  sys.ok("CREATE USER scott IDENTIFIED BY tiger");
  sys.ok("CREATE USER adams IDENTIFIED BY tiger");
  for (const char* user : {"SYSTEM", "SCOTT", "ADAMS"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(is_password_hash(stored_password(user))) << stored_password(user);
  }
  EXPECT_NE(stored_password("SCOTT"), stored_password("ADAMS"));
  sys.ok("ALTER USER scott IDENTIFIED BY lion");
  EXPECT_TRUE(verify_password(stored_password("SCOTT"), "lion"));
  EXPECT_EQ(0, vnh::ocisqlite::create_user(db_.c_str(), "blake", "pw"));
  EXPECT_TRUE(verify_password(stored_password("BLAKE"), "pw"));
}

// A catalog written before passwords were hashed: the first log-on
// attempt replaces every clear password by its hash, and the passwords log
// on as before.
TEST_F(PrivilegeTest, ClearPasswordsOfOlderCatalogsAreUpgraded) {
  add_user("SCOTT", "tiger");
  store_clear_password("SYSTEM", "MANAGER");
  store_clear_password("SCOTT", "tiger");
  ASSERT_EQ("tiger", stored_password("SCOTT"));
  Session wrong;
  EXPECT_EQ(OCI_ERROR, wrong.logon(db_, "SCOTT", "TIGER"));
  EXPECT_EQ(1017, wrong.error_code());
  for (const char* user : {"SYSTEM", "SCOTT"}) {
    SCOPED_TRACE(user);
    EXPECT_TRUE(is_password_hash(stored_password(user)));
  }
  Session sys, scott;
  logon(sys);
  logon(scott, "SCOTT", "tiger");
  store_clear_password("SCOTT", "tiger");  // a clear one met at the log-on itself
  Session again;
  logon(again, "SCOTT", "tiger");
  EXPECT_TRUE(is_password_hash(stored_password("SCOTT")));
}

// No session reads the users table, SYSTEM's included; the library's own
// lookups of users still work.
TEST_F(PrivilegeTest, NoSessionReadsTheUsersTable) {
  add_user("SCOTT", "tiger");
  Session sys, scott;
  logon(sys);
  logon(scott, "SCOTT", "tiger");
  for (Session* s : {&sys, &scott}) {
    for (const char* sql :
         {"SELECT * FROM SYS.OCISQLITE_USERS", "SELECT NAME FROM SYS.OCISQLITE_USERS",
          "SELECT COUNT(*) FROM SYS.OCISQLITE_USERS",
          "SELECT 1 FROM DUAL WHERE EXISTS (SELECT PASSWORD FROM SYS.OCISQLITE_USERS)",
          "UPDATE SYS.OCISQLITE_USERS SET PASSWORD = 'x'",
          // who failed to log on, and the rows of commits across schemas
          "SELECT * FROM SYS.OCISQLITE_LOGON_FAILURES", "SELECT * FROM SYS.OCISQLITE_REDO"}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(OCI_ERROR, s->exec(sql));
      EXPECT_EQ(1031, s->error_code()) << s->error();
    }
  }
  // Lookups of the library: a grantee, a new user's schema.
  scott.ok("CREATE TABLE t (n NUMBER)");
  scott.ok("GRANT SELECT ON t TO system");
  EXPECT_EQ(OCI_ERROR, scott.exec("GRANT SELECT ON t TO nobody"));
  EXPECT_EQ(1917, scott.error_code());
  sys.ok("CREATE USER clark IDENTIFIED BY c");
  Session clark;
  logon(clark, "CLARK", "c");
  clark.ok("CREATE TABLE notes (n NUMBER)");
  EXPECT_EQ(Rows{}, sys.query("SELECT n FROM clark.notes"));
}

// SYSTEM's table T (A, B), view V over it, procedure P; SCOTT and HR.
class GrantTest : public PrivilegeTest {
 protected:
  void SetUp() override {
    PrivilegeTest::SetUp();
    add_user("SCOTT", "tiger");
    add_user("HR", "hr");
    logon(sys_);
    sys_.ok("CREATE TABLE t (a NUMBER, b NUMBER)");
    sys_.ok("INSERT INTO t VALUES (1, 2)");
    sys_.ok("COMMIT");
    sys_.ok("CREATE VIEW v AS SELECT a FROM t");
    sys_.ok("CREATE PROCEDURE p IS BEGIN NULL; END;");
    logon(scott_, "SCOTT", "tiger");
    logon(hr_, "HR", "hr");
  }
  // The Oracle error of each statement (0: it ran), as `s` runs them.
  static std::vector<int> codes(Session& s, const std::vector<std::string>& sql) {
    std::vector<int> out;
    for (const std::string& q : sql) out.push_back(s.exec(q) == OCI_SUCCESS ? 0 : s.error_code());
    return out;
  }
  Session sys_, scott_, hr_;
};

// Without a grant SCOTT neither reads nor changes nor drops SYSTEM's objects,
// whatever way the statement takes.
TEST_F(GrantTest, NothingOfAnotherUserWithoutAGrant) {
  const std::vector<std::string> statements = {
      "SELECT a FROM system.t",
      "SELECT COUNT(*) FROM system.t",
      "SELECT a FROM t",  // found in SYSTEM's schema: still SYSTEM's table
      "SELECT a FROM system.v",
      "SELECT x FROM (SELECT a x FROM system.t)",
      "INSERT INTO system.t VALUES (3, 4)",
      "INSERT INTO system.t SELECT 5, 6 FROM DUAL",
      "UPDATE system.t SET a = 0",
      "DELETE FROM system.t",
      "DROP TABLE system.t",
      "DROP VIEW system.v",
      "ALTER TABLE system.t ADD (c NUMBER)",
      "CREATE TABLE system.u (x NUMBER)",
      "CREATE VIEW system.w AS SELECT 1 x FROM DUAL",
      "SELECT a FROM system.t FOR UPDATE",
      "BEGIN DELETE FROM system.t; END;",
      "COMMENT ON TABLE system.t IS 'mine'",
      "CREATE SYNONYM system.s FOR system.t",
      "GRANT SELECT ON system.t TO scott",
      // A view over the dictionary runs with the rights of who reads it.
      "CREATE VIEW leak AS SELECT t.a FROM ALL_OBJECTS o, system.t t",
  };
  EXPECT_EQ(std::vector<int>(statements.size(), 1031), codes(scott_, statements));
  // Nobody makes temporary views: Oracle has none.
  EXPECT_EQ(std::vector<int>{901}, codes(scott_, {"CREATE TEMP VIEW w AS SELECT a FROM system.t"}));
  EXPECT_EQ(OCI_ERROR, scott_.exec("BEGIN system.p; END;"));
  EXPECT_EQ(6550, scott_.error_code());
  EXPECT_NE(std::string::npos, scott_.error().find("PLS-00201")) << scott_.error();
  EXPECT_EQ((Rows{{"1", "2"}}), sys_.query("SELECT a, b FROM t"));
  EXPECT_EQ((Rows{{"1"}}), sys_.query("SELECT COUNT(*) FROM t"));
}

// Each grant opens what it names and nothing more.
TEST_F(GrantTest, GrantsOpenWhatTheyName) {
  sys_.ok("GRANT SELECT ON v TO scott");
  EXPECT_EQ((Rows{{"1"}}), scott_.query("SELECT a FROM system.v"));  // the view's own reads
  EXPECT_EQ((std::vector<int>{1031, 1031}),
            codes(scott_, {"SELECT a FROM system.t", "INSERT INTO system.t VALUES (3, 4)"}));
  sys_.ok("GRANT SELECT, UPDATE (b) ON t TO scott");
  EXPECT_EQ((std::vector<int>{0, 0, 1031, 1031, 1031}),
            codes(scott_, {"SELECT a, b FROM system.t", "UPDATE system.t SET b = 3 WHERE a = 1",
                           "UPDATE system.t SET a = 3", "DELETE FROM system.t",
                           "INSERT INTO system.t VALUES (3, 4)"}));
  scott_.ok("COMMIT");
  EXPECT_EQ((Rows{{"1", "3"}}), sys_.query("SELECT a, b FROM t"));
  // Locking rows for update locks SYSTEM's schema: that needs UPDATE or DELETE on the table.
  EXPECT_EQ((std::vector<int>{1031, 0}),
            codes(scott_, {"SELECT a FROM system.t FOR UPDATE", "ROLLBACK"}));
  sys_.ok("GRANT INSERT, DELETE ON t TO PUBLIC");
  EXPECT_EQ((std::vector<int>{0, 0, 0}),
            codes(hr_, {"INSERT INTO system.t VALUES (7, 8)", "DELETE FROM system.t", "ROLLBACK"}));
  // SCOTT may not pass on what he holds without the grant option.
  EXPECT_EQ((std::vector<int>{1031}), codes(scott_, {"GRANT SELECT ON system.t TO hr"}));
  sys_.ok("GRANT SELECT ON t TO scott WITH GRANT OPTION");
  EXPECT_EQ((std::vector<int>{0, 1031}),
            codes(scott_, {"GRANT SELECT ON system.t TO hr", "GRANT UPDATE ON system.t TO hr"}));
  EXPECT_EQ((Rows{{"1"}}), hr_.query("SELECT COUNT(*) FROM system.t"));
  // A view over the dictionary is SCOTT's: another user names it with its
  // owner and needs SELECT on it, and it reads what its reader may read.
  scott_.ok(
      "CREATE VIEW a_of_t AS SELECT t.a FROM ALL_OBJECTS o, system.t t"
      " WHERE o.OBJECT_NAME = 'T' AND o.OWNER = 'SYSTEM'");
  add_user("ADAMS", "a");
  Session hr, adams;
  logon(hr, "HR", "hr");
  logon(adams, "ADAMS", "a");
  EXPECT_EQ((std::vector<int>{942, 942}),
            codes(hr, {"SELECT a FROM a_of_t", "SELECT a FROM scott.a_of_t"}));
  scott_.ok("GRANT SELECT ON a_of_t TO hr, adams");
  EXPECT_EQ((Rows{{"1"}}), hr.query("SELECT a FROM scott.a_of_t"));
  EXPECT_EQ(OCI_ERROR, adams.exec("SELECT a FROM scott.a_of_t"));
  EXPECT_EQ(1031, adams.error_code());
  // EXECUTE opens a program.
  sys_.ok("GRANT EXECUTE ON p TO scott");
  scott_.ok("BEGIN system.p; END;");
  EXPECT_EQ(OCI_ERROR, hr_.exec("BEGIN system.p; END;"));
  EXPECT_EQ(6550, hr_.error_code());
}

// A name resolves in the session user's own schema: another user's view
// over the dictionary, whatever its name, shadows none of SYSTEM's tables,
// in a session begun before it or after.
TEST_F(GrantTest, AnotherUsersViewShadowsNoTable) {
  sys_.ok("CREATE TABLE accounts (id NUMBER, owner VARCHAR2(10), balance NUMBER)");
  sys_.ok("INSERT INTO accounts VALUES (1, 'system', 10)");
  sys_.ok("COMMIT");
  scott_.ok("CREATE VIEW accounts AS SELECT 1 id, 'spoofed' owner, 999999 balance FROM DUAL");
  scott_.ok("CREATE VIEW t AS SELECT 'spoofed' a, 0 b FROM DUAL");
  Session later;
  logon(later);
  for (Session* s : {&sys_, &later}) {
    EXPECT_EQ((Rows{{"1", "system", "10"}}), s->query("SELECT id, owner, balance FROM accounts"));
    EXPECT_EQ((Rows{{"1", "2"}}), s->query("SELECT a, b FROM t"));
    s->ok("UPDATE accounts SET balance = balance + 1");
    s->ok("ROLLBACK");
  }
  EXPECT_EQ((Rows{{"1", "spoofed", "999999"}}),
            scott_.query("SELECT id, owner, balance FROM accounts"));
  EXPECT_EQ((Rows{{"1", "spoofed", "999999"}}), later.query("SELECT * FROM scott.accounts"));
  // HR has no ACCOUNTS: the name finds SYSTEM's table, which HR may not read.
  EXPECT_EQ((std::vector<int>{1031}), codes(hr_, {"SELECT * FROM accounts"}));
}

// The unqualified tables of a view over the dictionary are its owner's in
// every session that reads it: HR reads SCOTT's ITEMS through SCOTT's view,
// not a table of his own of that name; a WITH clause's queries, joins and
// subqueries are read as written.
TEST_F(GrantTest, AViewOverTheDictionaryReadsItsOwnersTables) {
  scott_.ok("CREATE TABLE items (n NUMBER)");
  scott_.ok("INSERT INTO items VALUES (1)");
  scott_.ok("COMMIT");
  scott_.ok(
      "CREATE VIEW my_items AS WITH w AS (SELECT n FROM items) SELECT i.n FROM DUAL d"
      " JOIN items i ON 1 = 1 WHERE i.n IN (SELECT n FROM w) AND EXISTS (SELECT 1 FROM items)");
  scott_.ok("GRANT SELECT ON my_items TO hr");
  scott_.ok("GRANT SELECT ON items TO hr");
  hr_.ok("CREATE TABLE items (n NUMBER)");
  hr_.ok("INSERT INTO items VALUES (2)");
  hr_.ok("COMMIT");
  EXPECT_EQ((Rows{{"1"}}), scott_.query("SELECT n FROM my_items"));
  EXPECT_EQ((Rows{{"1"}}), hr_.query("SELECT n FROM scott.my_items"));
  EXPECT_EQ((Rows{{"2"}}), hr_.query("SELECT n FROM items"));
}

// The ALL_* views show a user what it owns or holds a grant on (and
// public synonyms, and VNHORA7); SYSTEM sees everything.
TEST_F(GrantTest, TheDictionaryShowsOnlyWhatTheUserMayReach) {
  sys_.ok("CREATE SYNONYM st FOR t");
  sys_.ok("CREATE PUBLIC SYNONYM pt FOR t");
  scott_.ok("CREATE TABLE mine (x NUMBER PRIMARY KEY)");
  struct Case {
    const char* sql;
    Rows before;  // SCOTT without grants
    Rows after;   // SCOTT with SELECT on T and EXECUTE on P
  };
  const Case cases[] = {
      {"SELECT OWNER, TABLE_NAME FROM ALL_TABLES ORDER BY 1, 2",
       {{"SCOTT", "MINE"}},
       {{"SCOTT", "MINE"}, {"SYSTEM", "T"}}},
      {"SELECT OWNER, TABLE_NAME, COLUMN_NAME FROM ALL_TAB_COLUMNS ORDER BY 1, 2, 3",
       {{"SCOTT", "MINE", "X"}},
       {{"SCOTT", "MINE", "X"}, {"SYSTEM", "T", "A"}, {"SYSTEM", "T", "B"}}},
      {"SELECT OWNER, OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS ORDER BY 1, 2",
       {{"PUBLIC", "PT", "SYNONYM"}, {"SCOTT", "MINE", "TABLE"}, {"SYS", "VNHORA7", "PACKAGE"}},
       {{"PUBLIC", "PT", "SYNONYM"},
        {"SCOTT", "MINE", "TABLE"},
        {"SYS", "VNHORA7", "PACKAGE"},
        {"SYSTEM", "P", "PROCEDURE"},
        {"SYSTEM", "ST", "SYNONYM"},  // a synonym for what SCOTT may see
        {"SYSTEM", "T", "TABLE"}}},
      {"SELECT OWNER, SYNONYM_NAME FROM ALL_SYNONYMS ORDER BY 1",
       {{"PUBLIC", "PT"}},
       {{"PUBLIC", "PT"}, {"SYSTEM", "ST"}}},
      {"SELECT OWNER, CONSTRAINT_TYPE, TABLE_NAME FROM ALL_CONSTRAINTS",
       {{"SCOTT", "P", "MINE"}},
       {{"SCOTT", "P", "MINE"}}},
      {"SELECT COUNT(*) FROM ALL_ARGUMENTS WHERE OWNER = 'SYSTEM'", {{"0"}}, {{"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.before, scott_.query(c.sql));
  }
  sys_.ok("GRANT SELECT ON t TO scott");
  sys_.ok("GRANT EXECUTE ON p TO scott");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.after, scott_.query(c.sql));
  }
  EXPECT_EQ((Rows{{"SCOTT", "MINE"}, {"SYSTEM", "ST"}, {"SYSTEM", "T"}, {"SYSTEM", "V"}}),
            sys_.query("SELECT OWNER, OBJECT_NAME FROM ALL_OBJECTS WHERE OBJECT_TYPE IN"
                       " ('TABLE', 'VIEW', 'SYNONYM') AND OWNER <> 'PUBLIC' ORDER BY 1, 2"));
}

// A GRANT the library does not implement fails rather than succeed.
TEST_F(GrantTest, GrantsNotImplementedAreRefused) {
  struct Case {
    const char* sql;
    int ora;
  };
  const Case cases[] = {
      {"GRANT DBA TO scott", 3001},
      {"GRANT SELECT ANY TABLE TO scott", 3001},
      {"GRANT CREATE USER TO scott", 3001},
      {"GRANT CONNECT TO scott WITH ADMIN OPTION", 3001},
      {"GRANT SELECT (a) ON t TO scott", 3001},
      {"GRANT INSERT (a) ON t TO scott", 3001},
      {"GRANT FLASHBACK ON t TO scott", 3001},
      {"GRANT EXECUTE ON t TO scott", 3001},
      {"GRANT SELECT ON p TO scott", 3001},
      {"GRANT CONNECT TO nobody", 1917},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, sys_.exec(c.sql));
    EXPECT_EQ(c.ora, sys_.error_code()) << sys_.error();
  }
  // Roles and privileges every user holds: the administrator's no-op.
  sys_.ok("GRANT CONNECT, RESOURCE TO scott, hr");
  sys_.ok("GRANT CREATE SESSION, UNLIMITED TABLESPACE TO PUBLIC");
  EXPECT_EQ(OCI_ERROR, scott_.exec("GRANT CONNECT TO hr"));
  EXPECT_EQ(1031, scott_.error_code());
  EXPECT_EQ(OCI_ERROR, scott_.exec("SELECT a FROM system.t"));
  EXPECT_EQ(1031, scott_.error_code());
}

}  // namespace
}  // namespace ocitest
