// Hostile request patterns against the running agent: calls that declare
// much and send little, arguments over the request bound. In each the agent
// lives, answers another client within a second while the pattern runs, and
// its resident memory returns to its level afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using Clock = std::chrono::steady_clock;

// A number field of /proc/<pid>/status ("VmRSS" in KiB, "Threads").
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// VmRSS in KiB once two readings 200 ms apart differ by at most 1%.
long SettledRssKb(pid_t pid) {
  long last = StatusField(pid, "VmRSS");
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long now = StatusField(pid, "VmRSS");
    if (std::labs(now - last) * 100 <= last) return now;
    last = now;
  }
  return last;
}

// A TCP connection that writes raw record bytes and reads raw replies.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Send(const std::vector<uint32_t>& units) {
    std::vector<uint32_t> wire;
    for (uint32_t u : units) wire.push_back(htonl(u));
    const size_t n = wire.size() * sizeof(uint32_t);
    return fd_ >= 0 && send(fd_, wire.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }

  // The accept status of the next reply (0 success, 4 GARBAGE_ARGS), or -1
  // when none comes within 10 s.
  int ReplyStatus() {
    uint32_t mark = 0;
    if (!Read(&mark, 4)) return -1;
    std::vector<uint32_t> body((ntohl(mark) & 0x7FFFFFFFu) / 4);
    if (body.size() < 6 || !Read(body.data(), body.size() * 4)) return -1;
    // xid, REPLY, MSG_ACCEPTED, verifier flavour and length, accept status
    return static_cast<int>(ntohl(body[5]));
  }

 private:
  bool Read(void* into, size_t n) {
    for (size_t done = 0; done < n;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t got = recv(fd_, static_cast<char*>(into) + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
};

constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kProcBind = 13;
constexpr uint32_t kProcGetErrors = 3;

// A call's header (AUTH_NULL) for a record of `record_bytes` after the mark.
std::vector<uint32_t> CallHeader(uint32_t record_bytes, uint32_t proc) {
  return {kLastFragment | record_bytes, 7, 0, 2, kDbsvProgram, kDbsvVersion, proc, 0, 0, 0, 0};
}

// A bind of one fixed-text column of `width` declaring `rows` rows, with no
// cell: 24 bytes of arguments after the 40-byte header.
std::vector<uint32_t> BindHeader(uint32_t record_bytes, uint32_t width, uint32_t rows) {
  std::vector<uint32_t> units = CallHeader(record_bytes, kProcBind);
  units.insert(units.end(), {1, 1, 1, rows, kCtFixedText, width});
  return units;
}

class ResourceBoundsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "demo"), 0) << session_.message();
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
  }

  // A legitimate client's query, start to answer, on its open session.
  std::chrono::milliseconds TimedQuery() {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(client_.ExecDirect(cursor_, "SELECT 1 FROM DUAL"), 0);
    client::Rowset rows;
    EXPECT_EQ(client_.Fetch(cursor_, 1, &rows), 0);
    EXPECT_EQ(rows.ds.row_count, 1u);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }

  client::AgentClient client_;
  client::AgentSession session_{&client_};
  uint32_t cursor_ = 0;
};

// Binds that declare 2^20 rows of 100 bytes and stall before the first cell
// hold what they sent, not the 100 MiB they declared.
TEST_F(ResourceBoundsTest, StalledBindsHoldWhatTheySent) {
  constexpr int kStalled = 40;
  const pid_t pid = agent_.pid();
  const long threads = StatusField(pid, "Threads");
  const long rss_before = SettledRssKb(pid);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(agent_.port()));
    ASSERT_TRUE(stalled.back()->Send(BindHeader(64u << 20, 100, 1u << 20)));
  }
  ASSERT_TRUE(wait_until([&] { return StatusField(pid, "Threads") >= threads + kStalled; }, 5000));
  const long rss_stalled = SettledRssKb(pid);
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  stalled.clear();
  ASSERT_TRUE(wait_until([&] { return StatusField(pid, "Threads") <= threads; }, 5000));
  const long rss_after = SettledRssKb(pid);
  std::printf("stalled binds: %ld KiB resident before, %ld with %d stalled, %ld after\n",
              rss_before, rss_stalled, kStalled, rss_after);
  // An idle connection costs some 20 KiB (its thread); the declared
  // columns would have cost 2 MiB of NULL indicators each.
  EXPECT_LT((rss_stalled - rss_before) / kStalled, 256);
  EXPECT_LT(rss_after - rss_before, 4 * 1024);
}

// Binds that send 100,000 one-byte texts before stalling hold memory for
// what they sent (many small blocks), which goes back to the system when
// they are gone.
TEST_F(ResourceBoundsTest, MemoryOfClosedConnectionsGoesBack) {
  constexpr int kStalled = 20;
  constexpr uint32_t kSentRows = 100000;
  const pid_t pid = agent_.pid();
  const long threads = StatusField(pid, "Threads");
  const long rss_before = SettledRssKb(pid);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(agent_.port()));
    std::vector<uint32_t> units = CallHeader(64u << 20, kProcBind);
    units.insert(units.end(), {1, 1, 1, 1u << 20, kCtTextCell, 16});
    for (uint32_t r = 0; r < kSentRows; ++r) units.insert(units.end(), {0, 1, 0x61000000u});
    ASSERT_TRUE(stalled.back()->Send(units));
  }
  const long rss_stalled = SettledRssKb(pid);
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  stalled.clear();
  ASSERT_TRUE(wait_until([&] { return StatusField(pid, "Threads") <= threads; }, 5000));
  const long rss_after = SettledRssKb(pid);
  std::printf("half-sent binds: %ld KiB resident before, %ld with %d stalled, %ld after\n",
              rss_before, rss_stalled, kStalled, rss_after);
  EXPECT_GT(rss_stalled - rss_before, kStalled * 2 * 1024);  // some 5 MiB each
  EXPECT_LT(rss_after - rss_before, 8 * 1024);
}

// The agent's bound of one call's arguments, set to 1 MiB.
class RequestBoundTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("VNHCONFIG",
                            dir_.write("agent.ini", "[Limits]\nMaxRequestBytes=1048576\n"));
    ResourceBoundsTest::SetUp();
  }
};

TEST_F(RequestBoundTest, ArgumentsOverTheBoundAreRefusedAndTheConnectionServes) {
  constexpr uint32_t kGarbageArgs = 4;
  RawConnection raw(agent_.port());
  // 200 rows of 10 KB: 2 MB declared, refused before any cell.
  ASSERT_TRUE(raw.Send(BindHeader(64, 10000, 200)));
  EXPECT_EQ(raw.ReplyStatus(), static_cast<int>(kGarbageArgs));
  std::vector<uint32_t> get_errors = CallHeader(44, kProcGetErrors);
  get_errors.push_back(0);  // handle
  ASSERT_TRUE(raw.Send(get_errors));
  EXPECT_EQ(raw.ReplyStatus(), 0);
  // Under the bound the same bind decodes (and fails on its unknown cursor).
  std::vector<uint32_t> small = BindHeader(64 + 10 * 4, 10000, 10);
  small.insert(small.end(), 10, 0xFFFFFFFFu);
  ASSERT_TRUE(raw.Send(small));
  EXPECT_EQ(raw.ReplyStatus(), 0);
  EXPECT_TRUE(contains(read_file(log_path()), "arguments of procedure 13 refused"));
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
}

}  // namespace
}  // namespace vnh::test
