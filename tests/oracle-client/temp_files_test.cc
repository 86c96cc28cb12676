// SQLite's temporary files under their budgets: a statement that sorts,
// groups or takes DISTINCT past its client's budget fails with ORA-01652,
// the session and its transaction go on, and the bytes come back when the
// statement ends; a client's sessions share one budget, other clients keep
// theirs.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using vnh::ocisqlite::set_temp_limits;
using vnh::ocisqlite::temporary_bytes;

constexpr std::uint64_t kClientDefault = std::uint64_t{1} << 30;
constexpr std::uint64_t kTotalDefault = std::uint64_t{4} << 30;
// Far below what the queries below write, far above what a session's own
// set-up writes.
constexpr std::uint64_t kSmallBudget = std::uint64_t{1} << 20;

class TempFilesTest : public OciTest {
 protected:
  // D and T (make_padded_rows). A query over T x D (100,000 rows of about
  // 110 bytes) sorts past SQLite's memory.
  void SetUp() override {
    OciTest::SetUp();
    logon(a_);
    make_padded_rows(a_);
  }
  void TearDown() override {
    set_temp_limits(kClientDefault, kTotalDefault);
    OciTest::TearDown();
  }

  // Executes `sql` on s and fetches its first row into *st: a sorting
  // query has then written its temporary files, and holds them until it is
  // freed. The status of the execute, or of the fetch when that fails.
  sword Sort(Session& s, const std::string& sql, OCIStmt** st) {
    *st = s.prepare(sql);
    sword rc = OCIStmtExecute(s.svc, *st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) return rc;
    char first[128];
    OCIDefine* d = nullptr;
    OCIDefineByPos(*st, &d, s.err, 1, first, sizeof first, SQLT_STR, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    return OCIStmtFetch(*st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
  }
  // Sort() that must succeed.
  OCIStmt* OpenSorted(Session& s, const std::string& sql) {
    OCIStmt* st = nullptr;
    EXPECT_EQ(OCI_SUCCESS, Sort(s, sql, &st)) << s.error();
    return st;
  }
  // Sort() that must fail with ORA-01652; the statement is freed.
  void ExpectRefused(Session& s, const std::string& sql) {
    OCIStmt* st = nullptr;
    EXPECT_EQ(OCI_ERROR, Sort(s, sql, &st));
    EXPECT_EQ(1652, s.error_code()) << s.error();
    EXPECT_NE(std::string::npos, s.error().find("unable to extend temp segment by ")) << s.error();
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }

  // A session of the client named `client`, logged on.
  void LogonAs(Session& s, const std::string& client) {
    ASSERT_EQ(OCI_SUCCESS,
              OCIAttrSet(s.ses, OCI_HTYPE_SESSION, const_cast<char*>(client.c_str()),
                         static_cast<ub4>(client.size()), OCI_ATTR_CLIENT_IDENTIFIER, s.err));
    logon(s);
  }

  Session a_;
};

const char* const kSortingQueries[] = {
    "SELECT COUNT(DISTINCT T.N || '-' || D.N || T.PAD) FROM T, D",
    "SELECT T.N, D.N, T.PAD FROM T, D ORDER BY T.PAD || D.N DESC, T.N",
    "SELECT COUNT(*) FROM (SELECT T.N, D.N, T.PAD FROM T, D GROUP BY T.N, D.N, T.PAD)",
};

// Each query sorts past a small budget and fails with ORA-01652; the
// session runs its next statement, the open transaction keeps its change,
// and no temporary byte stays held. Within the default budget the same
// query runs and gives its bytes back when freed.
TEST_F(TempFilesTest, ASortPastTheBudgetFailsAloneAndGivesItsBytesBack) {
  for (const char* sql : kSortingQueries) {
    SCOPED_TRACE(sql);
    set_temp_limits(kSmallBudget, kTotalDefault);
    a_.ok("INSERT INTO D VALUES (10)");  // opens a transaction
    ExpectRefused(a_, sql);
    EXPECT_EQ(0u, temporary_bytes());
    EXPECT_EQ((Rows{{"11"}}), a_.query("SELECT COUNT(*) FROM D"));
    a_.ok("ROLLBACK");
    EXPECT_EQ((Rows{{"10"}}), a_.query("SELECT COUNT(*) FROM D"));

    set_temp_limits(kClientDefault, kTotalDefault);
    OCIStmt* st = OpenSorted(a_, sql);
    EXPECT_GT(temporary_bytes(), kSmallBudget);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    EXPECT_EQ(0u, temporary_bytes());
  }
}

// Sessions of one client share its budget: while one holds a sorted
// cursor, another session of the client is refused, and a session of
// another client is served; once the cursor goes, the client is served again.
TEST_F(TempFilesTest, AClientsSessionsShareOneBudget) {
  const std::string sql = kSortingQueries[1];
  Session first, second, other;
  LogonAs(first, "client-1");
  LogonAs(second, "client-1");
  LogonAs(other, "client-2");
  OCIStmt* held = OpenSorted(first, sql);
  const std::uint64_t one_sort = temporary_bytes();
  ASSERT_GT(one_sort, 0u);
  // Room for one sort per client, not two.
  set_temp_limits(one_sort + one_sort / 2, kTotalDefault);

  ExpectRefused(second, sql);

  OCIStmt* st = OpenSorted(other, sql);
  OCIHandleFree(st, OCI_HTYPE_STMT);

  OCIHandleFree(held, OCI_HTYPE_STMT);
  st = OpenSorted(second, sql);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(0u, temporary_bytes());
}

}  // namespace
}  // namespace ocitest
