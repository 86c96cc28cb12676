// XA through the driver: the open and close strings, the ten verbs on the
// client library's switch, and the worker-thread layer stacked on the
// driver's table (which thread runs what, contexts kept or replaced across
// opens, a connection that ends while its worker waits for a job), and a
// failed statement undone alone inside a branch.
//
// The layer is installed once, over a copy of the driver's table whose
// prepare, XA open and get-info members the tests watch or steer.
#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>
#include <xa.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"
#include "oracle-client/oci_fixture.h"
#include "oracle/o-conn.h"
#include "oracle/o-info.h"
#include "oracle/o-table.h"
#include "oracle/o-xa.h"
#include "oracle/o-xathread.h"
#include "server/dae_errors.h"
#include "server/drv.h"
#include "server/drv_client.h"

namespace vnh {
namespace {

// ---- The table below the layer ------------------------------------------------------

DRV_MethodTable lower_table;
DRV_Descriptor descriptor;

std::mutex seen_mutex;
std::thread::id prepare_thread;  // the thread the last prepare ran on
std::thread::id open_thread;     // the thread the last XA open ran on

// -1: the driver answers the cursor commit behaviour; else this value.
std::atomic<int> commit_behaviour{-1};

int WatchedPrepare(uint32_t cursor, const char* sql) {
  {
    std::lock_guard lock(seen_mutex);
    prepare_thread = std::this_thread::get_id();
  }
  return ORA_BaseTable()->Prepare(cursor, sql);
}

int WatchedXaOpen(uint32_t conn, int32_t threads, const char* info, int32_t rmid, int32_t flags) {
  {
    std::lock_guard lock(seen_mutex);
    open_thread = std::this_thread::get_id();
  }
  return ORA_BaseTable()->XaOpen(conn, threads, info, rmid, flags);
}

int SteeredGetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size,
                   uint16_t* out_length) {
  const int forced = commit_behaviour.load();
  if (code == kInfoAttrCursorCommitBehaviour && forced >= 0) {
    const auto value = static_cast<uint32_t>(forced);
    std::memcpy(buffer, &value, sizeof value);
    return kDaeOk;
  }
  return ORA_BaseTable()->GetInfo(handle, code, buffer, size, out_length);
}

const DRV_MethodTable& Top() {
  return *descriptor.table;
}

void InstallLayerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    lower_table = *ORA_BaseTable();
    lower_table.Prepare = WatchedPrepare;
    lower_table.XaOpen = WatchedXaOpen;
    lower_table.GetInfo = SteeredGetInfo;
    descriptor = DRV_Descriptor{kDrvThreaded, &lower_table};
    ASSERT_EQ(XT_Init(&descriptor), kDaeOk);
  });
}

std::thread::id PrepareThread() {
  std::lock_guard lock(seen_mutex);
  return prepare_thread;
}

std::thread::id OpenThread() {
  std::lock_guard lock(seen_mutex);
  return open_thread;
}

// ---- Helpers --------------------------------------------------------------------------

using client::MakeXid;

std::vector<std::string> TakeErrors(uint32_t handle) {
  StrList list{};
  std::vector<std::string> texts;
  if (Top().GetErrors(handle, &list) != kDaeOk) return texts;
  for (uint32_t i = 0; i < list.count; ++i) texts.emplace_back(list.texts[i]);
  FreeStrArray(&list);
  return texts;
}

std::string Name(const ORA_Conn* conn) {
  char name[kOraXaDbNameSize];
  ORA_XaDbName(conn, name, sizeof name);
  return name;
}

// ---- Open and close strings -----------------------------------------------------------

struct OpenStringCase {
  const char* name;
  const char* user;      // the saved login text
  const char* password;  // the saved password
  const char* database;  // the database string of the log-on
  const char* info;      // the client's information text
  const char* expected;  // after the prefix; "@" stands for the XA database name
};

TEST(XaOpenString, BuiltFromLoginAndInformationText) {
  const OpenStringCase cases[] = {
      {"user_password_service", "scott/tiger@svc", "x", "ignored", nullptr,
       "scott/tiger+DB=@+SQLNET=svc"},
      {"bare_user_saved_password", "scott", "pw", "", nullptr, "scott/pw+DB=@"},
      {"bare_user_no_database", "scott", "pw", nullptr, "", "scott/pw+DB=@"},
      {"database_of_the_logon", "scott", "pw", "orcl", nullptr, "scott/pw+DB=@+SQLNET=orcl"},
      {"user_and_service_only", "scott@svc", "pw", "orcl", nullptr, "scott/pw+DB=@+SQLNET=svc"},
      {"info_gets_a_plus", "scott", "pw", "", "LogDir=/tmp", "scott/pw+DB=@+LogDir=/tmp"},
      {"info_keeps_its_plus", "scott", "pw", "", "+LogDir=/tmp", "scott/pw+DB=@+LogDir=/tmp"},
      {"slash_after_at", "scott@a/b", "pw", "", nullptr, "scott/pw+DB=@+SQLNET=a/b"},
  };
  for (const OpenStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    ORA_Conn conn;
    std::string user = c.user;
    std::string password = c.password;
    std::string database = c.database != nullptr ? c.database : "";
    conn.user = user.data();
    conn.password = password.data();
    conn.database = c.database != nullptr ? database.data() : nullptr;
    char out[kXaInfoSize];
    ASSERT_EQ(ORA_p_XaOpenString(&conn, c.info, out), kXaOk);
    std::string expected = std::string("ORACLE_XA+Threads=true+SesTm=60+Acc=P/") + c.expected;
    expected.replace(expected.find('@'), 1, Name(&conn));
    EXPECT_EQ(out, expected);
    EXPECT_STREQ(conn.user, c.user);  // the saved login text is left as it was
  }
}

TEST(XaOpenString, TwoHundredFiftySixCharactersAreRefused) {
  ORA_Conn conn;
  char user[] = "scott";
  char password[] = "pw";
  conn.user = user;
  conn.password = password;
  char out[kXaInfoSize];
  ASSERT_EQ(ORA_p_XaOpenString(&conn, nullptr, out), kXaOk);
  const size_t base = std::strlen(out) + 1;  // the information text comes after a "+"
  const std::string fits(kXaInfoSize - 1 - base, 'x');
  ASSERT_EQ(ORA_p_XaOpenString(&conn, fits.c_str(), out), kXaOk);
  EXPECT_EQ(std::strlen(out), kXaInfoSize - 1);
  EXPECT_EQ(ORA_p_XaOpenString(&conn, (fits + "x").c_str(), out), kXaInvalid);
}

TEST(XaCloseString, InformationTextThenNameCutTo255) {
  ORA_Conn conn;
  char out[kXaInfoSize];
  ORA_p_XaCloseString(&conn, "info", out);
  EXPECT_EQ(out, "info+DB=" + Name(&conn));
  ORA_p_XaCloseString(&conn, nullptr, out);
  EXPECT_EQ(out, "+DB=" + Name(&conn));
  const std::string long_info(300, 'y');
  ORA_p_XaCloseString(&conn, long_info.c_str(), out);
  EXPECT_EQ(out, long_info.substr(0, 255));  // the "+DB=" part is cut off
  const std::string near(250, 'z');
  ORA_p_XaCloseString(&conn, near.c_str(), out);
  EXPECT_EQ(out, (near + "+DB=" + Name(&conn)).substr(0, 255));
}

// ---- Workers without the driver -------------------------------------------------------

TEST(XaWorker, HandOffFailsWithoutAThread) {
  WK_Worker worker;  // never started: thread id 0
  int ran = 0;
  EXPECT_FALSE(WK_PostAndWait(
      &worker, [](void* r) { ++*static_cast<int*>(r); }, &ran));
  EXPECT_FALSE(XT_RunOnWorker(
      nullptr, [](void*) {}, nullptr));
  EXPECT_EQ(ran, 0);
}

TEST(XaWorker, RunsJobsOnItsOwnThreadAndStopsWhenFreed) {
  const XT_WorkerCounts before = TEST_XT_WorkerCounts();
  XT_ConnCtx ctx;
  ASSERT_EQ(XT_CtxInit(&ctx, 1), kDaeOk);
  ASSERT_NE(ctx.worker, nullptr);
  EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live + 1);
  std::thread::id ran_on;
  for (int i = 0; i < 3; ++i) {  // the slot is free again after each job
    ASSERT_TRUE(XT_RunOnWorker(
        &ctx, [](void* r) { *static_cast<std::thread::id*>(r) = std::this_thread::get_id(); },
        &ran_on));
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
  XT_CtxFree(&ctx);  // the worker waits for a job: it is cancelled there
  EXPECT_EQ(ctx.worker, nullptr);
  EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live);
}

TEST(XaWorker, ContextFlags) {
  EXPECT_EQ(XT_SetXaAttached(nullptr, 1), kDaeInvalidArgument);
  EXPECT_EQ(XT_XaAttached(nullptr), 0u);
  XT_ConnCtx ctx;
  ASSERT_EQ(XT_CtxInit(&ctx, 0), kDaeOk);
  EXPECT_EQ(ctx.worker, nullptr);
  EXPECT_EQ(ctx.keep, 1u);
  EXPECT_EQ(XT_SetXaAttached(&ctx, 7), kDaeOk);
  EXPECT_EQ(XT_XaAttached(&ctx), 1u);
  XT_CtxFree(&ctx);
}

TEST(XaLayer, NotInstalledWithoutFlags) {
  DRV_MethodTable table = *ORA_BaseTable();
  DRV_Descriptor plain{0, &table};
  EXPECT_EQ(XT_Init(&plain), kDaeNotCapable);
  EXPECT_EQ(plain.table, &table);
}

// ---- The driver through the layer -----------------------------------------------------

class XaDriver : public ocitest::OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    ocisqlite::set_busy_timeout_ms(5000);
    InstallLayerOnce();
    commit_behaviour = -1;
    logon(observer_);
    observer_.ok("CREATE TABLE T (N NUMBER)");
    ASSERT_EQ(Top().Init(nullptr, &env_), kDaeOk);
    char name[32] = {};  // asked before any cursor, as a broker does
    ASSERT_EQ(Top().GetInfo(env_, kInfoDriverName, name, sizeof name, nullptr), kDaeOk);
  }
  void TearDown() override {
    for (uint32_t conn : connections_) (void)Top().Disconnect(conn);
    for (uint32_t refs = TEST_ORA_EnvRefs(); refs > 0; --refs) (void)Top().Term(env_);
    OciTest::TearDown();
  }

  uint32_t Connect() {
    ConnectInfo info{};
    std::string user = "SYSTEM";
    std::string password = "MANAGER";
    info.user = strdup(user.c_str());
    info.password = strdup(password.c_str());
    info.connect_string = strdup(db_.c_str());
    uint32_t conn = 0;
    EXPECT_EQ(Top().Connect(env_, &info, &conn), kDaeOk);
    std::free(info.user);
    std::free(info.password);
    std::free(info.connect_string);
    if (conn != 0) connections_.push_back(conn);
    return conn;
  }

  void Disconnect(uint32_t conn) {
    EXPECT_EQ(Top().Disconnect(conn), kDaeOk);
    std::erase(connections_, conn);
  }

  // Runs sql on a fresh cursor of conn; the code.
  static int Run(uint32_t conn, const char* sql) {
    uint32_t cursor = 0;
    int rc = Top().AllocCursor(conn, &cursor);
    if (rc != kDaeOk) return rc;
    rc = Top().Prepare(cursor, sql);
    if (rc == kDaeOk) rc = Top().Execute(cursor);
    const int freed = Top().FreeCursor(cursor);
    return rc != kDaeOk ? rc : freed;
  }

  // One branch on conn: start, insert n, end.
  static void Branch(uint32_t conn, XID* xid, int n, int rmid) {
    ASSERT_EQ(Top().XaStart(conn, xid, rmid, TMNOFLAGS), XA_OK);
    const std::string insert = "INSERT INTO T VALUES (" + std::to_string(n) + ")";
    ASSERT_EQ(Run(conn, insert.c_str()), kDaeOk);
    ASSERT_EQ(Top().XaEnd(conn, xid, rmid, TMSUCCESS), XA_OK);
  }

  size_t CommittedRows() { return observer_.query("SELECT N FROM T").size(); }

  ocitest::Session observer_;
  uint32_t env_ = 0;
  std::vector<uint32_t> connections_;
};

TEST_F(XaDriver, VerbsNeedAnOpenedConnection) {
  const uint32_t conn = Connect();
  XID xid = MakeXid("g-none");
  int32_t handle = 0;
  int32_t value = 0;
  XID found[2];
  EXPECT_EQ(Top().XaCommit(conn, &xid, 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaCommit(0xDEAD, &xid, 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaStart(conn, &xid, 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaComplete(conn, &handle, &value, 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaRecover(conn, found, 2, 1, TMSTARTRSCAN), XAER_INVAL);
  EXPECT_EQ(Top().XaClose(conn, "", 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaOpen(0xDEAD, 0, "", 1, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().Disconnect(0xDEAD), kDaeInvalidArgument);
  EXPECT_EQ(Run(conn, "INSERT INTO T VALUES (1)"), kDaeOk);  // still an ordinary session
  EXPECT_EQ(Top().Commit(conn), kDaeOk);
}

TEST_F(XaDriver, TooLongOpenStringNeverReachesTheSwitch) {
  const uint32_t conn = Connect();
  const std::string info(kXaInfoSize, 'x');
  EXPECT_EQ(Top().XaOpen(conn, 0, info.c_str(), 1, TMNOFLAGS), XAER_INVAL);
  std::string name;
  {
    ORA_ConnGuard held;
    ASSERT_TRUE(held.Acquire(&ora_conn_table, conn));
    name = Name(held.get());
  }
  // No resource manager was opened under the connection's name.
  EXPECT_EQ(xaoSvcCtx(reinterpret_cast<OraText*>(name.data())), nullptr);
  EXPECT_EQ(Top().Commit(conn), kDaeOk);  // and the connection stays local
}

// Open, a branch in two phases, recover, commit, close; in place and on a
// worker thread (the client library serves a threaded resource manager only
// on the thread that opened it, so each verb must run there).
TEST_F(XaDriver, TwoPhaseCommitInPlaceAndOnAWorker) {
  for (int32_t threads : {0, 1}) {
    SCOPED_TRACE(threads != 0 ? "worker thread" : "in place");
    const int rmid = 3 + threads;
    const uint32_t conn = Connect();
    ASSERT_EQ(Top().XaOpen(conn, threads, "", rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(OpenThread() == std::this_thread::get_id(), threads == 0);
    EXPECT_EQ(Top().Commit(conn), kDaeTransactionState);  // local control is refused
    const std::vector<std::string> errors = TakeErrors(conn);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("Transaction state"), std::string::npos);

    XID xid = MakeXid("g-two-phase-" + std::to_string(threads));
    Branch(conn, &xid, 10 + threads, rmid);
    EXPECT_EQ(Top().XaPrepare(conn, &xid, rmid, TMNOFLAGS), XA_OK);
    XID found[4]{};
    EXPECT_EQ(Top().XaRecover(conn, found, 4, rmid, TMSTARTRSCAN | TMENDRSCAN), 1);
    EXPECT_EQ(found[0].gtrid_length, xid.gtrid_length);
    EXPECT_EQ(std::memcmp(found[0].data, xid.data, sizeof xid.data), 0);
    EXPECT_EQ(CommittedRows(), static_cast<size_t>(threads));
    EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(CommittedRows(), static_cast<size_t>(threads) + 1);

    EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Top().Commit(conn), kDaeOk);  // an ordinary session again
    EXPECT_EQ(Run(conn, "SELECT N FROM T"), kDaeOk);
    Disconnect(conn);
  }
}

TEST_F(XaDriver, RollbackForgetAndCompletePassTheSwitchResults) {
  const int rmid = 5;
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  XID xid = MakeXid("g-rollback");
  Branch(conn, &xid, 7, rmid);
  EXPECT_EQ(Top().XaPrepare(conn, &xid, rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(Top().XaRollback(conn, &xid, rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 0u);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(Top().XaForget(conn, &xid, rmid, TMNOFLAGS), XAER_NOTA);
  int32_t handle = 1;
  int32_t value = 5;
  EXPECT_EQ(Top().XaComplete(conn, &handle, &value, rmid, TMNOFLAGS), XAER_INVAL);
  XID found[2]{};
  EXPECT_EQ(Top().XaRecover(conn, found, 2, rmid, TMSTARTRSCAN | TMENDRSCAN), 0);
  EXPECT_EQ(Top().XaCommit(conn, nullptr, rmid, TMNOFLAGS), XAER_INVAL);
  XID bad = MakeXid("g");
  bad.gtrid_length = 1000;  // beyond the identifier's data
  EXPECT_EQ(Top().XaStart(conn, &bad, rmid, TMNOFLAGS), XAER_INVAL);
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

TEST_F(XaDriver, PrepareRunsOnTheWorkerOnlyWhileAttached) {
  const int rmid = 6;
  const uint32_t conn = Connect();
  uint32_t cursor = 0;
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().AllocCursor(conn, &cursor), kDaeOk);
  ASSERT_EQ(Top().Prepare(cursor, "SELECT 1 FROM DUAL"), kDaeOk);
  EXPECT_NE(PrepareThread(), std::this_thread::get_id());
  ASSERT_EQ(Top().FreeCursor(cursor), kDaeOk);
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().AllocCursor(conn, &cursor), kDaeOk);
  ASSERT_EQ(Top().Prepare(cursor, "SELECT 1 FROM DUAL"), kDaeOk);
  EXPECT_EQ(PrepareThread(), std::this_thread::get_id());
  EXPECT_EQ(Top().FreeCursor(cursor), kDaeOk);
}

TEST_F(XaDriver, InPlaceOpenRunsEverythingOnTheRequestThread) {
  const int rmid = 7;
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 0, "", rmid, TMNOFLAGS), XA_OK);
  uint32_t cursor = 0;
  ASSERT_EQ(Top().AllocCursor(conn, &cursor), kDaeOk);
  ASSERT_EQ(Top().Prepare(cursor, "SELECT 1 FROM DUAL"), kDaeOk);
  EXPECT_EQ(PrepareThread(), std::this_thread::get_id());
  EXPECT_EQ(Top().FreeCursor(cursor), kDaeOk);
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

// The first open asks whether cursors survive a commit: when they do, the
// context and its worker are kept across opens (and a later open's
// worker-thread flag is not asked again); otherwise each open replaces them.
TEST_F(XaDriver, SecondOpenKeepsOrReplacesTheWorker) {
  struct Case {
    int behaviour;
    uint64_t new_workers;  // started by the second open
    bool second_on_worker;
  };
  for (const Case c : {Case{0, 0, false}, Case{1, 0, true}}) {
    SCOPED_TRACE(c.behaviour);
    commit_behaviour = c.behaviour;
    const int rmid = 8;
    const uint32_t conn = Connect();
    ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
    const XT_WorkerCounts before = TEST_XT_WorkerCounts();
    ASSERT_EQ(Top().XaOpen(conn, 0, "", rmid, TMNOFLAGS), XA_OK);  // no worker asked for
    EXPECT_EQ(TEST_XT_WorkerCounts().started - before.started, c.new_workers);
    EXPECT_EQ(OpenThread() != std::this_thread::get_id(), c.second_on_worker);
    // Replaced: the first worker has stopped; kept: it is still there.
    EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live - (c.behaviour == 0 ? 1 : 0));
    ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
    Disconnect(conn);
  }
  commit_behaviour = 1;
  const int rmid = 9;
  const uint32_t conn = Connect();
  const XT_WorkerCounts before = TEST_XT_WorkerCounts();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(TEST_XT_WorkerCounts().started - before.started, 1u);  // one worker for both
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

// An open after an open without a close (the context replaced): the first
// resource manager is closed on its own worker before that goes, and the
// connection's work lands in the branches of the second.
TEST_F(XaDriver, OpenAgainWithoutCloseUsesTheNewResourceManager) {
  commit_behaviour = 0;
  const int rmid = 12;
  const uint32_t conn = Connect();
  const size_t handles = ocisqlite::live_handle_count();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  XID xid = MakeXid("g-reopened");
  Branch(conn, &xid, 5, rmid);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), 1u);
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(ocisqlite::live_handle_count(), handles);  // no resource manager left behind
}

// An open that would replace a context whose resource manager cannot be
// closed (a branch is still active on it) answers the close's error and
// replaces nothing: the branch goes on, on the worker that opened it.
TEST_F(XaDriver, OpenAgainWhileABranchIsActiveKeepsTheContext) {
  commit_behaviour = 0;
  const int rmid = 13;
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  XID xid = MakeXid("g-busy");
  ASSERT_EQ(Top().XaStart(conn, &xid, rmid, TMNOFLAGS), XA_OK);
  const XT_WorkerCounts before = TEST_XT_WorkerCounts();
  EXPECT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XAER_PROTO);
  EXPECT_EQ(TEST_XT_WorkerCounts().started, before.started) << "no new worker";
  EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live) << "the first one stays";
  ASSERT_EQ(Run(conn, "INSERT INTO T VALUES (7)"), kDaeOk);
  ASSERT_EQ(Top().XaEnd(conn, &xid, rmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), 1u);
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

// A connection that goes while attached: its worker, idle in its wait for a
// job, is cancelled and stopped; the resource manager it opened is closed
// on it, so the next connection (perhaps at the same address, thus with the
// same XA database name) opens afresh. The branch it ended and did not
// prepare went with it, and so did the one it had started after it.
TEST_F(XaDriver, DisconnectEndsTheWaitingWorker) {
  const int rmid = 10;
  const XT_WorkerCounts before = TEST_XT_WorkerCounts();
  XID xid = MakeXid("g-gone");
  XID last = MakeXid("g-gone-last");
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  Branch(conn, &xid, 1, rmid);
  ASSERT_EQ(Top().XaStart(conn, &last, rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live + 1);
  Disconnect(conn);
  EXPECT_EQ(TEST_XT_WorkerCounts().live, before.live);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMNOFLAGS), XAER_INVAL);  // the handle is gone

  const uint32_t next = Connect();
  ASSERT_EQ(Top().XaOpen(next, 1, "", rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(Top().XaRollback(next, &xid, rmid, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(Top().XaRollback(next, &last, rmid, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(Top().XaClose(next, "", rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 0u);
}

// A connection that goes while its client still holds a branch it did not
// prepare (started and not ended, suspended, ended with success or
// failure) has it rolled back, so that its locks and its connection in the
// client library go with it; a branch it prepared stays for the
// transaction manager to recover. All of it acts for one client, whose
// handles the worker resolves as well, and whose sessions the branches
// count in while it holds them.
TEST_F(XaDriver, DisconnectRollsBackTheBranchItLeftAndKeepsPreparedOnes) {
  enum class Left { kAssociated, kSuspended, kIdle, kFailed, kPrepared };
  struct Case {
    const char* name;
    int32_t threads;
    Left left;
  };
  const Case cases[] = {{"associated, in place", 0, Left::kAssociated},
                        {"associated, on a worker", 1, Left::kAssociated},
                        {"suspended", 1, Left::kSuspended},
                        {"idle, in place", 0, Left::kIdle},
                        {"idle, on a worker", 1, Left::kIdle},
                        {"failed", 1, Left::kFailed},
                        {"prepared", 1, Left::kPrepared}};
  DRV_Client* client = DRV_ClientNew("xa-client", {});
  ASSERT_NE(client, nullptr);
  {
    DRV_ClientScope scope(client);
    uint32_t env = 0;
    ASSERT_EQ(Top().Init(nullptr, &env), kDaeOk);
    int rmid = 20;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ++rmid;
      XID xid = MakeXid(std::string("g-left-") + c.name);
      const uint32_t conn = Connect();
      ASSERT_EQ(Top().XaOpen(conn, c.threads, "", rmid, TMNOFLAGS), XA_OK);
      ASSERT_EQ(Top().XaStart(conn, &xid, rmid, TMNOFLAGS), XA_OK);
      ASSERT_EQ(Run(conn, "INSERT INTO T VALUES (1)"), kDaeOk);
      const long how = c.left == Left::kSuspended ? TMSUSPEND
                       : c.left == Left::kFailed  ? TMFAIL
                                                  : TMSUCCESS;
      if (c.left != Left::kAssociated) {
        ASSERT_EQ(Top().XaEnd(conn, &xid, rmid, how), XA_OK);
      }
      if (c.left == Left::kPrepared) {
        ASSERT_EQ(Top().XaPrepare(conn, &xid, rmid, TMNOFLAGS), XA_OK);
      }
      EXPECT_EQ(client->sessions.load(), c.left == Left::kPrepared ? 1u : 2u);
      Disconnect(conn);
      EXPECT_EQ(client->sessions.load(), 0u);
      const uint32_t next = Connect();
      ASSERT_EQ(Top().XaOpen(next, 0, "", rmid, TMNOFLAGS), XA_OK);
      XID found[2]{};
      if (c.left == Left::kPrepared) {
        EXPECT_EQ(Top().XaRecover(next, found, 2, rmid, TMSTARTRSCAN | TMENDRSCAN), 1);
        EXPECT_EQ(Top().XaCommit(next, &xid, rmid, TMNOFLAGS), XA_OK);
      } else {
        EXPECT_EQ(Top().XaRecover(next, found, 2, rmid, TMSTARTRSCAN | TMENDRSCAN), 0);
        EXPECT_EQ(Top().XaRollback(next, &xid, rmid, TMNOFLAGS), XAER_NOTA);
        observer_.ok("DELETE FROM T WHERE N = 99");  // a write: the branch's lock is gone
        observer_.ok("COMMIT");
      }
      EXPECT_EQ(Top().XaClose(next, "", rmid, TMNOFLAGS), XA_OK);
      Disconnect(next);
    }
    EXPECT_EQ(CommittedRows(), 1u);  // the prepared branch's row alone
    EXPECT_EQ(client->handles.load(), 0u);
    EXPECT_EQ(Top().Term(env), kDaeOk);
  }
  DRV_ClientRelease(client);
}

// The branches a client holds count in its sessions: a start beyond them is
// refused before the switch sees it, and what ends a branch for the client
// gives one back, through whichever of its connections (a join takes none
// for a branch the client holds already).
TEST_F(XaDriver, BranchesCountInTheClientsSessions) {
  DRV_Client* client = DRV_ClientNew("xa-client", {.max_handles = 0, .max_sessions = 4});
  ASSERT_NE(client, nullptr);
  {
    DRV_ClientScope scope(client);
    uint32_t env = 0;
    ASSERT_EQ(Top().Init(nullptr, &env), kDaeOk);
    const int rmid = 40;
    const uint32_t first = Connect();
    const uint32_t second = Connect();
    ASSERT_EQ(Top().XaOpen(first, 0, "", rmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Top().XaOpen(second, 1, "", rmid + 1, TMNOFLAGS), XA_OK);
    XID a = MakeXid("g-a"), b = MakeXid("g-b"), c = MakeXid("g-c");
    Branch(first, &a, 1, rmid);
    ASSERT_EQ(Top().XaStart(first, &b, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(client->sessions.load(), 4u);
    EXPECT_EQ(Top().XaStart(second, &c, rmid + 1, TMNOFLAGS), XAER_RMERR);
    ASSERT_EQ(Top().XaEnd(first, &b, rmid, TMSUCCESS), XA_OK);
    // The other connection joins one and completes both.
    ASSERT_EQ(Top().XaStart(second, &b, rmid + 1, TMJOIN), XA_OK);
    ASSERT_EQ(Top().XaEnd(second, &b, rmid + 1, TMSUCCESS), XA_OK);
    EXPECT_EQ(client->sessions.load(), 4u);
    EXPECT_EQ(Top().XaPrepare(second, &a, rmid + 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(Top().XaRollback(second, &b, rmid + 1, TMNOFLAGS), XA_OK);
    EXPECT_EQ(client->sessions.load(), 2u);
    EXPECT_EQ(Top().XaStart(second, &c, rmid + 1, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Top().XaEnd(second, &c, rmid + 1, TMSUCCESS), XA_OK);
    EXPECT_EQ(Top().XaCommit(first, &c, rmid, TMONEPHASE), XA_OK);
    EXPECT_EQ(Top().XaCommit(first, &a, rmid, TMNOFLAGS), XA_OK);
    EXPECT_EQ(client->sessions.load(), 2u);
    EXPECT_EQ(CommittedRows(), 1u);
    Disconnect(first);
    Disconnect(second);
    EXPECT_EQ(client->sessions.load(), 0u);
    EXPECT_EQ(Top().Term(env), kDaeOk);
  }
  DRV_ClientRelease(client);
}

// An XA close first rolls back the branches the connection holds that are
// neither prepared nor associated, which would otherwise stay with nothing
// left to end them but their session time-out; with one still associated
// the close is refused and nothing changes.
TEST_F(XaDriver, CloseRollsBackTheBranchesTheConnectionHolds) {
  const int rmid = 42;
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  XID prepared = MakeXid("g-prepared"), idle = MakeXid("g-idle"),
      suspended = MakeXid("g-suspended"), active = MakeXid("g-active");
  Branch(conn, &prepared, 1, rmid);
  ASSERT_EQ(Top().XaPrepare(conn, &prepared, rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaStart(conn, &idle, rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaEnd(conn, &idle, rmid, TMSUCCESS), XA_OK);
  ASSERT_EQ(Top().XaStart(conn, &suspended, rmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Top().XaEnd(conn, &suspended, rmid, TMSUSPEND), XA_OK);
  ASSERT_EQ(Top().XaStart(conn, &active, rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XAER_PROTO);
  EXPECT_EQ(Top().XaForget(conn, &idle, rmid, TMNOFLAGS), XAER_PROTO);  // still known
  ASSERT_EQ(Top().XaEnd(conn, &active, rmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
  const uint32_t next = Connect();
  ASSERT_EQ(Top().XaOpen(next, 0, "", rmid, TMNOFLAGS), XA_OK);
  for (XID* gone : {&idle, &suspended, &active}) {
    EXPECT_EQ(Top().XaRollback(next, gone, rmid, TMNOFLAGS), XAER_NOTA);
  }
  EXPECT_EQ(Top().XaCommit(next, &prepared, rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 1u);
  EXPECT_EQ(Top().XaClose(next, "", rmid, TMNOFLAGS), XA_OK);
}

// A second open under another rmid on a connection that keeps its context
// is refused: the client library would open a second resource manager under
// the connection's XA database name, which the connection's work never
// reaches and nothing would ever close.
TEST_F(XaDriver, AnOpenUnderAnotherRmidIsRefused) {
  commit_behaviour = 1;
  const int rmid = 44;
  const uint32_t conn = Connect();
  const size_t handles = ocisqlite::live_handle_count();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  const size_t opened = ocisqlite::live_handle_count();
  for (int other = rmid + 1; other < rmid + 4; ++other) {
    EXPECT_EQ(Top().XaOpen(conn, 1, "", other, TMNOFLAGS), XAER_PROTO);
  }
  EXPECT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);  // the same: already open
  EXPECT_EQ(ocisqlite::live_handle_count(), opened);
  ASSERT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(Top().XaOpen(conn, 1, "", rmid + 1, TMNOFLAGS), XA_OK);  // after a close, any
  ASSERT_EQ(Top().XaClose(conn, "", rmid + 1, TMNOFLAGS), XA_OK);
  EXPECT_LE(ocisqlite::live_handle_count(), handles + 2);  // its error handles
}

// Request threads of one threaded connection take turns on its worker.
TEST_F(XaDriver, ConcurrentRequestsAreSerialisedOnTheWorker) {
  const int rmid = 11;
  const uint32_t conn = Connect();
  ASSERT_EQ(Top().XaOpen(conn, 1, "", rmid, TMNOFLAGS), XA_OK);
  XID xid = MakeXid("g-many");
  ASSERT_EQ(Top().XaStart(conn, &xid, rmid, TMNOFLAGS), XA_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string sql = "INSERT INTO T VALUES (" + std::to_string(t * 10 + i) + ")";
        if (Run(conn, sql.c_str()) != kDaeOk) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(Top().XaEnd(conn, &xid, rmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), 20u);
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

// Inside a global transaction a statement whose LOB value cannot be
// written after it ran (an integer, which no LOB takes) is undone alone:
// the branch's earlier row is committed with it, the failed one is not.
TEST_F(XaDriver, AFailedLobWriteInABranchUndoesItsStatementAlone) {
  const int rmid = 12;
  const uint32_t conn = Connect();
  ASSERT_EQ(Run(conn, "CREATE TABLE L (ID NUMBER(4), DOC CLOB)"), kDaeOk);
  ASSERT_EQ(Top().XaOpen(conn, 0, "", rmid, TMNOFLAGS), XA_OK);
  XID xid = MakeXid("g-lob");
  ASSERT_EQ(Top().XaStart(conn, &xid, rmid, TMNOFLAGS), XA_OK);
  struct Case {
    int32_t id;
    bool text;  // else an integer for DOC
    int rc;
  } cases[] = {{1, true, kDaeOk}, {2, false, kDaeGeneralError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    uint32_t cursor = 0;
    ASSERT_EQ(Top().AllocCursor(conn, &cursor), kDaeOk);
    ASSERT_EQ(Top().Prepare(cursor, "INSERT INTO L VALUES (?, ?)"), kDaeOk);
    DAEDataset* values =
        testing::MakeDataset({{kCtInt32, 4}, {c.text ? kCtTextCell : kCtInt32, 4}}, 1);
    testing::SetValue(values, 0, 0, c.id);
    if (c.text) {
      testing::SetCounted(values, 1, 0, "a value");
    } else {
      testing::SetValue(values, 1, 0, int32_t{7});
    }
    ASSERT_EQ(Top().BindParams(cursor, values), kDaeOk);
    EXPECT_EQ(Top().Execute(cursor), c.rc);
    EXPECT_EQ(Top().FreeCursor(cursor), kDaeOk);
  }
  ASSERT_EQ(Top().XaEnd(conn, &xid, rmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(Top().XaCommit(conn, &xid, rmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(observer_.query("SELECT ID, LENGTH(DOC) FROM L"), (ocitest::Rows{{"1", "7"}}));
  EXPECT_EQ(Top().XaClose(conn, "", rmid, TMNOFLAGS), XA_OK);
}

}  // namespace
}  // namespace vnh
