// The independent RPC peer (rpcgen + the system's ONC RPC library) against
// the real agent, over TCP and UDP on the launcher's port.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/agent_process.h"

namespace vnh {
namespace {

using namespace vnh::test;

// Runs the peer; its exit status and everything it printed.
int run_peer(const std::string& transport, int port, std::string* output) {
  std::string command = std::string(VNH_RPC_PEER) + " " + transport + " " + std::to_string(port);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) *output += line;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RpcPeer, TheAgentAnswersAnIndependentClient) {
  TempDir dir;
  AgentProcess agent;
  ASSERT_TRUE(agent.start({})) << agent.error();
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    std::string output;
    EXPECT_EQ(run_peer(transport, agent.port(), &output), 0) << output;
    EXPECT_FALSE(contains(output, "FAIL")) << output;
    EXPECT_TRUE(contains(output, "ok version_mismatch")) << output;
  }
  EXPECT_TRUE(agent.running());
  agent.send_signal(SIGTERM);
  EXPECT_EQ(agent.wait_exit(), 0);
  EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
}

}  // namespace
}  // namespace vnh
