// Transparent application failover over a simulated server loss: the
// callback's events, retries, and what the call that met the loss returns.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using vnh::ocisqlite::ServerLoss;

// What a failover callback saw; it retries `retries` times.
struct Watcher {
  // The events in the order the callback received them.
  std::vector<ub4> events;
  ub4 type = 0;
  void* svc = nullptr;
  int retries = 0;
};

// Records each event and its type, and keeps svc only when env is non-null. retries is
// post-decremented: with 2 left, the first two OCI_FO_ERROR events return OCI_FO_RETRY and a third
// returns 0.
sb4 watch(void* svc, void* env, void* ctx, ub4 type, ub4 event) {
  auto* w = static_cast<Watcher*>(ctx);
  w->events.push_back(event);
  w->type = type;
  w->svc = env ? svc : nullptr;
  if (event == OCI_FO_ERROR && w->retries-- > 0) return OCI_FO_RETRY;
  return 0;
}

// Short names used in the expected event lists.
constexpr ub4 kBegin = OCI_FO_BEGIN, kEnd = OCI_FO_END, kError = OCI_FO_ERROR,
              kReauth = OCI_FO_REAUTH, kAbort = OCI_FO_ABORT;

class FailoverTest : public OciTest {
 protected:
  // Commits rows 1, 2 and 3, so the checks below expect COUNT 3 and SUM 6.
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok("CREATE TABLE T (N NUMBER)");
    s_.ok("INSERT INTO T VALUES (1)");
    s_.ok("INSERT INTO T VALUES (2)");
    s_.ok("INSERT INTO T VALUES (3)");
    s_.ok("COMMIT");
  }

  void watch_failover(Session& s, Watcher* w) {
    // The Watcher is passed as the callback context, so it must outlive every call on this
    // session.
    OCIFocbkStruct cb{watch, w};
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.srv, OCI_HTYPE_SERVER, &cb, 0, OCI_ATTR_FOCBK, s.err));
  }

  void lose_server(const ServerLoss& loss) {
    // The loss is registered by database path, so only sessions on db_ meet it.
    vnh::ocisqlite::simulate_server_loss(db_.c_str(), loss);
  }

  // A query executed with a define for its one column; fetch with fetch_one.
  OCIStmt* open_query(const std::string& sql) {
    OCIStmt* st = s_.prepare(sql);
    // The execute uses 0 iterations, so the cursor is opened without fetching. The define then
    // makes each fetch_one write the next row into value_.
    EXPECT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, 0))
        << s_.error();
    OCIDefine* d = nullptr;
    OCIDefineByPos(st, &d, s_.err, 1, &value_, sizeof value_, SQLT_INT, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    return st;
  }
  sword fetch_one(OCIStmt* st) { return OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT); }

  Session s_;
  int value_ = 0;
};

TEST_F(FailoverTest, SelectFailoverRetriesAndKeepsTheOpenCursor) {
  Watcher w;
  w.retries = 2;
  watch_failover(s_, &w);
  OCIStmt* st = open_query("SELECT N FROM T ORDER BY N");
  ASSERT_EQ(OCI_SUCCESS, fetch_one(st));
  EXPECT_EQ(1, value_);
  // The next round trip meets the loss. Each of the 2 failed attempts gives one OCI_FO_ERROR, and
  // both are answered with a retry because w.retries is 2.
  lose_server({.at_call = 1, .failed_attempts = 2});
  // Under select failover the cursor continues at row 2.
  ASSERT_EQ(OCI_SUCCESS, fetch_one(st)) << s_.error();
  EXPECT_EQ(2, value_);
  EXPECT_EQ((std::vector<ub4>{kBegin, kError, kError, kReauth, kEnd}), w.events);
  EXPECT_EQ(static_cast<ub4>(OCI_FO_SELECT), w.type);
  EXPECT_EQ(static_cast<void*>(s_.svc), w.svc);
  ASSERT_EQ(OCI_SUCCESS, fetch_one(st));
  EXPECT_EQ(OCI_NO_DATA, fetch_one(st));
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // The new connection serves the session from now on.
  EXPECT_EQ((Rows{{"3"}}), s_.query("SELECT COUNT(*) FROM T"));
  // The query after the failover added no events.
  EXPECT_EQ(5u, w.events.size());
}

TEST_F(FailoverTest, TheCallThatMeetsTheLossGoesOnOrFails) {
  const struct {
    const char* name;
    const char* before;  // run before the loss (an open transaction), or null
    const char* call;    // a statement executed, or "COMMIT"/"ROLLBACK" through OCITrans*
    ub4 type;
    int code;  // 0: the call succeeds
  } cases[] = {
      {"query", nullptr, "SELECT N FROM T", OCI_FO_SELECT, 0},
      {"change", nullptr, "UPDATE T SET N = N + 1", OCI_FO_SELECT, 25408},
      {"block", nullptr, "BEGIN UPDATE T SET N = 0; END;", OCI_FO_SESSION, 25408},
      {"change in a transaction", "INSERT INTO T VALUES (9)", "UPDATE T SET N = 0", OCI_FO_SELECT,
       25402},
      {"commit of a transaction", "INSERT INTO T VALUES (9)", "COMMIT", OCI_FO_SELECT, 25402},
      {"rollback of a transaction", "INSERT INTO T VALUES (9)", "ROLLBACK", OCI_FO_SELECT, 0},
      {"commit of nothing", nullptr, "COMMIT", OCI_FO_SESSION, 0},
  };
  // Each case uses a fresh session and Watcher, so events and transactions do not carry over
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    logon(s);
    Watcher w;
    watch_failover(s, &w);
    if (c.before) s.ok(c.before);
    lose_server({.failover_type = c.type});
    sword rc;
    if (std::string(c.call) == "COMMIT") {
      rc = OCITransCommit(s.svc, s.err, OCI_DEFAULT);
    } else if (std::string(c.call) == "ROLLBACK") {
      rc = OCITransRollback(s.svc, s.err, OCI_DEFAULT);
    } else {
      rc = s.exec(c.call);
    }
    EXPECT_EQ(c.code ? OCI_ERROR : OCI_SUCCESS, rc) << s.error();
    // The error code is compared only when the case expects a failure.
    EXPECT_EQ(c.code, c.code ? s.error_code() : 0);
    EXPECT_EQ((std::vector<ub4>{kBegin, kReauth, kEnd}), w.events);
    // The lost transaction left nothing; the session works.
    EXPECT_EQ((Rows{{"3", "6"}}), s.query("SELECT COUNT(*), SUM(N) FROM T"));
  }
}

TEST_F(FailoverTest, SessionFailoverEndsOpenCursors) {
  Watcher w;
  watch_failover(s_, &w);
  OCIStmt* st = open_query("SELECT N FROM T ORDER BY N");
  lose_server({.failover_type = OCI_FO_SESSION});
  // Session failover does not keep the cursor, so fetching from it fails with 25401.
  EXPECT_EQ(OCI_ERROR, fetch_one(st));
  EXPECT_EQ(25401, s_.error_code());
  EXPECT_EQ(static_cast<ub4>(OCI_FO_SESSION), w.type);
  // Executing the same statement again reopens it on the new connection.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, 0));
  EXPECT_EQ(OCI_SUCCESS, fetch_one(st)) << s_.error();  // executed again, it runs
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(FailoverTest, AFailoverThatEndsWithoutAServerLosesTheSession) {
  const struct {
    const char* name;
    ServerLoss loss;
    bool callback;
    int retries;
    std::vector<ub4> events;
  } cases[] = {
      {"the callback stops retrying", {.failed_attempts = -1}, true, 1, {kBegin, kError, kError}},
      {"unrecoverable", {.recoverable = false}, true, 0, {kBegin, kAbort}},
      {"no failover configured", {.failover_type = OCI_FO_NONE}, true, 0, {}},
      {"no callback", {.failed_attempts = 1}, false, 0, {}},
  };
  // In each case the first call after the loss gets 3113 and the next gets 3114, and the server
  // handle reports not connected.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    logon(s);
    Watcher w;
    w.retries = c.retries;
    if (c.callback) watch_failover(s, &w);
    lose_server(c.loss);
    EXPECT_EQ(OCI_ERROR, s.exec("SELECT N FROM T"));
    EXPECT_EQ(3113, s.error_code()) << s.error();
    EXPECT_EQ(OCI_ERROR, s.exec("SELECT N FROM T"));
    EXPECT_EQ(3114, s.error_code());
    // Starts at 9 so that an OCIAttrGet that writes nothing cannot pass as
    // OCI_SERVER_NOT_CONNECTED.
    ub4 status = 9;
    OCIAttrGet(s.srv, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, s.err);
    EXPECT_EQ(static_cast<ub4>(OCI_SERVER_NOT_CONNECTED), status);
    EXPECT_EQ(c.events, w.events);
  }
}

TEST_F(FailoverTest, TheLossComesAtTheNthRoundTripOfItsDatabase) {
  Watcher w;
  watch_failover(s_, &w);
  // The version call is round trip 1 and the query's execute is round trip 2, so the loss hits the
  // fetch, and failover still returns the count.
  lose_server({.at_call = 3});
  EXPECT_EQ(OCI_SUCCESS, OCIServerVersion(s_.svc, s_.err, nullptr, 0, OCI_HTYPE_SVCCTX));
  EXPECT_EQ((Rows{{"3"}}), s_.query("SELECT COUNT(*) FROM T"));  // execute and fetch: 3
  EXPECT_EQ((std::vector<ub4>{kBegin, kReauth, kEnd}), w.events);
  // Another database's loss is not this session's.
  vnh::ocisqlite::simulate_server_loss("elsewhere.db", {});
  EXPECT_EQ((Rows{{"3"}}), s_.query("SELECT COUNT(*) FROM T"));
  EXPECT_EQ(3u, w.events.size());
}

}  // namespace
}  // namespace ocitest
