// Transactions as Oracle runs them: visibility between sessions, implicit
// commits, statement-level failure, savepoints, serializable snapshots,
// cursors across commit and rollback, and lock waits.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

class TransactionTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(a_);
    logon(b_);
    a_.ok("CREATE TABLE t (id NUMBER PRIMARY KEY)");
  }
  std::size_t count(Session& s) { return s.query("SELECT id FROM t").size(); }

  Session a_, b_;
};

TEST_F(TransactionTest, ChangesAreVisibleToOthersOnlyAfterCommit) {
  a_.ok("INSERT INTO t VALUES (1)");
  EXPECT_EQ(1u, count(a_));
  EXPECT_EQ(0u, count(b_));
  ASSERT_EQ(OCI_SUCCESS, OCITransCommit(a_.svc, a_.err, OCI_DEFAULT));
  EXPECT_EQ(1u, count(b_));
  a_.ok("DELETE FROM t");
  ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a_.svc, a_.err, OCI_DEFAULT));
  EXPECT_EQ(1u, count(a_));
  // Commit on success makes one statement durable at once.
  ASSERT_EQ(OCI_SUCCESS, a_.exec("INSERT INTO t VALUES (2)", OCI_COMMIT_ON_SUCCESS));
  EXPECT_EQ(2u, count(b_));
}

TEST_F(TransactionTest, EndingASessionRollsBack) {
  {
    Session c;
    logon(c);
    c.ok("INSERT INTO t VALUES (7)");
  }
  EXPECT_EQ(0u, count(b_));
}

TEST_F(TransactionTest, DdlCommitsTheOpenTransaction) {
  a_.ok("INSERT INTO t VALUES (1)");
  a_.ok("CREATE TABLE u (x NUMBER)");
  EXPECT_EQ(1u, count(b_));
  // Even a failing DDL statement commits first.
  a_.ok("INSERT INTO t VALUES (2)");
  EXPECT_EQ(OCI_ERROR, a_.exec("CREATE TABLE u (x NUMBER)"));
  EXPECT_EQ(2u, count(b_));
}

TEST_F(TransactionTest, FailedStatementKeepsTheTransaction) {
  a_.ok("INSERT INTO t VALUES (1)");
  EXPECT_EQ(OCI_ERROR, a_.exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(1, a_.error_code());
  a_.ok("INSERT INTO t VALUES (2)");
  a_.ok("COMMIT");
  EXPECT_EQ(2u, count(b_));
}

TEST_F(TransactionTest, Savepoints) {
  a_.ok("INSERT INTO t VALUES (1)");
  a_.ok("SAVEPOINT first");
  a_.ok("INSERT INTO t VALUES (2)");
  a_.ok("SAVEPOINT second");
  a_.ok("INSERT INTO t VALUES (3)");
  a_.ok("ROLLBACK TO SAVEPOINT second");
  EXPECT_EQ(2u, count(a_));
  a_.ok("ROLLBACK WORK TO first");
  EXPECT_EQ(1u, count(a_));
  EXPECT_EQ(OCI_ERROR, a_.exec("ROLLBACK TO SAVEPOINT nowhere"));
  EXPECT_EQ(1086, a_.error_code());
  EXPECT_EQ("ORA-01086: savepoint 'NOWHERE' never established in this session or is invalid",
            a_.error());
  a_.ok("COMMIT");
  EXPECT_EQ(1u, count(b_));
  // A savepoint does not outlive its transaction.
  EXPECT_EQ(OCI_ERROR, a_.exec("ROLLBACK TO SAVEPOINT first"));
  EXPECT_EQ(1086, a_.error_code());
}

TEST_F(TransactionTest, SerializableKeepsOneSnapshot) {
  ASSERT_EQ(OCI_SUCCESS, OCITransStart(a_.svc, a_.err, 0, OCI_TRANS_NEW | OCI_TRANS_SERIALIZABLE))
      << a_.error();
  EXPECT_EQ(0u, count(a_));
  b_.ok("INSERT INTO t VALUES (1)");
  b_.ok("COMMIT");
  EXPECT_EQ(0u, count(a_));  // still the snapshot taken at the start
  EXPECT_EQ(OCI_ERROR, a_.exec("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(8177, a_.error_code());
  ASSERT_EQ(OCI_SUCCESS, OCITransRollback(a_.svc, a_.err, OCI_DEFAULT));
  EXPECT_EQ(1u, count(a_));
  // Read committed (the default) sees each commit at once.
  b_.ok("INSERT INTO t VALUES (3)");
  b_.ok("COMMIT");
  EXPECT_EQ(2u, count(a_));
}

// A session makes its dictionary views when it first needs them; one
// whose first call begins a transaction has them in it and after its
// rollback.
TEST_F(TransactionTest, AFirstCallThatBeginsATransactionStillSeesTheDictionary) {
  Session fresh;
  logon(fresh);
  ASSERT_EQ(OCI_SUCCESS,
            OCITransStart(fresh.svc, fresh.err, 0, OCI_TRANS_NEW | OCI_TRANS_SERIALIZABLE))
      << fresh.error();
  const std::string tables = "SELECT TABLE_NAME FROM ALL_TABLES WHERE OWNER = 'SYSTEM'";
  EXPECT_EQ((Rows{{"T"}}), fresh.query(tables));
  ASSERT_EQ(OCI_SUCCESS, OCITransRollback(fresh.svc, fresh.err, OCI_DEFAULT));
  EXPECT_EQ((Rows{{"T"}}), fresh.query(tables));
  EXPECT_EQ((Rows{{"X"}}), fresh.query("SELECT DUMMY FROM DUAL"));
}

TEST_F(TransactionTest, OpenCursorSurvivesCommitAndRollback) {
  for (int i = 1; i <= 5; ++i) a_.ok("INSERT INTO t VALUES (" + std::to_string(i) + ")");
  a_.ok("COMMIT");
  OCIStmt* st = a_.prepare("SELECT id FROM t ORDER BY id");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(a_.svc, st, a_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  int id = 0;
  OCIDefine* d = nullptr;
  OCIDefineByPos(st, &d, a_.err, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr,
                 OCI_DEFAULT);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, a_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(1, id);
  a_.ok("DELETE FROM t WHERE id = 4");  // the cursor keeps the rows it was opened on
  a_.ok("COMMIT");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(st, a_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
  EXPECT_EQ(2, id);
  a_.ok("INSERT INTO t VALUES (9)");
  a_.ok("ROLLBACK");
  std::vector<int> rest;
  while (OCIStmtFetch(st, a_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
    rest.push_back(id);
  EXPECT_EQ((std::vector<int>{3, 4, 5}), rest);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(4u, count(a_));
}

// An open cursor does not pin an old snapshot: a later query of the same
// session sees what other sessions committed meanwhile.
TEST_F(TransactionTest, NewQueriesSeeCommitsWhileACursorIsOpen) {
  a_.ok("INSERT INTO t VALUES (1)");
  a_.ok("INSERT INTO t VALUES (2)");
  a_.ok("COMMIT");
  OCIStmt* st = a_.prepare("SELECT id FROM t");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(a_.svc, st, a_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
  b_.ok("INSERT INTO t VALUES (3)");
  b_.ok("COMMIT");
  EXPECT_EQ(3u, count(a_));
  EXPECT_EQ(2u, a_.fetch_all(st).size());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(TransactionTest, LockWaitEndsWithResourceBusy) {
  a_.ok("INSERT INTO t VALUES (1)");
  EXPECT_EQ(OCI_ERROR, b_.exec("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(54, b_.error_code());
  a_.ok("COMMIT");
  b_.ok("INSERT INTO t VALUES (2)");
  b_.ok("COMMIT");
  EXPECT_EQ(2u, count(a_));
}

}  // namespace
}  // namespace ocitest
