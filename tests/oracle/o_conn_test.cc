// The Oracle driver's environment, connection and transaction operations,
// called through its method table on a scratch database of the SQLite-backed
// client library. A second, independent OCI session watches what the
// driver's sessions commit.
#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"
#include "oracle/o-conn.h"
#include "oracle/o-param.h"
#include "oracle/o-table.h"
#include "oracle/o-xa.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-serv.h"
#include "server/dae_errors.h"
#include "server/dbsv_main.h"
#include "server/drv_client.h"

namespace vnh {

namespace {

// Dereferences the driver's base method table, so each test reaches an operation through the same
// slot a dispatcher would use rather than by calling the function directly.
const DRV_MethodTable& T() {
  return *ORA_BaseTable();
}

// The handle every environment gets: one lives at a time, in slot 0.
constexpr uint32_t kFirstEnv = 0xAAAA0000u;

// The environment variables the tests show the driver reading. They are cleared before and after
// each test so a value set by one case cannot reach another case or a later test.
constexpr const char* kSettingVariables[] = {
    "EMPTY_STRING_ISNT_NULL", "VNH_USR_TBLS_FIRST",  "SHOW_REMARKS",
    "SHOW_SYNONYMS",          "SQL_DBMS_NAME",       "CURSOR_SENSITIVITY",
    "VNH_OPSYS_LOGIN",        "ODBC_CATALOGS",       "VNH_TAF_ENABLE",
    "VNH_TAF_RETRY_INTERVAL", "VNH_TAF_MAX_RETRIES", "VNH_ORA_COUNT_PROC_PARMS",
    "OCI_CONNPOOL_MIN",       "OCI_CONNPOOL_LINGER", "ORACLE_SID",
};

void ClearSettings() {
  for (const char* name : kSettingVariables) unsetenv(name);
}

// Works like strdup but passes a null through, so a Request can model an absent field. Every
// result is released by ~Request with std::free, which accepts null.
char* Dup(const char* s) {
  return s != nullptr ? strdup(s) : nullptr;
}

// A connect request whose texts are malloc'd, as a decoded one's are.
struct Request {
  // Each text is heap-copied because the driver may replace fields of the request in place, as the
  // blank-password test shows. The destructor then frees whatever the fields hold at the end.
  Request(const char* user, const char* password, const char* database, bool read_only = false,
          const char* tag = nullptr) {
    info.user = Dup(user);
    info.password = Dup(password);
    info.connect_string = Dup(database);
    info.read_only = read_only ? 1 : 0;
    info.client_tag = Dup(tag);
  }
  // Frees all five text fields, including oracle_sid. The constructor leaves that field null
  // through info{}, but a test may fill it with Dup. Any value the driver or a test stores in
  // these fields must therefore come from malloc.
  ~Request() {
    for (char* s :
         {info.user, info.password, info.connect_string, info.client_tag, info.oracle_sid}) {
      std::free(s);
    }
  }
  // Copies are forbidden because two copies would free the same pointers twice.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ConnectInfo info{};
};

// Fetches the errors queued on handle through GetErrors, copies their texts into owned strings,
// and releases the driver's list with FreeStrArray. The status is reported only when rc is given.
// Tests show that a fetched text is not handed out again, so a second call returns only what is
// left.
std::vector<std::string> TakeErrors(uint32_t handle, int* rc = nullptr) {
  StrList list{};
  const int status = T().GetErrors(handle, &list);
  if (rc != nullptr) *rc = status;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < list.count; ++i) texts.emplace_back(list.texts[i]);
  FreeStrArray(&list);
  return texts;
}

// Uses substring matching because error texts carry a prefix such as "[Oracle Server]" and a
// SQLSTATE suffix around the part a test checks.
bool AnyContains(const std::vector<std::string>& texts, const std::string& needle) {
  for (const std::string& t : texts) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

class OracleDriver : public ocitest::OciTest {
 protected:
  // The order matters here. Options are saved before any test changes noautocommit or initsql. The
  // users SCOTT/TIGER and BLANK (whose password is one space) exist before any connect. The
  // observer logs on and creates table T before any driver session uses it.
  void SetUp() override {
    OciTest::SetUp();
    ocisqlite::set_busy_timeout_ms(5000);  // many sessions open at once in some tests
    ClearSettings();
    saved_options_ = dbsv_options;
    add_user("SCOTT", "TIGER");
    add_user("BLANK", " ");
    logon(observer_);
    observer_.ok("CREATE TABLE T (N NUMBER)");
  }
  // Disconnect results are ignored because a test may already have disconnected a handle, and the
  // driver refuses a stale handle with an invalid-argument code. Term is then called once for each
  // environment reference still counted, which brings the shared environment to zero before the
  // options are restored.
  void TearDown() override {
    for (uint32_t conn : connections_) (void)T().Disconnect(conn);
    for (uint32_t refs = TEST_ORA_EnvRefs(); refs > 0; --refs) (void)T().Term(kFirstEnv);
    dbsv_options = saved_options_;
    ClearSettings();
    OciTest::TearDown();
  }

  // Passes a null first argument and stores the handle in env_ for Connect to use. A second call
  // returns the same handle and only adds a reference.
  uint32_t Init() {
    uint32_t env = 0;
    EXPECT_EQ(T().Init(nullptr, &env), kDaeOk);
    env_ = env;
    return env;
  }

  // Connects through the method table; 0 when that fails (with the code in *rc).
  uint32_t Connect(Request& request, int* rc = nullptr) {
    uint32_t conn = 0;
    const int status = T().Connect(env_, &request.info, &conn);
    if (rc != nullptr) *rc = status;
    if (status == kDaeOk) connections_.push_back(conn);
    return conn;
  }
  // A shorthand for the scratch database db_ that expects the connect to succeed. It defaults to
  // the SYSTEM/MANAGER log-on.
  uint32_t Connect(const char* user = "SYSTEM", const char* password = "MANAGER",
                   bool read_only = false) {
    Request request(user, password, db_.c_str(), read_only);
    int rc = 0;
    const uint32_t conn = Connect(request, &rc);
    EXPECT_EQ(rc, kDaeOk) << "connect as " << user;
    return conn;
  }

  // The connection's record, held as an operation holds it.
  static ORA_ConnGuard Hold(uint32_t conn) {
    // The guard keeps the record held until it is destroyed. A temporary such as Hold(conn)->field
    // releases the record at the end of its full expression.
    ORA_ConnGuard guard;
    EXPECT_TRUE(guard.Acquire(&ora_conn_table, conn));
    return guard;
  }

  // Runs SQL on the connection's session inside its transaction.
  static int Exec(uint32_t conn, const char* sql) {
    // Returns -1 when the record cannot be acquired. Otherwise the SQL runs on c->db directly,
    // bypassing the method table. Without autocommit, its rows therefore stay invisible to the
    // observer until a Commit.
    ORA_ConnGuard c = Hold(conn);
    return c.get() != nullptr ? DB_Conn_Exec(c->db, sql) : -1;
  }

  // Committed rows of T, as another session sees them.
  size_t CommittedRows() { return observer_.query("SELECT N FROM T").size(); }

  // Arms the next `times` transaction rollbacks on the test database to
  // fail; RollbacksConsumed then tells whether the driver made all of them.
  void CountRollbacks(int times) {
    // Arms the next `times` OCITransRollback calls on db_ to fail with the injected code.
    ocisqlite::inject_error("OCITransRollback", db_.c_str(), 1013, times);
  }
  bool RollbacksConsumed() {
    // The observer's own rollback on the same database succeeds only if no armed failure is left,
    // which means the driver used up every one. Injections are cleared afterwards either way.
    const bool consumed =
        OCITransRollback(observer_.svc, observer_.err, OCI_DEFAULT) == OCI_SUCCESS;
    ocisqlite::clear_injected_errors();
    return consumed;
  }

  // The ofstream is a temporary, so it flushes and closes at the end of the statement, before the
  // path is returned.
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // observer_ is an independent OCI session. env_ is the environment the Connect helpers use.
  // connections_ lists the handles TearDown disconnects. saved_options_ holds dbsv_options as they
  // were before the test.
  ocitest::Session observer_;
  uint32_t env_ = 0;
  std::vector<uint32_t> connections_;
  DbsvOptions saved_options_;
};

// ---- Settings ---------------------------------------------------------------

struct DriverSettingsCase {
  // Each case names its environment assignments and the settings it expects back, with null
  // meaning no DBMS name.
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  uint32_t empty_string_isnt_null, usr_tbls_first, sensitivity, taf_enabled, taf_interval,
      taf_retries;
  const char* dbms_name;
};

TEST(DriverSettings, FirstLettersClampsAndOffValues) {
  const DriverSettingsCase cases[] = {
      {"defaults", {}, 0, 0, 0, 0, 0, 0, nullptr},
      {"y_only_vs_y_or_t",
       {{"EMPTY_STRING_ISNT_NULL", "true"}, {"VNH_USR_TBLS_FIRST", "true"}},
       0,
       1,
       0,
       0,
       0,
       0,
       nullptr},
      {"lower_case_y", {{"EMPTY_STRING_ISNT_NULL", "yes"}}, 1, 0, 0, 0, 0, 0, nullptr},
      {"sensitivity_high", {{"CURSOR_SENSITIVITY", "high"}}, 0, 0, 1, 0, 0, 0, nullptr},
      {"sensitivity_disabled", {{"CURSOR_SENSITIVITY", "Disabled"}}, 0, 0, 2, 0, 0, 0, nullptr},
      {"sensitivity_other", {{"CURSOR_SENSITIVITY", "medium"}}, 0, 0, 0, 0, 0, 0, nullptr},
      {"failover_defaults", {{"VNH_TAF_ENABLE", "Y"}}, 0, 0, 0, 1, 10, 10, nullptr},
      {"failover_clamped",
       {{"VNH_TAF_ENABLE", "y"}, {"VNH_TAF_RETRY_INTERVAL", "5000"}, {"VNH_TAF_MAX_RETRIES", "-1"}},
       0,
       0,
       0,
       1,
       3600,
       1000,
       nullptr},
      {"failover_huge",
       {{"VNH_TAF_ENABLE", "Y"}, {"VNH_TAF_RETRY_INTERVAL", "4294967297"}},
       0,
       0,
       0,
       1,
       3600,
       10,
       nullptr},
      {"failover_off_ignores_numbers",
       {{"VNH_TAF_RETRY_INTERVAL", "5"}, {"VNH_TAF_MAX_RETRIES", "5"}},
       0,
       0,
       0,
       0,
       0,
       0,
       nullptr},
      {"dbms_name_empty_is_none", {{"SQL_DBMS_NAME", ""}}, 0, 0, 0, 0, 0, 0, nullptr},
      {"dbms_name", {{"SQL_DBMS_NAME", "Ledger"}}, 0, 0, 0, 0, 0, 0, "Ledger"},
  };
  // For example, "y_only_vs_y_or_t" sets both flags to "true" and expects only usr_tbls_first to
  // be 1. Empty-string handling takes only a leading y ("yes" gives 1), while user-tables-first
  // also takes t. The failover cases show that enabling gives 10 and 10 by default. 5000 is
  // clamped to 3600 and -1 to 1000. 4294967297 also gives 3600 rather than wrapping to 1.
  for (const DriverSettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears before each case so only this case's variables are read.
    ClearSettings();
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    // The settings are read from the environment at the moment of the call.
    ORA_DriverSettings s = ORA_p_ReadDriverSettings();
    EXPECT_EQ(s.empty_string_isnt_null, c.empty_string_isnt_null);
    EXPECT_EQ(s.usr_tbls_first, c.usr_tbls_first);
    EXPECT_EQ(s.cursor_sensitivity, c.sensitivity);
    EXPECT_EQ(s.taf_enabled, c.taf_enabled);
    EXPECT_EQ(s.taf_retry_interval, c.taf_interval);
    EXPECT_EQ(s.taf_max_retries, c.taf_retries);
    if (c.dbms_name == nullptr) {
      EXPECT_EQ(s.dbms_name, nullptr);
    } else {
      EXPECT_STREQ(s.dbms_name, c.dbms_name);
    }
    // The caller owns dbms_name, and free on null does nothing for the cases that expect none.
    std::free(s.dbms_name);
  }
  ClearSettings();
}

// ---- Environment ------------------------------------------------------------

TEST_F(OracleDriver, SecondInitialiseSharesTheEnvironmentAndReadsNothingAgain) {
  // The settings are read at the first initialise only. The later "second" value never reaches the
  // connection made afterwards.
  setenv("SQL_DBMS_NAME", "first", 1);
  const uint32_t env = Init();
  setenv("SQL_DBMS_NAME", "second", 1);
  // The second initialise returns the same handle and raises the reference count to 2.
  EXPECT_EQ(Init(), env);
  EXPECT_EQ(TEST_ORA_EnvRefs(), 2u);
  EXPECT_EQ(T().Term(env), kDaeOk);  // matches the first initialise: the environment stays
  // The connect still works because one reference remains after the first Term.
  const uint32_t conn = Connect();
  EXPECT_STREQ(Hold(conn)->settings.dbms_name, "first");
  EXPECT_EQ(T().Term(env), kDaeOk);
  EXPECT_EQ(TEST_ORA_EnvRefs(), 0u);
  EXPECT_EQ(T().Term(env), kDaeInvalidArgument);  // the handle is stale now
  Request request("SYSTEM", "MANAGER", db_.c_str());
  int rc = 0;
  // A stale environment refuses the connect, and the helper returns 0 and records nothing.
  EXPECT_EQ(Connect(request, &rc), 0u);
  EXPECT_EQ(rc, kDaeInvalidArgument);
  // The connection made before keeps its environment until it goes.
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(T().Disconnect(conn), kDaeOk);
}

// ---- Connect ----------------------------------------------------------------

TEST_F(OracleDriver, ConnectFillsTheRecordAndKeepsTheLoginText) {
  Init();
  const std::string login = "SCOTT/TIGER@" + db_;
  // The user text carries user/password@database. The connection reaches db_ as SCOTT even though
  // the request's own password and database are wrong, so the login text overrides them.
  Request request(login.c_str(), "wrong", "no-such-database");
  int rc = 0;
  const uint32_t conn = Connect(request, &rc);
  ASSERT_EQ(rc, kDaeOk);
  // Connection handles carry 0xBBBB in their upper 16 bits, just as environments carry 0xAAAA.
  EXPECT_EQ(conn >> 16, 0xBBBBu);
  ORA_ConnGuard c = Hold(conn);
  EXPECT_STREQ(c->user, login.c_str());  // the whole text stays for reconnects
  EXPECT_STREQ(c->database, db_.c_str());
  EXPECT_STREQ(c->dbms_version, "11.02.0001");
  EXPECT_EQ(c->version_major, 11);
  // Without noautocommit, a new connection starts with autocommit on and read-committed isolation.
  EXPECT_EQ(c->autocommit, 1u);
  EXPECT_EQ(c->isolation, kOraReadCommitted);
  // A successful connect installs ORA_ShutdownAll as the process's shutdown hook.
  EXPECT_EQ(dbsv_shutdown_hook.load(), &ORA_ShutdownAll);
}

TEST_F(OracleDriver, MissingUserAndEmptyPasswordAreReplacedInTheRequest) {
  Init();
  // The empty password is replaced in the request itself. Because ~Request frees it, the
  // replacement must be heap memory.
  Request blank("BLANK", "", db_.c_str());
  int rc = 0;
  Connect(blank, &rc);
  EXPECT_EQ(rc, kDaeOk);  // logged on with the password " "
  EXPECT_STREQ(blank.info.password, " ");
  // A null user becomes "" and a null password becomes " ". No such user exists, so the log-on is
  // rejected while the replacements stay in the request.
  Request nobody(nullptr, nullptr, db_.c_str());
  Connect(nobody, &rc);
  EXPECT_EQ(rc, kDaeConnectionRejected);
  EXPECT_STREQ(nobody.info.user, "");
  EXPECT_STREQ(nobody.info.password, " ");
}

TEST_F(OracleDriver, UnicodeClientTag) {
  Init();
  // Only a tag that begins with the full four-byte prefix marks the client as unicode, whatever
  // follows it. The three-byte prefix, a different first byte, and no tag at all do not.
  const struct {
    const char* tag;
    uint32_t unicode;
  } cases[] = {
      {"W\x7F\x01\x01", 1}, {"W\x7F\x01\x01more", 1}, {"W\x7F\x01", 0}, {"X\x7F\x01\x01", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag != nullptr ? c.tag : "none");
    Request request("SYSTEM", "MANAGER", db_.c_str(), false, c.tag);
    const uint32_t conn = Connect(request);
    ORA_ConnGuard held = Hold(conn);
    EXPECT_EQ(held->unicode_client, c.unicode);
    // The flag is copied into the session's error record as well as the connection record.
    EXPECT_EQ(held->db->err.unicode, c.unicode);
  }
}

struct LogonFailureCase {
  const char* name;
  const char* user;
  const char* password;
  const char* injected_call;
  int injected_error;
  const char* expected_text;
};

TEST_F(OracleDriver, FailedLogonLeavesItsErrorsOnTheEnvironment) {
  const uint32_t env = Init();
  const std::string long_user(200, 'U');
  // With no connection handle issued, every failure is queued on the environment. A wrong password
  // gives ORA-01017 under S1000. A failed session begin maps to SQLSTATE 08001. A 200-character
  // user is rejected with 08004 without any injected failure.
  const LogonFailureCase cases[] = {
      {"wrong_password", "SCOTT", "LION", nullptr, 0,
       "[Oracle Server]ORA-01017: invalid username/password; logon denied[SQLSTATE:S1000]"},
      {"attach_fails", "SCOTT", "TIGER", "OCIServerAttach", 12154, "ORA-12154"},
      {"session_fails", "SCOTT", "TIGER", "OCISessionBegin", 1034, "[SQLSTATE:08001]"},
      {"version_fails", "SCOTT", "TIGER", "OCIServerVersion", 3114, "ORA-03114"},
      {"user_too_long", long_user.c_str(), "x", nullptr, 0,
       "[Oracle Server]Connection rejected by data source[SQLSTATE:08004]"},
  };
  for (const LogonFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.injected_call != nullptr) {
      // The named OCI call fails once with the given code.
      ocisqlite::inject_error(c.injected_call, nullptr, c.injected_error, 1);
    }
    // Counted before each attempt so the check below shows that the failed path released every OCI
    // handle it created.
    const size_t handles_before = ocisqlite::live_handle_count();
    Request request(c.user, c.password, db_.c_str());
    int rc = 0;
    EXPECT_EQ(Connect(request, &rc), 0u);
    EXPECT_EQ(rc, kDaeConnectionRejected);
    EXPECT_EQ(ocisqlite::live_handle_count(), handles_before);  // nothing left behind
    const std::vector<std::string> errors = TakeErrors(env);
    EXPECT_TRUE(AnyContains(errors, c.expected_text)) << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(TakeErrors(env).empty());  // handed out once
    // Clears any injection the attempt did not use up, so it cannot fail the next case.
    ocisqlite::clear_injected_errors();
  }
}

TEST_F(OracleDriver, OnePoolPerDatabaseStringSharedByUsers) {
  // Set before Init because the settings are read at the first initialise.
  setenv("OCI_CONNPOOL_MIN", "1", 1);
  Init();
  const std::string other_db = dir_ + "/other.db";
  ASSERT_EQ(ocisqlite::create_database(other_db.c_str()), 0);
  // A pointer into the server object, so each count reads the current pool list.
  DB_PoolList* pools = &TEST_ORA_Serv()->pools;
  const uint32_t system = Connect("SYSTEM", "MANAGER");
  const uint32_t scott = Connect("SCOTT", "TIGER");
  // Pools are keyed by database string. SYSTEM and SCOTT on db_ share one pool, and other_db adds
  // a second.
  EXPECT_EQ(db_PoolCount(pools), 1);
  Request elsewhere("SYSTEM", "MANAGER", other_db.c_str());
  const uint32_t other = Connect(elsewhere);
  EXPECT_EQ(db_PoolCount(pools), 2);
  EXPECT_EQ(T().Disconnect(system), kDaeOk);
  // A pool stays while any connection uses it: SCOTT still holds db_'s pool. Once all three
  // connections are gone, the count is 0.
  EXPECT_EQ(db_PoolCount(pools), 2);
  EXPECT_EQ(T().Disconnect(scott), kDaeOk);
  EXPECT_EQ(T().Disconnect(other), kDaeOk);
  EXPECT_EQ(db_PoolCount(pools), 0);
}

// ---- Transactions -----------------------------------------------------------

TEST_F(OracleDriver, CommitAndRollbackAsAnotherSessionSeesThem) {
  // Must be set before Connect because the connection takes its autocommit state from the options
  // when it is made.
  dbsv_options.noautocommit = 1;
  Init();
  const uint32_t conn = Connect();
  EXPECT_EQ(Hold(conn)->autocommit, 0u);
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
  EXPECT_EQ(CommittedRows(), 0u);
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 1u);
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (2)"), kDaeOk);
  // The rollback discards row 2, so the commit that follows still leaves exactly one committed
  // row.
  EXPECT_EQ(T().Rollback(conn), kDaeOk);
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 1u);
}

TEST_F(OracleDriver, AutocommitDefaultRefusesRollback) {
  Init();
  const uint32_t conn = Connect();
  EXPECT_EQ(Hold(conn)->autocommit, 1u);
  // With autocommit on, rollback is refused and the S1C00 error is queued on the connection, not
  // the environment.
  EXPECT_EQ(T().Rollback(conn), kDaeNotCapable);
  EXPECT_TRUE(AnyContains(TakeErrors(conn), "Driver not capable[SQLSTATE:S1C00]"));
}

TEST_F(OracleDriver, ReadOnlyConnectionNeverTouchesTheTransaction) {
  Init();
  const uint32_t conn = Connect("SYSTEM", "MANAGER", true);
  // A read-only request turns autocommit off and sets read_only_option.
  EXPECT_EQ(Hold(conn)->autocommit, 0u);
  EXPECT_EQ(Hold(conn)->read_only_option, 1u);
  // A change made below the driver's refusal: commit must not write it.
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
  // Commit and Rollback both answer Ok without acting on the session. The pending insert is
  // neither written nor discarded by them.
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(T().Rollback(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 0u);
  // Setting a savepoint is refused outright with the read-only code.
  EXPECT_EQ(T().Savepoint(conn, kOraSavepointSet, "A"), kDaeReadOnlyConnection);
}

TEST_F(OracleDriver, SerializableBeginStartsAgainAfterCommit) {
  dbsv_options.noautocommit = 1;
  Init();
  const uint32_t conn = Connect();
  // The record stays held for the whole test. The calls below go straight to the driver's internal
  // functions, not through the method table.
  ORA_ConnGuard c = Hold(conn);
  // Isolation value 5 is not supported and is refused without changing the current level.
  EXPECT_EQ(ORA_p_SetIsolation(c.get(), 5), kDaeNotCapable);
  EXPECT_EQ(ORA_p_TransCtl(c.get(), kOraTransBegin), kDaeOk);
  EXPECT_EQ(c->db->flags & kDbSerializableBegun, 0);  // read committed: nothing to begin
  ASSERT_EQ(ORA_p_SetIsolation(c.get(), kOraSerializable), kDaeOk);
  EXPECT_EQ(ORA_p_TransCtl(c.get(), kOraTransBegin), kDaeOk);
  EXPECT_NE(c->db->flags & kDbSerializableBegun, 0);
  // Commit clears the begun flag, so the next Begin must start a serializable transaction again,
  // as the following lines show.
  EXPECT_EQ(ORA_p_TransCtl(c.get(), kOraTransCommit), kDaeOk);
  EXPECT_EQ(c->db->flags & kDbSerializableBegun, 0);
  EXPECT_EQ(ORA_p_TransCtl(c.get(), kOraTransBegin), kDaeOk);
  EXPECT_NE(c->db->flags & kDbSerializableBegun, 0);
  // An unknown transaction operation gives the general error.
  EXPECT_EQ(ORA_p_TransCtl(c.get(), 9), kDaeGeneralError);
}

// Leaving XA mode replaces the connection's session: with a new log-on the
// connection works on; without one it answers "Connection not open".
TEST_F(OracleDriver, ReconnectReplacesOrDropsTheSession) {
  dbsv_options.noautocommit = 1;
  Init();
  const uint32_t conn = Connect();
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (0)"), kDaeOk);  // pending in the old session
  {
    ORA_ConnGuard c = Hold(conn);
    // The true argument logs on again. The new session keeps autocommit off, like the old one.
    ASSERT_EQ(ORA_p_Reconnect(c.get(), true), kDaeOk);
    EXPECT_EQ(c->autocommit, 0u);
  }
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 0u);  // the old session's work went with it
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
  EXPECT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 1u);
  {
    ORA_ConnGuard c = Hold(conn);
    // The false argument drops the session and leaves db null. Commit and Savepoint then answer
    // "not open", while Disconnect still succeeds.
    ASSERT_EQ(ORA_p_Reconnect(c.get(), false), kDaeOk);
    EXPECT_EQ(c->db, nullptr);
  }
  EXPECT_EQ(T().Commit(conn), kDaeConnectionNotOpen);
  EXPECT_EQ(T().Savepoint(conn, kOraSavepointSet, "A"), kDaeConnectionNotOpen);
  EXPECT_EQ(T().Disconnect(conn), kDaeOk);
}

// ---- Savepoints -------------------------------------------------------------

TEST_F(OracleDriver, SavepointRefusesWhatIsNotAnIdentifier) {
  Init();
  const uint32_t conn = Connect();
  const struct {
    const char* name;
    int32_t operation;
    const char* savepoint;
    int rc;
  } cases[] = {
      {"release_does_nothing", kOraSavepointRelease, "anything at all", kDaeOk},
      {"unknown_operation", 7, "A", kDaeInvalidArgument},
      {"no_name", kOraSavepointSet, nullptr, kDaeInvalidArgument},
      {"empty", kOraSavepointSet, "", kDaeInvalidArgument},
      {"leading_digit", kOraSavepointSet, "1A", kDaeInvalidArgument},
      {"sql_injection", kOraSavepointSet, "A; DROP TABLE T", kDaeInvalidArgument},
      {"escape_clause", kOraSavepointRollback, "{fn user()}", kDaeInvalidArgument},
      {"quote", kOraSavepointSet, "A'B", kDaeInvalidArgument},
      {"identifier", kOraSavepointSet, "Sp_1$#", kDaeOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(T().Savepoint(conn, c.operation, c.savepoint), c.rc);
  }
  // No refused text reached the database. T is still empty, and COUNT(*) returns its single row
  // only because T still exists.
  EXPECT_EQ(CommittedRows(), 0u);
  EXPECT_EQ(observer_.query("SELECT COUNT(*) FROM T").size(), 1u);  // the table is still there
}

TEST_F(OracleDriver, NativeSqlTranslatesForItsConnection) {
  Init();
  const uint32_t conn = Connect();
  char buffer[64] = "untouched";
  uint16_t length = 99;
  // The escape becomes nls_upper and the marker becomes :1. length receives strlen of the result.
  EXPECT_EQ(T().NativeSQL(conn, "select {fn ucase(?)} from t", buffer, sizeof buffer, &length),
            kDaeOk);
  EXPECT_STREQ(buffer, "select  nls_upper(:1) from t");  // an escape leaves a blank
  EXPECT_EQ(length, strlen(buffer));
  // The dispatcher passes no length pointer; a short buffer keeps the cut text.
  EXPECT_EQ(T().NativeSQL(conn, "select 1 from dual", buffer, 7, nullptr), kDaeStringTruncated);
  EXPECT_STREQ(buffer, "select");
  // conn + 1 is a handle this test never issued. It is refused, and length is set to 0.
  EXPECT_EQ(T().NativeSQL(conn + 1, "select 1", buffer, sizeof buffer, &length),
            kDaeInvalidArgument);
  EXPECT_EQ(length, 0u);
}

TEST_F(OracleDriver, RollbackToSavepointKeepsEarlierWork) {
  dbsv_options.noautocommit = 1;
  Init();
  const uint32_t conn = Connect();
  const std::string name40(40, 'S');
  const std::string name32(32, 'S');
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
  // A 40-character name is cut to 32, so rolling back by the 32-character name finds this
  // savepoint and undoes only row 2.
  ASSERT_EQ(T().Savepoint(conn, kOraSavepointSet, name40.c_str()), kDaeOk);  // cut to 32
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (2)"), kDaeOk);
  ASSERT_EQ(T().Savepoint(conn, kOraSavepointRollback, name32.c_str()), kDaeOk);
  ASSERT_EQ(T().Commit(conn), kDaeOk);
  EXPECT_EQ(CommittedRows(), 1u);
  // A savepoint never set reaches the server and fails, leaving ORA-01086 on the connection.
  EXPECT_EQ(T().Savepoint(conn, kOraSavepointRollback, "NEVER_SET"), kDaeGeneralError);
  EXPECT_TRUE(AnyContains(TakeErrors(conn), "ORA-01086"));
}

// ---- Initial SQL file -------------------------------------------------------

TEST_F(OracleDriver, InitialSqlFileRunsOncePerConnection) {
  WriteFile("init.sql", "INSERT INTO T VALUES (1)");
  WriteFile("named.txt", "INSERT INTO T VALUES (2)");
  WriteFile("broken.sql", "INSERT INTO NO_SUCH_TABLE VALUES (1)");
  Init();
  const struct {
    const char* file;
    size_t rows_after;
  } cases[] = {
      {"init", 1},         // looked for as init.sql
      {"named.txt", 2},    // used as named
      {"missing.sql", 2},  // logged; the connection is made all the same
      {"broken", 2},
  };
  // rows_after is cumulative. Autocommit is on by default, so each run's insert stays committed. A
  // name with no extension is tried as name.sql. A missing file or failing SQL does not stop the
  // connect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_ + "/" + c.file;
    // initsql points into path, which lives only for this iteration. TearDown restores the saved
    // options.
    dbsv_options.initsql = path.c_str();
    const uint32_t conn = Connect();
    EXPECT_NE(conn, 0u);
    EXPECT_EQ(CommittedRows(), c.rows_after);
    EXPECT_EQ(T().Disconnect(conn), kDaeOk);
  }
}

// ---- Disconnect and stale handles -------------------------------------------

TEST_F(OracleDriver, DisconnectRollsBackAndLeavesAStaleHandle) {
  dbsv_options.noautocommit = 1;
  const uint32_t env = Init();
  const uint32_t conn = Connect();
  ASSERT_EQ(Exec(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
  // One armed failure: Disconnect still answers Ok although its rollback failed, and the row stays
  // uncommitted.
  CountRollbacks(1);
  EXPECT_EQ(T().Disconnect(conn), kDaeOk);
  EXPECT_TRUE(RollbacksConsumed());  // rolled back before the log-off
  EXPECT_EQ(CommittedRows(), 0u);
  int rc = 0;
  // After the disconnect the handle is stale, and every operation refuses it with the same code,
  // GetErrors included.
  for (auto call : {T().Disconnect, T().Commit, T().Rollback})
    EXPECT_EQ(call(conn), kDaeInvalidArgument);
  EXPECT_EQ(T().Savepoint(conn, kOraSavepointSet, "A"), kDaeInvalidArgument);
  TakeErrors(conn, &rc);
  EXPECT_EQ(rc, kDaeInvalidArgument);
  // Handles of another table, and made-up ones, are refused alike.
  for (uint32_t handle : {env, 0u, 0xBBBB0FFFu}) EXPECT_EQ(T().Commit(handle), kDaeInvalidArgument);
}

// A record in the cursor table standing in for a driver cursor.
struct FakeCursor : ORA_Handle {
  // The count DestroyFakeCursor raises, shared across cursors so a test can total the
  // destructions.
  std::atomic<int>* destroyed = nullptr;
};

// serializer is read before delete because the record's memory is gone afterwards. The connection
// is unpinned last, releasing the pin AddFakeCursor took.
void DestroyFakeCursor(ORA_Handle* record) {
  auto* cursor = static_cast<FakeCursor*>(record);
  ++*cursor->destroyed;
  ORA_Handle* conn = cursor->serializer;
  delete cursor;
  ORA_p_Unpin(conn);
}

// Pins the connection so its record stays while the cursor refers to it, then publishes the cursor
// and returns its id in the cursor table.
uint32_t AddFakeCursor(uint32_t conn, std::atomic<int>* destroyed) {
  auto* cursor = new FakeCursor;
  cursor->destroy = DestroyFakeCursor;
  cursor->destroyed = destroyed;
  cursor->serializer = ORA_p_Pin(&ora_conn_table, conn);
  uint32_t id = 0;
  EXPECT_EQ(ORA_p_Publish(&ora_cursor_table, cursor, &id), kDaeOk);
  return id;
}

TEST_F(OracleDriver, DisconnectFreesTheConnectionsCursors) {
  Init();
  const uint32_t conn = Connect();
  const uint32_t other = Connect();
  std::atomic<int> destroyed{0};
  const uint32_t first = AddFakeCursor(conn, &destroyed);
  const uint32_t second = AddFakeCursor(conn, &destroyed);
  const uint32_t kept = AddFakeCursor(other, &destroyed);
  // Disconnect destroys only the cursors whose serializer is this connection: the first two, not
  // the one tied to other.
  ASSERT_EQ(T().Disconnect(conn), kDaeOk);
  EXPECT_EQ(destroyed.load(), 2);
  // A destroyed cursor's id no longer pins, so Pin returns null.
  for (uint32_t cursor : {first, second}) EXPECT_EQ(ORA_p_Pin(&ora_cursor_table, cursor), nullptr);
  ORA_Handle* survivor = ORA_p_Pin(&ora_cursor_table, kept);
  ASSERT_NE(survivor, nullptr);
  // Each successful Pin needs a matching Unpin.
  ORA_p_Unpin(survivor);
  ASSERT_EQ(T().Disconnect(other), kDaeOk);
  EXPECT_EQ(destroyed.load(), 3);
}

// Requests on one connection from several threads while it is disconnected:
// every call answers 0 or 21, or fails (15) when it is the call the
// disconnect's break stops, and none touches a freed record. Each thread is
// seen answered before the disconnect and refused after it.
TEST_F(OracleDriver, ConcurrentRequestsAndDisconnect) {
  Init();
  const uint32_t conn = Connect();
  constexpr int kUsers = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> served[kUsers] = {};
  std::atomic<int> refused[kUsers] = {};
  std::atomic<int> broken{0};
  std::atomic<int> other_codes{0};
  std::vector<std::thread> users;
  for (int t = 0; t < kUsers; ++t) {
    // Each thread loops over commit and savepoint and counts each answer. Served and refused are
    // counted per thread. The general error and unexpected codes are counted over all threads.
    users.emplace_back([&, t] {
      while (!stop.load()) {
        for (int rc : {T().Commit(conn), T().Savepoint(conn, kOraSavepointSet, "A")}) {
          ++(rc == kDaeOk                ? served[t]
             : rc == kDaeInvalidArgument ? refused[t]
             : rc == kDaeGeneralError    ? broken
                                         : other_codes);
        }
        (void)TakeErrors(conn);
      }
    });
  }
  // True once every thread has counted at least one answer in counts.
  const auto every_user = [&](std::atomic<int>* counts) {
    return std::all_of(counts, counts + kUsers, [](const std::atomic<int>& n) { return n > 0; });
  };
  // The order proves the claim: every thread is served before the disconnect and refused after it,
  // and only then are the threads stopped.
  EXPECT_TRUE(test::wait_until([&] { return every_user(served); }));
  EXPECT_EQ(T().Disconnect(conn), kDaeOk);
  EXPECT_TRUE(test::wait_until([&] { return every_user(refused); }));
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_EQ(other_codes.load(), 0);
  EXPECT_LE(broken.load(), 1);  // the disconnect breaks once: one call in flight at most
  // Once every thread has joined, the handle is refused like any stale one.
  EXPECT_EQ(T().Commit(conn), kDaeInvalidArgument);
}

// A client's sessions count from the start of each connect: one more than
// it may hold is refused before any log-on (131), a failed log-on gives its
// claim back at once, and a connection gives its own back when it goes.
TEST_F(OracleDriver, AClientsSessionsCountFromConnectToDisconnect) {
  // A client allowed at most two sessions.
  DRV_Client* client = DRV_ClientNew("test-client", {.max_handles = 0, .max_sessions = 2});
  ASSERT_NE(client, nullptr);
  {
    // Connects made while scope lives are counted against client, as its sessions field shows.
    DRV_ClientScope scope(client);
    Init();
    const auto connect = [&](const char* password) {
      Request request("SYSTEM", password, db_.c_str());
      int rc = 0;
      (void)Connect(request, &rc);
      return rc;
    };
    // A rejected log-on gives its claim back at once, so the count is 0.
    EXPECT_EQ(connect("WRONG"), kDaeConnectionRejected);
    EXPECT_EQ(client->sessions.load(), 0u);
    EXPECT_EQ(connect("MANAGER"), kDaeOk);
    EXPECT_EQ(connect("MANAGER"), kDaeOk);
    // A third session goes over the limit of 2 and is refused.
    EXPECT_EQ(connect("MANAGER"), kDaeTooManyHandles);
    EXPECT_EQ(connect("WRONG"), kDaeTooManyHandles);  // refused before its log-on
    EXPECT_EQ(client->sessions.load(), 2u);
    // Disconnecting the last connection returns one claim (2 becomes 1), which lets the next
    // connect succeed.
    EXPECT_EQ(T().Disconnect(connections_.back()), kDaeOk);
    connections_.pop_back();
    EXPECT_EQ(client->sessions.load(), 1u);
    EXPECT_EQ(connect("MANAGER"), kDaeOk);
    for (uint32_t conn : connections_) EXPECT_EQ(T().Disconnect(conn), kDaeOk);
    // Cleared so TearDown does not disconnect these handles again.
    connections_.clear();
    EXPECT_EQ(client->sessions.load(), 0u);
    // The environment is terminated while the scope still lives, before the client is released
    // below.
    EXPECT_EQ(T().Term(env_), kDaeOk);
  }
  DRV_ClientRelease(client);
}

TEST_F(OracleDriver, ManyClientsConnectAndDisconnectAtOnce) {
  constexpr int kClients = 100;
  const size_t handles_before = ocisqlite::live_handle_count();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The threads call the method table directly rather than the fixture helpers, because pushing
    // onto connections_ from 100 threads would race. Each Init adds a reference to the one shared
    // environment, and each Term removes it.
    clients.emplace_back([&] {
      uint32_t env = 0;
      uint32_t conn = 0;
      Request request("SCOTT", "TIGER", db_.c_str());
      EXPECT_EQ(T().Init(nullptr, &env), kDaeOk);
      // The streamed error count is evaluated only if the expectation fails.
      EXPECT_EQ(T().Connect(env, &request.info, &conn), kDaeOk) << TakeErrors(env).size();
      EXPECT_EQ(T().Commit(conn), kDaeOk);
      EXPECT_EQ(T().Disconnect(conn), kDaeOk);
      EXPECT_EQ(T().Term(env), kDaeOk);
    });
  }
  for (std::thread& t : clients) t.join();
  // Every reference is gone, and the OCI handle count is back to its starting value.
  EXPECT_EQ(TEST_ORA_EnvRefs(), 0u);
  EXPECT_EQ(ocisqlite::live_handle_count(), handles_before);
}

// A request without a database string attaches the database its SID names,
// and keeps it as its database (the XA open string's); the SID is that
// connect's alone: a connect after a failed one with another SID still
// reaches the process's default database.
TEST_F(OracleDriver, SidNamesTheDatabaseOfItsOwnConnectOnly) {
  const std::string other_db = dir_ + "/other.db";
  ASSERT_EQ(ocisqlite::create_user(other_db.c_str(), "BOB", "BUILDER"), 0);
  // The process's default SID names db_.
  ASSERT_EQ(setenv("ORACLE_SID", db_.c_str(), 1), 0);  // the process's default
  Init();
  const struct {
    const char* name;
    const char* user;
    const char* password;
    const char* sid;
    int rc;
    const char* database;  // kept by the connection
  } cases[] = {
      {"sid of another database", "BOB", "BUILDER", other_db.c_str(), kDaeOk, other_db.c_str()},
      {"a stranger's failed log-on", "BOB", "WRONG", other_db.c_str(), kDaeConnectionRejected,
       nullptr},
      {"no sid: the default", "SCOTT", "TIGER", nullptr, kDaeOk, ""},
      {"sid of the default", "SCOTT", "TIGER", db_.c_str(), kDaeOk, db_.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No database string, so only the SID, or the default if there is none, decides where the
    // log-on goes.
    Request request(c.user, c.password, nullptr);
    // The request's own SID, freed by ~Request.
    request.info.oracle_sid = Dup(c.sid);
    int rc = 0;
    const uint32_t conn = Connect(request, &rc);
    ASSERT_EQ(rc, c.rc);
    if (rc == kDaeOk) {
      // With no SID and no database string, the connection keeps "" as its database while still
      // reaching db_.
      EXPECT_STREQ(Hold(conn)->database, c.database);
    }
    // The process's ORACLE_SID is unchanged after every case, the failed log-on included.
    EXPECT_STREQ(std::getenv("ORACLE_SID"), db_.c_str());
  }
}

// A log-on whose attach waits on a slow server holds up no other log-on.
TEST_F(OracleDriver, AStalledAttachHoldsUpNoOtherLogOn) {
  const std::string slow_db = dir_ + "/slow.db";
  ASSERT_EQ(ocisqlite::create_database(slow_db.c_str()), 0);
  Init();
  // The next attach to slow_db only waits 5000 ms before going on.
  ocisqlite::inject_stall("OCIServerAttach", slow_db.c_str(), 5000, 1);
  // The slow log-on runs on its own thread and disconnects itself, so connections_ is never
  // touched from two threads.
  std::thread slow([&] {
    Request request("SYSTEM", "MANAGER", slow_db.c_str());
    uint32_t conn = 0;
    EXPECT_EQ(T().Connect(env_, &request.info, &conn), kDaeOk);
    EXPECT_EQ(T().Disconnect(conn), kDaeOk);
  });
  // Waits until the slow attach is actually stalled before the second log-on starts.
  ASSERT_TRUE(test::wait_until([] { return ocisqlite::stalled_calls() == 1; }, 5000));
  Connect();
  EXPECT_EQ(ocisqlite::stalled_calls(), 1);  // the first log-on still waits
  slow.join();
}

// ---- Shutdown hook ----------------------------------------------------------

TEST_F(OracleDriver, ShutdownHookRollsBackAndLogsEveryConnectionOff) {
  dbsv_options.noautocommit = 1;
  Init();
  const uint32_t writer = Connect();
  const uint32_t idle = Connect("SCOTT", "TIGER");
  ASSERT_EQ(Exec(writer, "INSERT INTO T VALUES (1)"), kDaeOk);
  // Two armed failures, one for each connection, whether or not it has pending work.
  CountRollbacks(2);
  // Called directly with SIGTERM, the hook returns 0 even though both rollbacks failed.
  EXPECT_EQ(ORA_ShutdownAll(SIGTERM), 0);
  EXPECT_TRUE(RollbacksConsumed());  // each connection rolled back before its log-off
  EXPECT_EQ(CommittedRows(), 0u);
  // Each session's service context is gone after the hook, while the connection records stay.
  for (uint32_t conn : {writer, idle}) EXPECT_EQ(Hold(conn)->db->h.svchp, nullptr);
  // The records stay until their disconnect.
  EXPECT_EQ(T().Disconnect(writer), kDaeOk);
  EXPECT_EQ(T().Disconnect(idle), kDaeOk);
}

// ---- Get-errors and the table -----------------------------------------------

TEST_F(OracleDriver, GetErrorsHandsOutTenAtATime) {
  Init();
  const uint32_t conn = Connect();
  {
    ORA_ConnGuard c = Hold(conn);
    // Eleven general errors plus one node with no text make twelve: the first fetch returns ten
    // and the second returns the remaining two.
    c->diag.keep = 1;
    for (int i = 0; i < 11; ++i) DIAG_PushCode(&c->diag, kDaeGeneralError);
    ORA_DiagNode* empty = DIAG_NodeAlloc();
    DIAG_Append(&c->diag, empty);
    c->diag.keep = 0;
  }
  std::vector<std::string> first = TakeErrors(conn);
  ASSERT_EQ(first.size(), 10u);
  // The code is rendered with the server prefix and the S1000 state.
  EXPECT_EQ(first[0], "[Oracle Server]General error[SQLSTATE:S1000]");
  std::vector<std::string> rest = TakeErrors(conn);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1], "");  // a node without text
  EXPECT_TRUE(TakeErrors(conn).empty());
}

TEST(OracleBaseTable, FillsItsSlotsAndLeavesTheRestToTheNullDriver) {
  const DRV_MethodTable& table = *ORA_BaseTable();
  // Every slot is filled. The named slots hold the driver's own functions, and SetPos is still the
  // null driver's.
  EXPECT_TRUE(DRV_TableComplete(table));
  EXPECT_EQ(table.Connect, &ORA_Connect);
  EXPECT_EQ(table.Savepoint, &ORA_Savepoint);
  EXPECT_EQ(table.PutData, &ORA_PutData);
  EXPECT_EQ(table.SetPos, DRV_NullTable().SetPos);  // the scrollable layer fills it
}

}  // namespace
}  // namespace vnh
