// Clients kept apart, end to end: a client reaches only the handles its own
// connection made; what a connection leaves behind is released when it
// ends (its locks at once, its memory, descriptors and thread); a vanished
// client's running statement is broken; the limits refuse politely while
// other clients are served (sessions and XA branches too, with only prepared
// branches outliving their client); a long statement over UDP never delays
// another client, nor a slow attach or pool creation another's log-on; a
// break at shutdown is never lost; a connect's SID is its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xa.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/proc_status.h"
#include "server/info_codes.h"
#include "support/agent_fixture.h"
#include "tests/server/proto_calls.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::kRpcFailed;
using Clock = std::chrono::steady_clock;

constexpr const char* kDatabase = "e2e";  // SYSTEM/MANAGER, made at the first log-on
constexpr uint32_t kOptAutocommit = 0x22030000u;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the agent process holds, from /proc.
struct Figures {
  long rss_kb = -1;
  long threads = -1;
  long fds = -1;
};

Figures FiguresOf(pid_t pid) {
  return {status_field(pid, "VmRSS"), status_field(pid, "Threads"), open_fd_count(pid)};
}

// A client with a session as SYSTEM on the scratch database and one cursor.
struct Session {
  AgentClient client;
  AgentSession session{&client};
  uint32_t cursor = 0;

  // Empty, or what failed.
  std::string Open(int port, const std::string& source = "",
                   const std::string& database = kDatabase) {
    if (!client.OpenFrom(source, "127.0.0.1", port)) return client.error();
    if (session.Open("SYSTEM", "MANAGER", database) != 0) return session.message();
    if (client.AllocCursor(session.conn(), &cursor) != 0) return "allocate cursor";
    return "";
  }
  int Run(const std::string& sql) { return client.ExecDirect(cursor, sql); }
  int Autocommit(bool on) { return client.SetOption(session.conn(), kOptAutocommit, on ? 1 : 0); }
  // The first column of the first row of a query, or "<status>".
  std::string Value(const std::string& sql) {
    int rc = Run(sql);
    client::Rowset rows;
    if (rc == 0) rc = client.Fetch(cursor, 1, &rows);
    if (rc != 0 || rows.ds.row_count == 0) return "<" + std::to_string(rc) + ">";
    return client::CellText(rows.ds, 0, 0);
  }
  // A figure of what the agent's calls wait for ("IN_TEST_SLEEP",
  // "LOCK_WAITS_BEGUN"), -1 when it cannot be read.
  long Waits(const std::string& name) {
    const std::string v = Value("select test_waits('" + name + "') from dual");
    return v.empty() || v[0] == '<' ? -1 : std::stol(v);
  }
};

// A plain TCP connection from a local address, sending nothing.
int RawConnection(const std::string& source, int port) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(static_cast<uint16_t>(port));
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(sock, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) {
    if (sock >= 0) close(sock);
    return -1;
  }
  return sock;
}

// Texts one after another, for a search.
std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  return all;
}

// Whether the agent closed a connection within timeout_ms.
bool ClosedWithin(int sock, int timeout_ms) {
  pollfd p{sock, POLLIN, 0};
  char byte = 0;
  return poll(&p, 1, timeout_ms) == 1 && recv(sock, &byte, 1, MSG_DONTWAIT) <= 0;
}

class IsolationE2E : public AgentTest {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCISQLITE_TEST_FUNCTIONS", "1");  // TEST_SLEEP, TEST_WAITS
    AgentTest::SetUp();
    idle_threads_ = FiguresOf(agent_.pid()).threads;  // serving, before any client
  }

  // Waits until the agent has as many threads as `threads` (its clients'
  // connection threads gone); false after timeout_ms.
  bool ThreadsBackTo(long threads, int timeout_ms = kGenerousWaitMs) {
    return wait_until([&] { return FiguresOf(agent_.pid()).threads <= threads; }, timeout_ms);
  }

  // The agent's figures once the threads of every client that went are
  // gone: it has one thread for each of the `clients` TCP clients still
  // connected besides those it had before its first client.
  Figures Serving(int clients) {
    EXPECT_TRUE(
        wait_until([&] { return FiguresOf(agent_.pid()).threads == idle_threads_ + clients; },
                   kGenerousWaitMs));
    return FiguresOf(agent_.pid());
  }
  Figures Idle() { return Serving(0); }

  // Makes the next call named `call` on the agent's database stall for ms,
  // once (through `session`); the answer of the hook, "0".
  static std::string InjectStall(Session* session, const std::string& call, int ms) {
    return session->Value("select test_inject_stall('" + call + "', '" + std::string(kDatabase) +
                          "', " + std::to_string(ms) + ") from dual");
  }
  // Calls of the client library waiting in an injected stall now.
  static std::string Stalled(Session* watcher) {
    return watcher->Value("select test_stalled_calls() from dual");
  }
  // Whether a statement of the owner is stalled before its call, or (on a
  // slow machine) already past the stall and in its TEST_SLEEP.
  static bool StalledOrSleeping(Session* watcher) {
    return watcher->Value("select test_stalled_calls() + test_waits('IN_TEST_SLEEP') from dual") ==
           "1";
  }

  // owner and other connected; owner's open transaction holds the row 1
  // of a new table t, and with it the schema's write lock.
  void OpenWithUncommittedRow(Session* owner, Session* other) {
    ASSERT_EQ(owner->Open(agent_.port()), "");
    ASSERT_EQ(other->Open(agent_.port()), "");
    ASSERT_EQ(owner->Run("create table t (a number(10))"), 0);
    ASSERT_EQ(owner->Autocommit(false), 0);
    ASSERT_EQ(owner->Run("insert into t values (1)"), 0);
  }

  long idle_threads_ = -1;
};

// ---- Handles belong to the connection that made them ------------------------------

// Which handle of the owner a procedure names first.
enum class Kind { kEnv, kConn, kCursor };

Kind KindOf(uint32_t proc) {
  switch (proc) {
    case 5:  // terminate
    case 6:  // connect
      return Kind::kEnv;
    case 2:  // set-option: the cases set a connection option
    case 7:
    case 8:
    case 22:
    case 23:
    case 46:
    case 51:
      return Kind::kConn;
    default:
      return proc >= 56 && proc <= 65 ? Kind::kConn : Kind::kCursor;
  }
}

TEST_F(IsolationE2E, StrangersNamingAnotherClientsHandlesGetInvalidHandle) {
  Session owner;
  ASSERT_EQ(owner.Open(agent_.port()), "");
  ASSERT_EQ(owner.Run("create table t (a number(10))"), 0);
  ASSERT_EQ(owner.Run("insert into t values (7)"), 0);
  ASSERT_EQ(owner.Run("select a from t"), 0);  // a result left open for strangers to try

  AgentClient tcp_stranger;
  ASSERT_TRUE(tcp_stranger.Open("127.0.0.1", agent_.port()));
  AgentClient datagram_stranger;
  ASSERT_TRUE(datagram_stranger.OpenDatagrams("127.0.0.1", agent_.port()));
  const uint32_t handles[] = {owner.session.env(), owner.session.conn(), owner.cursor};
  // Every procedure that names a handle, with the owner's handle of its kind
  // in place of the one the valid call names.
  for (const auto& c : testing::RouteCases()) {
    if (c.proc == 4) continue;  // initialise names none
    testing::Bytes args = c.args;
    const uint32_t h = handles[static_cast<int>(KindOf(c.proc))];
    for (int i = 0; i < 4; ++i) args[i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    // XA verbs answer XAER_INVAL; the one procedure that names no record
    // (15) answers what it answers anyone.
    const int expected = c.proc >= 56 && c.proc <= 65 ? -5 : c.proc == 15 ? 43 : 21;
    SCOPED_TRACE("procedure " + std::to_string(c.proc));
    EXPECT_EQ(tcp_stranger.RawStatus(c.proc, args), expected);
    EXPECT_EQ(datagram_stranger.RawStatus(c.proc, args), expected);
  }
  // The owner's result, table and session are as they were.
  client::Rowset rows;
  ASSERT_EQ(owner.client.Fetch(owner.cursor, 10, &rows), 0);
  ASSERT_EQ(rows.ds.row_count, 1u);
  EXPECT_EQ(client::CellText(rows.ds, 0, 0), "7");
  EXPECT_EQ(owner.Value("select count(*) from t"), "1");
  EXPECT_TRUE(contains(read_file(log_path()), "belongs to another client; refused"));

  // What a datagram makes is no TCP client's either, and the other way round.
  Session over_udp;
  ASSERT_TRUE(over_udp.client.OpenDatagrams("127.0.0.1", agent_.port()));
  ASSERT_EQ(over_udp.session.Open("SYSTEM", "MANAGER", kDatabase), 0);
  EXPECT_EQ(tcp_stranger.Commit(over_udp.session.conn()), 21);
  EXPECT_EQ(over_udp.client.Commit(owner.session.conn()), 21);
  EXPECT_EQ(over_udp.client.Commit(over_udp.session.conn()), 0);
  // A stranger that initialised shares the environment, not the sessions in it.
  uint32_t env = 0;
  uint32_t conn = 0;
  ASSERT_EQ(tcp_stranger.Init(&env), 0);
  EXPECT_EQ(env, owner.session.env());
  EXPECT_EQ(tcp_stranger.Connect(env, "SYSTEM", "MANAGER", kDatabase, &conn, nullptr), 0);
  EXPECT_EQ(tcp_stranger.Disconnect(owner.session.conn()), 21);
  EXPECT_EQ(tcp_stranger.Disconnect(conn), 0);
  EXPECT_EQ(tcp_stranger.Term(env), 0);
  EXPECT_EQ(tcp_stranger.Term(env), 21);  // only what it initialised
  EXPECT_EQ(owner.Value("select a from t"), "7");
}

// ---- What a connection leaves is released when it ends -------------------------------

TEST_F(IsolationE2E, ADroppedClientsTransactionIsRolledBackAndItsLocksFreedAtOnce) {
  Session owner;
  Session other;
  ASSERT_NO_FATAL_FAILURE(OpenWithUncommittedRow(&owner, &other));
  // The other client's write waits for the lock (up to 5 s) ...
  const long lock_waits = owner.Waits("LOCK_WAITS_BEGUN");
  std::atomic<int> status{-1};
  std::thread writer([&] { status = other.Run("insert into t values (2)"); });
  EXPECT_TRUE(wait_until([&] { return owner.Waits("LOCK_WAITS_BEGUN") == lock_waits + 1; }));
  // ... which goes with the owner's connection, long before the wait runs out.
  owner.client.Drop();
  writer.join();
  EXPECT_EQ(status.load(), 0);
  EXPECT_EQ(other.Value("select count(*) from t"), "1");  // the owner's row was rolled back
}

TEST_F(IsolationE2E, DroppedSessionsGiveBackMemoryDescriptorsAndThreads) {
  constexpr int kClients = 100;
  constexpr int kCursors = 10;
  const auto drop_one = [&](int i) {
    Session s;
    ASSERT_EQ(s.Open(agent_.port()), "");
    if (i == 0) {
      ASSERT_EQ(s.Run("create table t (a number(10), b varchar2(100))"), 0);
    }
    ASSERT_EQ(s.Autocommit(false), 0);
    ASSERT_EQ(s.Run("insert into t values (1, 'a row that stays uncommitted')"), 0);
    for (int c = 0; c < kCursors; ++c) {
      uint32_t cursor = 0;
      ASSERT_EQ(s.client.AllocCursor(s.session.conn(), &cursor), 0);
      ASSERT_EQ(s.client.ExecDirect(cursor, "select a, b from t"), 0);
    }
    s.client.Drop();
  };
  // The first sessions warm the agent up (database files, caches).
  for (int i = 0; i < 3; ++i) drop_one(i);
  const Figures before = Idle();
  for (int i = 3; i < kClients + 3; ++i) drop_one(i);
  const Figures after = Idle();
  std::printf(
      "agent after %d dropped sessions of %d cursors: VmRSS %ld -> %ld kB, "
      "threads %ld -> %ld, descriptors %ld -> %ld\n",
      kClients, kCursors, before.rss_kb, after.rss_kb, before.threads, after.threads, before.fds,
      after.fds);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.fds, before.fds);
  ExpectGrowthBelow(before.rss_kb, after.rss_kb, 8 * 1024);
  Session check;
  ASSERT_EQ(check.Open(agent_.port()), "");
  EXPECT_EQ(check.Value("select count(*) from t"), "0");
}

TEST_F(IsolationE2E, AVanishedClientsLongStatementIsBroken) {
  Session owner;
  Session other;
  ASSERT_NO_FATAL_FAILURE(OpenWithUncommittedRow(&owner, &other));
  const long threads = FiguresOf(agent_.pid()).threads;
  // The owner gives up waiting for a statement of a minute and vanishes
  // while it runs.
  owner.client.SetTimeout({0, 300000});
  EXPECT_EQ(owner.Run("select test_sleep(60000) from dual"), kRpcFailed);
  EXPECT_TRUE(wait_until([&] { return other.Waits("IN_TEST_SLEEP") == 1; }));
  owner.client.Drop();
  // Its connection thread ends and its lock goes before the other's wait
  // for it runs out (5 s): the statement was broken and the transaction
  // rolled back.
  EXPECT_TRUE(ThreadsBackTo(threads - 1));
  EXPECT_EQ(other.Run("insert into t values (2)"), 0);
  EXPECT_TRUE(contains(read_file(log_path()), "has gone while a request runs"));
}

// A write stopped by its query time-out ends the whole transaction (the
// database rolls it back): the client's COMMIT then fails with ORA-02091
// instead of answering success for rows that are gone, and the next
// transaction commits as usual.
TEST_F(IsolationE2E, ACommitAfterAWriteLostToItsTimeOutSaysTheTransactionIsGone) {
  Session owner;
  Session other;
  ASSERT_NO_FATAL_FAILURE(OpenWithUncommittedRow(&owner, &other));
  ASSERT_EQ(owner.client.SetOption(owner.cursor, kInfoStmtQueryTimeout, 1), 0);
  EXPECT_NE(owner.Run("update t set a = a + test_sleep(60000)"), 0);
  EXPECT_NE(owner.client.Commit(owner.session.conn()), 0);
  const std::string lost = Joined(owner.client.Errors(owner.session.conn()));
  EXPECT_TRUE(contains(lost, "ORA-02091")) << lost;
  EXPECT_EQ(other.Value("select count(*) from t"), "0");
  ASSERT_EQ(owner.Run("insert into t values (2)"), 0);
  EXPECT_EQ(owner.client.Commit(owner.session.conn()), 0);
  EXPECT_EQ(other.Value("select count(*) from t"), "1");
  // Under autocommit such a write's transaction held only itself: the
  // next statement commits without a word of it.
  ASSERT_EQ(owner.Autocommit(true), 0);
  EXPECT_NE(owner.Run("update t set a = a + test_sleep(60000)"), 0);
  EXPECT_EQ(owner.Run("insert into t values (3)"), 0);
  EXPECT_EQ(other.Value("select count(*) from t"), "2");
}

// The same when the client vanishes in the moment between the agent taking
// up its statement and the database call beginning (the call waits two
// seconds at its start): the breaks are not lost, and the minute's
// statement never runs.
TEST_F(IsolationE2E, AClientThatVanishesBeforeItsCallBeginsBreaksIt) {
  Session owner;
  Session other;
  Session watcher;  // on another database: the stall is the owner's alone
  ASSERT_NO_FATAL_FAILURE(OpenWithUncommittedRow(&owner, &other));
  ASSERT_EQ(watcher.Open(agent_.port(), "", "demo"), "");
  ASSERT_EQ(InjectStall(&owner, "OCIStmtExecute", 2000), "0");
  const long threads = FiguresOf(agent_.pid()).threads;
  owner.client.SetTimeout({0, 300000});
  EXPECT_EQ(owner.Run("select test_sleep(60000) from dual"), kRpcFailed);
  // Stalled, or (on a slow machine) already past the stall: either way the
  // break must stop it.
  EXPECT_TRUE(wait_until([&] { return StalledOrSleeping(&watcher); }));
  owner.client.Drop();
  EXPECT_TRUE(ThreadsBackTo(threads - 1));
  EXPECT_EQ(watcher.Waits("IN_TEST_SLEEP"), 0);
  EXPECT_EQ(other.Run("insert into t values (2)"), 0);
  EXPECT_EQ(other.Value("select count(*) from t"), "1");
}

// ---- UDP --------------------------------------------------------------------------------

// A new TCP client is served while the datagram's statement still runs.
TEST_F(IsolationE2E, ALongDatagramStatementDoesNotDelayANewTcpClient) {
  Session watcher;
  ASSERT_EQ(watcher.Open(agent_.port()), "");
  Session over_udp;
  ASSERT_TRUE(over_udp.client.OpenDatagrams("127.0.0.1", agent_.port()));
  ASSERT_EQ(over_udp.session.Open("SYSTEM", "MANAGER", kDatabase), 0);
  ASSERT_EQ(over_udp.client.AllocCursor(over_udp.session.conn(), &over_udp.cursor), 0);
  std::atomic<int> status{-1};
  std::thread long_call([&] { status = over_udp.Run("select test_sleep(5000) from dual"); });
  EXPECT_TRUE(wait_until([&] { return watcher.Waits("IN_TEST_SLEEP") == 1; }));
  AgentClient tcp;
  ASSERT_TRUE(tcp.Open("127.0.0.1", agent_.port()));
  uint32_t env = 0;
  EXPECT_EQ(tcp.Init(&env), 0);
  EXPECT_EQ(watcher.Waits("IN_TEST_SLEEP"), 1);
  long_call.join();
  EXPECT_EQ(status.load(), 0);
}

// ---- Limits -------------------------------------------------------------------------------

// The agent with the "Limits" settings a suite gives.
class LimitsE2E : public IsolationE2E {
 protected:
  explicit LimitsE2E(const char* limits) : limits_(limits) {}
  void SetUp() override {
    agent_env_.emplace_back("VNHCONFIG",
                            dir_.write("agent.ini", std::string("[Limits]\n") + limits_));
    IsolationE2E::SetUp();
  }

 private:
  const char* limits_;
};

class ConnectionLimitsE2E : public LimitsE2E {
 protected:
  ConnectionLimitsE2E() : LimitsE2E("MaxConnections=6\nMaxConnectionsPerHost=3\n") {}
};

class ClientLimitsE2E : public LimitsE2E {
 protected:
  ClientLimitsE2E() : LimitsE2E("IdleTimeout=1\nMaxHandles=4\n") {}
};

TEST_F(ConnectionLimitsE2E, AFloodIsRefusedPerHostAndShedForOtherHostsClients) {
  struct Host {
    const char* address;
    int opened;
    int kept;  // within the limits; the rest are closed at once
  };
  // One host floods; another fills the process limit with the first.
  const Host hosts[] = {{"127.0.0.1", 20, 3}, {"127.0.0.3", 5, 3}};
  {
    Session warm_up;
    ASSERT_EQ(warm_up.Open(agent_.port()), "");
  }
  const Figures idle = Idle();
  std::vector<int> kept_sockets;
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.address);
    int refused = 0;
    for (int i = 0; i < h.opened; ++i) {
      const int sock = RawConnection(h.address, agent_.port());
      ASSERT_GE(sock, 0);
      if (ClosedWithin(sock, 300)) {
        ++refused;
        close(sock);
      } else {
        kept_sockets.push_back(sock);
      }
    }
    EXPECT_EQ(refused, h.opened - h.kept);
  }
  EXPECT_TRUE(contains(read_file(log_path()), "refused: MaxConnectionsPerHost 3 reached"));
  // Six live, none with a session: a client from a third host is served,
  // and the flood's oldest connection makes room for it.
  Session legitimate;
  ASSERT_EQ(legitimate.Open(agent_.port(), "127.0.0.2"), "");
  EXPECT_EQ(legitimate.Value("select 42 from dual"), "42");
  EXPECT_TRUE(ClosedWithin(kept_sockets.front(), kGenerousWaitMs));
  EXPECT_TRUE(contains(read_file(log_path()), "shed: MaxConnections 6 reached"));
  const Figures flooded = FiguresOf(agent_.pid());
  for (int sock : kept_sockets) close(sock);
  // Six clients with sessions leave nothing to shed: a seventh is refused.
  std::vector<std::unique_ptr<Session>> sessions;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.4", "127.0.0.4", "127.0.0.4"}) {
    sessions.push_back(std::make_unique<Session>());
    ASSERT_EQ(sessions.back()->Open(agent_.port(), source), "") << source;
  }
  const int seventh = RawConnection("127.0.0.5", agent_.port());
  EXPECT_TRUE(ClosedWithin(seventh, 1000));
  close(seventh);
  EXPECT_TRUE(contains(read_file(log_path()), "refused: MaxConnections 6 reached"));
  EXPECT_EQ(legitimate.Value("select 43 from dual"), "43");
  sessions.clear();
  legitimate.client.Drop();
  EXPECT_TRUE(ThreadsBackTo(idle.threads));
  const Figures after = FiguresOf(agent_.pid());
  std::printf(
      "agent under a flood of %d connections: threads %ld -> %ld -> %ld, "
      "descriptors %ld -> %ld -> %ld, VmRSS %ld -> %ld -> %ld kB\n",
      hosts[0].opened + hosts[1].opened + 1, idle.threads, flooded.threads, after.threads, idle.fds,
      flooded.fds, after.fds, idle.rss_kb, flooded.rss_kb, after.rss_kb);
  EXPECT_EQ(after.fds, idle.fds);
}

TEST_F(ClientLimitsE2E, AnIdleConnectionWithoutASessionIsClosed) {
  Session with_session;
  ASSERT_EQ(with_session.Open(agent_.port()), "");
  // Two idle connections, one after the other, are closed after their
  // second of silence ...
  for (int i = 0; i < 2; ++i) {
    const int idle = RawConnection("127.0.0.1", agent_.port());
    ASSERT_GE(idle, 0);
    const auto start = Clock::now();
    EXPECT_TRUE(ClosedWithin(idle, kGenerousWaitMs));
    EXPECT_GE(MsSince(start), 900);
    close(idle);
  }
  // ... while the connection with a session, silent all that time, stays.
  EXPECT_EQ(with_session.Value("select 1 from dual"), "1");
  EXPECT_TRUE(contains(read_file(log_path()), "idle for 1 s without a session"));
}

TEST_F(ClientLimitsE2E, AClientOverItsHandleLimitIsRefusedAndOthersAreNot) {
  // Four handles each: the connection, its first cursor and two more.
  Session greedy;
  Session modest;
  ASSERT_EQ(greedy.Open(agent_.port()), "");
  ASSERT_EQ(modest.Open(agent_.port()), "");
  uint32_t cursors[3] = {};
  EXPECT_EQ(greedy.client.AllocCursor(greedy.session.conn(), &cursors[0]), 0);
  EXPECT_EQ(greedy.client.AllocCursor(greedy.session.conn(), &cursors[1]), 0);
  EXPECT_EQ(greedy.client.AllocCursor(greedy.session.conn(), &cursors[2]), 131);
  EXPECT_EQ(modest.client.AllocCursor(modest.session.conn(), &cursors[2]), 0);
  EXPECT_EQ(greedy.client.FreeCursor(cursors[1]), 0);
  EXPECT_EQ(greedy.client.AllocCursor(greedy.session.conn(), &cursors[1]), 0);
  EXPECT_EQ(greedy.Value("select 5 from dual"), "5");
  EXPECT_TRUE(contains(read_file(log_path()), "limit of 4 handles reached"));
}

// ---- What one client may hold, and what its connects change ------------------------------

// Sessions and XA branches one client may hold at once (the default).
constexpr int kMaxSessions = 8;

// Database files a session keeps open besides their logs (its schema, the
// catalog). When a session ends while another holds a lock on one of them,
// the client library keeps its descriptor until that lock goes (closing it
// would drop every lock of the process on the file) and gives it to the
// next session that opens the file.
constexpr long kDatabaseFilesPerSession = 2;

// What an attacker held in memory is given back once it has gone.
void ExpectMemoryBack(const Figures& before, const Figures& after) {
  ExpectGrowthBelow(before.rss_kb, after.rss_kb, 4 * 1024);
}

// Runs a query on `legitimate` and says whether it was answered (an agent
// held up by another client would let the call time out).
bool Served(Session* legitimate) {
  return legitimate->Value("select 1 from dual") == "1";
}

// A client that makes sessions until it is refused holds at most its limit;
// another client is served throughout. What it held goes
// with it: the descriptors of its database files wait for the next
// sessions while the other client's session holds their locks (a second
// such client opens no more), and close once no session is left.
TEST_F(IsolationE2E, AClientsSessionsAreBoundedAndGoWithIt) {
  const Figures idle = Idle();
  Session legitimate;
  ASSERT_EQ(legitimate.Open(agent_.port()), "");
  const Figures before = Serving(1);
  Figures held[2];
  for (Figures& round : held) {
    Session attacker;
    ASSERT_EQ(attacker.Open(agent_.port()), "");
    int sessions = 1;
    int refusal = 0;
    while (refusal == 0 && sessions < 4 * kMaxSessions) {
      uint32_t conn = 0;
      refusal = attacker.client.Connect(attacker.session.env(), "SYSTEM", "MANAGER", kDatabase,
                                        &conn, nullptr);
      if (refusal == 0) ++sessions;
      EXPECT_TRUE(Served(&legitimate));
    }
    EXPECT_EQ(refusal, 131);
    EXPECT_EQ(sessions, kMaxSessions);
    round = FiguresOf(agent_.pid());
    attacker.client.Drop();
    ASSERT_TRUE(ThreadsBackTo(before.threads));
    EXPECT_LE(FiguresOf(agent_.pid()).fds, before.fds + kDatabaseFilesPerSession * kMaxSessions);
    EXPECT_TRUE(Served(&legitimate));
  }
  EXPECT_TRUE(contains(read_file(log_path()), "limit of 8 sessions and XA branches reached"));
  EXPECT_LE(held[1].fds, held[0].fds);
  const Figures after = Serving(1);
  ExpectMemoryBack(before, after);
  legitimate.client.Drop();
  EXPECT_TRUE(wait_until([&] { return FiguresOf(agent_.pid()).fds <= idle.fds; }));
  std::printf(
      "a client of %d sessions: descriptors %ld, %ld with a session, %ld and %ld with the client, "
      "%ld after, %ld without a session; VmRSS %ld -> %ld -> %ld kB\n",
      kMaxSessions, idle.fds, before.fds, held[0].fds, held[1].fds, after.fds,
      FiguresOf(agent_.pid()).fds, before.rss_kb, held[1].rss_kb, after.rss_kb);
}

// A client that starts and ends XA branches without preparing them holds at
// most its limit of them (with its session); when it goes, they are rolled
// back and their descriptors released, while the branch it prepared stays
// for the transaction manager, which recovers and commits it.
TEST_F(IsolationE2E, AClientsXaBranchesAreBoundedAndOnlyPreparedOnesOutliveIt) {
  const Figures idle = Idle();
  Session legitimate;
  ASSERT_EQ(legitimate.Open(agent_.port()), "");
  ASSERT_EQ(legitimate.Run("create table t (a number(10))"), 0);
  const Figures before = Serving(1);
  Session attacker;
  ASSERT_EQ(attacker.Open(agent_.port()), "");
  const uint32_t conn = attacker.session.conn();
  constexpr int32_t kRmid = 1;
  ASSERT_EQ(attacker.client.XaOpen(conn, true, "", kRmid), XA_OK);
  XID prepared = client::MakeXid("prepared", "b");
  ASSERT_EQ(attacker.client.XaStart(conn, &prepared, kRmid, TMNOFLAGS), XA_OK);
  ASSERT_EQ(attacker.client.AllocCursor(conn, &attacker.cursor), 0);
  ASSERT_EQ(attacker.Run("insert into t values (1)"), 0);
  ASSERT_EQ(attacker.client.XaEnd(conn, &prepared, kRmid, TMSUCCESS), XA_OK);
  ASSERT_EQ(attacker.client.XaPrepare(conn, &prepared, kRmid, TMNOFLAGS), XA_OK);
  int branches = 0;
  int refusal = XA_OK;
  while (refusal == XA_OK && branches < 4 * kMaxSessions) {
    XID xid = client::MakeXid("left-" + std::to_string(branches), "b");
    refusal = attacker.client.XaStart(conn, &xid, kRmid, TMNOFLAGS);
    if (refusal == XA_OK) {
      ++branches;
      EXPECT_EQ(attacker.client.XaEnd(conn, &xid, kRmid, TMSUCCESS), XA_OK);
    }
    EXPECT_TRUE(Served(&legitimate));
  }
  EXPECT_EQ(refusal, XAER_RMERR);
  EXPECT_EQ(branches, kMaxSessions - 1);  // its session counts too
  EXPECT_TRUE(contains(read_file(log_path()), "limit of 8 sessions and XA branches reached"));
  const Figures held = FiguresOf(agent_.pid());
  attacker.client.Drop();
  ASSERT_TRUE(ThreadsBackTo(before.threads));
  // Only the prepared branch is left; the transaction manager commits it.
  Session manager;
  ASSERT_EQ(manager.Open(agent_.port()), "");
  const uint32_t tm = manager.session.conn();
  ASSERT_EQ(manager.client.XaOpen(tm, false, "", kRmid), XA_OK);
  std::vector<XID> found;
  ASSERT_EQ(manager.client.XaRecover(tm, 10, kRmid, TMSTARTRSCAN | TMENDRSCAN, &found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::memcmp(found[0].data, prepared.data, 9), 0);
  EXPECT_EQ(manager.client.XaCommit(tm, &prepared, kRmid, TMNOFLAGS), XA_OK);
  EXPECT_EQ(legitimate.Value("select count(*) from t"), "1");
  manager.client.Drop();
  const Figures after = Serving(1);
  EXPECT_LE(after.fds, before.fds + kDatabaseFilesPerSession * (kMaxSessions + 1));
  ExpectMemoryBack(before, after);
  legitimate.client.Drop();
  EXPECT_TRUE(wait_until([&] { return FiguresOf(agent_.pid()).fds <= idle.fds; }));
  std::printf(
      "a client of %d XA branches: descriptors %ld, %ld with a session, %ld with the client, "
      "%ld after, %ld without a session; VmRSS %ld -> %ld -> %ld kB\n",
      branches, idle.fds, before.fds, held.fds, after.fds, FiguresOf(agent_.pid()).fds,
      before.rss_kb, held.rss_kb, after.rss_kb);
}

// The agent's shutdown breaks a statement once, in the moment between the
// agent taking it up and its database call beginning (the call waits half
// a second at its start): the break is kept for the call, which ends at
// once, and every session is logged off. A lost break would leave the
// minute's statement running and its session busy at the end.
TEST_F(IsolationE2E, ShutdownBreaksAStatementWhoseCallHasNotBegun) {
  Session owner;
  Session watcher;  // on another database: the stall is the owner's alone
  ASSERT_EQ(owner.Open(agent_.port()), "");
  ASSERT_EQ(watcher.Open(agent_.port(), "", "demo"), "");
  ASSERT_EQ(InjectStall(&owner, "OCIStmtExecute", 500), "0");
  owner.client.SetTimeout({0, 300000});
  EXPECT_EQ(owner.Run("select test_sleep(60000) from dual"), kRpcFailed);
  // Stalled, or (on a slow machine) already past the stall: either way the
  // break must stop it.
  EXPECT_TRUE(wait_until([&] { return StalledOrSleeping(&watcher); }));
  StopAgent();
  const std::string log = read_file(log_path());
  EXPECT_FALSE(contains(log, "still busy at shutdown"));
  EXPECT_TRUE(contains(log, "shutdown: 2 of 2 connections logged off")) << LogTail();
}

// Connects that need a slow attach (a remote database, here a stalled one)
// hold up no other client's log-on.
TEST_F(IsolationE2E, AStalledAttachHoldsUpNoOtherLogOn) {
  Session watcher;
  ASSERT_EQ(watcher.Open(agent_.port()), "");
  // The next attach of the agent's database stalls, once: the slow log-on's.
  ASSERT_EQ(InjectStall(&watcher, "OCIServerAttach", 5000), "0");
  std::thread slow_logon([&] {
    Session slow;
    EXPECT_EQ(slow.Open(agent_.port()), "");
  });
  EXPECT_TRUE(wait_until([&] { return Stalled(&watcher) == "1"; }));
  Session other;
  EXPECT_EQ(other.Open(agent_.port()), "");
  EXPECT_EQ(Stalled(&watcher), "1");  // served while the slow log-on still waits
  slow_logon.join();
}

// The agent with connection pooling on: one pool per database string, of
// at most two sessions.
class PooledE2E : public IsolationE2E {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("OCI_CONNPOOL_MIN", "1");
    agent_env_.emplace_back("OCI_CONNPOOL_MAX", "2");
    IsolationE2E::SetUp();
  }
};

// While the pool of one database string is slow to create (a remote
// database, here a stalled one), log-ons to another string are served:
// one whose pool is made, and one that creates its own ("DEMO" names the
// database "demo" by another string, so another pool).
TEST_F(PooledE2E, ASlowPoolCreationHoldsUpNoLogOnToAnotherDatabaseString) {
  Session watcher;
  ASSERT_EQ(watcher.Open(agent_.port(), "", "demo"), "");
  ASSERT_EQ(InjectStall(&watcher, "OCIConnectionPoolCreate", 5000), "0");
  std::thread slow_logon([&] {
    Session slow;
    EXPECT_EQ(slow.Open(agent_.port()), "");
  });
  EXPECT_TRUE(wait_until([&] { return Stalled(&watcher) == "1"; }));
  Session pool_made;
  EXPECT_EQ(pool_made.Open(agent_.port(), "", "demo"), "");
  Session new_pool;
  EXPECT_EQ(new_pool.Open(agent_.port(), "", "DEMO"), "");
  EXPECT_EQ(Stalled(&watcher), "1");  // served while the slow log-on still waits
  slow_logon.join();
}

// Two log-ons to one string while its pool is being created share the one
// pool: with both of its two sessions busy, a third log-on waits for a
// slot, and gets one when a client goes.
TEST_F(PooledE2E, LogOnsDuringAPoolCreationShareThePool) {
  Session watcher;
  ASSERT_EQ(watcher.Open(agent_.port(), "", "demo"), "");
  ASSERT_EQ(InjectStall(&watcher, "OCIConnectionPoolCreate", 2000), "0");
  Session first;
  Session second;
  std::thread creating([&] { EXPECT_EQ(first.Open(agent_.port()), ""); });
  EXPECT_TRUE(wait_until([&] { return Stalled(&watcher) == "1"; }));
  EXPECT_EQ(second.Open(agent_.port()), "");  // waits for the creation
  creating.join();
  Session third;
  std::thread waiting([&] { EXPECT_EQ(third.Open(agent_.port()), ""); });
  EXPECT_TRUE(wait_until([&] { return watcher.Waits("POOL_SLOT_WAITING") == 1; }));
  first.client.Drop();
  waiting.join();
  EXPECT_EQ(third.Value("select 1 from dual"), "1");
}

// The agent started with a default database (ORACLE_SID) for connects that
// name none.
class DefaultDatabaseE2E : public IsolationE2E {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("ORACLE_SID", kDatabase);
    IsolationE2E::SetUp();
  }
};

// A connect's SID names its own database only: after a stranger's failed
// connect with SID "evil", a client relying on the default database still
// lands in it.
TEST_F(DefaultDatabaseE2E, ASidAppliesToItsOwnConnectOnly) {
  AgentClient stranger;
  ASSERT_TRUE(stranger.Open("127.0.0.1", agent_.port()));
  uint32_t env = 0;
  ASSERT_EQ(stranger.Init(&env), 0);
  uint32_t conn = 0;
  EXPECT_EQ(
      stranger.Connect(env, {.user = "SYSTEM", .password = "WRONG", .sid = "evil"}, &conn, nullptr),
      53);
  Session victim;
  ASSERT_EQ(victim.Open(agent_.port(), "", ""), "");
  ASSERT_EQ(victim.Run("create table victims (a number(10))"), 0);
  ASSERT_EQ(victim.Run("insert into victims values (1)"), 0);
  Session default_database;
  ASSERT_EQ(default_database.Open(agent_.port(), "", kDatabase), "");
  EXPECT_EQ(default_database.Value("select count(*) from victims"), "1");
}

}  // namespace
}  // namespace vnh::test
