// Process-level test support: start the built vnhagent (normally through the
// launcher, on a port the kernel chooses), signal it, wait for its exit
// status with a time-out, and read what it wrote.
//
//   TempDir dir;
//   AgentProcess agent;
//   ASSERT_TRUE(agent.start({.args = {"+loglevel", "7", "+logfile", dir.file("log")}}))
//       << agent.error();
//   ... connect to 127.0.0.1:agent.port() ...
//   agent.send_signal(SIGTERM);
//   EXPECT_EQ(agent.wait_exit(), 0);
//   EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
//   EXPECT_NE(read_file(dir.file("log")).find("server shutting down"), std::string::npos);
//
// A sanitizer report of the agent is also written to the test's standard
// error when the AgentProcess goes, checked or not. The agent runs with the
// address sanitizer's SIGSEGV handler held exclusive (ASAN_OPTIONS), so
// that a fault is reported even though the agent resets that signal.
//
// Header-only (library `agent-process`); tests and benchmarks include it as
// "harness/agent_process.h". Paths come from VNH_BINARY_DIR (set for every
// test executable and for the benchmarks that start the agent).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/wait_until.h"

extern char** environ;

namespace vnh::test {

inline std::string launcher_path() {
  return std::string(VNH_BINARY_DIR) + "/tools/launcher";
}
inline std::string agent_path() {
  return std::string(VNH_BINARY_DIR) + "/vnhagent";
}

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool contains(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The names in the directory `dir`, sorted.
inline std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory under /tmp, removed with everything in it when it goes.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vnh-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file (creating its directory) and returns its path.
  std::string write(const std::string& name, const std::string& contents) const {
    std::string full = file(name);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ignored);
    std::ofstream(full, std::ios::binary) << contents;
    return full;
  }

 private:
  std::string path_;
};

struct AgentOptions {
  std::vector<std::string> args;                              // after "+internal tcp=3,udp=4"
  std::vector<std::pair<std::string, std::string>> env = {};  // set in the agent's environment
  std::vector<std::string> unset_env = {};                    // removed from it
  bool through_launcher = true;  // false: run vnhagent directly (no sockets, no +internal)
};

class AgentProcess {
 public:
  AgentProcess() = default;
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;
  ~AgentProcess() {
    if (child_ > 0 && exit_status_ == kRunning) {
      if (agent_ > 0) kill(agent_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    pass_on_sanitizer_report();
  }

  // Starts the agent; through the launcher it waits (up to timeout_ms) for
  // the launcher's "launcher: port=N pid=P" line. False with error() set when
  // that fails.
  bool start(const AgentOptions& options, int timeout_ms = 10000) {
    std::vector<std::string> argv;
    if (options.through_launcher) {
      argv = {launcher_path(), agent_path()};
    } else {
      argv = {agent_path()};
    }
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = environment(options);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return fail("pipe");
    const std::string err_path = dir_.file("stderr");
    child_ = fork();
    if (child_ < 0) return fail("fork");
    if (child_ == 0) exec_child(argv, env, out[1], err_path);
    close(out[1]);
    stdout_fd_ = out[0];
    stderr_path_ = err_path;
    if (!options.through_launcher) {
      agent_ = child_;
      return true;
    }
    return read_port_line(timeout_ms);
  }

  int port() const { return port_; }
  pid_t pid() const { return agent_; }
  const std::string& error() const { return error_; }

  bool send_signal(int signal_number) const {
    return agent_ > 0 && kill(agent_, signal_number) == 0;
  }

  // Waits (up to timeout_ms) until the agent answers a datagram. Its log
  // says "server starting" before it installs its transports (and starts
  // their threads); a reply comes once they serve. The call is the null
  // procedure of the agent's program, which is answered ("unavailable").
  bool wait_serving(int timeout_ms = 10000) const {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // xid, call, RPC version 2, program, version 2, procedure 0, no
    // credentials, no verifier.
    const uint32_t call[] = {htonl(1), 0, htonl(2), htonl(300272), htonl(2), 0, 0, 0, 0, 0};
    const bool answered = wait_until(
        [&] {
          (void)sendto(sock, call, sizeof call, 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
          pollfd p{sock, POLLIN, 0};
          return poll(&p, 1, 100) > 0;
        },
        timeout_ms);
    close(sock);
    return answered;
  }

  bool running() {
    poll_exit();
    return exit_status_ == kRunning;
  }

  // The agent's exit status (128 + signal when killed), or -1 when it did
  // not end within timeout_ms; it is then killed.
  int wait_exit(int timeout_ms = 10000) {
    if (!wait_until([this] { return !running(); }, timeout_ms)) {
      if (agent_ > 0) kill(agent_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      exit_status_ = kTimedOut;
      return -1;
    }
    return exit_status_;
  }

  std::string stderr_text() const { return read_file(stderr_path_); }

  // Standard error from the first line of a sanitizer report on, or "". A
  // sanitizer build of the agent (or of the launcher) reports races, memory
  // errors and leaks there ("WARNING: ThreadSanitizer: ...", "ERROR:
  // AddressSanitizer: ...") and undefined behaviour as "runtime error:".
  std::string sanitizer_report() const {
    const std::string text = stderr_text();
    size_t at = std::string::npos;
    for (const char* mark : {"Sanitizer", ": runtime error: "}) at = std::min(at, text.find(mark));
    if (at == std::string::npos) return "";
    const size_t line = text.rfind('\n', at);
    return text.substr(line == std::string::npos ? 0 : line + 1);
  }

  bool wait_for_stderr(const std::string& needle, int timeout_ms = 10000) const {
    return wait_until([&] { return contains(stderr_text(), needle); }, timeout_ms);
  }

 private:
  // The agent's standard error is a file of its own, which the test's output
  // does not show. A report in it goes to the test's standard error as well,
  // whether or not the test looked, so that the run's scan of the test
  // output (tools/dev) finds a report of an agent that a test killed or
  // whose report it did not check.
  void pass_on_sanitizer_report() const {
    if (stderr_path_.empty()) return;
    const std::string report = sanitizer_report();
    if (report.empty()) return;
    fprintf(stderr, "sanitizer report of agent %d:\n%s\n", static_cast<int>(agent_),
            report.c_str());
    fflush(stderr);
  }

  static constexpr int kRunning = -2;
  static constexpr int kTimedOut = -1;

  bool fail(const std::string& what) {
    error_ = what + ": " + strerror(errno);
    return false;
  }

  static std::vector<std::string> environment(const AgentOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      bool dropped = false;
      for (const auto& n : options.unset_env) dropped |= (n == name);
      for (const auto& kv : options.env) dropped |= (kv.first == name);
      if (!dropped) env.push_back(entry);
    }
    for (const auto& kv : options.env) env.push_back(kv.first + "=" + kv.second);
    keep_segv_report(&env);
    return env;
  }

  // The agent sets SIGSEGV to its default action at start, which would
  // replace the address sanitizer's handler: a fault would end it silently
  // (status 139, nothing on standard error). Holding the handler exclusive
  // keeps the report; options given in ASAN_OPTIONS come after, and win.
  static void keep_segv_report(std::vector<std::string>* env) {
    const std::string name = "ASAN_OPTIONS=";
    for (std::string& entry : *env) {
      if (entry.rfind(name, 0) == 0) {
        entry = name + "handle_segv=2:" + entry.substr(name.size());
        return;
      }
    }
    env->push_back(name + "handle_segv=2");
  }

  [[noreturn]] static void exec_child(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, int out_fd,
                                      const std::string& err_path) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(out_fd, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    std::vector<char*> ev;
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }

  bool read_port_line(int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error_ = "no port line from the launcher; stderr: " + stderr_text();
        return false;
      }
      pollfd p{stdout_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
      if (n <= 0) {
        error_ = "launcher ended before its port line; stderr: " + stderr_text();
        return false;
      }
      line.append(buffer, static_cast<size_t>(n));
    }
    unsigned port = 0;
    int pid = 0;
    if (sscanf(line.c_str(), "launcher: port=%u pid=%d", &port, &pid) != 2) {
      error_ = "unexpected launcher output: " + line;
      return false;
    }
    port_ = static_cast<int>(port);
    agent_ = pid;
    return true;
  }

  void poll_exit() {
    if (exit_status_ != kRunning || child_ <= 0) return;
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return;
    if (WIFEXITED(status)) {
      exit_status_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_status_ = 128 + WTERMSIG(status);
    }
  }

  TempDir dir_;  // holds the captured standard error
  std::string stderr_path_;
  std::string error_;
  pid_t child_ = -1;  // the launcher (or the agent when run directly)
  pid_t agent_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
  int exit_status_ = kRunning;
};

}  // namespace vnh::test
