// What the driver's value, statement and function tests share: a client of
// the running agent on a scratch database (or the fixture database), as a
// narrow or a Unicode client, that runs statements with parameter datasets
// and reads every row back as text, with the columns' descriptions; and
// the agent restarted with the settings a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"
#include "harness/fixture_db.h"
#include "support/agent_fixture.h"

namespace vnh::test {

using Rows = std::vector<std::vector<std::string>>;
using Settings = std::vector<std::pair<std::string, std::string>>;

class OraE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    Connect();
  }
  void TearDown() override {
    Disconnect();
    AgentTest::TearDown();
  }

  // A new session (and cursor) on the running agent, as user on database
  // (a scratch database by default).
  void Connect(bool unicode = false, const std::string& user = "SYSTEM",
               const std::string& password = "MANAGER", const std::string& database = "e2e") {
    Disconnect();
    client_ = std::make_unique<client::AgentClient>();
    ASSERT_TRUE(client_->Open("127.0.0.1", agent_.port())) << client_->error();
    session_ = std::make_unique<client::AgentSession>(client_.get());
    ASSERT_EQ(session_->Open(user, password, database, unicode), 0) << session_->message();
    ASSERT_EQ(client_->AllocCursor(session_->conn(), &cursor_), 0);
  }
  void Disconnect() {
    session_.reset();
    client_.reset();
  }

  // Stops the agent and starts it again with `settings` in its environment
  // (its databases stay).
  void Restart(const Settings& settings) {
    Disconnect();
    StopAgent();
    agent_env_ = BaseEnv();
    agent_env_.insert(agent_env_.end(), settings.begin(), settings.end());
    StartAgent();
  }

  // Runs sql with optional parameters (kept by the caller); the status.
  int Exec(const std::string& sql, DAEDataset* params = nullptr) {
    (void)client_->CloseCursor(cursor_);
    return client_->ExecDirect(cursor_, sql, params);
  }

  // The cursor's diagnostics, one text.
  std::string Errors() {
    std::string all;
    for (const std::string& e : client_->Errors(cursor_)) all += e + "\n";
    return all;
  }

  // Every row of the cursor's result, each cell as text.
  Rows FetchAll() {
    Rows rows;
    for (;;) {
      client::Rowset rs;
      const int rc = client_->Fetch(cursor_, 50, &rs);
      EXPECT_EQ(rc, 0) << Errors();
      if (rc != 0 || rs.ds.row_count == 0) return rows;
      for (uint32_t r = 0; r < rs.ds.row_count; ++r) {
        std::vector<std::string> row;
        for (uint16_t c = 0; c < rs.ds.col_count; ++c) {
          row.push_back(client::CellText(rs.ds, c, r));
        }
        rows.push_back(row);
      }
    }
  }

  // Runs a query and returns its rows (none when it fails).
  Rows Query(const std::string& sql, DAEDataset* params = nullptr) {
    const int rc = Exec(sql, params);
    EXPECT_EQ(rc, 0) << sql << "\n" << Errors();
    return rc == 0 ? FetchAll() : Rows{};
  }

  // The result columns of the statement on the cursor.
  std::vector<DAEColDesc> Describe() {
    std::vector<DAEColDesc> cols;
    EXPECT_EQ(client_->DescribeCols(cursor_, &cols), 0) << Errors();
    return cols;
  }

  std::unique_ptr<client::AgentClient> client_;
  std::unique_ptr<client::AgentSession> session_;
  uint32_t cursor_ = 0;
};

// The same on the fixture database, as SCOTT.
class OraFixtureE2E : public OraE2E {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture::build_fixture_db(dir_.file("fixture.db")), "");
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    Connect(false);
  }
  // By its name in the agent's database directory (a path would need a
  // directory the agent allows).
  void Connect(bool unicode) { OraE2E::Connect(unicode, "SCOTT", "TIGER", "fixture"); }
};

}  // namespace vnh::test
