// The running agent as a test fixture: started through the launcher with its
// databases in a temporary directory (OCISQLITE_DIR: the scratch databases
// "demo" and "e2e" are made at their first log-on as SYSTEM/MANAGER, others a
// test makes with CreateDatabase) and its log at level 7,
// ready once the log says "server starting" and a datagram is answered (all
// its threads are up then); stopped with SIGTERM, which must end it with
// status 0 and no sanitizer report.
//
//   class MyE2E : public vnh::test::AgentTest {
//    protected:
//     void SetUp() override {
//       AgentTest::SetUp();
//       if (HasFatalFailure()) return;
//       ... connect to 127.0.0.1:agent_.port() ...
//     }
//   };
//
// A test that must see the agent end (SIGTERM with connected clients) calls
// StopAgent() itself; TearDown then does nothing more.
//
// FixtureSessionTest adds a client connected as SCOTT to the fixture database
// (harness/fixture_db.h, built in the test's directory) with one cursor;
// ClientSession is one more client of an agent.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "client/agent_client.h"
#include "harness/agent_process.h"
#include "harness/fixture_db.h"

namespace vnh::test {

// One more client of an agent: its connection, a session and a cursor.
struct ClientSession {
  client::AgentClient client;
  client::AgentSession session{&client};
  uint32_t cursor = 0;

  // "", or what failed.
  std::string Open(int port, const std::string& user, const std::string& password,
                   const std::string& database) {
    if (!client.Open("127.0.0.1", port)) return client.error();
    if (session.Open(user, password, database) != 0) return session.message();
    return client.AllocCursor(session.conn(), &cursor) == 0 ? "" : "allocate cursor";
  }

  int Exec(const std::string& sql) { return client.ExecDirect(cursor, sql); }
};

// Sanitizer builds keep freed memory aside and add bookkeeping of their
// own: there the agent's resident figures are printed, not checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentFiguresHold = false;
#else
inline constexpr bool kResidentFiguresHold = true;
#endif

// Resident growth in KiB from `before` to `now`, checked against a limit
// where the figures hold.
inline void ExpectGrowthBelow(long before_kb, long now_kb, long limit_kb) {
  if (kResidentFiguresHold) {
    EXPECT_LT(now_kb - before_kb, limit_kb);
  }
}

// Whether one of the diagnostics of `handle` (a cursor or a connection)
// contains `text`.
inline bool ErrorsContain(client::AgentClient& client, uint32_t handle, const std::string& text) {
  for (const std::string& e : client.Errors(handle)) {
    if (contains(e, text)) return true;
  }
  return false;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override { StartAgent(); }
  void TearDown() override { StopAgent(); }

  void StartAgent() {
    ASSERT_TRUE(
        agent_.start({.args = {"+loglevel", "7", "+logfile", log_path()}, .env = agent_env_}))
        << agent_.error();
    started_ = true;
    ASSERT_TRUE(
        wait_until([&] { return contains(read_file(log_path()), "server starting"); }, 10000))
        << agent_.stderr_text();
    ASSERT_TRUE(agent_.wait_serving()) << agent_.stderr_text();
  }

  void StopAgent() {
    if (!started_) return;
    started_ = false;
    // An agent that ended before it was asked to says how (status, standard
    // error, the end of its log).
    ASSERT_TRUE(agent_.send_signal(SIGTERM))
        << "the agent had ended, status " << agent_.wait_exit() << "; stderr:\n"
        << agent_.stderr_text() << "\nlog tail:\n"
        << LogTail();
    EXPECT_EQ(agent_.wait_exit(), 0) << agent_.stderr_text();
    // Sanitizer builds of the agent report races, memory errors, leaks and
    // undefined behaviour here (and then end with another status: the
    // thread sanitizer's is 66).
    EXPECT_TRUE(agent_.sanitizer_report().empty()) << agent_.sanitizer_report();
  }

  std::string log_path() const { return dir_.file("agent.log"); }

  // Makes the database a client names `name` (SYSTEM/MANAGER) in the
  // agent's database directory: a client's log-on creates none but "demo".
  void CreateDatabase(const std::string& name) {
    ASSERT_EQ(vnh::ocisqlite::create_database(dir_.file(name + ".db").c_str()), 0) << name;
  }

  // The last lines of the agent's log (a few KiB).
  std::string LogTail() const {
    const std::string log = read_file(log_path());
    constexpr size_t kTail = 4096;
    return log.size() <= kTail ? log : log.substr(log.size() - kTail);
  }

  TempDir dir_;
  AgentProcess agent_;
  // The agent's environment of every test: its databases in dir_, where a
  // log-on may create the scratch databases.
  std::vector<std::pair<std::string, std::string>> BaseEnv() const {
    return {{"OCISQLITE_DIR", dir_.path()}, {"OCISQLITE_CREATE_NAMES", "demo:e2e"}};
  }

  // The agent's environment: BaseEnv(). A test may add to it (an INI file in
  // VNHCONFIG, say) before AgentTest::SetUp starts the agent.
  std::vector<std::pair<std::string, std::string>> agent_env_ = BaseEnv();

  // Starts the agent (at AgentTest::SetUp) with these lines as the "Limits"
  // section of its settings file.
  void UseLimits(const std::string& lines) {
    agent_env_.emplace_back("VNHCONFIG", dir_.write("agent.ini", "[Limits]\n" + lines));
  }

 private:
  bool started_ = false;
};

class FixtureSessionTest : public AgentTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture::build_fixture_db(database_), "");
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SCOTT", "TIGER", kFixtureName), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
  }

  // Built at dir_/fixture.db: the agent reaches it by its name, in its
  // database directory (a path would need the agent's permission).
  std::string database_ = dir_.file("fixture.db");
  static constexpr const char* kFixtureName = "fixture";
  client::AgentClient client_;
  client::AgentSession session_{&client_};
  uint32_t cursor_ = 0;
};

}  // namespace vnh::test
