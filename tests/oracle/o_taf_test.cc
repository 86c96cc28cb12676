// Transparent application failover through the driver: the client library
// loses the database's server at a chosen round trip, OCI fails over and
// calls the driver's callback, and the wrapped operations report the
// outcome as 183 ("Failover completed.") or 184 ("Failover aborted.").
#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oracle-client/oci_fixture.h"
#include "oracle/o-conn.h"
#include "oracle/o-info.h"
#include "oracle/o-option.h"
#include "oracle/o-table.h"
#include "oracle/o-taf.h"
#include "oracle/oci/db-private.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

using ocisqlite::ServerLoss;

// The driver's table with the failover wrappers, as start-up makes it.
const DRV_MethodTable& T() {
  static const DRV_MethodTable table = [] {
    DRV_MethodTable t = *ORA_BaseTable();
    TAF_InstallWrappers(&t);
    return t;
  }();
  return table;
}

std::vector<std::string> TakeErrors(uint32_t handle) {
  StrList list{};
  std::vector<std::string> texts;
  if (T().GetErrors(handle, &list) != kDaeOk) return texts;
  for (uint32_t i = 0; i < list.count; ++i) texts.emplace_back(list.texts[i]);
  FreeStrArray(&list);
  return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& needle) {
  for (const std::string& t : texts) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(FailoverCallback, TypeNamesForTheLog) {
  const std::pair<uint32_t, const char*> cases[] = {
      {OCI_FO_NONE, "NONE"},
      {OCI_FO_SESSION, "SESSION"},
      {OCI_FO_SELECT, "SELECT"},
      {OCI_FO_TXNAL, "TRANSACTION"},
      {3, "UNKNOWN"},
      {5, "UNKNOWN"},
      {7, "UNKNOWN"},
      {0, "UNKNOWN"},
      {16, "UNKNOWN"},
  };
  for (const auto& [type, name] : cases) EXPECT_STREQ(ORA_p_FailoverTypeName(type), name) << type;
}

TEST(FailoverCallback, MissingPointersAreRefused) {
  int dummy = 0;
  EXPECT_EQ(ORA_p_FailoverCallback(nullptr, &dummy, &dummy, OCI_FO_SELECT, OCI_FO_BEGIN), 0);
  EXPECT_EQ(ORA_p_FailoverCallback(&dummy, nullptr, &dummy, OCI_FO_SELECT, OCI_FO_BEGIN), 0);
  EXPECT_EQ(ORA_p_FailoverCallback(&dummy, &dummy, nullptr, OCI_FO_SELECT, OCI_FO_BEGIN), 0);
}

class Failover : public ocitest::OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(observer_);
    observer_.ok("CREATE TABLE T (N NUMBER)");
    for (int n = 1; n <= 3; ++n) observer_.ok("INSERT INTO T VALUES (" + std::to_string(n) + ")");
    observer_.ok("COMMIT");
  }
  void TearDown() override {
    if (conn_ != 0) (void)T().Disconnect(conn_);
    for (uint32_t refs = TEST_ORA_EnvRefs(); refs > 0; --refs) (void)T().Term(env_);
    for (const char* name : {"VNH_TAF_ENABLE", "VNH_TAF_RETRY_INTERVAL", "VNH_TAF_MAX_RETRIES"}) {
      unsetenv(name);
    }
    OciTest::TearDown();
  }

  // Initialises with failover on (the settings are read by the first
  // initialise), connects, sets the client's failover option.
  void Open(const char* interval, const char* retries, uint32_t option = 1) {
    setenv("VNH_TAF_ENABLE", "Y", 1);
    setenv("VNH_TAF_RETRY_INTERVAL", interval, 1);
    setenv("VNH_TAF_MAX_RETRIES", retries, 1);
    ASSERT_EQ(T().Init(nullptr, &env_), kDaeOk);
    char name[32] = {};
    ASSERT_EQ(T().GetInfo(env_, kInfoDriverName, name, sizeof name, nullptr), kDaeOk);
    ConnectInfo info{};
    info.user = strdup("SYSTEM");
    info.password = strdup("MANAGER");
    info.connect_string = strdup(db_.c_str());
    const int rc = T().Connect(env_, &info, &conn_);
    std::free(info.user);
    std::free(info.password);
    std::free(info.connect_string);
    ASSERT_EQ(rc, kDaeOk);
    ASSERT_EQ(T().SetOption(conn_, kInfoOptFailover, &option), kDaeOk);
    ASSERT_EQ(T().AllocCursor(conn_, &cursor_), kDaeOk);
  }

  // Opens the query on the cursor and fetches its first row.
  void Query() {
    ASSERT_EQ(T().Prepare(cursor_, "SELECT N FROM T ORDER BY N"), kDaeOk);
    ASSERT_EQ(T().Execute(cursor_), kDaeOk);
    ASSERT_EQ(Fetch(), kDaeOk);
  }

  int Fetch() {
    DAEDataset rows{};
    const int rc = T().Fetch(cursor_, 1, &rows);
    DAEDatasetClear(&rows);
    return rc;
  }

  void LoseServer(const ServerLoss& loss) { ocisqlite::simulate_server_loss(db_.c_str(), loss); }

  // The failover fields of the connection's OCI record.
  uint32_t Retries() {
    ORA_ConnGuard conn;
    EXPECT_TRUE(conn.Acquire(&ora_conn_table, conn_));
    return conn.get() != nullptr ? conn->db->failover_retries : 0;
  }

  ocitest::Session observer_;
  uint32_t env_ = 0;
  uint32_t conn_ = 0;
  uint32_t cursor_ = 0;
};

TEST_F(Failover, CompletedFetchReturns183Once) {
  Open("0", "10");
  Query();
  LoseServer({.at_call = 1, .failed_attempts = 2});
  EXPECT_EQ(Fetch(), kDaeFailoverCompleted);
  EXPECT_TRUE(Contains(TakeErrors(cursor_), "Failover completed."));
  EXPECT_EQ(Retries(), 3u);    // the BEGIN's 1 and one per ERROR
  EXPECT_EQ(Fetch(), kDaeOk);  // reported once
}

TEST_F(Failover, WithoutTheClientOptionNothingIsReported) {
  Open("0", "10", 0);
  Query();
  LoseServer({.at_call = 1});
  EXPECT_EQ(Fetch(), kDaeOk);
  EXPECT_EQ(Fetch(), kDaeOk);
}

TEST_F(Failover, FailingFetchKeepsItsCodeAndGets183Appended) {
  Open("0", "10");
  Query();
  LoseServer({.at_call = 1, .failover_type = OCI_FO_SESSION});  // a fetch cannot go on
  const int rc = Fetch();
  EXPECT_NE(rc, kDaeOk);
  EXPECT_NE(rc, kDaeFailoverCompleted);
  const std::vector<std::string> errors = TakeErrors(cursor_);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_TRUE(Contains(errors, "25401"));
  EXPECT_NE(errors.back().find("Failover completed."), std::string::npos);
}

// With at most 2 retries the third ERROR event gives up: the call fails with
// the lost connection's error and "Failover aborted." after it.
TEST_F(Failover, RetriesUsedUpAbort) {
  Open("0", "2");
  Query();
  LoseServer({.at_call = 1, .failed_attempts = -1});
  const int rc = Fetch();
  EXPECT_NE(rc, kDaeOk);
  const std::vector<std::string> errors = TakeErrors(cursor_);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("Failover aborted."), std::string::npos);
  EXPECT_EQ(Retries(), 4u);    // three ERROR events
  EXPECT_NE(Fetch(), kDaeOk);  // the session is gone; the failover is not told twice
  EXPECT_FALSE(Contains(TakeErrors(cursor_), "Failover aborted."));
}

TEST_F(Failover, UnrecoverableLossAborts) {
  Open("0", "10");
  ASSERT_EQ(T().Prepare(cursor_, "SELECT N FROM T"), kDaeOk);
  LoseServer({.at_call = 1, .recoverable = false});
  EXPECT_NE(T().Execute(cursor_), kDaeOk);
  EXPECT_TRUE(Contains(TakeErrors(cursor_), "Failover aborted."));
}

// A successful call during which a failover aborted returns 184 itself.
TEST_F(Failover, CompletionStatesOfASuccessfulCall) {
  Open("0", "10");
  Query();
  ORA_ConnGuard conn;
  ASSERT_TRUE(conn.Acquire(&ora_conn_table, conn_));
  conn->db->failover_state = OCI_FO_ABORT;
  EXPECT_EQ(db_TAF_CheckCompletionState(conn.get(), &conn->diag, kDaeOk), kDaeFailoverAborted);
  EXPECT_EQ(db_TAF_CheckCompletionState(conn.get(), &conn->diag, kDaeOk), kDaeOk);
  // States a finished failover never leaves, and unknown ones: 15.
  for (uint32_t state :
       {uint32_t{OCI_FO_BEGIN}, uint32_t{OCI_FO_ERROR}, uint32_t{OCI_FO_REAUTH}, 64u}) {
    conn->db->failover_state = state;
    EXPECT_EQ(db_TAF_CheckCompletionState(conn.get(), &conn->diag, kDaeOk), kDaeGeneralError);
    EXPECT_EQ(conn->db->failover_state, 0u);
  }
}

TEST_F(Failover, RetriesWaitTheInterval) {
  Open("1", "10");
  Query();
  LoseServer({.at_call = 1, .failed_attempts = 1});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(), kDaeFailoverCompleted);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vnh
