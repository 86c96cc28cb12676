// Stored-procedure calls end to end: a client of the agent calls SCOTT's
// programs on the fixture database over RPC, with an output value coming
// back after the result sets the call opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"
#include "harness/fixture_db.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;
using client::Rowset;
using vnh::testing::MakeDataset;
using vnh::testing::OwnedDataset;
using vnh::testing::SetValue;
using Rows = std::vector<std::vector<std::string>>;

// Statuses the agent returns: 80 when output values wait as a one-row result, 73 when the call has
// nothing further.
constexpr int kNoMoreResults = 73;
constexpr int kOutputValues = 80;

// FixtureSessionTest supplies client_ and cursor_, with a session on the fixture database.
class OraProcE2E : public FixtureSessionTest {
 protected:
  // The rows of one fetch, each column as text.
  Rows FetchOnce(uint16_t rows) {
    Rowset rs;
    // One fetch, no loop: an empty answer means the current result is drained; a fetch of 0 rows
    // still returns the row of output values.
    EXPECT_EQ(client_.Fetch(cursor_, rows, &rs), 0);
    Rows out;
    for (uint32_t r = 0; r < rs.ds.row_count; ++r) {
      std::vector<std::string> row;
      for (uint16_t c = 0; c < rs.ds.col_count; ++c) row.push_back(CellText(rs.ds, c, r));
      out.push_back(row);
    }
    return out;
  }
};

TEST_F(OraProcE2E, OutputValuesAndAResultSetOfOneCall) {
  ASSERT_EQ(client_.ExecDirect(cursor_,
                               "CREATE OR REPLACE PROCEDURE RAISE_AND_LIST (P_EMPNO IN NUMBER, "
                               "P_NEW_SAL OUT NUMBER, P_EMPS OUT SYS_REFCURSOR) IS\n"
                               "BEGIN\n"
                               "  RAISE_SALARY(P_EMPNO, 50, P_NEW_SAL);\n"
                               "  OPEN P_EMPS FOR SELECT ENAME, SAL FROM EMP WHERE DEPTNO = 20 "
                               "ORDER BY EMPNO;\n"
                               "END RAISE_AND_LIST;"),
            0);
  // Column 0 is the IN employee number; column 1, a double, receives P_NEW_SAL; P_EMPS has no
  // marker, so its cursor becomes the call's result set.
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtDouble, 8}}, 1));
  SetValue(params.get(), 0, 0, int32_t{7369});
  ASSERT_EQ(client_.Prepare(cursor_, "{call RAISE_AND_LIST(?, ?)}"), 0);
  std::vector<DAEColDesc> described;
  ASSERT_EQ(client_.DescribeParams(cursor_, &described), 0);
  ASSERT_EQ(described.size(), 2u);
  // The described parameters are named by direction, "*I" for input and "*O" for output.
  EXPECT_STREQ(described[0].name, "*I");
  EXPECT_STREQ(described[1].name, "*O");
  ASSERT_EQ(client_.Bind(cursor_, params.get()), 0);
  ASSERT_EQ(client_.Execute(cursor_), 0) << "the result set is current";
  // SMITH already shows 850, since the raise runs before the procedure opens the cursor.
  EXPECT_EQ(FetchOnce(10), (Rows{{"SMITH", "850"}, {"JONES", "2975"}, {"FORD", "3000.25"}}));
  EXPECT_TRUE(FetchOnce(10).empty());
  // Only once the result set is drained does MoreResults turn to the output value, the same 850.
  EXPECT_EQ(client_.MoreResults(cursor_), kOutputValues);
  EXPECT_EQ(FetchOnce(0), (Rows{{"850"}}));
  EXPECT_EQ(client_.MoreResults(cursor_), kNoMoreResults);

  // A function's result, and a call the server refuses.
  OwnedDataset count(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
  SetValue(count.get(), 1, 0, int32_t{30});
  // With no result set, ExecDirect itself returns kOutputValues; column 0 receives the function's
  // value, 3 for department 30.
  ASSERT_EQ(client_.ExecDirect(cursor_, "{? = call EMP_COUNT(?)}", count.get()), kOutputValues);
  EXPECT_EQ(FetchOnce(0), (Rows{{"3"}}));
  // An unknown procedure fails with status 15.
  EXPECT_EQ(client_.ExecDirect(cursor_, "{call NO_SUCH_PROC}"), 15);
}

}  // namespace
}  // namespace vnh::test
