// The OCI access layer below the driver's connections: login texts, server
// version texts, Oracle error numbers, OCI settings, and the pool registry.
#include <gtest/gtest.h>
#include <oci.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-serv.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

struct SplitCase {
  const char* name;
  const char* login;
  const char* password;
  const char* database;
  int rc;
  const char* user_out;
  const char* password_out;
  const char* database_out;
};

// The login text can carry "/password" and "@database" parts that replace the separate password
// and database arguments; "slash_after_at_is_database" shows the '@' part is taken whole, so
// "scott@db/x" yields database "db/x" with the separate password kept. A 111-byte user is accepted
// and a 112-byte one is rejected with kDaeConnectionRejected, as is a 120-byte password.
TEST(DbSplitLogin, LoginTextOverridesPasswordAndDatabase) {
  const std::string long_user(112, 'u');
  const std::string long_password(120, 'p');
  const std::string max_user(111, 'u');
  const SplitCase cases[] = {
      {"plain", "scott", "tiger", "db1", kDaeOk, "scott", "tiger", "db1"},
      {"both_overridden", "scott/pw@db2", "tiger", "db1", kDaeOk, "scott", "pw", "db2"},
      {"database_only", "scott@db2", "tiger", "db1", kDaeOk, "scott", "tiger", "db2"},
      {"password_only", "scott/pw", "tiger", "db1", kDaeOk, "scott", "pw", "db1"},
      {"slash_after_at_is_database", "scott@db/x", "tiger", nullptr, kDaeOk, "scott", "tiger",
       "db/x"},
      {"nothing_given", nullptr, nullptr, nullptr, kDaeOk, "", "", ""},
      {"user_of_111_bytes", max_user.c_str(), "", "", kDaeOk, max_user.c_str(), "", ""},
      {"user_too_long", long_user.c_str(), "", "", kDaeConnectionRejected, "", "", nullptr},
      {"password_too_long", "scott", long_password.c_str(), "", kDaeConnectionRejected, "", "",
       nullptr},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is taken before the call so the caller's buffer can be compared afterwards; a null
    // login is copied as empty and skipped below.
    const std::string login_before = c.login != nullptr ? c.login : "";
    DB_Credentials cred;
    // ASSERT stops the whole test on a wrong return code, so the cred fields are never read after
    // an unexpected result.
    ASSERT_EQ(db_SplitLogin(c.login, c.password, c.database, &cred), c.rc);
    if (c.login != nullptr) {
      EXPECT_EQ(login_before, c.login);  // the caller's text stays whole
    }
    // On a rejected login only database is checked: it must stay null, so the caller has nothing
    // to free on that path.
    if (c.rc != kDaeOk) {
      EXPECT_EQ(cred.database, nullptr);
      continue;
    }
    EXPECT_STREQ(cred.user, c.user_out);
    EXPECT_STREQ(cred.password, c.password_out);
    EXPECT_STREQ(cred.database, c.database_out);
    // Only database is released here, with std::free, so after a successful split the caller owns
    // that field; user and password are not freed by the test.
    std::free(cred.database);
  }
}

struct VersionCase {
  const char* name;
  const char* server_text;
  const char* text;
  uint16_t major;
  uint16_t minor;
};

// The numbers after "Release" (either case) become major, minor and a four-digit tail built from
// the third and fourth parts, two digits each. In "huge_numbers_cut" each part is cut to five
// digits: major text "99999" exceeds 16 bits, so the number clamps to 65535; minor "123456789"
// becomes 12345 in both text and number; parts "1" and "1" give "0101". Missing parts count as
// zero, and no "release" gives empty text with 0.0.
TEST(DbParseVersion, FourNumbersAfterRelease) {
  const VersionCase cases[] = {
      {"documented", "Oracle Database 10g Release 10.2.0.4.0 - Production", "10.02.0004", 10, 2},
      {"this_library", "Embedded SQL database - Release 11.2.0.1.0 - Production", "11.02.0001", 11,
       2},
      {"no_release", "Oracle Database 10g", "", 0, 0},
      {"fewer_parts", "release 9.2", "09.02.0000", 9, 2},
      {"huge_numbers_cut", "release 99999999999999999999.123456789.1.1", "99999.12345.0101", 65535,
       12345},
      {"release_at_end", "release ", "00.00.0000", 0, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    char text[32];
    // Seeding 7 shows that the parse writes zero even when no version is found.
    uint16_t major = 7;
    uint16_t minor = 7;
    db_ParseVersion(c.server_text, text, sizeof text, &major, &minor);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
  }
}

// A size of 6 is passed for an 8-byte array: "10.02" plus its terminator fills exactly 6 bytes,
// the rest of the version is dropped, and the untouched text[6] shows nothing is written past the
// stated size.
TEST(DbParseVersion, ShortOutputBufferIsNeverOverrun) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  uint16_t major = 0;
  uint16_t minor = 0;
  db_ParseVersion("release 10.2.0.4", text, 6, &major, &minor);
  EXPECT_STREQ(text, "10.02");
  EXPECT_EQ(text[6], 'x');
}

// Each Oracle error number maps to a fixed SQLSTATE; 1722 and 1017 both give "S1000", and 65536 +
// 942 gives the same result as 942.
TEST(OraErrSQLState, MappedNumbers) {
  const struct {
    int32_t oracle_error;
    const char* sqlstate;
  } cases[] = {
      {60, "40001"},    {903, "42S02"},  {942, "42S02"},         {904, "42S22"},  {955, "42S01"},
      {1013, "S1008"},  {1033, "08001"}, {1034, "08001"},        {1430, "42S21"}, {1476, "22012"},
      {12571, "08S01"}, {1722, "S1000"}, {65536 + 942, "42S02"},  // compared on the low 16 bits
      {28000, "28000"}, {1017, "S1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oracle_error);
    EXPECT_STREQ(db_OraErrSQLState(c.oracle_error), c.sqlstate);
  }
  // Error 0 gives a null pointer rather than a string, so a caller must check before printing it.
  EXPECT_EQ(db_OraErrSQLState(0), nullptr);
}

// ---- OCI settings -----------------------------------------------------------

constexpr const char* kOciVariables[] = {
    "OCI_PREFETCH_ROWS", "OCI_PREFETCH_MEMORY", "OCI_STMTCACHESIZE", "OCI_CONNPOOL_MIN",
    "OCI_CONNPOOL_INCR", "OCI_CONNPOOL_MAX",    "OCI_CONNPOOL_WAIT", "OCI_CONNPOOL_LINGER",
};

// env lists variables set just before the read; every other OCI variable is unset.
struct OciSettingsCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  DB_OciSettings expected;
};

// Defaults are 100 prefetch rows, increment 1, wait on and zero elsewhere; a negative row count
// gives 0, not 100. Rows clamp to 65536, memory to 4294967295 and the statement cache to 256. Pool
// variables are read only when OCI_CONNPOOL_MIN is set, and the maximum is raised to at least
// minimum plus increment: min 3, incr 5, max 2 gives 8. A huge increment caps the maximum at 500,
// yet a minimum of 600 clamps to 500 and gives maximum 501.
TEST(DbOciSettings, ClampsDefaultsAndIgnoredValues) {
  // Arguments follow the aggregate's field order, so each expected row reads rows, memory, cache,
  // min, max, incr, wait, linger.
  auto s = [](uint64_t rows, uint64_t memory, uint32_t cache, uint32_t min, uint32_t max,
              uint32_t incr, uint32_t wait, uint32_t linger) {
    return DB_OciSettings{rows, memory, cache, min, max, incr, wait, linger};
  };
  const OciSettingsCase cases[] = {
      {"defaults", {}, s(100, 0, 0, 0, 0, 1, 1, 0)},
      {"negative_prefetch_rows_keeps_0", {{"OCI_PREFETCH_ROWS", "-5"}}, s(0, 0, 0, 0, 0, 1, 1, 0)},
      {"prefetch_rows_clamped", {{"OCI_PREFETCH_ROWS", "70000"}}, s(65536, 0, 0, 0, 0, 1, 1, 0)},
      {"prefetch_memory_clamped",
       {{"OCI_PREFETCH_MEMORY", "99999999999999999999999"}},
       s(100, 4294967295u, 0, 0, 0, 1, 1, 0)},
      {"stmt_cache_clamped", {{"OCI_STMTCACHESIZE", "1000"}}, s(100, 0, 256, 0, 0, 1, 1, 0)},
      {"pool_settings_unread_without_minimum",
       {{"OCI_CONNPOOL_MAX", "9"}, {"OCI_CONNPOOL_WAIT", "N"}},
       s(100, 0, 0, 0, 0, 1, 1, 0)},
      {"minimum_alone", {{"OCI_CONNPOOL_MIN", "3"}}, s(100, 0, 0, 3, 4, 1, 1, 0)},
      {"maximum_below_minimum",
       {{"OCI_CONNPOOL_MIN", "3"}, {"OCI_CONNPOOL_MAX", "2"}},
       s(100, 0, 0, 3, 4, 1, 1, 0)},
      {"maximum_with_increment",
       {{"OCI_CONNPOOL_MIN", "3"}, {"OCI_CONNPOOL_INCR", "5"}, {"OCI_CONNPOOL_MAX", "2"}},
       s(100, 0, 0, 3, 8, 5, 1, 0)},
      {"huge_increment_caps_maximum",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_INCR", "4294967295"}, {"OCI_CONNPOOL_MAX", "0"}},
       s(100, 0, 0, 1, 500, 4294967295u, 1, 0)},
      {"minimum_clamped", {{"OCI_CONNPOOL_MIN", "600"}}, s(100, 0, 0, 500, 501, 1, 1, 0)},
      {"wait_off",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_WAIT", "no"}},
       s(100, 0, 0, 1, 2, 1, 0, 0)},
      {"wait_zero",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_WAIT", "0"}},
       s(100, 0, 0, 1, 2, 1, 0, 0)},
      {"wait_empty_is_on",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_WAIT", ""}},
       s(100, 0, 0, 1, 2, 1, 1, 0)},
      {"linger_negative_ignored",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_LINGER", "-3"}},
       s(100, 0, 0, 1, 2, 1, 1, 0)},
      {"linger",
       {{"OCI_CONNPOOL_MIN", "1"}, {"OCI_CONNPOOL_LINGER", "7"}},
       s(100, 0, 0, 1, 2, 1, 1, 7)},
  };
  for (const OciSettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing every variable first keeps one case's settings from leaking into the next.
    for (const char* name : kOciVariables) unsetenv(name);
    for (const auto& [name, value] : c.env) setenv(name, value, 1);
    // The settings come from the process environment as it stands at the moment of this call.
    const DB_OciSettings got = db_ReadOciSettings();
    EXPECT_EQ(got.prefetch_rows, c.expected.prefetch_rows);
    EXPECT_EQ(got.prefetch_memory, c.expected.prefetch_memory);
    EXPECT_EQ(got.stmt_cache_size, c.expected.stmt_cache_size);
    EXPECT_EQ(got.pool_min, c.expected.pool_min);
    EXPECT_EQ(got.pool_max, c.expected.pool_max);
    EXPECT_EQ(got.pool_incr, c.expected.pool_incr);
    EXPECT_EQ(got.pool_wait, c.expected.pool_wait);
    EXPECT_EQ(got.pool_linger, c.expected.pool_linger);
  }
  // Cleared again so later tests in the same process see no leftover OCI variables.
  for (const char* name : kOciVariables) unsetenv(name);
}

// ---- Pool registry ----------------------------------------------------------

class PoolRegistry : public ocitest::OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    // The server owns the OCI environment and the pool registry that every test here works on.
    ASSERT_EQ(DB_Serv_New(nullptr, nullptr, &serv_), kDaeOk);
    // The error handle comes from the server's environment, so it must be freed before the server
    // is deleted.
    ASSERT_EQ(OCIHandleAlloc(serv_->env, reinterpret_cast<void**>(&err_.errhp), OCI_HTYPE_ERROR, 0,
                             nullptr),
              OCI_SUCCESS);
  }
  // Teardown runs in reverse of setup: diagnostics, then the error handle, then the server, which
  // destroys any pools still registered.
  void TearDown() override {
    DIAG_Free(&diag_);
    (void)OCIHandleFree(err_.errhp, OCI_HTYPE_ERROR);
    DB_Serv_Delete(serv_);
    OciTest::TearDown();
  }

  // Another thread's log-on gives its own error record and diagnostics.
  OciConnPool* Create(uint32_t linger_seconds, DB_ErrRec* err = nullptr,
                      ORA_DiagList* diag = nullptr) {
    // A minimum of 1 and a maximum of 2 keep each pool small; the linger time decides how long a
    // final release waits before destroying it.
    DB_OciSettings settings;
    settings.pool_min = 1;
    settings.pool_max = 2;
    settings.pool_linger = linger_seconds;
    // The returned pool carries one reference that the caller must give back with db_PoolRelease;
    // failures go to the given error record and diagnostics.
    return OciConnPool_Create(serv_, settings, err != nullptr ? err : &err_,
                              diag != nullptr ? diag : &diag_, db_.c_str(), "SYSTEM", "MANAGER");
  }

  // Whether n releases of the pool come to linger at once.
  bool Lingering(const OciConnPool* pool, uint32_t n) {
    // The lingering count is changed by releasing threads, so it is read under the registry mutex;
    // the result is whether n was seen before wait_until gave up.
    return test::wait_until([&] {
      std::lock_guard lock(serv_->pools.mutex);
      return pool->lingering == n;
    });
  }

  DB_Serv* serv_ = nullptr;
  DB_ErrRec err_;
  ORA_DiagList diag_;
};

// With linger 0 the first release leaves the pool registered under its database string, and the
// second removes it at once.
TEST_F(PoolRegistry, OnePoolPerDatabaseStringUntilTheLastRelease) {
  OciConnPool* pool = Create(0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(db_PoolFind(&serv_->pools, db_.c_str()), pool);  // second reference
  EXPECT_EQ(db_PoolFind(&serv_->pools, "elsewhere"), nullptr);
  EXPECT_EQ(db_PoolRelease(pool, &err_), 1);
  EXPECT_EQ(db_PoolCount(&serv_->pools), 1);
  EXPECT_EQ(db_PoolRelease(pool, &err_), 1);
  EXPECT_EQ(db_PoolCount(&serv_->pools), 0);
}

TEST_F(PoolRegistry, FailedCreationLeavesNothing) {
  // Error 12154 is injected into a single OCIConnectionPoolCreate call.
  ocisqlite::inject_error("OCIConnectionPoolCreate", nullptr, 12154, 1);
  EXPECT_EQ(Create(0), nullptr);
  EXPECT_EQ(db_PoolCount(&serv_->pools), 0);
  ASSERT_NE(diag_.head, nullptr);
  // The native Oracle error of the failed creation must reach the caller's diagnostics.
  EXPECT_EQ(diag_.head->native_error, 12154);
}

// A log-on to a database string whose pool is being created waits for the
// creation; when that fails, it creates the pool itself.
TEST_F(PoolRegistry, ALogOnAfterAFailedCreationCreatesThePool) {
  // The first creation call is made to stall and then fail, so the pool must come from the second
  // log-on.
  ocisqlite::inject_stall("OCIConnectionPoolCreate", nullptr, 1000, 1);
  ocisqlite::inject_error("OCIConnectionPoolCreate", nullptr, 12154, 1);
  DB_ErrRec failing_err;
  ASSERT_EQ(OCIHandleAlloc(serv_->env, reinterpret_cast<void**>(&failing_err.errhp),
                           OCI_HTYPE_ERROR, 0, nullptr),
            OCI_SUCCESS);
  ORA_DiagList failing_diag;
  // Atomic because the main thread polls it while the failing thread sets it.
  std::atomic<bool> failed{false};
  std::thread failing([&] {
    EXPECT_EQ(Create(0, &failing_err, &failing_diag), nullptr);
    failed = true;
  });
  // Stalled, or (on a slow machine) failed already: either way this
  // log-on gets the pool.
  ASSERT_TRUE(test::wait_until([&] { return ocisqlite::stalled_calls() == 1 || failed; }));
  // This log-on either waits on the stalled creation and then creates the pool itself, or finds no
  // pool and creates it.
  OciConnPool* pool = Create(0);
  failing.join();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(db_PoolCount(&serv_->pools), 1);
  // One release empties the registry's hold because the failed creation left no reference behind.
  EXPECT_EQ(db_PoolRelease(pool, &err_), 1);
  DIAG_Free(&failing_diag);
  (void)OCIHandleFree(failing_err.errhp, OCI_HTYPE_ERROR);
}

// Two releases lingering at once: only the last to wake may destroy the
// pool, once (a second destroy would be a double free under ASan).
TEST_F(PoolRegistry, OverlappingLingersDestroyOnce) {
  OciConnPool* pool = Create(1);
  ASSERT_NE(pool, nullptr);
  // A lingering release blocks until its linger ends, so it runs on its own thread.
  std::thread first([&] { EXPECT_EQ(db_PoolRelease(pool, &err_), 1); });
  ASSERT_TRUE(Lingering(pool, 1));
  // Finding the pool during the linger takes a new reference, which the second thread gives back.
  OciConnPool* again = db_PoolFind(&serv_->pools, db_.c_str());
  ASSERT_EQ(again, pool);  // still registered while it lingers
  {
    // The second release lingers well past the first, however late the
    // first thread is scheduled once it wakes.
    std::lock_guard lock(serv_->pools.mutex);
    // Written under the registry mutex because releasing threads read the linger time under it.
    pool->linger_seconds = 5;
  }
  std::thread second([&] { EXPECT_EQ(db_PoolRelease(again, &err_), 1); });
  EXPECT_TRUE(Lingering(pool, 2));
  first.join();
  // The first release has woken, but the pool stays registered while another release still
  // lingers.
  EXPECT_EQ(db_PoolCount(&serv_->pools), 1);  // the second release still lingers
  second.join();
  // Only the last lingering release destroys the pool, and only once.
  EXPECT_EQ(db_PoolCount(&serv_->pools), 0);
}

// A reference taken while the only release lingers stops that release from destroying the pool
// when it wakes.
TEST_F(PoolRegistry, ReferenceTakenDuringLingerKeepsThePool) {
  OciConnPool* pool = Create(1);
  ASSERT_NE(pool, nullptr);
  std::thread release([&] { EXPECT_EQ(db_PoolRelease(pool, &err_), 1); });
  ASSERT_TRUE(Lingering(pool, 1));
  ASSERT_EQ(db_PoolFind(&serv_->pools, db_.c_str()), pool);
  release.join();
  EXPECT_EQ(db_PoolCount(&serv_->pools), 1);
  // DB_Serv_Delete destroys what is still registered.
}

}  // namespace
}  // namespace vnh
