// A global transaction end to end: a client opens XA on its connection
// (asking for a worker thread), runs a branch through start, an insert, end,
// prepare and commit over RPC, and a second client watches when the row
// becomes visible. Also the XA verbs' answers to bad requests, open texts
// that would change whose resource manager it is, branches that changed
// nothing, another client's branch, and the bound of prepared branches.
#include <gtest/gtest.h>
#include <xa.h>

#include <string>
#include <vector>

#include "client/agent_client.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;
using client::kRpcFailed;
using client::MakeXid;
using client::Rowset;

constexpr const char* kDatabase = "e2e";

class OraXaE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_TRUE(watcher_.Open("127.0.0.1", agent_.port())) << watcher_.error();
    ASSERT_EQ(watch_session_.Open("SYSTEM", "MANAGER", kDatabase), 0) << watch_session_.message();
    ASSERT_EQ(watcher_.AllocCursor(watch_session_.conn(), &watch_cursor_), 0);
    ASSERT_EQ(watcher_.ExecDirect(watch_cursor_, "CREATE TABLE XT (N NUMBER)"), 0);
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", kDatabase), 0) << session_.message();
  }
  void TearDown() override {
    session_.Close();
    watch_session_.Close();
    AgentTest::TearDown();
  }

  // Opens XA on the session (with a worker thread) and starts the branch
  // xid, which inserts a row into XT.
  void StartBranchWithRow(XID* xid, int32_t rmid) {
    const uint32_t conn = session_.conn();
    ASSERT_EQ(client_.XaOpen(conn, true, "", rmid), XA_OK);
    ASSERT_EQ(client_.XaStart(conn, xid, rmid, TMNOFLAGS), XA_OK);
    uint32_t cursor = 0;
    ASSERT_EQ(client_.AllocCursor(conn, &cursor), 0);
    ASSERT_EQ(client_.ExecDirect(cursor, "INSERT INTO XT VALUES (1)"), 0);
    ASSERT_EQ(client_.FreeCursor(cursor), 0);
  }

  // The committed rows of table, as the second client sees them.
  std::string CommittedRows(const std::string& table = "XT") {
    (void)watcher_.CloseCursor(watch_cursor_);
    if (watcher_.ExecDirect(watch_cursor_, "SELECT COUNT(*) FROM " + table) != 0) return "error";
    Rowset rows;
    if (watcher_.Fetch(watch_cursor_, 1, &rows) != 0 || rows.ds.row_count != 1) return "error";
    return CellText(rows.ds, 0, 0);
  }

  AgentClient client_;
  AgentClient watcher_;
  AgentSession session_{&client_};
  AgentSession watch_session_{&watcher_};
  uint32_t watch_cursor_ = 0;
};

TEST_F(OraXaE2E, BranchCommittedInTwoPhasesOnAWorkerThread) {
  const uint32_t conn = session_.conn();
  constexpr int32_t kRmid = 1;
  XID xid = MakeXid("e2e-global", "branch-1");
  ASSERT_NO_FATAL_FAILURE(StartBranchWithRow(&xid, kRmid));
  EXPECT_EQ(client_.Commit(conn), 124);  // local control inside the global transaction
  ASSERT_EQ(client_.XaEnd(conn, &xid, kRmid, TMSUCCESS), XA_OK);
  ASSERT_EQ(client_.XaPrepare(conn, &xid, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), "0");
  ASSERT_EQ(client_.XaCommit(conn, &xid, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), "1");
  EXPECT_EQ(client_.XaClose(conn, "", kRmid), XA_OK);
  EXPECT_EQ(client_.Commit(conn), 0);  // an ordinary session again
}

// An open again while a branch is active cannot close the first resource
// manager: it answers that close's error and changes nothing, so the branch
// ends and commits on the worker that began it.
TEST_F(OraXaE2E, OpenAgainWhileABranchIsActiveChangesNothing) {
  const uint32_t conn = session_.conn();
  constexpr int32_t kRmid = 3;
  ASSERT_EQ(client_.XaOpen(conn, true, "", kRmid), XA_OK);
  XID xid = MakeXid("e2e-busy", "branch-1");
  ASSERT_EQ(client_.XaStart(conn, &xid, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(client_.XaOpen(conn, true, "", kRmid), XAER_PROTO);
  uint32_t cursor = 0;
  ASSERT_EQ(client_.AllocCursor(conn, &cursor), 0);
  ASSERT_EQ(client_.ExecDirect(cursor, "INSERT INTO XT VALUES (2)"), 0);
  ASSERT_EQ(client_.FreeCursor(cursor), 0);
  ASSERT_EQ(client_.XaEnd(conn, &xid, kRmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(CommittedRows(), "0");
  ASSERT_EQ(client_.XaCommit(conn, &xid, kRmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), "1");
  EXPECT_EQ(client_.XaClose(conn, "", kRmid), XA_OK);
}

// The agent names the resource manager's user, database, session name and
// thread in its open string: a client's text that names one of them again
// would win (the switch takes the last), so it is refused; other fields pass.
TEST_F(OraXaE2E, OpenTextsNamingTheAgentsFieldsAreRefused) {
  const uint32_t conn = session_.conn();
  const struct {
    const char* info;
    int expected;
  } cases[] = {
      {"Threads=false", XAER_INVAL},  // a resource manager every client's verbs would reach
      {"LogDir=/tmp+threads=FALSE", XAER_INVAL},
      {"+DB=DB0x1", XAER_INVAL},  // another connection's session name
      {"Acc=P/SYSTEM/MANAGER", XAER_INVAL},
      {"SqlNet=demo", XAER_INVAL},
      {"LogDir=/tmp+SesTm=30", XA_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(client_.XaOpen(conn, true, c.info, 1), c.expected);
    if (c.expected == XA_OK) {
      EXPECT_EQ(client_.XaClose(conn, "", 1), XA_OK);
    }
  }
}

// A branch that changed nothing (a savepoint set, a row read) prepares
// read-only and is gone: a prepared branch is nobody's to count, so one that
// kept a database connection without a change would let a client pile them
// up past its sessions.
TEST_F(OraXaE2E, ABranchThatChangedNothingPreparesReadOnly) {
  const uint32_t conn = session_.conn();
  constexpr int32_t kRmid = 1;
  constexpr int kBranches = 20;  // more than a client's sessions
  ASSERT_EQ(client_.XaOpen(conn, true, "", kRmid), XA_OK);
  uint32_t cursor = 0;
  ASSERT_EQ(client_.AllocCursor(conn, &cursor), 0);
  for (int i = 0; i < kBranches; ++i) {
    XID xid = MakeXid("e2e-unchanged-" + std::to_string(i), "b");
    ASSERT_EQ(client_.XaStart(conn, &xid, kRmid, TMNOFLAGS), XA_OK);
    ASSERT_EQ(client_.ExecDirect(cursor, i % 2 == 0 ? "SAVEPOINT A" : "SELECT COUNT(*) FROM XT"),
              0);
    (void)client_.CloseCursor(cursor);  // (void): the savepoint has no result to close
    ASSERT_EQ(client_.XaEnd(conn, &xid, kRmid, TMSUCCESS), XA_OK);
    ASSERT_EQ(client_.XaPrepare(conn, &xid, kRmid, TMNOFLAGS), XA_RDONLY) << i;
  }
  std::vector<XID> prepared;
  EXPECT_EQ(client_.XaRecover(conn, 10, kRmid, TMSTARTRSCAN | TMENDRSCAN, &prepared), 0);
  EXPECT_EQ(client_.XaClose(conn, "", kRmid), XA_OK);
}

// A branch that is not prepared is its client's: another client that names
// its identifier reaches nothing (neither its uncommitted row by a join nor
// its outcome), and the owner completes it as it would.
TEST_F(OraXaE2E, AnotherClientsBranchIsUnknownToAStranger) {
  constexpr int32_t kRmid = 1;
  const uint32_t conn = session_.conn();
  XID xid = MakeXid("e2e-owned", "b");
  ASSERT_NO_FATAL_FAILURE(StartBranchWithRow(&xid, kRmid));
  ASSERT_EQ(client_.XaEnd(conn, &xid, kRmid, TMSUCCESS), XA_OK);

  AgentClient stranger;
  ASSERT_TRUE(stranger.Open("127.0.0.1", agent_.port())) << stranger.error();
  AgentSession stranger_session(&stranger);
  ASSERT_EQ(stranger_session.Open("SYSTEM", "MANAGER", kDatabase), 0);
  const uint32_t other = stranger_session.conn();
  ASSERT_EQ(stranger.XaOpen(other, true, "", kRmid), XA_OK);
  const struct {
    const char* verb;
    int (AgentClient::*call)(uint32_t, XID*, int32_t, int32_t);
    int32_t flags;
  } verbs[] = {
      {"join", &AgentClient::XaStart, TMJOIN},
      {"resume", &AgentClient::XaStart, TMRESUME},
      {"end", &AgentClient::XaEnd, TMSUCCESS},
      {"prepare", &AgentClient::XaPrepare, TMNOFLAGS},
      {"commit", &AgentClient::XaCommit, TMONEPHASE},
      {"rollback", &AgentClient::XaRollback, TMNOFLAGS},
      {"forget", &AgentClient::XaForget, TMNOFLAGS},
  };
  for (const auto& v : verbs) {
    SCOPED_TRACE(v.verb);
    EXPECT_EQ((stranger.*v.call)(other, &xid, kRmid, v.flags), XAER_NOTA);
  }
  EXPECT_EQ(CommittedRows(), "0");
  ASSERT_EQ(client_.XaCommit(conn, &xid, kRmid, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), "1");
  EXPECT_TRUE(contains(read_file(log_path()), "an XA branch of another client; refused"));
  stranger_session.Close();
}

// Prepared branches outlive their clients, each with a database connection
// and the write lock of what it changed: the process keeps a bounded number
// of them (2 here), and a prepare past the bound rolls its branch back.
class OraXaPreparedBoundE2E : public OraXaE2E {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_XA_PREPARED", "2");
    OraXaE2E::SetUp();
  }

  // A branch of its own that inserts a row into table, ended: a prepared
  // branch keeps its schema's write lock, so each writes a schema of its own.
  int PrepareBranchWithRow(XID* xid, const std::string& table) {
    const uint32_t conn = session_.conn();
    if (client_.XaStart(conn, xid, kRmid, TMNOFLAGS) != XA_OK) return -100;
    uint32_t cursor = 0;
    if (client_.AllocCursor(conn, &cursor) != 0) return -101;
    const int inserted = client_.ExecDirect(cursor, "INSERT INTO " + table + " VALUES (1)");
    (void)client_.FreeCursor(cursor);  // (void): the insert's status tells
    if (inserted != 0 || client_.XaEnd(conn, xid, kRmid, TMSUCCESS) != XA_OK) return -102;
    return client_.XaPrepare(conn, xid, kRmid, TMNOFLAGS);
  }

  static constexpr int32_t kRmid = 1;
};

TEST_F(OraXaPreparedBoundE2E, APreparePastTheBoundRollsItsBranchBack) {
  const uint32_t conn = session_.conn();
  for (const char* user : {"XA1", "XA2"}) {
    ASSERT_EQ(
        watcher_.ExecDirect(watch_cursor_, std::string("CREATE USER ") + user + " IDENTIFIED BY p"),
        0);
    ASSERT_EQ(
        watcher_.ExecDirect(watch_cursor_, std::string("CREATE TABLE ") + user + ".XT (N NUMBER)"),
        0);
  }
  ASSERT_EQ(client_.XaOpen(conn, true, "", kRmid), XA_OK);
  const struct {
    const char* table;
    int prepared;
  } branches[] = {{"XT", XA_OK}, {"XA1.XT", XA_OK}, {"XA2.XT", XA_RBOTHER}};
  std::vector<XID> xids;
  for (const auto& b : branches) {
    SCOPED_TRACE(b.table);
    XID xid = MakeXid("e2e-bound", b.table);
    EXPECT_EQ(PrepareBranchWithRow(&xid, b.table), b.prepared);
    xids.push_back(xid);
  }
  EXPECT_EQ(client_.XaCommit(conn, &xids[2], kRmid, TMNOFLAGS), XAER_NOTA);  // gone
  std::vector<XID> listed;
  EXPECT_EQ(client_.XaRecover(conn, 10, kRmid, TMSTARTRSCAN | TMENDRSCAN, &listed), 2);
  EXPECT_TRUE(contains(read_file(log_path()), "an XA prepare was refused by the database"));

  // Committing one makes room; the refused branch's lock went with it.
  ASSERT_EQ(client_.XaCommit(conn, &xids[0], kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows("XA2.XT"), "0");
  XID again = MakeXid("e2e-bound-again", "XA2.XT");
  EXPECT_EQ(PrepareBranchWithRow(&again, "XA2.XT"), XA_OK);
  EXPECT_EQ(client_.XaCommit(conn, &again, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(client_.XaRollback(conn, &xids[1], kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows("XT") + CommittedRows("XA1.XT") + CommittedRows("XA2.XT"), "101");
  EXPECT_EQ(client_.XaClose(conn, "", kRmid), XA_OK);
}

TEST_F(OraXaE2E, BadRequestsGetXaErrors) {
  const uint32_t conn = session_.conn();
  XID xid = MakeXid("e2e-bad", "b");
  EXPECT_EQ(client_.XaOpen(0x12345678u, false, "", 1), XAER_INVAL);  // unknown connection
  EXPECT_EQ(client_.XaStart(conn, &xid, 1, TMNOFLAGS), XAER_INVAL);
  const std::string too_long(300, 'x');
  EXPECT_EQ(client_.XaOpen(conn, false, too_long.c_str(), 1), XAER_INVAL);
  ASSERT_EQ(client_.XaOpen(conn, false, "", 1), XA_OK);
  EXPECT_EQ(client_.XaCommit(conn, nullptr, 1, TMNOFLAGS), XAER_INVAL);
  XID wild = xid;
  wild.gtrid_length = 100000;  // lengths beyond the identifier: refused as arguments
  EXPECT_EQ(client_.XaStart(conn, &wild, 1, TMNOFLAGS), kRpcFailed);
  EXPECT_EQ(client_.XaClose(conn, "", 1), XA_OK);  // and the connection serves on
}

}  // namespace
}  // namespace vnh::test
