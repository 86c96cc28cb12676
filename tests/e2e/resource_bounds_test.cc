// Hostile request patterns against the running agent: calls that declare
// much and send little, arguments over the request bound, requests sent a
// byte at a time, replies never read, values sent in endless pieces, cursors
// over huge results read ahead when their session runs another statement,
// and a query that fails after its rows were read ahead. In each the agent
// lives, answers another client within a second while the pattern runs, and
// its resident memory returns to its level afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xa.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/dataset_fixture.h"
#include "harness/proc_status.h"
#include "server/dae_errors.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using Clock = std::chrono::steady_clock;

// Readings of the resident size this far apart tell whether it has settled.
constexpr std::chrono::milliseconds kSettleInterval{200};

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
    const std::string wire = Wire(units);
    return SendBytes(wire.data(), wire.size());
  }
  bool SendBytes(const char* bytes, size_t n) {
    return fd_ >= 0 && send(fd_, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
  }

  // Whether the agent has closed the connection (nothing is read otherwise).
  bool Closed() {
    pollfd p{fd_, POLLRDHUP, 0};
    return fd_ < 0 || (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0);
  }

  // The units in network order, as bytes.
  static std::string Wire(const std::vector<uint32_t>& units) {
    std::string wire;
    for (uint32_t u : units) {
      const uint32_t n = htonl(u);
      wire.append(reinterpret_cast<const char*>(&n), sizeof n);
    }
    return wire;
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

  // A cursor of `client` whose insert into P (V CLOB) waits for its value
  // in pieces.
  static uint32_t Waiting(client::AgentClient& client, uint32_t conn) {
    constexpr int kNeedData = 102;
    uint32_t cursor = 0;
    EXPECT_EQ(client.AllocCursor(conn, &cursor), 0);
    vnh::testing::OwnedDataset params(vnh::testing::MakeDataset({{kCtTextCell, 0}}, 1));
    params.ds->cols[0].indicators[0] = kIndDataAtExec;
    EXPECT_EQ(client.Prepare(cursor, "INSERT INTO P VALUES (?)"), 0);
    EXPECT_EQ(client.Bind(cursor, params.ds), 0);
    EXPECT_EQ(client.Execute(cursor), kNeedData);
    EXPECT_EQ(client.ParamData(cursor, nullptr, nullptr), kNeedData);
    return cursor;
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
  const long threads = status_field(pid, "Threads");
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(agent_.port()));
    ASSERT_TRUE(stalled.back()->Send(BindHeader(64u << 20, 100, 1u << 20)));
  }
  ASSERT_TRUE(wait_until([&] { return status_field(pid, "Threads") >= threads + kStalled; }, 5000));
  const long rss_stalled = settled_rss_kb(pid, kSettleInterval);
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  stalled.clear();
  ASSERT_TRUE(wait_until([&] { return status_field(pid, "Threads") <= threads; }, 5000));
  const long rss_after = settled_rss_kb(pid, kSettleInterval);
  std::printf("stalled binds: %ld KiB resident before, %ld with %d stalled, %ld after\n",
              rss_before, rss_stalled, kStalled, rss_after);
  // An idle connection costs some 20 KiB (its thread); the declared
  // columns would have cost 2 MiB of NULL indicators each.
  ExpectGrowthBelow(rss_before, rss_stalled, kStalled * 256);
  ExpectGrowthBelow(rss_before, rss_after, 4 * 1024);
}

// Binds that send 100,000 one-byte texts before stalling hold memory for
// what they sent (many small blocks), which goes back to the system when
// they are gone.
TEST_F(ResourceBoundsTest, MemoryOfClosedConnectionsGoesBack) {
  constexpr int kStalled = 20;
  constexpr uint32_t kSentRows = 100000;
  const pid_t pid = agent_.pid();
  const long threads = status_field(pid, "Threads");
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(agent_.port()));
    std::vector<uint32_t> units = CallHeader(64u << 20, kProcBind);
    units.insert(units.end(), {1, 1, 1, 1u << 20, kCtTextCell, 16});
    for (uint32_t r = 0; r < kSentRows; ++r) units.insert(units.end(), {0, 1, 0x61000000u});
    ASSERT_TRUE(stalled.back()->Send(units));
  }
  const long rss_stalled = settled_rss_kb(pid, kSettleInterval);
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  stalled.clear();
  ASSERT_TRUE(wait_until([&] { return status_field(pid, "Threads") <= threads; }, 5000));
  const long rss_after = settled_rss_kb(pid, kSettleInterval);
  std::printf("half-sent binds: %ld KiB resident before, %ld with %d stalled, %ld after\n",
              rss_before, rss_stalled, kStalled, rss_after);
  EXPECT_GT(rss_stalled - rss_before, kStalled * 2 * 1024);  // some 5 MiB each
  ExpectGrowthBelow(rss_before, rss_after, 8 * 1024);
}

// A session keeps a page cache per schema it reads (some 2 MB each), and
// pages stayed cached after the statement that read them: an idle session
// that had once scanned a large table held some 2.5 MB for it, and more for
// every other schema it had read. Between calls a session now keeps at most
// 1 MiB of them.
TEST_F(ResourceBoundsTest, AnIdleSessionKeepsLittleOfThePagesItRead) {
  constexpr int kSessions = 8;
  auto run = [&](const std::string& sql) { ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0) << sql; };
  run("CREATE TABLE D (N NUMBER)");
  for (int i = 0; i < 10; ++i) run("INSERT INTO D VALUES (" + std::to_string(i) + ")");
  run("CREATE TABLE BIG (N NUMBER, S VARCHAR2(200))");
  run("INSERT INTO BIG SELECT A.N * 1000 + B.N * 100 + C.N * 10 + E.N, '" + std::string(200, 'z') +
      "' FROM D A, D B, D C, D E");
  const pid_t pid = agent_.pid();
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  std::vector<std::unique_ptr<ClientSession>> readers;
  for (int i = 0; i < kSessions; ++i) {
    readers.push_back(std::make_unique<ClientSession>());
    ClientSession& r = *readers.back();
    ASSERT_EQ(r.Open(agent_.port(), "SYSTEM", "MANAGER", "demo"), "");
    ASSERT_EQ(r.Exec("SELECT COUNT(*) FROM BIG WHERE S > 'z'"), 0);
    client::Rowset count;
    ASSERT_EQ(r.client.Fetch(r.cursor, 1, &count), 0);
    ASSERT_EQ(client::CellText(count.ds, 0, 0), "10000");
  }
  const long rss_idle = settled_rss_kb(pid, kSettleInterval);
  std::printf("%d idle sessions that scanned 2.5 MB: %ld KiB resident before, %ld after\n",
              kSessions, rss_before, rss_idle);
  ExpectGrowthBelow(rss_before, rss_idle, kSessions * 1536);  // without the trim: 2.5 MB each
}

// Statements nested past what SQLite's compiler and the dialect's rewrites
// take (a chain of 100,000 COLLATE clauses once crashed the agent, nesting
// 20,000 deep took seconds per statement) fail with an Oracle error soon,
// and another client is answered within a second meanwhile.
TEST_F(ResourceBoundsTest, DeepStatementsFailSoonAndTheAgentServes) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string statements[] = {
      "select upper('a'" + repeat(" collate x", 100000) + ") from dual",
      "select " + repeat("1/(", 20000) + "1" + repeat(")", 20000) + " from dual",
      "select " + repeat("'a'||(", 20000) + "'a'" + repeat(")", 20000) + " from dual",
      "select 'a'" + repeat("||'a'", 20000) + " from dual",
  };
  client::AgentClient attacker;
  client::AgentSession attacker_session{&attacker};
  ASSERT_TRUE(attacker.Open("127.0.0.1", agent_.port())) << attacker.error();
  ASSERT_EQ(attacker_session.Open("SYSTEM", "MANAGER", "demo"), 0) << attacker_session.message();
  uint32_t cursor = 0;
  ASSERT_EQ(attacker.AllocCursor(attacker_session.conn(), &cursor), 0);
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql.substr(0, 40));
    std::atomic<bool> done{false};
    std::string error;
    const Clock::time_point start = Clock::now();
    std::thread run([&] {
      if (attacker.ExecDirect(cursor, sql) != 0) {
        for (const std::string& e : attacker.Errors(cursor)) error += e;
      }
      done = true;
    });
    while (!done) EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
    run.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(error.find("ORA-"), std::string::npos) << error;
  }
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
}

// A session comes to hold a few dozen descriptors (its schema, the
// catalog and the other schemas it attaches, each with its log). A log-on
// that would leave the agent too few for the sessions already open is
// refused with ORA-00018, and those sessions go on; once descriptors are
// free again, log-ons succeed.
TEST_F(ResourceBoundsTest, ALogOnThatWouldExhaustTheDescriptorsIsRefused) {
  const pid_t pid = agent_.pid();
  rlimit saved{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open_fd_count(pid)) + 100;
  ASSERT_LT(low.rlim_cur, saved.rlim_cur);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  client::AgentClient late;
  client::AgentSession late_session{&late};
  ASSERT_TRUE(late.Open("127.0.0.1", agent_.port())) << late.error();
  EXPECT_NE(late_session.Open("SYSTEM", "MANAGER", "demo"), 0);
  EXPECT_NE(late_session.message().find("ORA-00018"), std::string::npos) << late_session.message();
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
  EXPECT_EQ(late_session.Open("SYSTEM", "MANAGER", "demo"), 0) << late_session.message();
}

// The agent's bound of one call's arguments, set to 1 MiB.
class RequestBoundTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    UseLimits("MaxRequestBytes=1048576\n");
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

// Requests and replies under a 1 s window of at least 1 KiB a second, and a
// table of 12 connections.
class PaceTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    UseLimits(
        "RequestTimeout=1\nSendTimeout=1\nMinTransferRate=1024\nMaxConnections="
        "12\nMaxConnectionsPerHost=0\n");
    ResourceBoundsTest::SetUp();
  }
};

// A bind of `rows` one-byte text cells: some 12 bytes a row.
std::string BindRecord(uint32_t rows) {
  std::vector<uint32_t> units = CallHeader(10 * 4 + 6 * 4 + rows * 12, kProcBind);
  units.insert(units.end(), {1, 1, 1, rows, kCtTextCell, 16});
  for (uint32_t r = 0; r < rows; ++r) units.insert(units.end(), {0, 1, 0x61000000u});
  return RawConnection::Wire(units);
}

// A request that arrives slowly but steadily is served, across windows; one
// that trickles is cut at the end of its first window.
TEST_F(PaceTest, ARequestIsServedWhileItKeepsItsPace) {
  struct Case {
    const char* name;
    size_t chunk;  // bytes sent at a time, 100 ms apart
    bool served;
  };
  const Case cases[] = {{"slow link, 20 KiB a second", 2048, true},
                        {"trickle, 10 bytes a second", 1, false}};
  const std::string record = BindRecord(2000);  // 24 KB: more than a second on the slow link
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection raw(agent_.port());
    const Clock::time_point start = Clock::now();
    for (size_t at = 0; at < record.size() && !raw.Closed(); at += c.chunk) {
      if (Clock::now() - start > std::chrono::seconds(5)) break;
      raw.SendBytes(record.data() + at, std::min(c.chunk, record.size() - at));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(raw.ReplyStatus(), c.served ? 0 : -1);
    EXPECT_EQ(raw.Closed(), !c.served);
  }
  EXPECT_TRUE(contains(read_file(log_path()), "its request arrived slower than 1024 bytes in 1 s"));
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
}

// Thirty connections that trickle a byte each 200 ms, more than the table
// holds: each is cut after its window or shed for a newcomer, while the
// client with a session and new clients are served within a second; the
// agent's threads come back.
TEST_F(PaceTest, ATrickleFloodIsCutAndShedWhileClientsAreServed) {
  constexpr int kTricklers = 30;
  const pid_t pid = agent_.pid();
  const long threads = status_field(pid, "Threads");
  std::atomic<bool> connected{false};
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < kTricklers; ++i) {
      tricklers.push_back(std::make_unique<RawConnection>(agent_.port()));
    }
    connected = true;
    const Clock::time_point start = Clock::now();
    bool open = true;
    while (open && Clock::now() - start < std::chrono::seconds(10)) {
      open = false;
      for (auto& t : tricklers) {
        if (t->Closed()) continue;
        open = true;
        t->SendBytes("\x80", 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(open) << "a trickle still connected after 10 s";
    done = true;
  });
  // Newcomers come after the flood's connects (accepted in their order):
  // one that came amid them, holding no session yet, could be shed for a
  // later trickle, which says nothing of how trickles are handled.
  EXPECT_TRUE(wait_until([&] { return connected.load(); }));
  while (!done) {
    EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
    const long before_newcomer = status_field(pid, "Threads");
    {
      const Clock::time_point start = Clock::now();
      client::AgentClient newcomer;
      client::AgentSession session{&newcomer};
      EXPECT_TRUE(newcomer.Open("127.0.0.1", agent_.port()));
      EXPECT_EQ(session.Open("SYSTEM", "MANAGER", "demo"), 0) << session.message();
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    }
    // A newcomer that has left holds its session until the agent has ended
    // it: the next one comes once it has, so that only the trickles fill
    // the table, however slowly the agent's threads run.
    EXPECT_TRUE(wait_until([&] { return status_field(pid, "Threads") <= before_newcomer; }, 5000));
  }
  trickle.join();
  const std::string log = read_file(log_path());
  EXPECT_TRUE(contains(log, "its request arrived slower than")) << log;
  EXPECT_TRUE(contains(log, "shed: MaxConnections 12 reached")) << log;
  EXPECT_TRUE(wait_until([&] { return status_field(pid, "Threads") <= threads; }, 5000));
}

// Values sent in pieces: at most 512 KiB one, 1 MiB a client's.
class PiecesTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    UseLimits("MaxPendingDataBytes=1048576\nMaxValueBytes=524288\n");
    ResourceBoundsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE P (V CLOB)"), 0);
  }
};

// Pieces past a value's bound or past the client's are refused with 16 and
// logged; another client's pieces are not, and executing gives the
// client's room back.
TEST_F(PiecesTest, PiecesPastTheirBoundsAreRefusedAndOtherClientsAreNot) {
  client::AgentClient greedy;
  client::AgentSession greedy_session{&greedy};
  ASSERT_TRUE(greedy.Open("127.0.0.1", agent_.port()));
  ASSERT_EQ(greedy_session.Open("SYSTEM", "MANAGER", "demo"), 0) << greedy_session.message();
  const uint32_t first = Waiting(greedy, greedy_session.conn());
  const uint32_t second = Waiting(greedy, greedy_session.conn());
  const uint32_t modest = Waiting(client_, session_.conn());
  const std::string piece(256 * 1024, 'v');
  struct Step {
    const char* name;
    client::AgentClient* client;
    uint32_t cursor;
    int status;
  };
  const Step steps[] = {
      {"first piece", &greedy, first, 0},
      {"a value of 512 KiB", &greedy, first, 0},
      {"past the value's bound", &greedy, first, kDaeNoMemory},
      {"another value", &greedy, second, 0},
      {"1 MiB held by the client", &greedy, second, 0},
      {"past the client's bound", &greedy, Waiting(greedy, greedy_session.conn()), kDaeNoMemory},
      {"another client", &client_, modest, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.client->PutData(s.cursor, kCtTextCell, piece), s.status);
  }
  EXPECT_EQ(greedy.ParamData(second, nullptr, nullptr), 0);  // executes: its pieces are gone
  EXPECT_EQ(greedy.PutData(Waiting(greedy, greedy_session.conn()), kCtTextCell, piece), 0);
  const std::string log = read_file(log_path());
  EXPECT_TRUE(contains(log, "refused: MaxValueBytes reached")) << log;
  EXPECT_TRUE(contains(log, "refused: MaxPendingDataBytes or MaxMemoryBytes reached")) << log;
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
}

// LOB values held by a client's locators may take 64 MiB.
class LobMemoryTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_LOB_MB", "64");
    ResourceBoundsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE P (V CLOB)"), 0);
  }

  // The cursor of `client` that fetched the one row of P: 0, or the status.
  static int FetchTheLob(client::AgentClient& client, uint32_t conn, uint32_t* out_cursor) {
    EXPECT_EQ(client.AllocCursor(conn, out_cursor), 0);
    if (int rc = client.ExecDirect(*out_cursor, "SELECT V FROM P")) return rc;
    client::Rowset rows;
    return client.Fetch(*out_cursor, 1, &rows);
  }
};

// A locator holds its LOB's value (UTF-16 for a CLOB): every cursor that
// fetched a row of a 20 MB CLOB kept 40 MB in the agent, without bound, and
// so did the cursor that inserted it, until its next execution.
// Now a client's locators hold at most its budget: the next fetch fails
// with ORA-04030, another client fetches, and freeing a cursor gives the
// room back.
TEST_F(LobMemoryTest, LobValuesACursorHoldsAreChargedToItsClient) {
  const uint32_t insert = Waiting(client_, session_.conn());
  const std::string piece(512 * 1024, 'v');
  for (int i = 0; i < 40; ++i) ASSERT_EQ(client_.PutData(insert, kCtTextCell, piece), 0) << i;
  ASSERT_EQ(client_.ParamData(insert, nullptr, nullptr), 0);
  uint32_t first = 0, second = 0;
  EXPECT_EQ(FetchTheLob(client_, session_.conn(), &first), 0);
  EXPECT_EQ(FetchTheLob(client_, session_.conn(), &second), kDaeGeneralError);
  EXPECT_TRUE(ErrorsContain(client_, second, "ORA-04030"));
  client::AgentClient other;
  client::AgentSession other_session{&other};
  ASSERT_TRUE(other.Open("127.0.0.1", agent_.port()));
  ASSERT_EQ(other_session.Open("SYSTEM", "MANAGER", "demo"), 0) << other_session.message();
  uint32_t others = 0;
  EXPECT_EQ(FetchTheLob(other, other_session.conn(), &others), 0);
  EXPECT_EQ(client_.FreeCursor(first), 0);
  EXPECT_EQ(FetchTheLob(client_, session_.conn(), &second), 0);
}

// The process may hold 32 MiB for its clients.
class StatementMemoryTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    UseLimits("MaxMemoryBytes=33554432\n");
    ResourceBoundsTest::SetUp();
  }
};

// A prepared statement of 900 KB keeps some six copies of its text in the
// driver and the client library while its cursor lives: a client that
// prepared it on each of its 512 cursors held some 3 GB. Such texts are
// now charged to the client's memory: past the process's shared three
// quarters a prepare is refused with 16, another client is served, and
// freeing the cursors gives the room back.
TEST_F(StatementMemoryTest, LongPreparedStatementsAreChargedToTheirClient) {
  constexpr int kCursors = 40;
  const std::string sql = "SELECT 1 FROM DUAL WHERE 1 = 1" + std::string(900 << 10, ' ');
  client::AgentClient greedy;
  client::AgentSession greedy_session{&greedy};
  ASSERT_TRUE(greedy.Open("127.0.0.1", agent_.port()));
  ASSERT_EQ(greedy_session.Open("SYSTEM", "MANAGER", "demo"), 0) << greedy_session.message();
  const pid_t pid = agent_.pid();
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  std::vector<uint32_t> cursors;
  int prepared = 0, refused = 0;
  for (int i = 0; i < kCursors; ++i) {
    uint32_t cursor = 0;
    ASSERT_EQ(greedy.AllocCursor(greedy_session.conn(), &cursor), 0);
    cursors.push_back(cursor);
    const int rc = greedy.Prepare(cursor, sql);
    ASSERT_TRUE(rc == 0 || rc == kDaeNoMemory) << rc;
    (rc == 0 ? prepared : refused) += 1;
  }
  const long rss_held = settled_rss_kb(pid, kSettleInterval);
  std::printf("%d statements of 900 KB prepared, %d refused: %ld KiB resident before, %ld held\n",
              prepared, refused, rss_before, rss_held);
  EXPECT_GT(prepared, 0);
  EXPECT_GT(refused, 0);
  ExpectGrowthBelow(rss_before, rss_held, 48 * 1024);  // without the charge: some 220 MB
  EXPECT_TRUE(contains(read_file(log_path()), "refused: MaxMemoryBytes 33554432 reached"));
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  for (uint32_t cursor : cursors) EXPECT_EQ(greedy.FreeCursor(cursor), 0);
  uint32_t cursor = 0;
  ASSERT_EQ(greedy.AllocCursor(greedy_session.conn(), &cursor), 0);
  EXPECT_EQ(greedy.Prepare(cursor, sql), 0);
}

// A second client on the same database, whose cursors are read ahead.
class ReadAheadTest : public ResourceBoundsTest {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_READ_AHEAD_MB", "8");
    ResourceBoundsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(other_.Open("127.0.0.1", agent_.port())) << other_.error();
    ASSERT_EQ(other_session_.Open("SYSTEM", "MANAGER", "demo"), 0) << other_session_.message();
    ASSERT_EQ(other_.AllocCursor(other_session_.conn(), &other_cursor_), 0);
    // T: N from 1 to 20,000 in insertion order.
    Run("CREATE TABLE D (N NUMBER)");
    for (int i = 0; i < 10; ++i) Run("INSERT INTO D VALUES (" + std::to_string(i) + ")");
    Run("CREATE TABLE T (N NUMBER)");
    Run("INSERT INTO T SELECT A.N * 10000 + B.N * 1000 + C.N * 100 + E.N * 10 + F.N + 1 "
        "FROM D A, D B, D C, D E, D F WHERE A.N < 2 ORDER BY 1");
    ASSERT_EQ(other_.Commit(other_session_.conn()), 0);
  }

  void Run(const std::string& sql) { ASSERT_EQ(other_.ExecDirect(other_cursor_, sql), 0) << sql; }

  // A cursor of the second client over `sql`, its first rows fetched.
  uint32_t OpenCursor(const std::string& sql, uint16_t first = 1) {
    uint32_t cursor = 0;
    EXPECT_EQ(other_.AllocCursor(other_session_.conn(), &cursor), 0);
    EXPECT_EQ(other_.ExecDirect(cursor, sql), 0) << sql;
    client::Rowset rows;
    EXPECT_EQ(other_.Fetch(cursor, first, &rows), 0);
    EXPECT_EQ(rows.ds.row_count, first);
    return cursor;
  }

  // Fetches in rowsets of `rowset` until a fetch fails or brings no row:
  // the rows fetched and the status that ended it.
  int FetchToTheEnd(uint32_t cursor, uint16_t rowset, uint64_t* out_rows) {
    *out_rows = 0;
    for (;;) {
      client::Rowset rows;
      int rc = other_.Fetch(cursor, rowset, &rows);
      if (rc != 0 || rows.ds.row_count == 0) return rc;
      *out_rows += rows.ds.row_count;
    }
  }

  // W: 400 rows of 200 characters, each update of them some 20 pages of log.
  void MakeWideTable() {
    ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE W (X NUMBER, S VARCHAR2(200))"), 0);
    ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO W SELECT N, '" + std::string(200, '-') +
                                              "' FROM T WHERE N <= 400"),
              0);
  }

  // Updates every row of W `commits` times, each in its own commit: the
  // largest the log grew meanwhile, in bytes.
  uint64_t LargestLogWhileUpdating(int commits) {
    uint64_t largest = 0;
    for (int i = 0; i < commits; ++i) {
      const std::string value(200, static_cast<char>('a' + i % 26));
      EXPECT_EQ(client_.ExecDirect(cursor_, "UPDATE W SET S = '" + value + "'"), 0);
      largest = std::max(largest, LogFileBytes());
    }
    return largest;
  }

  // Bytes of the largest log (WAL) file the agent holds open.
  uint64_t LogFileBytes() {
    uint64_t largest = 0;
    each_open_file(agent_.pid(), [&](const std::string& target, uint64_t size) {
      if (target.ends_with("-wal")) largest = std::max(largest, size);
    });
    return largest;
  }

  client::AgentClient other_;
  client::AgentSession other_session_{&other_};
  uint32_t other_cursor_ = 0;
};

// Replies that must leave within a 1 s window of at least 1 KiB a second.
class UnreadReplyTest : public ReadAheadTest {
 protected:
  void SetUp() override {
    UseLimits("SendTimeout=1\n");
    ReadAheadTest::SetUp();
  }
};

// Clients that ask for some 32 MB of rows and never read the reply lose
// their connections after the window; meanwhile another client is answered
// within a second, and the memory of the replies goes back.
TEST_F(UnreadReplyTest, AReplyNobodyReadsEndsItsConnection) {
  constexpr int kReaders = 4;
  constexpr uint32_t kProcFetch = 20;
  const std::string kWideRows = "SELECT '" + std::string(3990, 'x') + "' || N FROM T";
  const pid_t pid = agent_.pid();
  const long threads = status_field(pid, "Threads");
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  struct Reader {
    client::AgentClient client;
    client::AgentSession session{&client};
  };
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<Reader>());
    Reader& reader = *readers.back();
    ASSERT_TRUE(reader.client.OpenFrom("127.0.0.1", "127.0.0.1", agent_.port()));
    ASSERT_EQ(reader.session.Open("SYSTEM", "MANAGER", "demo"), 0) << reader.session.message();
    uint32_t cursor = 0;
    ASSERT_EQ(reader.client.AllocCursor(reader.session.conn(), &cursor), 0);
    ASSERT_EQ(reader.client.ExecDirect(cursor, kWideRows), 0);
    std::vector<uint32_t> fetch = CallHeader(48, kProcFetch);
    fetch.insert(fetch.end(), {cursor, 8000});
    const std::string wire = RawConnection::Wire(fetch);
    ASSERT_EQ(send(reader.client.raw_socket(), wire.data(), wire.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(wire.size()));
  }
  auto cut = [&] {
    const std::string log = read_file(log_path());
    int n = 0;
    for (size_t at = 0; (at = log.find("it read its reply slower than", at)) != std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  };
  const Clock::time_point start = Clock::now();
  std::chrono::milliseconds slowest{0};
  while (cut() < kReaders && Clock::now() - start < std::chrono::seconds(15)) {
    slowest = std::max(slowest, TimedQuery());
  }
  EXPECT_EQ(cut(), kReaders);
  EXPECT_LT(slowest, std::chrono::seconds(1));
  for (auto& reader : readers) reader->client.Drop();
  readers.clear();
  EXPECT_TRUE(wait_until([&] { return status_field(pid, "Threads") <= threads; }, 5000));
  const long rss_after = settled_rss_kb(pid, kSettleInterval);
  std::printf("unread replies: %ld KiB resident before, %ld after\n", rss_before, rss_after);
  ExpectGrowthBelow(rss_before, rss_after, 16 * 1024);
}

// Row 15,001 fails: after 15,000 rows the fetch that reaches it fails with
// the query's error, also when another statement read the rows ahead.
TEST_F(ReadAheadTest, AQuerysErrorReachesTheFetchThatReachesIt) {
  for (bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read ahead" : "live");
    const uint32_t cursor = OpenCursor("SELECT N, 1 / (N - 15001) FROM T", 100);
    if (read_ahead) Run("SELECT COUNT(*) FROM D");
    uint64_t rows = 0;
    EXPECT_EQ(FetchToTheEnd(cursor, 100, &rows), kDaeGeneralError);
    EXPECT_EQ(rows, 14900u);  // after the first 100
    EXPECT_TRUE(ErrorsContain(other_, cursor, "ORA-01476")) << read_ahead;
    EXPECT_EQ(other_.FreeCursor(cursor), 0);
  }
}

// A cursor over 4 x 10^8 rows: the statement that reads it ahead runs, the
// read-ahead stops at the session's bound (8 MiB here) with the rows read so
// far, and the fetch that passes them fails with ORA-01555. Meanwhile another
// client is answered at once; memory stays low and returns.
TEST_F(ReadAheadTest, AHugeCursorReadAheadStopsAtTheBound) {
  const pid_t pid = agent_.pid();
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  const uint32_t cursor = OpenCursor("SELECT A.N, B.N FROM T A, T B");
  std::atomic<bool> done{false};
  std::thread statement([&] {
    Run("SELECT COUNT(*) FROM D");
    done = true;
  });
  std::chrono::milliseconds slowest{0};
  while (!done) slowest = std::max(slowest, TimedQuery());
  statement.join();
  EXPECT_LT(slowest, std::chrono::seconds(1));
  const long rss_ahead = settled_rss_kb(pid, kSettleInterval);
  uint64_t rows = 0;
  EXPECT_EQ(FetchToTheEnd(cursor, 20000, &rows), kDaeGeneralError);
  EXPECT_TRUE(ErrorsContain(other_, cursor, "ORA-01555"));
  EXPECT_GT(rows, 100000u);
  EXPECT_LT(rows, 1000000u);
  EXPECT_EQ(other_.FreeCursor(cursor), 0);
  const long rss_after = settled_rss_kb(pid, kSettleInterval);
  std::printf("huge cursor: %ld KiB resident before, %ld read ahead, %ld after; %lu rows\n",
              rss_before, rss_ahead, rss_after, static_cast<unsigned long>(rows));
  ExpectGrowthBelow(rss_before, rss_ahead, 16 * 1024);
  ExpectGrowthBelow(rss_before, rss_after, 16 * 1024);
}

// Many open cursors of 20,000 rows, each read ahead when the next opens:
// their rows go to the session's spill file, not into memory.
TEST_F(ReadAheadTest, ManyOpenCursorsReadAheadOutsideMemory) {
  constexpr int kCursors = 12;  // some 460 KB each read ahead: under the 8 MiB
  const pid_t pid = agent_.pid();
  const long rss_before = settled_rss_kb(pid, kSettleInterval);
  std::vector<uint32_t> cursors;
  for (int i = 0; i < kCursors; ++i) cursors.push_back(OpenCursor("SELECT N, N * 2 FROM T"));
  Run("SELECT COUNT(*) FROM D");
  const long rss_open = settled_rss_kb(pid, kSettleInterval);
  EXPECT_LT(TimedQuery(), std::chrono::seconds(1));
  for (uint32_t cursor : cursors) {
    uint64_t rows = 0;
    EXPECT_EQ(FetchToTheEnd(cursor, 5000, &rows), 0);
    EXPECT_EQ(rows, 19999u);
    EXPECT_EQ(other_.FreeCursor(cursor), 0);
  }
  const long rss_after = settled_rss_kb(pid, kSettleInterval);
  std::printf("%d cursors read ahead: %ld KiB resident before, %ld open, %ld after\n", kCursors,
              rss_before, rss_open, rss_after);
  // Kept in memory as before, they took some 3 MiB each.
  ExpectGrowthBelow(rss_before, rss_open, 16 * 1024);
  ExpectGrowthBelow(rss_before, rss_after, 16 * 1024);
}

// A cursor left open between calls holds the snapshot it reads, and SQLite
// starts a schema's log over only once no one reads an older one: the log
// grew with every commit of every other client, without bound. Past some
// 16 MB, a commit reads such cursors ahead instead; their rows stay the
// ones they saw.
TEST_F(ReadAheadTest, AnIdleCursorDoesNotMakeTheLogGrowWithOthersCommits) {
  const uint32_t idle = OpenCursor("SELECT N FROM T ORDER BY N");
  ASSERT_NO_FATAL_FAILURE(MakeWideTable());
  ASSERT_EQ(client_.ExecDirect(cursor_, "UPDATE T SET N = 0"), 0);
  const uint64_t largest_log = LargestLogWhileUpdating(500);
  std::printf("largest log while a cursor stayed open: %lu bytes\n",
              static_cast<unsigned long>(largest_log));
  EXPECT_LT(largest_log, uint64_t{24} << 20);  // without the read-ahead: some 40 MB

  uint64_t rows = 0, sum = 0;
  for (;;) {
    client::Rowset rowset;
    ASSERT_EQ(other_.Fetch(idle, 5000, &rowset), 0);
    if (rowset.ds.row_count == 0) break;
    for (uint32_t r = 0; r < rowset.ds.row_count; ++r) {
      sum += std::stoull(client::CellText(rowset.ds, 0, r));
    }
    rows += rowset.ds.row_count;
  }
  EXPECT_EQ(rows, 19999u);
  EXPECT_EQ(sum, 20000u * 20001u / 2 - 1);  // 2 to 20,000: what the cursor saw
}

// An idle transaction that reads a schema holds its log as a cursor does.
// Past some 64 MB of log it ends: one that had only read (a serializable
// one) loses its snapshot, its statements fail with ORA-01555 until it
// ends; one that had changed another schema is rolled back, and its COMMIT
// says so with ORA-02091.
TEST_F(ReadAheadTest, AnIdleTransactionEndsBeforeTheLogFillsTheDisk) {
  constexpr uint32_t kAutocommit = 0x22030000u, kIsolation = 0x2203006Cu, kSerializable = 8;
  Run("CREATE USER R IDENTIFIED BY R");
  Run("CREATE TABLE R.C (X NUMBER)");
  ClientSession reading, changing;
  for (ClientSession* s : {&reading, &changing}) {
    ASSERT_EQ(s->Open(agent_.port(), "SYSTEM", "MANAGER", "demo"), "");
    ASSERT_EQ(s->client.SetOption(s->session.conn(), kAutocommit, 0), 0);
  }
  ASSERT_EQ(reading.client.SetOption(reading.session.conn(), kIsolation, kSerializable), 0);
  ASSERT_EQ(changing.Exec("INSERT INTO R.C VALUES (1)"), 0);
  for (ClientSession* s : {&reading, &changing}) {
    ASSERT_EQ(s->Exec("SELECT COUNT(*) FROM T"), 0);
    client::Rowset rows;
    ASSERT_EQ(s->client.Fetch(s->cursor, 10, &rows), 0);
    ASSERT_EQ(rows.ds.row_count, 1u);
  }
  ASSERT_NO_FATAL_FAILURE(MakeWideTable());
  const uint64_t largest_log = LargestLogWhileUpdating(1100);
  std::printf("largest log while two transactions stayed open: %lu bytes\n",
              static_cast<unsigned long>(largest_log));
  EXPECT_LT(largest_log, uint64_t{72} << 20);  // without their end: some 90 MB

  EXPECT_EQ(reading.Exec("SELECT COUNT(*) FROM W"), kDaeGeneralError);
  EXPECT_TRUE(ErrorsContain(reading.client, reading.cursor, "ORA-01555: snapshot too old"));
  EXPECT_EQ(reading.client.Commit(reading.session.conn()), 0);
  EXPECT_EQ(reading.Exec("SELECT COUNT(*) FROM W"), 0);

  EXPECT_NE(changing.client.Commit(changing.session.conn()), 0);
  EXPECT_TRUE(ErrorsContain(changing.client, changing.session.conn(),
                            "ORA-02091: transaction rolled back"));
  Run("SELECT COUNT(*) FROM R.C");
  client::Rowset count;
  ASSERT_EQ(other_.Fetch(other_cursor_, 1, &count), 0);
  EXPECT_EQ(client::CellText(count.ds, 0, 0), "0");
}

// An agent whose clients may each hold 8 MiB of temporary files.
class TempFilesTest : public ResourceBoundsTest {
 protected:
  static constexpr uint64_t kClientTempBytes = uint64_t{8} << 20;

  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_TEMP_MB", "8");
    ResourceBoundsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(attacker_.Open("127.0.0.1", agent_.port())) << attacker_.error();
    ASSERT_EQ(attacker_session_.Open("SYSTEM", "MANAGER", "demo"), 0)
        << attacker_session_.message();
    ASSERT_EQ(attacker_.AllocCursor(attacker_session_.conn(), &attacker_cursor_), 0);
  }

  // Bytes of the agent's open files that have no name any more:
  // SQLite's temporary files among them.
  uint64_t UnlinkedFileBytes() { return unlinked_file_bytes(agent_.pid()); }

  // The first row of `sql` on `client`'s cursor: 0, or the status of the
  // execute or of the fetch that failed.
  static int FirstRow(client::AgentClient& client, uint32_t cursor, const std::string& sql,
                      std::string* out_value) {
    if (int rc = client.ExecDirect(cursor, sql)) return rc;
    client::Rowset rows;
    if (int rc = client.Fetch(cursor, 1, &rows)) return rc;
    if (rows.ds.row_count == 1) *out_value = client::CellText(rows.ds, 0, 0);
    return 0;
  }

  // Whether the last failure on `client`'s cursor was the temporary files' bound.
  static bool RefusedForTemporaryFiles(client::AgentClient& client, uint32_t cursor) {
    return ErrorsContain(client, cursor, "ORA-01652: unable to extend temp segment by ");
  }

  client::AgentClient attacker_;
  client::AgentSession attacker_session_{&attacker_};
  uint32_t attacker_cursor_ = 0;
};

// One client's DISTINCT over 3,000,000 generated rows would write some
// 300 MB of temporary files: it fails with ORA-01652 at the client's 8 MiB,
// the agent's unnamed files never pass that by much, and meanwhile another
// client is answered at once; the refused client's session then runs a
// small sort, and so does the other client's.
TEST_F(TempFilesTest, ASortPastItsBudgetIsRefusedWhileOthersAreServed) {
  const std::string wide(80, 'x');
  const std::string attack = "WITH R (N, S) AS (SELECT 1, '" + wide +
                             "' FROM DUAL UNION ALL SELECT N + 1, S FROM R WHERE N < 3000000) "
                             "SELECT COUNT(DISTINCT N || S) FROM R";
  const std::string small_sort =
      "SELECT COUNT(DISTINCT N) FROM (WITH R (N) AS (SELECT 1 FROM DUAL UNION ALL "
      "SELECT N + 1 FROM R WHERE N < 1000) SELECT N FROM R)";
  std::atomic<bool> done{false};
  int attack_rc = 0;
  std::string ignored;
  std::thread attacker([&] {
    attack_rc = FirstRow(attacker_, attacker_cursor_, attack, &ignored);
    done = true;
  });
  std::chrono::milliseconds slowest{0};
  uint64_t most_unlinked = 0;
  while (!done) {
    slowest = std::max(slowest, TimedQuery());
    most_unlinked = std::max(most_unlinked, UnlinkedFileBytes());
  }
  attacker.join();
  EXPECT_EQ(attack_rc, kDaeGeneralError);
  EXPECT_TRUE(RefusedForTemporaryFiles(attacker_, attacker_cursor_));
  EXPECT_LT(slowest, std::chrono::seconds(1));
  EXPECT_LT(most_unlinked, 2 * kClientTempBytes);
  std::printf("temporary files: at most %lu bytes unlinked; slowest other query %ld ms\n",
              static_cast<unsigned long>(most_unlinked), static_cast<long>(slowest.count()));

  for (client::AgentClient* client : {&attacker_, &client_}) {
    const uint32_t cursor = client == &attacker_ ? attacker_cursor_ : cursor_;
    std::string count;
    EXPECT_EQ(FirstRow(*client, cursor, small_sort, &count), 0);
    EXPECT_EQ(count, "1000");
  }
  EXPECT_LT(UnlinkedFileBytes(), kClientTempBytes);
}

// A client's XA branch is one of its sessions: its temporary files count in
// the client's budget, not in one of their own. An open cursor over a sort
// holds some 5 MiB on the client's own session; the same sort on its XA
// branch would take the client past its 8 MiB and is refused. Closing the
// first cursor gives its files back at once, and the sort then runs.
TEST_F(TempFilesTest, AnXaBranchSortsWithinItsClientsBudget) {
  const std::string held_sort = "WITH R (N, S) AS (SELECT 1, '" + std::string(80, 'x') +
                                "' FROM DUAL UNION ALL SELECT N + 1, S FROM R WHERE N < 50000) "
                                "SELECT N FROM R ORDER BY S || N";
  std::string first;
  ASSERT_EQ(FirstRow(attacker_, attacker_cursor_, held_sort, &first), 0);
  const uint64_t held = UnlinkedFileBytes();
  std::printf("an open sort holds %lu bytes of temporary files\n",
              static_cast<unsigned long>(held));
  ASSERT_GT(held, kClientTempBytes / 2);
  ASSERT_LT(held, kClientTempBytes);

  client::AgentSession xa_session{&attacker_};
  ASSERT_EQ(xa_session.Open("SYSTEM", "MANAGER", "demo"), 0) << xa_session.message();
  constexpr int32_t kRmid = 1;
  ASSERT_EQ(attacker_.XaOpen(xa_session.conn(), true, "", kRmid), XA_OK);
  XID xid = client::MakeXid("temp-budget");
  ASSERT_EQ(attacker_.XaStart(xa_session.conn(), &xid, kRmid, TMNOFLAGS), XA_OK);
  uint32_t xa_cursor = 0;
  ASSERT_EQ(attacker_.AllocCursor(xa_session.conn(), &xa_cursor), 0);
  std::string ignored;
  EXPECT_EQ(FirstRow(attacker_, xa_cursor, held_sort, &ignored), kDaeGeneralError);
  EXPECT_TRUE(RefusedForTemporaryFiles(attacker_, xa_cursor));

  // Closing the cursor ends its sort: its files go at once.
  ASSERT_EQ(attacker_.CloseCursor(attacker_cursor_), 0);
  EXPECT_LT(UnlinkedFileBytes(), kClientTempBytes / 8);
  EXPECT_EQ(FirstRow(attacker_, xa_cursor, held_sort, &ignored), 0);
  EXPECT_EQ(ignored, first);
  EXPECT_EQ(attacker_.CloseCursor(xa_cursor), 0);
  EXPECT_EQ(attacker_.XaEnd(xa_session.conn(), &xid, kRmid, TMSUCCESS), XA_OK);
  EXPECT_EQ(attacker_.XaRollback(xa_session.conn(), &xid, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(attacker_.XaClose(xa_session.conn(), "", kRmid), XA_OK);
}

}  // namespace
}  // namespace vnh::test
