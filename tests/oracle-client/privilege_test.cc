// Users and what they may reach: passwords kept as salted hashes (clear ones
// of older catalogs upgraded), the users table closed to every session.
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
          "UPDATE SYS.OCISQLITE_USERS SET PASSWORD = 'x'"}) {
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

}  // namespace
}  // namespace ocitest
