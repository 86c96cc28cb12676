// A commit across two schemas through the agent, the agent killed with
// SIGKILL while the commit is half done: the next log-on finds the rows in
// both schemas. A second agent on the same databases serves a client
// throughout. A commit that fails on a full disk is not answered as done
// later.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

// The first column of every row of `sql`, joined by blanks.
std::string Column(ClientSession* s, const std::string& sql) {
  if (s->Exec(sql) != 0) return "failed: " + sql;
  client::Rowset rows;
  if (s->client.Fetch(s->cursor, 100, &rows) != 0) return "fetch failed";
  std::string out;
  for (uint32_t r = 0; r < rows.ds.row_count; ++r) {
    out += (r ? " " : "") + client::CellText(rows.ds, 0, r);
  }
  (void)s->client.CloseCursor(s->cursor);
  return out;
}

// A client logged on as SYSTEM to "e2e", or what failed.
std::string OpenSystem(ClientSession* s, int port) {
  return s->Open(port, "SYSTEM", "MANAGER", "e2e");
}

class OraCommitE2E : public AgentTest {};

TEST_F(OraCommitE2E, ACommitAcrossSchemasSurvivesAKilledAgent) {
  ClientSession served;
  ASSERT_EQ(OpenSystem(&served, agent_.port()), "");
  for (const char* sql : {"CREATE USER a IDENTIFIED BY a", "CREATE TABLE SYSTEM.L (X NUMBER)",
                          "CREATE TABLE A.L (X NUMBER)"}) {
    ASSERT_EQ(served.Exec(sql), 0) << sql;
  }
  // The agent that is killed: its commit stops after the first schema file.
  TempDir crashing_dir;
  AgentProcess crashing;
  std::vector<std::pair<std::string, std::string>> env = BaseEnv();
  env.emplace_back("OCISQLITE_TEST_FUNCTIONS", "1");
  ASSERT_TRUE(crashing.start({.args = {"+logfile", crashing_dir.file("agent.log")}, .env = env}))
      << crashing.error();
  ASSERT_TRUE(crashing.wait_serving()) << crashing.stderr_text();
  ClientSession arming;
  ASSERT_EQ(OpenSystem(&arming, crashing.port()), "");
  ASSERT_EQ(Column(&arming, "SELECT TEST_CRASH_AT('BETWEEN_SCHEMAS') FROM DUAL"), "0");
  ClientSession writer;  // a session begun after the crash point was set
  ASSERT_EQ(OpenSystem(&writer, crashing.port()), "");
  constexpr uint32_t kAutocommit = 0x22030000u;
  ASSERT_EQ(writer.client.SetOption(writer.session.conn(), kAutocommit, 0), 0);
  for (const char* sql : {"INSERT INTO SYSTEM.L VALUES (1)", "INSERT INTO A.L VALUES (1)"}) {
    ASSERT_EQ(writer.Exec(sql), 0) << sql;
  }
  EXPECT_NE(writer.client.Commit(writer.session.conn()), 0);  // no answer: the agent is gone
  EXPECT_EQ(crashing.wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(crashing.sanitizer_report().empty()) << crashing.sanitizer_report();
  EXPECT_EQ(Column(&served, "SELECT 1 FROM DUAL"), "1");
  // A new session's log-on finishes the commit.
  ClientSession later;
  ASSERT_EQ(OpenSystem(&later, agent_.port()), "");
  EXPECT_EQ(Column(&later, "SELECT X FROM SYSTEM.L"), "1");
  EXPECT_EQ(Column(&later, "SELECT X FROM A.L"), "1");
}

// An agent with the test functions on.
class OraCommitFaultsE2E : public AgentTest {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_TEST_FUNCTIONS", "1");
    AgentTest::SetUp();
  }
};

// A COMMIT whose log write meets a full disk fails, and SQLite rolls the
// transaction back: the next COMMIT says so (ORA-02091) instead of
// answering success for nothing, and work done after it commits as usual.
TEST_F(OraCommitFaultsE2E, ACommitLostToAFullDiskIsNotAnsweredAsDoneLater) {
  ClientSession owner;
  ASSERT_EQ(OpenSystem(&owner, agent_.port()), "");
  ASSERT_EQ(owner.Exec("CREATE TABLE SYSTEM.F (X NUMBER)"), 0);
  ASSERT_EQ(Column(&owner, "SELECT TEST_FULL_LOG() FROM DUAL"), "0");
  ClientSession writer;  // a session begun after the full disk's seam is in place
  ASSERT_EQ(OpenSystem(&writer, agent_.port()), "");
  constexpr uint32_t kAutocommit = 0x22030000u;
  ASSERT_EQ(writer.client.SetOption(writer.session.conn(), kAutocommit, 0), 0);
  ASSERT_EQ(writer.Exec("INSERT INTO SYSTEM.F VALUES (1)"), 0);
  ASSERT_EQ(Column(&owner, "SELECT TEST_FULL_LOG() FROM DUAL"), "0");  // for the COMMIT's write

  EXPECT_NE(writer.client.Commit(writer.session.conn()), 0);
  EXPECT_NE(writer.client.Commit(writer.session.conn()), 0);
  EXPECT_TRUE(
      ErrorsContain(writer.client, writer.session.conn(), "ORA-02091: transaction rolled back"));
  EXPECT_EQ(Column(&owner, "SELECT COUNT(*) FROM SYSTEM.F"), "0");

  ASSERT_EQ(writer.Exec("INSERT INTO SYSTEM.F VALUES (2)"), 0);
  EXPECT_EQ(writer.client.Commit(writer.session.conn()), 0);
  EXPECT_EQ(Column(&owner, "SELECT X FROM SYSTEM.F"), "2");
}

}  // namespace
}  // namespace vnh::test
