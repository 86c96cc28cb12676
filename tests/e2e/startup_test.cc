// The agent process as the broker starts it: command line, response files,
// settings file, log file, signals, socket list and message catalogue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/agent_process.h"

namespace vnh::test {
namespace {

// ---- a raw RPC call, enough to get some reply ------------------------------

// A call of program 300272 version 2, procedure 0, null credentials.
std::vector<uint8_t> call_message() {
  const uint32_t words[] = {0x1234, 0, 2, 300272, 2, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    uint32_t be = htonl(w);
    const auto* p = reinterpret_cast<const uint8_t*>(&be);
    bytes.insert(bytes.end(), p, p + 4);
  }
  return bytes;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// Sends one call as a single-fragment record over TCP and returns the reply's
// record mark, or 0 when no reply came.
uint32_t tcp_reply_mark(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  uint32_t mark = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::vector<uint8_t> body = call_message();
    uint32_t call_mark = htonl(0x80000000u | static_cast<uint32_t>(body.size()));
    body.insert(body.begin(), reinterpret_cast<uint8_t*>(&call_mark),
                reinterpret_cast<uint8_t*>(&call_mark) + 4);
    if (write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()) &&
        readable(fd, 5000) && read(fd, &mark, 4) == 4) {
      mark = ntohl(mark);
    }
  }
  close(fd);
  return mark;
}

bool udp_gets_reply(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  std::vector<uint8_t> body = call_message();
  bool replied = false;
  if (sendto(fd, body.data(), body.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) > 0 &&
      readable(fd, timeout_ms)) {
    uint8_t reply[512];
    replied = recv(fd, reply, sizeof reply, 0) >= 12;
  }
  close(fd);
  return replied;
}

// ---- fixtures -----------------------------------------------------------------

class StartupTest : public ::testing::Test {
 protected:
  std::string log_path() const { return dir_.file("agent.log"); }
  std::string log_text() const { return read_file(log_path()); }
  bool wait_for_log(const std::string& needle, int timeout_ms = 10000) const {
    return wait_until([&] { return contains(log_text(), needle); }, timeout_ms);
  }
  // Starts the agent with a DEBUG log file and the extra arguments, and waits
  // for the log line that says it is up.
  void start_logged(std::vector<std::string> extra = {}, AgentOptions options = {},
                    const std::string& ready = "server starting") {
    options.args = {"+loglevel", "7", "+logfile", log_path()};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(agent_.start(options)) << agent_.error();
    ASSERT_TRUE(wait_for_log(ready)) << log_text() << agent_.stderr_text();
  }
  void stop_with_sigterm() {
    ASSERT_TRUE(agent_.send_signal(SIGTERM));
    EXPECT_EQ(agent_.wait_exit(), 0) << agent_.stderr_text();
  }
  // Whatever a test expected of the agent, a sanitizer build reported nothing.
  void TearDown() override {
    EXPECT_TRUE(agent_.sanitizer_report().empty()) << agent_.sanitizer_report();
  }

  TempDir dir_;
  AgentProcess agent_;
};

// ---- command line -----------------------------------------------------------------

TEST_F(StartupTest, UsageAndStatus1WithoutSocketListOrWithABadOption) {
  struct Case {
    const char* name;
    AgentOptions options;
  };
  const Case cases[] = {
      {"no_internal", {.args = {}, .through_launcher = false}},
      {"bad_option", {.args = {"+bogus"}}},
      {"ambiguous_option", {.args = {"+no"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    ASSERT_TRUE(agent.start(c.options)) << agent.error();
    EXPECT_EQ(agent.wait_exit(), 1);
    EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
    EXPECT_TRUE(contains(agent.stderr_text(), "Usage:\n  vnhagent [-CmijrlLd] [+noautocommit]"))
        << agent.stderr_text();
  }
}

TEST_F(StartupTest, ResponseFileSuppliesTheOptions) {
  std::string args = dir_.write(
      "agent.args", "+internal \"tcp=3,udp=4\"\n+loglevel 7\n+logfile " + log_path() + "\n");
  ASSERT_TRUE(agent_.start({.args = {"@" + args}})) << agent_.error();
  ASSERT_TRUE(wait_for_log("server starting")) << agent_.stderr_text();
  EXPECT_NE(tcp_reply_mark(agent_.port()), 0u);
  stop_with_sigterm();
}

TEST_F(StartupTest, MissingResponseFileEndsWithStatus1) {
  const std::string missing = dir_.file("absent.args");
  ASSERT_TRUE(agent_.start({.args = {"@" + missing}})) << agent_.error();
  EXPECT_EQ(agent_.wait_exit(), 1);
  EXPECT_TRUE(contains(agent_.stderr_text(),
                       "unable to open response file " + missing + "\nserver shutting down\n"))
      << agent_.stderr_text();
}

// ---- log and signals ----------------------------------------------------------------

TEST_F(StartupTest, LogFileLinesAndOrderlyShutdownOnSigterm) {
  start_logged();
  stop_with_sigterm();
  std::string log = log_text();
  // Day header, then time-stamped lines.
  EXPECT_EQ(log.rfind("\n\t\t", 0), 0u) << log;
  EXPECT_TRUE(contains(log, " server starting\n")) << log;
  size_t got = log.find(" got SIGTERM\n");
  size_t down = log.find(" server shutting down\n");
  ASSERT_NE(got, std::string::npos) << log;
  ASSERT_NE(down, std::string::npos) << log;
  EXPECT_LT(got, down);
}

TEST_F(StartupTest, SighupAndSigpipeDoNotStopTheAgent) {
  start_logged();
  ASSERT_TRUE(agent_.send_signal(SIGHUP));
  ASSERT_TRUE(wait_for_log("got SIGHUP"));
  ASSERT_TRUE(agent_.send_signal(SIGHUP));
  ASSERT_TRUE(wait_until(
      [&] {
        std::string log = log_text();
        return log.find("got SIGHUP") != log.rfind("got SIGHUP");
      },
      10000))
      << log_text();
  // A SIGPIPE that ended the process would end it before it could answer
  // a call made after the signal was sent.
  ASSERT_TRUE(agent_.send_signal(SIGPIPE));
  EXPECT_NE(tcp_reply_mark(agent_.port()), 0u);
  EXPECT_TRUE(agent_.running());
  stop_with_sigterm();
}

// Bits of a /proc status mask line ("SigBlk:\t0000000000004007").
uint64_t proc_mask(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":\t");
  return at == std::string::npos ? 0
                                 : strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

TEST_F(StartupTest, ShutdownSignalsBlockedInEveryThreadAndPipeIgnored) {
  start_logged();
  ASSERT_TRUE(agent_.wait_serving()) << agent_.stderr_text();  // every thread of start-up is up
  auto bit = [](int s) { return uint64_t{1} << (s - 1); };
  const uint64_t shutdown_set = bit(SIGINT) | bit(SIGTERM) | bit(SIGQUIT) | bit(SIGHUP);
  const std::string tasks = "/proc/" + std::to_string(agent_.pid()) + "/task";
  auto task_count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tasks)) n += e.exists() ? 1 : 0;
    return n;
  };
  // An open connection has a thread of its own, created after start-up (a
  // sanitizer runtime may have added a thread of its own before).
  const int before_connection = task_count();
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(agent_.port());
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(wait_until([&] { return task_count() > before_connection; }, 10000));
  DIR* dir = opendir(tasks.c_str());
  ASSERT_NE(dir, nullptr);
  int threads = 0;
  int blocking = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string status = read_file(tasks + "/" + e->d_name + "/status");
    SCOPED_TRACE(e->d_name);
    EXPECT_NE(proc_mask(status, "SigIgn") & bit(SIGPIPE), 0u);
    if ((proc_mask(status, "SigBlk") & shutdown_set) == shutdown_set) ++blocking;
    ++threads;
  }
  closedir(dir);
  // The signal thread shows them unblocked while it waits in sigwait; every
  // other thread blocks them.
  EXPECT_GE(threads, 3);
  EXPECT_GE(blocking, threads - 1);
  close(client);
  // Only the shutdown signals: whatever the launcher's parent had blocked is undone.
  // Creating a thread blocks every signal for a moment (in the C library, and
  // longer under the thread sanitizer), so the mask is read until it settles.
  uint64_t main_mask = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        main_mask =
            proc_mask(read_file("/proc/" + std::to_string(agent_.pid()) + "/status"), "SigBlk");
        return main_mask == shutdown_set;
      },
      10000))
      << std::hex << main_mask;
  stop_with_sigterm();
}

TEST_F(StartupTest, NoLogFileWithoutALogLevel) {
  ASSERT_TRUE(agent_.start({.args = {"+logfile", log_path(), "+debug"}})) << agent_.error();
  ASSERT_TRUE(agent_.wait_for_stderr("vnhagent: server starting\n")) << agent_.stderr_text();
  stop_with_sigterm();
  EXPECT_FALSE(std::filesystem::exists(log_path()));
  EXPECT_TRUE(contains(agent_.stderr_text(), "vnhagent: got SIGTERM\n"));
}

// ---- settings file ---------------------------------------------------------------------

TEST_F(StartupTest, SettingsFileFromVnhconfig) {
  struct Case {
    const char* name;
    const char* ini;
    bool scrambled;
    bool capped;
  };
  const Case cases[] = {
      {"defaults", "", false, false},
      {"encryption_on",
       "[Communications]\nDataEncryption = Yes\nSendSize = 0x1000\nReceiveSize = 8k\n", true,
       false},
      {"encryption_off", "[Communications]\nDataEncryption = true\n", false, false},
      {"sizes_capped", "[Communications]\nSendSize = 0xFFFFFFFF\nReceiveSize = 99999999999\n",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string ini = dir.write("vnh.ini", c.ini);
    std::string log = dir.file("agent.log");
    AgentProcess agent;
    ASSERT_TRUE(
        agent.start({.args = {"+loglevel", "7", "+logfile", log}, .env = {{"VNHCONFIG", ini}}}))
        << agent.error();
    ASSERT_TRUE(wait_until([&] { return contains(read_file(log), "server starting"); }, 10000))
        << agent.stderr_text();
    uint32_t mark = tcp_reply_mark(agent.port());
    ASSERT_NE(mark & 0x80000000u, 0u) << std::hex << mark;
    EXPECT_EQ((mark & 0x40000000u) != 0, c.scrambled) << std::hex << mark;
    EXPECT_EQ(contains(read_file(log), "capped at"), c.capped) << read_file(log);
    ASSERT_TRUE(agent.send_signal(SIGTERM));
    EXPECT_EQ(agent.wait_exit(), 0);
    EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
  }
}

// A soft descriptor limit below what the connections need (1,024 is many
// systems' default) is raised toward the hard limit at start-up, rather
// than the connections cut to what it carries.
TEST_F(StartupTest, ASoftDescriptorLimitIsRaisedForTheConnections) {
  // 100 connections of 8 sessions: 64 kept, 5 for each of 64 prepared XA
  // branches, and 41 descriptors for each connection and for the datagrams.
  constexpr rlim_t kNeeded = 64 + 5 * 64 + 41 * 101;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kNeeded) {
    GTEST_SKIP() << "the hard descriptor limit (" << saved.rlim_max << ") is below " << kNeeded;
  }
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::string ini = dir_.write("vnh.ini", "[Limits]\nMaxConnections=100\n");
  AgentOptions options;
  options.env = {{"VNHCONFIG", ini}};
  start_logged({}, options);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(
      contains(log_text(), "descriptor limit raised from 1024 to " + std::to_string(kNeeded)))
      << log_text();
  EXPECT_FALSE(contains(log_text(), "MaxConnections 100 lowered")) << log_text();
  EXPECT_TRUE(contains(read_file("/proc/" + std::to_string(agent_.pid()) + "/limits"),
                       std::to_string(kNeeded)));
  stop_with_sigterm();
}

// ---- socket list ---------------------------------------------------------------------------

TEST_F(StartupTest, SocketListItemsThatCannotBeInstalled) {
  const char* lists[] = {"icmp=5",   "tcp=3,udp=4,", "tcp=3x",
                         "tcp=-1",   "tcp= 3",       "udp=99999999999999999999",
                         "tcp=4000", "udp=0x4",      "tcp=9"};
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    AgentProcess agent;
    ASSERT_TRUE(agent.start({.args = {"+debug", "+internal", list}})) << agent.error();
    EXPECT_EQ(agent.wait_exit(), 1);
    EXPECT_TRUE(agent.sanitizer_report().empty()) << agent.sanitizer_report();
    std::string err = agent.stderr_text();
    EXPECT_TRUE(contains(err, "vnhagent: xprt == NULL(2)\n")) << err;
    EXPECT_TRUE(contains(err, "protocol (")) << err;
    EXPECT_TRUE(contains(err, "vnhagent: svc_install() failed\nvnhagent: server shutting down\n"))
        << err;
  }
}

TEST_F(StartupTest, EmptySocketListMeansTcp3AndUdp4) {
  start_logged({"+internal", ""});
  EXPECT_NE(tcp_reply_mark(agent_.port()), 0u);
  EXPECT_TRUE(udp_gets_reply(agent_.port(), 5000));
  stop_with_sigterm();
}

TEST_F(StartupTest, SingleTcpItemServesTcpOnly) {
  start_logged({"+internal", "tcp=3"});
  EXPECT_NE(tcp_reply_mark(agent_.port()), 0u);
  EXPECT_FALSE(udp_gets_reply(agent_.port(), 300));
  stop_with_sigterm();
}

// ---- message catalogue ---------------------------------------------------------------------

TEST_F(StartupTest, MessageCatalogueTranslatesLogFormats) {
  if (system("command -v msgfmt >/dev/null 2>&1") != 0) GTEST_SKIP() << "msgfmt not installed";
  std::string po = dir_.write("varnholt.po",
                              "msgid \"\"\n"
                              "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                              "msgid \"server starting\"\n"
                              "msgstr \"serveur en route\"\n");
  std::string mo_dir = dir_.file("locale/C.UTF-8/LC_MESSAGES");
  std::filesystem::create_directories(mo_dir);
  ASSERT_EQ(system(("msgfmt -o '" + mo_dir + "/varnholt.mo' '" + po + "'").c_str()), 0);
  AgentOptions options;
  options.env = {{"VNH_LOCALEDIR", dir_.file("locale")}, {"LC_ALL", "C.UTF-8"}};
  options.unset_env = {"LANGUAGE"};
  start_logged({}, options, " serveur en route\n");
  stop_with_sigterm();
}

}  // namespace
}  // namespace vnh::test
