// Rows read ahead, end to end: after a fetch of a full rowset the agent
// reads the next rowset while the client decodes this one. A client must
// see exactly the rows it would see without it, in order, whatever the
// sizes of its fetches and whatever else it asks in between; the rows held
// count against its memory until a fetch takes them or the result goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/agent_client.h"
#include "server/dae_errors.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentSession;
using client::CellText;
using client::Rowset;

constexpr int kRows = 10000;  // of the query below

// 1 MiB for what the agent holds for its clients: rows held ahead that a
// close did not give back would exhaust it within a few of the rounds below.
class ReadAheadE2E : public AgentTest {
 protected:
  void SetUp() override {
    UseLimits("MaxMemoryBytes=1048576\n");
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "e2e"), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &query_), 0);
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &other_), 0);
    ASSERT_EQ(client_.ExecDirect(other_, "CREATE TABLE D (N NUMBER(4))"), 0);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(client_.ExecDirect(other_, "INSERT INTO D VALUES (" + std::to_string(i) + ")"), 0);
    }
  }

  // Fetches `rows` rows of the query and checks that they are the numbers
  // from *next on, as many as asked while the result has them (the memory
  // bound cuts a rowset only when held rows were not given back); false
  // once the result has no more.
  bool FetchAndCheck(uint16_t rows, int* next) {
    Rowset rs;
    EXPECT_EQ(client_.Fetch(query_, rows, &rs), 0)
        << ::testing::PrintToString(client_.Errors(query_));
    EXPECT_EQ(rs.ds.row_count, std::min<uint32_t>(rows, kRows - *next));
    for (uint32_t r = 0; r < rs.ds.row_count; ++r, ++*next) {
      EXPECT_EQ(CellText(rs.ds, 0, r), std::to_string(*next));
    }
    return rs.ds.row_count > 0;
  }

  client::AgentClient client_;
  AgentSession session_{&client_};
  uint32_t query_ = 0;
  uint32_t other_ = 0;
};

TEST_F(ReadAheadE2E, FetchesSeeEveryRowOnceAndHeldRowsGoWithTheResult) {
  // 10,000 rows: 0 to 9999 in order, each beside 100 characters (a
  // rowset of 1,000 rows is some 100 KB).
  const std::string query = "SELECT D1.N * 1000 + D2.N * 100 + D3.N * 10 + D4.N, '" +
                            std::string(100, 'x') + "' FROM D D1, D D2, D D3, D D4 ORDER BY 1";
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(client_.ExecDirect(query_, query), 0);
    int next = 0;
    for (const uint16_t rows : {1000, 1000, 300, 1500, 1000})
      ASSERT_TRUE(FetchAndCheck(rows, &next));
    // Another statement of the session, committed, between two fetches:
    // the open result still shows the rows of its start.
    ASSERT_EQ(client_.ExecDirect(other_, "UPDATE D SET N = N + 10"), 0);
    ASSERT_EQ(client_.Commit(session_.conn()), 0);
    ASSERT_TRUE(FetchAndCheck(1000, &next));
    ASSERT_EQ(client_.ExecDirect(other_, "UPDATE D SET N = N - 10"), 0);
    ASSERT_EQ(client_.Commit(session_.conn()), 0);
    if (round % 2 == 0) {
      ASSERT_EQ(client_.CloseCursor(query_), 0);  // with the rows read ahead held
      continue;
    }
    while (FetchAndCheck(1000, &next)) {
    }
    EXPECT_EQ(next, kRows);
  }
}

}  // namespace
}  // namespace vnh::test
