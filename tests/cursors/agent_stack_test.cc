// The agent's whole method-table stack, as start-up builds it (the XA layer
// over the scrollable-cursor layer over the driver): a disconnect breaks the
// call running on its connection before it waits for any layer's lock, so
// it never waits for a statement's whole run.
#include <gtest/gtest.h>
#include <ocisqlite_hooks.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "harness/wait_until.h"
#include "oracle/o-xathread.h"
#include "server/dae_errors.h"
#include "tests/cursors/scs_session.h"

namespace vnh {
namespace {

const DRV_MethodTable& AgentTop() {
  static DRV_Descriptor descriptor = [] {
    DRV_Descriptor d{kDrvThreaded, &scstest::Top()};
    XT_Install(&d);
    return d;
  }();
  return *descriptor.table;
}

TEST(AgentStack, DisconnectBreaksTheRunningStatementFirst) {
  ocisqlite::enable_test_functions(true);  // TEST_SLEEP on the sessions begun from here
  uint32_t env = 0;
  uint32_t conn = 0;
  uint32_t cursor = 0;
  ASSERT_EQ(AgentTop().Init(nullptr, &env), kDaeOk);
  char name[32] = {};  // asked before any cursor, as a broker does
  ASSERT_EQ(AgentTop().GetInfo(env, 0x11010000u, name, sizeof name, nullptr), kDaeOk);
  ConnectInfo info{};
  info.user = strdup("SCOTT");
  info.password = strdup("TIGER");
  info.connect_string = strdup(scstest::FixtureDb().c_str());
  ASSERT_EQ(AgentTop().Connect(env, &info, &conn), kDaeOk);
  std::free(info.user);
  std::free(info.password);
  std::free(info.connect_string);
  ASSERT_EQ(AgentTop().AllocCursor(conn, &cursor), kDaeOk);
  ASSERT_EQ(AgentTop().Prepare(cursor, "SELECT TEST_SLEEP(20000) FROM DUAL"), kDaeOk);

  // The disconnect comes while the statement runs in the database; had it
  // waited for the statement instead of breaking it, the statement would
  // have ended well.
  std::atomic<int> executed{-1};
  std::thread statement([&] { executed = AgentTop().Execute(cursor); });
  ASSERT_TRUE(test::wait_until([] { return ocisqlite::current_waits().in_test_sleep == 1; }));
  EXPECT_EQ(AgentTop().Disconnect(conn), kDaeOk);
  statement.join();
  EXPECT_NE(executed.load(), kDaeOk);
  EXPECT_EQ(AgentTop().FreeCursor(cursor), kDaeInvalidArgument);  // gone with its connection
  EXPECT_EQ(AgentTop().Term(env), kDaeOk);
}

}  // namespace
}  // namespace vnh
