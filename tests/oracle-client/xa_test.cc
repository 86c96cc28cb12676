// XA through the switch xaosw: open strings, the XA session found by its
// database name, two-phase and one-phase commit, recovery of prepared
// branches, the order of the verbs, and threads.
#include <xa.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/xa_state.h"

namespace ocitest {
namespace {

// Lays out the XID the way the XA data field expects, gtrid bytes followed directly by bqual
// bytes, with each length recorded separately. For example, make_xid("a") gives gtrid_length 1,
// bqual_length 2 and data starting "ab1". The two strings together must fit in data, because the
// copies take their sizes as given.
XID make_xid(const std::string& gtrid, const std::string& bqual = "b1", long format = 42) {
  XID x{};
  x.formatID = format;
  x.gtrid_length = static_cast<long>(gtrid.size());
  x.bqual_length = static_cast<long>(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

// Compares only the used prefix of data, gtrid_length plus bqual_length bytes, after the format
// and both lengths match. Bytes beyond that prefix, such as leftovers in the fixed recover array,
// do not affect the result.
bool same_xid(const XID& a, const XID& b) {
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length &&
         a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, static_cast<std::size_t>(a.gtrid_length + a.bqual_length)) ==
             0;
}

// Tests open resource managers through the xaosw switch, point sessions at the XA connection by
// its DB name, and check outcomes through local_. local_ is a separate logon made in SetUp, so a
// branch's rows show there only once committed.
class XaTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(local_);
    local_.ok("CREATE TABLE T (N NUMBER)");
  }
  // Closes rmids 1 and 2 with an empty info string whether or not the test opened them, ignoring
  // the codes. This way the next test's open starts from nothing.
  void TearDown() override {
    for (int rmid : {1, 2}) xaosw.xa_close_entry(const_cast<char*>(""), rmid, TMNOFLAGS);
    OciTest::TearDown();
  }

  // For example, open_string("DB1") gives "ORACLE_XA+Acc=P/SYSTEM/MANAGER+SesTm=60+DB=DB1+SqlNet="
  // followed by db_ and "+Threads=true". The time-out is a string so tests can pass malformed
  // values such as "6o". The DB name is what xaoSvcCtx and xaoEnv look up.
  std::string open_string(const std::string& name, bool threads = true,
                          const std::string& seconds = "60") {
    return "ORACLE_XA+Acc=P/SYSTEM/MANAGER+SesTm=" + seconds + "+DB=" + name + "+SqlNet=" + db_ +
           (threads ? "+Threads=true" : "+Threads=false");
  }
  int open(const std::string& info, int rmid = 1) {
    return xaosw.xa_open_entry(const_cast<char*>(info.c_str()), rmid, TMNOFLAGS);
  }
  // A session on the XA connection named `name`: statements run through xaoSvcCtx.
  void attach(Session* s, const char* name) {
    // Replaces the session's service context with the XA connection's. Its statements then run in
    // whatever branch is active on that connection, and outside a branch in the connection's own
    // transaction.
    s->svc = xaoSvcCtx(reinterpret_cast<OraText*>(const_cast<char*>(name)));
    ASSERT_NE(nullptr, s->svc);
  }
  // Each wrapper takes the XID by value and passes the address of that local copy, because the
  // switch entries take a non-const XID pointer.
  int start(XID x, long flags = TMNOFLAGS, int rmid = 1) {
    return xaosw.xa_start_entry(&x, rmid, flags);
  }
  int end(XID x, long flags = TMSUCCESS, int rmid = 1) {
    return xaosw.xa_end_entry(&x, rmid, flags);
  }
  int prepare(XID x, int rmid = 1) { return xaosw.xa_prepare_entry(&x, rmid, TMNOFLAGS); }
  int commit(XID x, long flags = TMNOFLAGS, int rmid = 1) {
    return xaosw.xa_commit_entry(&x, rmid, flags);
  }
  int rollback(XID x, int rmid = 1) { return xaosw.xa_rollback_entry(&x, rmid, TMNOFLAGS); }
  // Runs one full scan, with the start and end flags together, into 8 slots, so a call reports at
  // most 8 branches. A negative count is flagged by the EXPECT and becomes an empty vector.
  std::vector<XID> recover(int rmid = 1) {
    XID xids[8];
    int n = xaosw.xa_recover_entry(xids, 8, rmid, TMSTARTRSCAN | TMENDRSCAN);
    EXPECT_GE(n, 0);
    return std::vector<XID>(xids, xids + std::max(n, 0));
  }
  Rows rows() { return local_.query("SELECT N FROM T ORDER BY N"); }

  Session local_;
};

// The cases run in order against rmid 1. The last two both open DB1, and the second is accepted as
// already open.
TEST_F(XaTest, OpenStringsAndTheSessionOfADatabaseName) {
  EXPECT_STREQ("Oracle_XA", xaosw.name);
  EXPECT_EQ(TMNOMIGRATE, xaosw.flags);
  // Appends a 200-character LogDir to an otherwise valid string, so its refusal comes from its
  // length alone.
  std::string long_info = open_string("DB1") + "+LogDir=" + std::string(200, 'x');
  const struct {
    std::string info;
    int code;
  } cases[] = {
      {"ORACLE_XA+Acc=P/SYSTEM/WRONG+SesTm=60+SqlNet=" + db_, XAER_RMERR},
      {"ORACLE_XA+SesTm=60+SqlNet=" + db_, XAER_INVAL},
      {"ORACLE_XA+Acc=P/SYSTEM/MANAGER+SqlNet=" + db_, XAER_INVAL},
      {open_string("DB1", true, "6o"), XAER_INVAL},
      {open_string("DB1", true, "1234567890"), XAER_INVAL},
      {"SOMEONE_ELSE+Acc=P/SYSTEM/MANAGER+SesTm=60", XAER_INVAL},
      {long_info, XAER_INVAL},
      {open_string("DB1"), XA_OK},
      {open_string("DB1"), XA_OK},  // already open
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    EXPECT_EQ(c.code, open(c.info));
  }
  // A null info string is refused even though rmid 1 is already open.
  EXPECT_EQ(XAER_INVAL, xaosw.xa_open_entry(nullptr, 1, TMNOFLAGS));
  EXPECT_NE(nullptr, xaoEnv(reinterpret_cast<OraText*>(const_cast<char*>("DB1"))));
  EXPECT_EQ(nullptr, xaoSvcCtx(reinterpret_cast<OraText*>(const_cast<char*>("DB2"))));
  Session xs;
  attach(&xs, "DB1");
  EXPECT_EQ((Rows{{"SYSTEM"}}), xs.query("SELECT USER FROM DUAL"));
  // Closing by "+DB=DB1" removes the connection, so DB1's service context can no longer be found.
  EXPECT_EQ(XA_OK, xaosw.xa_close_entry(const_cast<char*>("+DB=DB1"), 1, TMNOFLAGS));
  EXPECT_EQ(nullptr, xaoSvcCtx(reinterpret_cast<OraText*>(const_cast<char*>("DB1"))));
}

TEST_F(XaTest, BranchesCommitInOneOrTwoPhasesOrRollBack) {
  ASSERT_EQ(XA_OK, open(open_string("DB1")));
  Session xs;
  attach(&xs, "DB1");
  const struct {
    const char* name;
    int value;               // inserted in the branch; 0: nothing
    // The sentinel -99 skips the prepare step. The second code is checked against commit or
    // rollback, whichever the case chooses.
    std::vector<int> codes;  // prepare (or -99 to skip it), then commit or rollback
    bool commit;
    long commit_flags;
    bool kept;
  } cases[] = {
      {"two-phase commit", 1, {XA_OK, XA_OK}, true, TMNOFLAGS, true},
      {"one-phase commit", 2, {-99, XA_OK}, true, TMONEPHASE, true},
      {"rollback of a prepared branch", 3, {XA_OK, XA_OK}, false, 0, false},
      {"rollback of an idle branch", 4, {-99, XA_OK}, false, 0, false},
      {"a read-only branch", 0, {XA_RDONLY, XAER_NOTA}, true, TMNOFLAGS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The branch name is the gtrid, so no two iterations share a branch.
    const XID x = make_xid(c.name);
    ASSERT_EQ(XA_OK, start(x));
    if (c.value) xs.ok("INSERT INTO T VALUES (" + std::to_string(c.value) + ")");
    ASSERT_EQ(XA_OK, end(x));
    // Once the branch has ended, the session's context runs on the connection's own transaction,
    // and the query succeeds there.
    EXPECT_EQ(OCI_SUCCESS, xs.exec("SELECT N FROM T"));  // the session's own connection again
    // The branch's insert is invisible to local_ before commit. For the read-only case the query
    // looks for N = 0, which nothing inserts.
    EXPECT_EQ(Rows{}, local_.query("SELECT N FROM T WHERE N = " + std::to_string(c.value)));
    if (c.codes[0] != -99) {
      EXPECT_EQ(c.codes[0], prepare(x));
      std::vector<XID> prepared = recover();
      // Only a prepare returning XA_OK leaves a branch for recover. The read-only branch's
      // XA_RDONLY leaves none, which is why its later commit gets XAER_NOTA.
      EXPECT_EQ(c.codes[0] == XA_OK ? 1u : 0u, prepared.size());
      EXPECT_TRUE(prepared.empty() || same_xid(x, prepared[0]));
    }
    EXPECT_EQ(c.codes[1], c.commit ? commit(x, c.commit_flags) : rollback(x));
    EXPECT_EQ(c.kept ? 1u : 0u,
              local_.query("SELECT N FROM T WHERE N = " + std::to_string(c.value)).size());
    // Nothing stays prepared after a case, so the next case's recover count starts at zero.
    EXPECT_EQ(0u, recover().size());
  }
}

// Inside a branch, every way the session could end its transaction itself is refused with
// ORA-02089 and leaves the row in the branch. Those ways are OCI commit and rollback, SQL COMMIT
// and ROLLBACK, DDL, a block that commits, and commit-on-success.
TEST_F(XaTest, OnlyTheTransactionManagerEndsABranch) {
  ASSERT_EQ(XA_OK, open(open_string("DB1")));
  Session xs;
  attach(&xs, "DB1");
  const XID x = make_xid("local control");
  ASSERT_EQ(XA_OK, start(x));
  xs.ok("INSERT INTO T VALUES (7)");
  EXPECT_EQ(OCI_ERROR, OCITransCommit(xs.svc, xs.err, OCI_DEFAULT));
  EXPECT_EQ(2089, xs.error_code());
  EXPECT_EQ(OCI_ERROR, OCITransRollback(xs.svc, xs.err, OCI_DEFAULT));
  for (const char* sql : {"COMMIT", "ROLLBACK", "CREATE TABLE U (A NUMBER)",
                          "BEGIN INSERT INTO T VALUES (8); COMMIT; END;"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(OCI_ERROR, xs.exec(sql));
    EXPECT_EQ(2089, xs.error_code());
  }
  EXPECT_EQ(OCI_ERROR, xs.exec("INSERT INTO T VALUES (9)", OCI_COMMIT_ON_SUCCESS));
  EXPECT_EQ(2089, xs.error_code());
  // The refused commit-on-success insert added no row; only the branch's 7 is there.
  EXPECT_EQ((Rows{{"7"}}), xs.query("SELECT N FROM T"));
  ASSERT_EQ(XA_OK, end(x));
  EXPECT_EQ(XA_OK, commit(x, TMONEPHASE));
  // Outside a branch the session's own transactions are its own.
  xs.ok("INSERT INTO T VALUES (1)");
  // After end and a one-phase commit, the connection's own commit is allowed again.
  EXPECT_EQ(OCI_SUCCESS, OCITransCommit(xs.svc, xs.err, OCI_DEFAULT));
  EXPECT_EQ((Rows{{"1"}, {"7"}}), rows());
}

// The cases share branch a and run in order, so each expected code depends on the state earlier
// rows left. For example, "start of a known branch" gets XAER_DUPID because a is suspended.
// Likewise, a prepare after ending with TMFAIL reports XA_RBROLLBACK and forgets the branch, so
// the next prepare gets XAER_NOTA.
TEST_F(XaTest, VerbsOutOfOrderAreRefused) {
  ASSERT_EQ(XA_OK, open(open_string("DB1")));
  const XID a = make_xid("a"), b = make_xid("b"), unknown = make_xid("nobody");
  XID too_long = make_xid("x");
  // One byte past the largest gtrid the standard allows.
  too_long.gtrid_length = MAXGTRIDSIZE + 1;
  XID null_xid = make_xid("x");
  // A formatID of -1 is the standard's null XID.
  null_xid.formatID = -1;
  // These are the output parameters for xa_complete, whose call is refused with XAER_INVAL.
  int handle = 0, retval = 0;
  const struct {
    const char* name;
    std::function<int()> call;
    int code;
  } cases[] = {
      {"start", [&] { return start(a); }, XA_OK},
      {"start again", [&] { return start(a); }, XAER_PROTO},
      {"end of another", [&] { return end(b); }, XAER_NOTA},
      {"prepare while active", [&] { return prepare(a); }, XAER_PROTO},
      {"close while active",
       [&] { return xaosw.xa_close_entry(const_cast<char*>(""), 1, TMNOFLAGS); }, XAER_PROTO},
      {"suspend", [&] { return end(a, TMSUSPEND); }, XA_OK},
      {"start of a known branch", [&] { return start(a); }, XAER_DUPID},
      {"join of a suspended branch", [&] { return start(a, TMJOIN); }, XAER_PROTO},
      {"resume", [&] { return start(a, TMRESUME); }, XA_OK},
      {"end", [&] { return end(a); }, XA_OK},
      {"end again", [&] { return end(a); }, XAER_PROTO},
      {"two-phase commit unprepared", [&] { return commit(a); }, XAER_PROTO},
      {"join", [&] { return start(a, TMJOIN); }, XA_OK},
      {"end failing", [&] { return end(a, TMFAIL); }, XA_OK},
      {"prepare of a failed branch", [&] { return prepare(a); }, XA_RBROLLBACK},
      {"prepare of a forgotten branch", [&] { return prepare(a); }, XAER_NOTA},
      {"resume of an unknown branch", [&] { return start(unknown, TMRESUME); }, XAER_NOTA},
      {"rollback of an unknown branch", [&] { return rollback(unknown); }, XAER_NOTA},
      {"forget", [&] { return xaosw.xa_forget_entry(const_cast<XID*>(&unknown), 1, 0); },
       XAER_NOTA},
      {"complete", [&] { return xaosw.xa_complete_entry(&handle, &retval, 1, TMNOFLAGS); },
       XAER_INVAL},
      {"an XID too long", [&] { return start(too_long); }, XAER_INVAL},
      {"the null XID", [&] { return start(null_xid); }, XAER_INVAL},
      {"no XID", [&] { return xaosw.xa_start_entry(nullptr, 1, TMNOFLAGS); }, XAER_INVAL},
      {"asynchronous", [&] { return start(b, TMASYNC); }, XAER_INVAL},
      {"join and resume", [&] { return start(b, TMJOIN | TMRESUME); }, XAER_INVAL},
      {"a resource manager never opened", [&] { return start(b, TMNOFLAGS, 9); }, XAER_PROTO},
      {"recover without a scan", [&] { return xaosw.xa_recover_entry(nullptr, 0, 1, TMNOFLAGS); },
       XAER_INVAL},
      {"recover into nothing", [&] { return xaosw.xa_recover_entry(nullptr, 4, 1, TMSTARTRSCAN); },
       XAER_INVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, c.call());
  }
}

// A branch neither prepared nor associated with a session expires once it
// has been so for the session time-out of the resource manager that started
// it (SesTm; 0: never), seen here through a clock moved on; prepared and
// active branches never do.
TEST_F(XaTest, IdleBranchesExpireAfterTheSessionTimeOut) {
  // DB2 is opened with SesTm 0, so branches started through rmid 2 get no deadline.
  ASSERT_EQ(XA_OK, open(open_string("DB1", true, "60")));
  ASSERT_EQ(XA_OK, open(open_string("DB2", true, "0"), 2));
  Session xs;
  attach(&xs, "DB1");
  const XID prepared = make_xid("prepared"), idle = make_xid("idle"),
            suspended = make_xid("suspended"), failed = make_xid("failed"),
            active = make_xid("active"), timeless = make_xid("timeless");
  ASSERT_EQ(XA_OK, start(prepared));
  xs.ok("INSERT INTO T VALUES (1)");
  ASSERT_EQ(XA_OK, end(prepared));
  ASSERT_EQ(XA_OK, prepare(prepared));
  // Three ways of ending a branch, each leaving a branch that is neither prepared nor associated
  // with a session.
  for (const auto& [xid, how] :
       {std::pair{idle, TMSUCCESS}, std::pair{suspended, TMSUSPEND}, std::pair{failed, TMFAIL}}) {
    ASSERT_EQ(XA_OK, start(xid));
    ASSERT_EQ(XA_OK, end(xid, how));
  }
  ASSERT_EQ(XA_OK, start(timeless, TMNOFLAGS, 2));
  ASSERT_EQ(XA_OK, end(timeless, TMSUCCESS, 2));
  ASSERT_EQ(XA_OK, start(active));
  // The forget call serves as a probe: any code other than XAER_NOTA means the branch still
  // exists. The copy is needed because the entry takes a non-const pointer.
  const auto known = [&](const XID& x) {
    XID copy = x;
    return xaosw.xa_forget_entry(&copy, 1, TMNOFLAGS) != XAER_NOTA;
  };
  const auto now = std::chrono::steady_clock::now();
  // Drives expiry with a chosen time instead of waiting, under xa_mutex. The result tells whether
  // some deadline remains. At 30 seconds the 60-second branches are not yet due. At one hour they
  // are gone, and the prepared, active and timeless branches have no deadline.
  const auto expire_at = [](std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(vnh::ocisqlite::xa_mutex());
    return vnh::ocisqlite::expire_idle_branches(when).has_value();
  };
  EXPECT_TRUE(expire_at(now + std::chrono::seconds(30)));  // deadlines left
  for (const XID* x : {&prepared, &idle, &suspended, &failed, &active, &timeless}) {
    EXPECT_TRUE(known(*x));
  }
  EXPECT_FALSE(expire_at(now + std::chrono::hours(1)));  // none left
  for (const XID* x : {&idle, &suspended, &failed}) EXPECT_FALSE(known(*x));
  for (const XID* x : {&prepared, &active, &timeless}) EXPECT_TRUE(known(*x));
  // The active branch has to end before it can be rolled back.
  ASSERT_EQ(XA_OK, end(active));
  EXPECT_EQ(XA_OK, rollback(active));
  EXPECT_EQ(XA_OK, rollback(timeless));
  EXPECT_EQ(XA_OK, commit(prepared));
  EXPECT_EQ((Rows{{"1"}}), rows());
}

// The expirer thread rolls an idle branch back at its time-out, without any
// XA call, and its lock goes with it.
TEST_F(XaTest, AnIdleBranchIsRolledBackOnTimeWithoutACall) {
  ASSERT_EQ(XA_OK, open(open_string("DB1", true, "1")));
  Session xs;
  attach(&xs, "DB1");
  const XID x = make_xid("left idle");
  ASSERT_EQ(XA_OK, start(x));
  xs.ok("INSERT INTO T VALUES (1)");
  ASSERT_EQ(XA_OK, end(x));
  // The writer's insert has to wait for the branch's lock rather than fail at once with ORA-00054.
  // It succeeds only after the expirer, with SesTm 1, has rolled the branch back, which leaves T
  // holding just 2 and makes the rollback return XAER_NOTA.
  vnh::ocisqlite::set_busy_timeout_ms(10000);  // the write below waits for the branch's lock
  Session writer;
  logon(writer);
  writer.ok("INSERT INTO T VALUES (2)");
  writer.ok("COMMIT");
  EXPECT_EQ((Rows{{"2"}}), rows());
  EXPECT_EQ(XAER_NOTA, rollback(x));
}

TEST_F(XaTest, ThreadsOwnTheirResourceManagersAndRecoveryCrossesThem) {
  ASSERT_EQ(XA_OK, open(open_string("DB1", true)));
  int from_other_thread = 0;
  const XID x = make_xid("threaded");
  // rmid 1 was opened with Threads=true by this thread, so a start from another thread gets
  // XAER_PROTO.
  std::thread([&] { from_other_thread = start(x); }).join();
  EXPECT_EQ(XAER_PROTO, from_other_thread);
  // Without threads the resource manager serves the whole process.
  ASSERT_EQ(XA_OK, open(open_string("DB2", false), 2));
  // rmid 2 was opened with Threads=false and serves any thread. The codes are summed, and XA_OK is
  // 0, so the total is XA_OK only if start, end and prepare all succeed.
  std::thread([&] {
    Session xs;
    attach(&xs, "DB2");
    from_other_thread = start(x, TMNOFLAGS, 2);
    xs.ok("INSERT INTO T VALUES (5)");
    from_other_thread += end(x, TMSUCCESS, 2) + prepare(x, 2);
  }).join();
  EXPECT_EQ(XA_OK, from_other_thread);
  // Another resource manager of the database finds the prepared branch.
  std::vector<XID> prepared = recover(1);
  ASSERT_EQ(1u, prepared.size());
  EXPECT_TRUE(same_xid(x, prepared[0]));
  EXPECT_EQ(XA_OK, commit(prepared[0], TMNOFLAGS, 1));
  EXPECT_EQ((Rows{{"5"}}), rows());
}

}  // namespace
}  // namespace ocitest
