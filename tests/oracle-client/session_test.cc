// Databases, users and schemas, sessions, pools, handles and error records.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "harness/agent_process.h"
#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using SessionTest = OciTest;

TEST_F(SessionTest, LogonChecksUserAndPassword) {
  add_user("SCOTT", "tiger");
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    int ora;
  };
  const Case cases[] = {
      {"right_password", "scott", "tiger", 0},
      {"user_name_case_folded", "Scott", "tiger", 0},
      {"password_case_matters", "scott", "TIGER", 1017},
      {"unknown_user", "nobody", "tiger", 1017},
      {"path_in_user_name", "../x", "tiger", 1017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    sword rc = s.logon(db_, c.user, c.password);
    if (c.ora == 0) {
      EXPECT_EQ(OCI_SUCCESS, rc) << s.error();
    } else {
      EXPECT_EQ(OCI_ERROR, rc);
      EXPECT_EQ(c.ora, s.error_code());
    }
  }
}

// The ORA number a log-on gets (0: it succeeds).
int logon_result(const std::string& db, const std::string& user, const std::string& password) {
  Session s;
  return s.logon(db, user, password) == OCI_SUCCESS ? 0 : s.error_code();
}

// Runs `sql` on the catalog file itself, as an operator's tool would.
void on_catalog(const std::string& db, const std::string& sql) {
  sqlite3* catalog = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &catalog));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(catalog, sql.c_str(), nullptr, nullptr, nullptr))
      << sqlite3_errmsg(catalog);
  sqlite3_close(catalog);
}

// Failed log-ons in a row lock an account, the right password included,
// until SYSTEM unlocks it, a day has passed, or the limit is raised (the
// way back for SYSTEM itself). A success clears the count.
TEST_F(SessionTest, FailedLogonsLockTheAccount) {
  vnh::ocisqlite::set_failed_login_attempts(3);
  add_user("SCOTT", "tiger");
  add_user("ADAMS", "a");
  auto fail_times = [&](const char* user, int n) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(1017, logon_result(db_, user, "wrong")) << i;
  };
  fail_times("SCOTT", 2);
  EXPECT_EQ(0, logon_result(db_, "SCOTT", "tiger"));  // clears the count
  fail_times("SCOTT", 3);
  EXPECT_EQ(28000, logon_result(db_, "SCOTT", "tiger"));
  EXPECT_EQ(28000, logon_result(db_, "scott", "wrong"));
  EXPECT_EQ(0, logon_result(db_, "ADAMS", "a"));  // another account is untouched
  Session sys, adams;
  logon(sys);
  logon(adams, "ADAMS", "a");
  EXPECT_EQ(OCI_ERROR, adams.exec("ALTER USER scott ACCOUNT UNLOCK"));
  EXPECT_EQ(1031, adams.error_code());
  EXPECT_EQ(OCI_ERROR, sys.exec("ALTER USER nobody ACCOUNT UNLOCK"));
  EXPECT_EQ(1918, sys.error_code());
  sys.ok("ALTER USER scott ACCOUNT UNLOCK");
  EXPECT_EQ(0, logon_result(db_, "SCOTT", "tiger"));
  // A lock lifts a day after it was set; the count then starts again.
  fail_times("SCOTT", 3);
  on_catalog(db_,
             "UPDATE OCISQLITE_LOGON_FAILURES SET LAST_FAILURE = LAST_FAILURE - 86401"
             " WHERE NAME = 'SCOTT'");
  fail_times("SCOTT", 2);
  EXPECT_EQ(0, logon_result(db_, "SCOTT", "tiger"));
  // With a new password and the unlock in one statement.
  fail_times("SCOTT", 3);
  sys.ok("ALTER USER scott IDENTIFIED BY lion ACCOUNT UNLOCK");
  EXPECT_EQ(0, logon_result(db_, "SCOTT", "lion"));
  // A stranger locks SYSTEM out; an operator raises the limit, SYSTEM logs
  // on and unlocks itself, and the limit holds again.
  fail_times("SYSTEM", 3);
  EXPECT_EQ(28000, logon_result(db_, "SYSTEM", "MANAGER"));
  vnh::ocisqlite::set_failed_login_attempts(0);
  Session rescue;
  logon(rescue);
  rescue.ok("ALTER USER system ACCOUNT UNLOCK");
  vnh::ocisqlite::set_failed_login_attempts(3);
  EXPECT_EQ(0, logon_result(db_, "SYSTEM", "MANAGER"));
  vnh::ocisqlite::set_failed_login_attempts(10);
}

// A name that is no user costs the log-on what a wrong password does: one
// password hash and one failure written, so neither time nor work tells
// the names of users apart.
TEST_F(SessionTest, AMissingUserCostsWhatAWrongPasswordCosts) {
  add_user("SCOTT", "tiger");
  struct Case {
    const char* name;
    const char* user;
    int ora;
  };
  const Case cases[] = {
      {"wrong_password", "SCOTT", 1017},
      {"missing_user", "NOBODY", 1017},
  };
  // The process's first such log-on also makes the hash no user matches.
  EXPECT_EQ(1017, logon_result(db_, "NOBODY", "first"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t hashes = vnh::ocisqlite::password_hash_count();
    EXPECT_EQ(c.ora, logon_result(db_, c.user, "guess"));
    EXPECT_EQ(1u, vnh::ocisqlite::password_hash_count() - hashes);
  }
  sqlite3* catalog = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(db_.c_str(), &catalog));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(catalog,
                                          "SELECT NAME, FAILURES FROM OCISQLITE_LOGON_FAILURES"
                                          " ORDER BY NAME",
                                          -1, &st, nullptr));
  Rows failures;
  while (sqlite3_step(st) == SQLITE_ROW) {
    failures.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        std::to_string(sqlite3_column_int(st, 1))});
  }
  sqlite3_finalize(st);
  sqlite3_close(catalog);
  EXPECT_EQ((Rows{{"", "2"}, {"SCOTT", "1"}}), failures);  // no row names the missing user
}

TEST_F(SessionTest, ExternalCredentialsNeedNoPassword) {
  add_user("OPS", "unused");
  Session s;
  ASSERT_EQ(OCI_SUCCESS,
            OCIServerAttach(s.srv, s.err, reinterpret_cast<const OraText*>(db_.c_str()),
                            static_cast<sb4>(db_.size()), OCI_DEFAULT));
  OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, s.srv, 0, OCI_ATTR_SERVER, s.err);
  OCIAttrSet(s.ses, OCI_HTYPE_SESSION, const_cast<char*>("ops"), 3, OCI_ATTR_USERNAME, s.err);
  ASSERT_EQ(OCI_SUCCESS, OCISessionBegin(s.svc, s.err, s.ses, OCI_CRED_EXT, OCI_DEFAULT))
      << s.error();
  EXPECT_EQ(OCI_ERROR, OCISessionBegin(s.svc, s.err, s.ses, OCI_CRED_EXT, OCI_DEFAULT));
  EXPECT_EQ(24313, s.error_code());
  ASSERT_EQ(OCI_SUCCESS, OCISessionEnd(s.svc, s.err, s.ses, OCI_DEFAULT));
  EXPECT_EQ(OCI_ERROR, s.exec("SELECT 1 FROM SYS.OCISQLITE_USERS"));
  EXPECT_EQ(1012, s.error_code());
}

TEST_F(SessionTest, EachUserOwnsASchema) {
  Session sys;
  logon(sys);
  sys.ok("CREATE USER adams IDENTIFIED BY Secret");
  sys.ok("CREATE USER blake IDENTIFIED BY \"pw two\"");
  EXPECT_EQ(OCI_ERROR, sys.exec("CREATE USER adams IDENTIFIED BY x"));
  EXPECT_EQ(1920, sys.error_code());
  Session adams, blake;
  logon(adams, "ADAMS", "Secret");
  logon(blake, "BLAKE", "pw two");
  adams.ok("CREATE TABLE items (id NUMBER)");
  adams.ok("INSERT INTO items VALUES (1)");
  adams.ok("COMMIT");
  blake.ok("CREATE TABLE items (id NUMBER)");
  blake.ok("INSERT INTO items VALUES (2)");
  blake.ok("COMMIT");
  EXPECT_EQ(Rows{{"1"}}, adams.query("SELECT id FROM items"));
  EXPECT_EQ(Rows{{"1"}}, adams.query("SELECT id FROM adams.items"));
  EXPECT_EQ(OCI_ERROR, adams.exec("SELECT id FROM blake.items"));  // not granted
  EXPECT_EQ(1031, adams.error_code());
  blake.ok("GRANT SELECT ON items TO adams");
  EXPECT_EQ(Rows{{"2"}}, adams.query("SELECT id FROM blake.items"));
  EXPECT_EQ(Rows{{"2"}}, blake.query("SELECT id FROM items"));
  // Only SYSTEM administers users.
  EXPECT_EQ(OCI_ERROR, adams.exec("CREATE USER clark IDENTIFIED BY x"));
  EXPECT_EQ(1031, adams.error_code());
  EXPECT_EQ(OCI_ERROR, adams.exec("DELETE FROM SYS.OCISQLITE_USERS"));
  EXPECT_EQ(1031, adams.error_code());
  // A user created after a session began is reached on demand.
  sys.ok("CREATE USER clark IDENTIFIED BY c");
  Session clark;
  logon(clark, "CLARK", "c");
  clark.ok("CREATE TABLE notes (t VARCHAR2(10))");
  clark.ok("GRANT SELECT ON notes TO PUBLIC");
  EXPECT_EQ(Rows{}, adams.query("SELECT t FROM clark.notes"));
  // Dropping needs CASCADE while the schema holds objects.
  EXPECT_EQ(OCI_ERROR, sys.exec("DROP USER clark"));
  EXPECT_EQ(1922, sys.error_code());
  sys.ok("DROP USER clark CASCADE");
  Session gone;
  EXPECT_EQ(OCI_ERROR, gone.logon(db_, "CLARK", "c"));
  sys.ok("ALTER USER blake IDENTIFIED BY new");
  Session blake2;
  logon(blake2, "BLAKE", "new");
}

TEST_F(SessionTest, DatabaseStringMapping) {
  // A name is a file in OCISQLITE_DIR; an empty string uses ORACLE_SID.
  setenv("OCISQLITE_DIR", dir_.c_str(), 1);
  vnh::ocisqlite::allow_database_creation("sales");
  setenv("ORACLE_SID", "Sales", 1);
  {
    Session by_name;
    ASSERT_EQ(OCI_SUCCESS, by_name.logon("SALES", "system", "MANAGER")) << by_name.error();
    by_name.ok("CREATE TABLE marker (x NUMBER)");
  }
  Session by_sid;
  ASSERT_EQ(OCI_SUCCESS, by_sid.logon("", "system", "MANAGER")) << by_sid.error();
  EXPECT_EQ(Rows{}, by_sid.query("SELECT x FROM marker"));
  Session by_path;
  ASSERT_EQ(OCI_SUCCESS, by_path.logon(dir_ + "/sales.db", "system", "MANAGER"));
  EXPECT_EQ(Rows{}, by_path.query("SELECT x FROM marker"));
  unsetenv("ORACLE_SID");
  Session none;
  EXPECT_EQ(OCI_ERROR, none.logon("", "system", "MANAGER"));
  EXPECT_EQ(12162, none.error_code());
  // A path names an existing database only: a client cannot create files.
  for (std::string path : {std::string("no such dir/x.db"), dir_ + "/new.db"}) {
    Session bad;
    EXPECT_EQ(OCI_ERROR, bad.logon(path, "system", "MANAGER"));
    EXPECT_EQ(12154, bad.error_code());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/new.db"));
  }
  unsetenv("OCISQLITE_DIR");
}

// The whole file, or "<missing>".
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A database string opens only a database of this library: by a name in the
// database directory, or by a path inside an allowed directory. Nothing else
// is opened, converted or created.
TEST_F(SessionTest, DatabaseStringsOpenOnlyThisLibrarysDatabases) {
  namespace fs = std::filesystem;
  // Outside the allowed directory: a database of this library, made by a tool.
  const std::string outside = dir_ + "-outside";
  fs::create_directory(outside);
  const std::string other_db = outside + "/other.db";
  ASSERT_EQ(0, vnh::ocisqlite::create_database(other_db.c_str()));
  // Inside it: files that are no databases of this library.
  auto sqlite_file = [](const std::string& path, const char* journal_mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    std::string sql = std::string("PRAGMA journal_mode=") + journal_mode +
                      "; CREATE TABLE data (x); INSERT INTO data VALUES (42);";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
  };
  sqlite_file(dir_ + "/foreign.db", "DELETE");
  sqlite_file(dir_ + "/foreign_wal.db", "WAL");
  std::ofstream(dir_ + "/empty.db").close();
  std::ofstream(dir_ + "/text.db") << "SQLite format 3 but only text";
  ASSERT_EQ(0, mkfifo((dir_ + "/fifo.db").c_str(), 0600));
  fs::create_symlink(other_db, dir_ + "/link.db");
  setenv("OCISQLITE_DIR", dir_.c_str(), 1);
  struct Case {
    const char* name;
    std::string db_string;
    std::string file;  // must stay byte for byte as it was, with nothing beside it
  };
  const Case cases[] = {
      {"path_outside", other_db, other_db},
      {"escape_by_dot_dot", dir_ + "/../" + fs::path(outside).filename().string() + "/other.db",
       other_db},
      {"link_leading_outside", dir_ + "/link.db", other_db},
      {"foreign_database", dir_ + "/foreign.db", dir_ + "/foreign.db"},
      {"foreign_wal_database", dir_ + "/foreign_wal.db", dir_ + "/foreign_wal.db"},
      {"empty_file", dir_ + "/empty.db", dir_ + "/empty.db"},
      {"empty_file_by_name", "empty", dir_ + "/empty.db"},
      {"text_file", dir_ + "/text.db", dir_ + "/text.db"},
      {"fifo", dir_ + "/fifo.db", ""},
      {"directory", dir_, ""},
      {"nul_cuts_nothing", std::string("test\0/../../x", 14), ""},
      {"name_with_blank", "my db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.file.empty() ? "" : file_bytes(c.file);
    Session s;
    EXPECT_EQ(OCI_ERROR, s.logon(c.db_string, "system", "MANAGER"));
    EXPECT_EQ(12154, s.error_code()) << s.error();
    if (c.file.empty()) continue;
    EXPECT_EQ(before, file_bytes(c.file));
    if (c.file != other_db) {
      for (const char* beside : {"-schemas", "-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(c.file + beside)) << beside;
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir_ + "/x.db"));
  // Nor does a tool's create_database convert what is there.
  for (const char* file : {"/empty.db", "/foreign_wal.db"}) {
    SCOPED_TRACE(file);
    const std::string before = file_bytes(dir_ + file);
    EXPECT_EQ(12154, vnh::ocisqlite::create_database((dir_ + file).c_str()));
    EXPECT_EQ(before, file_bytes(dir_ + file));
    EXPECT_FALSE(fs::exists(dir_ + file + "-schemas"));
  }
  // The allowed directory's own database, by path and by name.
  for (const std::string& db : {db_, std::string("test")}) {
    Session s;
    EXPECT_EQ(OCI_SUCCESS, s.logon(db, "system", "MANAGER")) << db << ": " << s.error();
  }
  unsetenv("OCISQLITE_DIR");
  fs::remove_all(outside);
}

// Sessions that name a new database at once all find it complete.
TEST_F(SessionTest, RacingSessionsCreateANewDatabaseOnce) {
  setenv("OCISQLITE_DIR", dir_.c_str(), 1);
  vnh::ocisqlite::allow_database_creation("raced");
  constexpr int kSessions = 8;
  std::vector<std::thread> threads;
  std::vector<sword> results(kSessions, OCI_ERROR);
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&results, i] {
      Session s;
      results[i] = s.logon("raced", "system", "MANAGER");
    });
  }
  for (std::thread& t : threads) t.join();
  for (sword rc : results) EXPECT_EQ(OCI_SUCCESS, rc);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(std::string::npos, entry.path().string().find(".new-")) << entry.path();
  }
  unsetenv("OCISQLITE_DIR");
}

// A name creates a database only when the configuration lists it ("demo"
// by default), and only by a log-on as SYSTEM/MANAGER: any other leaves the
// directory as it was.
TEST_F(SessionTest, OnlyAListedNameAndAGoodLogonCreateADatabase) {
  const std::string dir = dir_ + "/databases";
  std::filesystem::create_directory(dir);
  setenv("OCISQLITE_DIR", dir.c_str(), 1);
  vnh::ocisqlite::allow_database_creation("Listed");
  struct Case {
    const char* name;
    const char* db;
    const char* user;
    const char* password;
    int ora;
  };
  const Case cases[] = {
      {"unlisted_name", "stranger", "SYSTEM", "MANAGER", 12154},
      {"listed_wrong_password", "listed", "SYSTEM", "guess", 1017},
      {"listed_other_user", "listed", "SCOTT", "TIGER", 1017},
      {"listed_bad_user_name", "LISTED", "../x", "MANAGER", 1017},
      {"listed_system", "LISTED", "system", "MANAGER", 0},
      {"demo_by_default", "demo", "SYSTEM", "MANAGER", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = vnh::test::directory_names(dir);
    Session s;
    sword rc = s.logon(c.db, c.user, c.password);
    if (c.ora != 0) {
      EXPECT_EQ(OCI_ERROR, rc);
      EXPECT_EQ(c.ora, s.error_code()) << s.error();
      EXPECT_EQ(before, vnh::test::directory_names(dir));
      continue;
    }
    ASSERT_EQ(OCI_SUCCESS, rc) << s.error();
    EXPECT_EQ(Rows{{"X"}}, s.query("SELECT DUMMY FROM DUAL"));
  }
  // A pool names an unlisted new database in vain too.
  OCIEnv* env = nullptr;
  ASSERT_EQ(OCI_SUCCESS,
            OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
  OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr);
  OraText* pool_name = nullptr;
  sb4 pool_name_len = 0;
  EXPECT_EQ(OCI_ERROR, OCIConnectionPoolCreate(env, err, pool, &pool_name, &pool_name_len,
                                               reinterpret_cast<const OraText*>("pooled"), 6, 0, 2,
                                               1, nullptr, 0, nullptr, 0, OCI_DEFAULT));
  OCIHandleFree(env, OCI_HTYPE_ENV);
  EXPECT_EQ(
      (std::vector<std::string>{"demo.db", "demo.db-schemas", "listed.db", "listed.db-schemas"}),
      vnh::test::directory_names(dir));
  unsetenv("OCISQLITE_DIR");
}

TEST_F(SessionTest, ServerVersionBanner) {
  Session s;
  logon(s);
  OraText buf[256];
  ASSERT_EQ(OCI_SUCCESS, OCIServerVersion(s.svc, s.err, buf, sizeof buf, OCI_HTYPE_SVCCTX));
  std::string banner(reinterpret_cast<char*>(buf));
  EXPECT_NE(std::string::npos, banner.find("Release 11.2.0.1.0")) << banner;
  OraText tiny[8];
  ASSERT_EQ(OCI_SUCCESS, OCIServerVersion(s.srv, s.err, tiny, sizeof tiny, OCI_HTYPE_SERVER));
  EXPECT_EQ(7u, std::strlen(reinterpret_cast<char*>(tiny)));
}

TEST_F(SessionTest, FreedHandlesAreInvalidAndParentsFreeChildren) {
  std::size_t before = vnh::ocisqlite::live_handle_count();
  {
    Session s;
    logon(s);
    OCIStmt* st = s.prepare("SELECT 1 FROM DUAL");
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    int v;
    OCIDefine* d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(st, &d, s.err, 1, &v, sizeof v, SQLT_INT, nullptr,
                                          nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(d, OCI_HTYPE_DEFINE));  // owned by the statement
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(st, OCI_HTYPE_STMT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtFetch(st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(st, OCI_HTYPE_STMT));
    EXPECT_EQ(OCI_INVALID_HANDLE,
              OCIAttrSet(d, OCI_HTYPE_DEFINE, &v, 0, OCI_ATTR_CHARSET_ID, s.err));
    // A handle of another type is refused, not misread.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtFetch(reinterpret_cast<OCIStmt*>(s.err), s.err, 1,
                                               OCI_FETCH_NEXT, OCI_DEFAULT));
    OCIStmt* open = s.prepare("SELECT 1 FROM DUAL");  // freed with the environment
    (void)open;
    EXPECT_GT(vnh::ocisqlite::live_handle_count(), before);
  }  // frees the environment with its session, server and statements
  EXPECT_EQ(before, vnh::ocisqlite::live_handle_count());
  EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(nullptr, OCI_HTYPE_ENV));
}

// Handles are validated on every call without a lock while other threads
// allocate and free theirs; the registry grows past its first size on the
// way, and every live handle stays valid whatever the others free.
TEST_F(SessionTest, HandlesStayValidWhileOtherThreadsAllocateAndFree) {
  auto valid = [](OCIStmt* st, OCIError* err) {
    ub4 rows = 0;
    return OCIAttrGet(st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_PREFETCH_ROWS, err);
  };
  constexpr int kThreads = 4;
  constexpr int kHeld = 300;  // per thread: 1,200 live at once, beyond the first 256 slots
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Session s;
      for (int round = 0; round < 3; ++round) {
        std::vector<OCIStmt*> held(kHeld, nullptr);
        for (OCIStmt*& st : held) {
          if (OCIHandleAlloc(s.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr) !=
              OCI_SUCCESS) {
            ++failures[t];
          }
        }
        for (OCIStmt* st : held) failures[t] += valid(st, s.err) != OCI_SUCCESS;
        for (int i = 0; i < kHeld; i += 2) {
          failures[t] += OCIHandleFree(held[i], OCI_HTYPE_STMT) != OCI_SUCCESS;
        }
        for (int i = 1; i < kHeld; i += 2) failures[t] += valid(held[i], s.err) != OCI_SUCCESS;
        for (int i = 1; i < kHeld; i += 2) {
          failures[t] += OCIHandleFree(held[i], OCI_HTYPE_STMT) != OCI_SUCCESS;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
}

TEST_F(SessionTest, ErrorRecords) {
  Session s;
  logon(s);
  EXPECT_EQ(OCI_ERROR, s.exec("SELECT x FROM missing_table"));
  OraText buf[128];
  sb4 code = 0;
  ASSERT_EQ(OCI_SUCCESS, OCIErrorGet(s.err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR));
  EXPECT_EQ(942, code);
  EXPECT_STREQ("ORA-00942: table or view does not exist\n", reinterpret_cast<char*>(buf));
  EXPECT_EQ(OCI_NO_DATA, OCIErrorGet(s.err, 2, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR));
  OraText small[10];
  ASSERT_EQ(OCI_SUCCESS,
            OCIErrorGet(s.err, 1, nullptr, &code, small, sizeof small, OCI_HTYPE_ERROR));
  EXPECT_STREQ("ORA-00942", reinterpret_cast<char*>(small));
  struct Case {
    const char* sql;
    int ora;
  };
  s.ok("CREATE TABLE t (id NUMBER PRIMARY KEY, name VARCHAR2(5) NOT NULL)");
  const Case cases[] = {
      {"SELECT nope FROM t", 904},
      {"INSERT INTO t VALUES (1)", 947},
      {"CREATE TABLE t (x NUMBER)", 955},
      {"INSERT INTO t (id) VALUES (1)", 1400},
      {"SELEKT * FROM t", 900},
      {"SELECT * FROM t WHERE", 921},
      {"SELECT * FROM t; SELECT * FROM t", 911},
      {"BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; END;", 6550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s.exec(c.sql));
    EXPECT_EQ(c.ora, s.error_code()) << s.error();
  }
}

TEST_F(SessionTest, InjectedErrorsByCallAndDatabase) {
  vnh::ocisqlite::inject_error("OCISessionBegin", db_.c_str(), 12541, 1);
  vnh::ocisqlite::inject_error("OCIStmtExecute", "other.db", 1, 1);
  Session s;
  EXPECT_EQ(OCI_ERROR, s.logon(db_, "SYSTEM", "MANAGER"));
  EXPECT_EQ(12541, s.error_code());
  Session again;
  logon(again);                           // injected once only
  again.ok("CREATE TABLE t (x NUMBER)");  // the other database's fault does not apply
  vnh::ocisqlite::inject_error("OCIStmtFetch", nullptr, 3113, 1);
  OCIStmt* st = again.prepare("SELECT x FROM t");
  ASSERT_EQ(OCI_SUCCESS,
            OCIStmtExecute(again.svc, st, again.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, again.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(3113, again.error_code());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(SessionTest, SqlLogPerSession) {
  vnh::ocisqlite::set_sql_log(true);
  Session a, b;
  logon(a);
  logon(b);
  a.ok("CREATE TABLE t (x NUMBER)");
  b.query("SELECT x FROM t");
  vnh::ocisqlite::set_sql_log(false);
  EXPECT_EQ(std::vector<std::string>{"CREATE TABLE t (x NUMBER)"},
            vnh::ocisqlite::session_sql_log(a.svc));
  EXPECT_EQ(std::vector<std::string>{"SELECT x FROM t"}, vnh::ocisqlite::session_sql_log(b.svc));
}

// A pool of one session with NOWAIT: the second log-on fails at once, and
// succeeds once the first session has ended.
TEST_F(SessionTest, ConnectionPoolWithNowait) {
  Session owner;
  OCICPool* pool = nullptr;
  ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(owner.env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL,
                                        0, nullptr));
  ub1 nowait = 1;
  ASSERT_EQ(OCI_SUCCESS,
            OCIAttrSet(pool, OCI_HTYPE_CPOOL, &nowait, 0, OCI_ATTR_CONN_NOWAIT, owner.err));
  OraText* name = nullptr;
  sb4 name_len = 0;
  ASSERT_EQ(OCI_SUCCESS, OCIConnectionPoolCreate(owner.env, owner.err, pool, &name, &name_len,
                                                 reinterpret_cast<const OraText*>(db_.c_str()),
                                                 static_cast<sb4>(db_.size()), 0, 1, 1, nullptr, 0,
                                                 nullptr, 0, OCI_DEFAULT))
      << owner.error();
  std::string pool_name(reinterpret_cast<char*>(name), static_cast<std::size_t>(name_len));
  add_user("SCOTT", "tiger");
  auto first = std::make_unique<Session>();
  ASSERT_EQ(OCI_SUCCESS, first->logon(pool_name, "SYSTEM", "MANAGER", OCI_DEFAULT, OCI_CPOOL))
      << first->error();
  first->ok("CREATE TABLE pooled (x NUMBER)");
  first->ok("GRANT SELECT ON pooled TO scott");
  Session second;
  EXPECT_EQ(OCI_ERROR, second.logon(pool_name, "SCOTT", "tiger", OCI_DEFAULT, OCI_CPOOL));
  EXPECT_EQ(24401, second.error_code());
  ub4 busy = 0;
  OCIAttrGet(pool, OCI_HTYPE_CPOOL, &busy, nullptr, OCI_ATTR_CONN_BUSY_COUNT, owner.err);
  EXPECT_EQ(1u, busy);
  first.reset();
  Session third;
  ASSERT_EQ(OCI_SUCCESS, third.logon(pool_name, "SCOTT", "tiger", OCI_DEFAULT, OCI_CPOOL))
      << third.error();
  EXPECT_EQ(Rows{}, third.query("SELECT x FROM system.pooled"));
  ASSERT_EQ(OCI_SUCCESS, OCIConnectionPoolDestroy(pool, owner.err, OCI_DEFAULT));
  Session after;
  EXPECT_EQ(OCI_ERROR, after.logon(pool_name, "SCOTT", "tiger", OCI_DEFAULT, OCI_CPOOL));
}

// Without NOWAIT a full pool makes the log-on wait for a free slot.
TEST_F(SessionTest, ConnectionPoolWaitsForASlot) {
  Session owner;
  OCICPool* pool = nullptr;
  OCIHandleAlloc(owner.env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr);
  OraText* name = nullptr;
  sb4 name_len = 0;
  ASSERT_EQ(OCI_SUCCESS, OCIConnectionPoolCreate(owner.env, owner.err, pool, &name, &name_len,
                                                 reinterpret_cast<const OraText*>(db_.c_str()),
                                                 static_cast<sb4>(db_.size()), 1, 1, 1, nullptr, 0,
                                                 nullptr, 0, OCI_DEFAULT));
  std::string pool_name(reinterpret_cast<char*>(name), static_cast<std::size_t>(name_len));
  auto first = std::make_unique<Session>();
  ASSERT_EQ(OCI_SUCCESS, first->logon(pool_name, "SYSTEM", "MANAGER", OCI_DEFAULT, OCI_CPOOL));
  // The first session ends only once the second log-on waits for its slot.
  std::thread release([&] {
    ASSERT_TRUE(vnh::test::wait_until(
        [] { return vnh::ocisqlite::current_waits().pool_slot_waiting == 1; }));
    first.reset();
  });
  Session second;
  EXPECT_EQ(OCI_SUCCESS, second.logon(pool_name, "SYSTEM", "MANAGER", OCI_DEFAULT, OCI_CPOOL));
  release.join();
}

}  // namespace
}  // namespace ocitest
