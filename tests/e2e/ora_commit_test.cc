// A commit across two schemas through the agent, the agent killed with
// SIGKILL while the commit is half done: the next log-on finds the rows in
// both schemas. A second agent on the same databases serves a client
// throughout.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;

// A client logged on as SYSTEM to "e2e", with one cursor.
struct SystemSession {
  AgentClient client;
  AgentSession session{&client};
  uint32_t cursor = 0;

  std::string Open(int port) {
    if (!client.Open("127.0.0.1", port)) return client.error();
    if (session.Open("SYSTEM", "MANAGER", "e2e") != 0) return session.message();
    return client.AllocCursor(session.conn(), &cursor) == 0 ? "" : "allocate cursor";
  }

  // The first column of every row of `sql`, joined by blanks.
  std::string Column(const std::string& sql) {
    if (client.ExecDirect(cursor, sql) != 0) return "failed: " + sql;
    client::Rowset rows;
    if (client.Fetch(cursor, 100, &rows) != 0) return "fetch failed";
    std::string out;
    for (uint32_t r = 0; r < rows.ds.row_count; ++r) {
      out += (r ? " " : "") + client::CellText(rows.ds, 0, r);
    }
    (void)client.CloseCursor(cursor);
    return out;
  }
};

class OraCommitE2E : public AgentTest {};

TEST_F(OraCommitE2E, ACommitAcrossSchemasSurvivesAKilledAgent) {
  SystemSession served;
  ASSERT_EQ(served.Open(agent_.port()), "");
  for (const char* sql : {"CREATE USER a IDENTIFIED BY a", "CREATE TABLE SYSTEM.L (X NUMBER)",
                          "CREATE TABLE A.L (X NUMBER)"}) {
    ASSERT_EQ(served.client.ExecDirect(served.cursor, sql), 0) << sql;
  }
  // The agent that is killed: its commit stops after the first schema file.
  TempDir crashing_dir;
  AgentProcess crashing;
  std::vector<std::pair<std::string, std::string>> env = BaseEnv();
  env.emplace_back("OCISQLITE_TEST_FUNCTIONS", "1");
  ASSERT_TRUE(crashing.start({.args = {"+logfile", crashing_dir.file("agent.log")}, .env = env}))
      << crashing.error();
  ASSERT_TRUE(crashing.wait_serving()) << crashing.stderr_text();
  SystemSession arming;
  ASSERT_EQ(arming.Open(crashing.port()), "");
  ASSERT_EQ(arming.Column("SELECT TEST_CRASH_AT('BETWEEN_SCHEMAS') FROM DUAL"), "0");
  SystemSession writer;  // a session begun after the crash point was set
  ASSERT_EQ(writer.Open(crashing.port()), "");
  constexpr uint32_t kAutocommit = 0x22030000u;
  ASSERT_EQ(writer.client.SetOption(writer.session.conn(), kAutocommit, 0), 0);
  for (const char* sql : {"INSERT INTO SYSTEM.L VALUES (1)", "INSERT INTO A.L VALUES (1)"}) {
    ASSERT_EQ(writer.client.ExecDirect(writer.cursor, sql), 0) << sql;
  }
  EXPECT_NE(writer.client.Commit(writer.session.conn()), 0);  // no answer: the agent is gone
  EXPECT_EQ(crashing.wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(crashing.sanitizer_report().empty()) << crashing.sanitizer_report();
  EXPECT_EQ(served.Column("SELECT 1 FROM DUAL"), "1");
  // A new session's log-on finishes the commit.
  SystemSession later;
  ASSERT_EQ(later.Open(agent_.port()), "");
  EXPECT_EQ(later.Column("SELECT X FROM SYSTEM.L"), "1");
  EXPECT_EQ(later.Column("SELECT X FROM A.L"), "1");
}

}  // namespace
}  // namespace vnh::test
