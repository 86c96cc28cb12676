// Non-blocking execution, breaks from another thread, and sessions used by
// many threads at once.
#include <atomic>
#include <chrono>
#include <thread>

#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using Clock = std::chrono::steady_clock;
using vnh::ocisqlite::current_waits;

class NonBlockingTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    vnh::ocisqlite::enable_test_functions(true);
    logon(s_);
    s_.ok("CREATE TABLE one (x NUMBER)");
    s_.ok("INSERT INTO one VALUES (1)");
    s_.ok("COMMIT");
  }
  void TearDown() override {
    vnh::ocisqlite::enable_test_functions(false);
    OciTest::TearDown();
  }
  void toggle_nonblocking() {
    ASSERT_EQ(OCI_SUCCESS,
              OCIAttrSet(s_.srv, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, s_.err));
  }
  // Runs `sql`, which sleeps in TEST_SLEEP, broken from another thread once
  // it sleeps; the call's status, the session reset after it.
  sword ExecBroken(const std::string& sql) {
    std::thread breaker([&] {
      ASSERT_TRUE(vnh::test::wait_until([] { return current_waits().in_test_sleep == 1; }));
      OCIBreak(s_.svc, nullptr);
    });
    const sword rc = s_.exec(sql);
    breaker.join();
    EXPECT_EQ(OCI_SUCCESS, OCIReset(s_.svc, s_.err));
    return rc;
  }
  Session s_;
};

TEST_F(NonBlockingTest, StillExecutingUntilBreakThenCancelled) {
  toggle_nonblocking();
  ub1 mode = 0;
  OCIAttrGet(s_.srv, OCI_HTYPE_SERVER, &mode, nullptr, OCI_ATTR_NONBLOCKING_MODE, s_.err);
  EXPECT_EQ(1, mode);
  OCIStmt* st = s_.prepare("SELECT TEST_SLEEP(10000) FROM one");
  int polls = 0;
  auto start = Clock::now();
  sword rc;
  while ((rc = OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) ==
             OCI_STILL_EXECUTING &&
         ++polls < 5) {
  }
  EXPECT_EQ(OCI_STILL_EXECUTING, rc);
  // Each poll waits a little instead of returning at once.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_EQ(OCI_SUCCESS, OCIBreak(s_.svc, s_.err));
  while ((rc = OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) ==
         OCI_STILL_EXECUTING) {
  }
  EXPECT_EQ(OCI_ERROR, rc);
  EXPECT_EQ(1013, s_.error_code());
  ASSERT_EQ(OCI_SUCCESS, OCIReset(s_.svc, s_.err));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The session is usable again, and a short statement completes.
  OCIHandleFree(st, OCI_HTYPE_STMT);
  st = s_.prepare("SELECT TEST_SLEEP(30) FROM one");
  while ((rc = OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) ==
         OCI_STILL_EXECUTING) {
  }
  EXPECT_EQ(OCI_SUCCESS, rc) << s_.error();
  EXPECT_EQ(Rows{{"30"}}, s_.fetch_all(st));
  OCIHandleFree(st, OCI_HTYPE_STMT);
  toggle_nonblocking();
  EXPECT_EQ(Rows{{"1"}}, s_.query("SELECT x FROM one"));
}

TEST_F(NonBlockingTest, ResetAbandonsARunningCall) {
  toggle_nonblocking();
  OCIStmt* st = s_.prepare("SELECT TEST_SLEEP(10000) FROM one");
  EXPECT_EQ(OCI_STILL_EXECUTING,
            OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  auto start = Clock::now();
  ASSERT_EQ(OCI_SUCCESS, OCIReset(s_.svc, s_.err));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

// A break from another thread while the call waits in the database: the
// call ends with ORA-01013 (had the break been lost, it would have run on to
// its end and answered otherwise).
TEST_F(NonBlockingTest, BreakFromAnotherThreadStopsABlockingCall) {
  std::thread breaker([&] {
    ASSERT_TRUE(vnh::test::wait_until([] { return current_waits().in_test_sleep == 1; }));
    OCIBreak(s_.svc, nullptr);
  });
  EXPECT_EQ(OCI_ERROR, s_.exec("SELECT TEST_SLEEP(10000) FROM one"));
  EXPECT_EQ(1013, s_.error_code());
  breaker.join();
  EXPECT_EQ(OCI_SUCCESS, OCIReset(s_.svc, s_.err));
  EXPECT_EQ(Rows{{"1"}}, s_.query("SELECT x FROM one"));
}

// A cancelled write takes the whole transaction with it (SQLite rolls it
// back, unlike Oracle, which undoes the statement alone): the COMMIT that
// follows says so with ORA-02091 and commits nothing of it, not even what
// ran after the cancel; the session's next transaction commits as usual.
TEST_F(NonBlockingTest, ATransactionLostToACancelledWriteFailsItsCommit) {
  s_.ok("INSERT INTO one VALUES (2)");
  EXPECT_EQ(OCI_ERROR, ExecBroken("UPDATE one SET x = x + TEST_SLEEP(10000)"));
  EXPECT_EQ(1013, s_.error_code());
  s_.ok("INSERT INTO one VALUES (3)");
  EXPECT_EQ(OCI_ERROR, s_.exec("COMMIT"));
  EXPECT_EQ(2091, s_.error_code());
  Session other;
  logon(other);
  EXPECT_EQ(Rows{{"1"}}, other.query("SELECT x FROM one ORDER BY x"));
  s_.ok("INSERT INTO one VALUES (4)");
  s_.ok("COMMIT");
  EXPECT_EQ((Rows{{"1"}, {"4"}}), other.query("SELECT x FROM one ORDER BY x"));
  // A ROLLBACK after such a loss ends it without an error.
  s_.ok("INSERT INTO one VALUES (5)");
  EXPECT_EQ(OCI_ERROR, ExecBroken("UPDATE one SET x = x + TEST_SLEEP(10000)"));
  s_.ok("ROLLBACK");
  s_.ok("COMMIT");
  EXPECT_EQ((Rows{{"1"}, {"4"}}), other.query("SELECT x FROM one ORDER BY x"));
}

// A break with no call running waits for the next call that runs SQL,
// which fails at once, however short, and takes it: the call after runs.
// OCIReset clears a break that no call has met.
TEST_F(NonBlockingTest, ABreakBetweenCallsStopsTheNextOneOnly) {
  ASSERT_EQ(OCI_SUCCESS, OCIBreak(s_.svc, s_.err));
  EXPECT_EQ(OCI_ERROR, s_.exec("SELECT x FROM one"));
  EXPECT_EQ(1013, s_.error_code());
  EXPECT_EQ(Rows{{"1"}}, s_.query("SELECT x FROM one"));
  ASSERT_EQ(OCI_SUCCESS, OCIBreak(s_.svc, s_.err));
  ASSERT_EQ(OCI_SUCCESS, OCIReset(s_.svc, s_.err));
  EXPECT_EQ(Rows{{"1"}}, s_.query("SELECT x FROM one"));
}

// A break sent while the caller has not yet begun its call (it waits a
// second at the start of OCIStmtExecute) stops that call, which would
// otherwise sleep a minute.
TEST_F(NonBlockingTest, ABreakJustBeforeTheCallStopsIt) {
  vnh::ocisqlite::inject_stall("OCIStmtExecute", nullptr, 1000, 1);
  std::thread breaker([&] {
    ASSERT_TRUE(vnh::test::wait_until([] {  // stalled, or on a slow machine past the stall
      return vnh::ocisqlite::stalled_calls() + current_waits().in_test_sleep == 1;
    }));
    OCIBreak(s_.svc, nullptr);
  });
  const auto start = Clock::now();
  EXPECT_EQ(OCI_ERROR, s_.exec("SELECT TEST_SLEEP(60000) FROM one"));
  EXPECT_EQ(1013, s_.error_code());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  breaker.join();
  EXPECT_EQ(Rows{{"1"}}, s_.query("SELECT x FROM one"));
}

// The wait would last a minute; the break ends it long before.
TEST_F(NonBlockingTest, BreakEndsALockWait) {
  vnh::ocisqlite::set_busy_timeout_ms(60000);
  Session waiter;
  logon(waiter);
  s_.ok("INSERT INTO one VALUES (2)");  // holds the write lock
  const std::uint64_t waits_before = current_waits().lock_waits_begun;
  std::thread breaker([&] {
    ASSERT_TRUE(vnh::test::wait_until(
        [&] { return current_waits().lock_waits_begun == waits_before + 1; }));
    OCIBreak(waiter.svc, nullptr);
  });
  const auto start = Clock::now();
  EXPECT_EQ(OCI_ERROR, waiter.exec("INSERT INTO one VALUES (3)"));
  EXPECT_EQ(1013, waiter.error_code());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  breaker.join();
}

// Threads with a session each write and read at once; every committed row
// arrives, and a failed lock wait never loses a commit.
TEST_F(NonBlockingTest, ManySessionsOnManyThreads) {
  constexpr int kThreads = 6;
  constexpr int kRows = 40;
  vnh::ocisqlite::set_busy_timeout_ms(10000);
  s_.ok("CREATE TABLE shared_rows (worker NUMBER, n NUMBER)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      Session s;
      if (s.logon(db_, "SYSTEM", "MANAGER") != OCI_SUCCESS) {
        ADD_FAILURE() << s.error();
        ++failures;
        return;
      }
      for (int i = 0; i < kRows; ++i) {
        std::string values = std::to_string(w) + ", " + std::to_string(i);
        if (s.exec("INSERT INTO shared_rows VALUES (" + values + ")") != OCI_SUCCESS ||
            OCITransCommit(s.svc, s.err, OCI_DEFAULT) != OCI_SUCCESS) {
          ADD_FAILURE() << s.error();
          ++failures;
        }
        s.query("SELECT COUNT(*) FROM shared_rows WHERE worker = " + std::to_string(w));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(Rows{{std::to_string(kThreads * kRows)}}, s_.query("SELECT COUNT(*) FROM shared_rows"));
}

}  // namespace
}  // namespace ocitest
