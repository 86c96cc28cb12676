// The independent peer (dbsv_peer, rpcgen and libtirpc) against the real
// agent: every call it makes is answered and decodes, with statuses of
// their kind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

#include "harness/agent_process.h"

namespace vnh::test {
namespace {

std::string peer_path() {
  return std::string(VNH_BINARY_DIR) + "/tests/peers/dbsv_peer";
}

// Runs the peer against a port; its output and exit status.
int run_peer(int port, std::string* output) {
  const std::string command = peer_path() + " " + std::to_string(port) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) *output += buffer;
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines of the peer's output that begin with `prefix`.
int count_lines(const std::string& output, const std::string& prefix) {
  std::istringstream lines(output);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(DbsvPeer, RepresentativeCallsAreAnsweredAndDecode) {
  ASSERT_EQ(access(peer_path().c_str(), X_OK), 0) << "peer not built: " << peer_path();
  AgentProcess agent;
  ASSERT_TRUE(agent.start({})) << agent.error();
  std::string output;
  EXPECT_EQ(run_peer(agent.port(), &output), 0) << output;
  EXPECT_EQ(count_lines(output, "ok "), 26) << output;
  EXPECT_TRUE(contains(output, "ok 0 PROC_UNAVAIL\nok 54 PROC_UNAVAIL\nok 67 PROC_UNAVAIL\n"))
      << output;
  ASSERT_TRUE(agent.send_signal(SIGTERM));
  EXPECT_EQ(agent.wait_exit(), 0) << agent.stderr_text();
  EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
}

}  // namespace
}  // namespace vnh::test
