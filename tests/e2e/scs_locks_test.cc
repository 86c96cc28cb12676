// How long a lock-concurrency cursor's row locks last, end to end. While
// the cursor is open another session cannot lock its rows; under
// autocommit the locks end when the cursor's result ends (close, free, a
// new statement on it), unless another lock cursor of the session is still
// open; without autocommit they stay until the transaction ends. Another
// session asks for the rows with FOR UPDATE NOWAIT, which fails at once
// (ORA-00054) while they are locked, and then ends its own transaction.
#include <gtest/gtest.h>

#include <string>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

constexpr uint32_t kOptAutocommit = 0x22030000u;
constexpr const char* kQuery = "SELECT K, V FROM L ORDER BY K";

// How the client's cursor ends its result.
enum class End { kClose, kFree, kNewStatement };

class ScsLocksE2E : public ScsE2E {
 protected:
  void SetUp() override {
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(other_.Exec("CREATE TABLE L (K NUMBER(5) PRIMARY KEY, V VARCHAR2(10))"), 0);
    for (int k = 1; k <= 6; ++k) {
      ASSERT_EQ(other_.Exec("INSERT INTO L VALUES (" + std::to_string(k) + ", 'v')"), 0);
    }
  }

  // Whether the other session finds the rows locked (it keeps no lock).
  bool Locked() {
    const int rc = other_.Exec("SELECT K FROM L FOR UPDATE NOWAIT");
    if (rc == 0) {
      EXPECT_EQ(other_.client.Commit(other_.session.conn()), 0);
      return false;
    }
    std::string errors;
    for (const std::string& e : other_.client.Errors(other_.cursor)) errors += e + "\n";
    EXPECT_NE(errors.find("ORA-00054"), std::string::npos) << errors;
    return true;
  }

  // Ends the cursor's result as `end` says; then its rows are free for any
  // session's writes. The cursor is freed.
  void EndResultAndWrite(uint32_t cursor, End end) {
    switch (end) {
      case End::kClose:
        ASSERT_EQ(client_.CloseCursor(cursor), 0);
        break;
      case End::kFree:
        ASSERT_EQ(client_.FreeCursor(cursor), 0);
        break;
      case End::kNewStatement:
        ASSERT_EQ(client_.Prepare(cursor, "SELECT V FROM L WHERE K = 1"), 0);
        break;
    }
    EXPECT_FALSE(Locked()) << "after the cursor's result ended";
    EXPECT_EQ(other_.Exec("UPDATE L SET V = 'w' WHERE K = 1"), 0);
    if (end != End::kFree) {
      ASSERT_EQ(client_.FreeCursor(cursor), 0);
    }
  }

  // A lock-concurrency cursor of the client's session, executed and
  // scrolled to its first rowset.
  void OpenLockCursor(uint32_t cursor, int32_t type, int32_t keyset_size) {
    ASSERT_EQ(client_.SetOption(cursor, kOptCursorType, type), 0);
    ASSERT_EQ(client_.SetOption(cursor, kOptConcurrency, kLock), 0);
    ASSERT_EQ(client_.SetOption(cursor, kOptRowsetSize, 2), 0);
    if (keyset_size != 0) {
      ASSERT_EQ(client_.SetOption(cursor, kOptKeysetSize, keyset_size), 0);
    }
    ASSERT_EQ(client_.ExecDirect(cursor, kQuery), 0) << Errors();
    ScrollFetchArgs args{cursor, kFirst, 1};
    RowsetRes res{};
    const bool called = client_.Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res);
    ASSERT_TRUE(called);
    EXPECT_EQ(res.status, 0);
    client::AgentClient::Free<xdr_p26_res>(&res);
  }
};

TEST_F(ScsLocksE2E, UnderAutocommitTheLocksEndWithTheCursorsResult) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t keyset_size;
    End end;
  } cases[] = {
      {"keyset_closed", kKeyset, 0, End::kClose},
      {"window_closed", kKeyset, 3, End::kClose},
      {"dynamic_closed", kDynamic, 0, End::kClose},
      {"static_closed", kStatic, 0, End::kClose},
      {"keyset_freed", kKeyset, 0, End::kFree},
      {"dynamic_given_a_new_statement", kDynamic, 0, End::kNewStatement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t cursor = 0;
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor), 0);
    ASSERT_NO_FATAL_FAILURE(OpenLockCursor(cursor, c.type, c.keyset_size));
    EXPECT_TRUE(Locked()) << "while the cursor is open";
    ASSERT_NO_FATAL_FAILURE(EndResultAndWrite(cursor, c.end));
  }
}

// The client's own SELECT ... FOR UPDATE on a forward-only cursor: under
// autocommit its locks end with its result as a lock cursor's do.
TEST_F(ScsLocksE2E, UnderAutocommitAForUpdateQuerysLocksEndWithItsResult) {
  const struct {
    const char* name;
    End end;
    bool executed_again;
  } cases[] = {
      {"closed", End::kClose, false},
      {"freed", End::kFree, false},
      {"given_a_new_statement", End::kNewStatement, false},
      {"executed_again", End::kClose, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t cursor = 0;
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor), 0);
    ASSERT_EQ(client_.Prepare(cursor, "SELECT K, V FROM L FOR UPDATE"), 0) << Errors();
    ASSERT_EQ(client_.Execute(cursor), 0) << Errors();
    client::Rowset rows;
    ASSERT_EQ(client_.Fetch(cursor, 2, &rows), 0);
    EXPECT_TRUE(Locked()) << "while the cursor is open";
    if (c.executed_again) {
      ASSERT_EQ(client_.CloseCursor(cursor), 0);
      ASSERT_EQ(client_.Execute(cursor), 0) << Errors();
      EXPECT_TRUE(Locked()) << "executed again";
    }
    ASSERT_NO_FATAL_FAILURE(EndResultAndWrite(cursor, c.end));
  }
}

TEST_F(ScsLocksE2E, AnOpenForUpdateQueryKeepsTheSessionsLocks) {
  uint32_t second = 0;
  ASSERT_EQ(client_.AllocCursor(session_.conn(), &second), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT K FROM L WHERE K < 3 FOR UPDATE"), 0) << Errors();
  ASSERT_EQ(client_.ExecDirect(second, "SELECT K FROM L WHERE K > 3 FOR UPDATE"), 0) << Errors();
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_TRUE(Locked()) << "the second query is still open";
  ASSERT_EQ(client_.CloseCursor(second), 0);
  EXPECT_FALSE(Locked()) << "both closed";
}

TEST_F(ScsLocksE2E, WithoutAutocommitAForUpdateQuerysLocksEndWithTheTransaction) {
  ASSERT_EQ(client_.SetOption(session_.conn(), kOptAutocommit, 0), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT K FROM L FOR UPDATE"), 0) << Errors();
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_TRUE(Locked()) << "closed, the transaction still open";
  ASSERT_EQ(client_.Commit(session_.conn()), 0);
  EXPECT_FALSE(Locked()) << "committed";
}

TEST_F(ScsLocksE2E, AnotherOpenLockCursorKeepsTheSessionsLocks) {
  uint32_t second = 0;
  ASSERT_EQ(client_.AllocCursor(session_.conn(), &second), 0);
  ASSERT_NO_FATAL_FAILURE(OpenLockCursor(cursor_, kKeyset, 0));
  ASSERT_NO_FATAL_FAILURE(OpenLockCursor(second, kDynamic, 0));
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_TRUE(Locked()) << "the second cursor is still open";
  ASSERT_EQ(client_.CloseCursor(second), 0);
  EXPECT_FALSE(Locked()) << "both cursors closed";
}

TEST_F(ScsLocksE2E, WithoutAutocommitTheLocksEndWithTheTransaction) {
  ASSERT_EQ(client_.SetOption(session_.conn(), kOptAutocommit, 0), 0);
  ASSERT_NO_FATAL_FAILURE(OpenLockCursor(cursor_, kKeyset, 0));
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_TRUE(Locked()) << "closed, the transaction still open";
  ASSERT_EQ(client_.Commit(session_.conn()), 0);
  EXPECT_FALSE(Locked()) << "committed";
}

}  // namespace
}  // namespace vnh::test
