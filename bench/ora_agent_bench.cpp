// The agent's statement road measured from a client, each against a
// baseline taken in the same run:
//
//  (a) rows per second fetched through the agent (100,000 rows of five
//      mixed columns, rowsets of 1,000 rows over RPC) against SQLite reading
//      the same table from the same schema file directly (sqlite3_step and
//      sqlite3_column_* on every value);
//  (b) executions per second of a prepared one-row query (execute, then
//      fetch the row: two calls) against round trips per second of a call
//      that does no database work (get-errors on the same cursor);
//  (c) rows per second inserted through the agent (20,000 rows of the same
//      five columns in parameter arrays of 1,000, each array committed)
//      against SQLite inserting the same rows into a table of plain columns
//      in a scratch file (one prepared statement, a commit per 1,000 rows);
//  (d) the prepared one-row query of (b) run by 16 clients at once, each on
//      its own connection and session, against a raw TCP echo server (a
//      thread per connection) moving the same bytes: the records of an
//      execute call, its reply, a fetch call and its reply, as measured on
//      the wire through a relay;
//  (e) futex system calls the agent makes per query of (d), counted by
//      `perf stat -e syscalls:sys_enter_futex` attached to the agent while
//      the 16 clients run (not measured where perf or the tracepoint is not
//      available: the line says so), and the agent's processor time per
//      query over the same queries (from its threads' schedstat), which
//      depends less on the machine's load than the ratio of (d);
//  (f) resident memory per idle client (initialised, connected, one
//      cursor): 100 clients against none, and each of the next 900 clients
//      (100 -> 1,000);
//  (g) resident memory of the agent while a static cursor over 1,000,000
//      rows is walked to its end in rowsets of 100 and back to its start:
//      before the query, at the end, back at the start, and once the cursor
//      is closed (the rows the cursor has seen are kept outside memory, so
//      the figures stay flat).
//
//   ora_agent_bench [rows, default 100000] [rounds, default 9]
//
// The agent is started through the launcher on a scratch database, without
// limits of connections (every client comes from 127.0.0.1). Each round
// measures a side and then its baseline, so both see the same machine load;
// the table shows the median round of each and the median of the per-round
// ratios. Resident memory is VmRSS of /proc/<pid>/status, read once it has
// settled.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/row_bench.h"
#include "client/agent_client.h"
#include "cursors/sc_codes.h"
#include "harness/agent_process.h"
#include "harness/dataset_fixture.h"
#include "harness/proc_status.h"
#include "server/info_codes.h"
#include "server/rowstatus.h"

namespace {

using namespace vnh;
using client::AgentClient;
using client::AgentSession;
using client::Rowset;
using namespace bench;

constexpr int kRoundTrips = 1000;        // executions (b) per round
constexpr uint32_t kInsertRows = 20000;  // rows (c) inserts per round
constexpr int kClients = 16;             // concurrent clients of (d) and (e)
constexpr double kRoundSeconds = 0.5;    // each side of a round of (d)
constexpr int kFutexQueries = 2000;      // queries per client while (e) counts
constexpr int kFewIdle = 100;            // idle clients of (f)
constexpr int kManyIdle = 1000;

// The values of row `id` of BENCH.
// Fills BENCH with rows rows in parameter arrays of kRowset rows, ONE_ROW,
// and creates INSERTED for (c).
void Load(AgentClient* client, uint32_t cursor, uint32_t rows) {
  Check(client->ExecDirect(cursor, std::string("CREATE TABLE BENCH") + kColumns), client, cursor,
        "create");
  Check(client->ExecDirect(cursor, std::string("CREATE TABLE INSERTED") + kColumns), client, cursor,
        "create");
  Check(client->Prepare(cursor, "INSERT INTO BENCH VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  InsertRows(client, cursor, rows);
  Check(client->ExecDirect(cursor, "CREATE TABLE ONE_ROW (ID NUMBER(10), NAME VARCHAR2(30))"),
        client, cursor, "create");
  Check(client->ExecDirect(cursor, "INSERT INTO ONE_ROW VALUES (1, 'the only row')"), client,
        cursor, "insert");
}

// (b) a prepared query of a one-row table, executed and its row fetched;
// returns executions/s.
double PreparedQuery(AgentClient* client, uint32_t cursor) {
  Check(client->Prepare(cursor, "SELECT ID, NAME FROM ONE_ROW"), client, cursor, "prepare query");
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    Check(client->Execute(cursor), client, cursor, "execute");
    Rowset rs;
    Check(client->Fetch(cursor, 1, &rs), client, cursor, "fetch one");
    if (rs.ds.row_count != 1) Die("the one-row query found no row");
  }
  return kRoundTrips / SecondsSince(start);
}

// (b) baseline: calls that reach the driver and do no database work.
double EmptyRoundTrips(AgentClient* client, uint32_t cursor) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    if (!client->Errors(cursor).empty()) Die("unexpected diagnostics");
  }
  return kRoundTrips / SecondsSince(start);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void NoDelay(int fd) {
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ListeningSocket(uint16_t* out_port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Die("cannot listen");
  }
  *out_port = ntohs(a.sin_port);
  return fd;
}

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    Die("cannot connect");
  }
  NoDelay(fd);
  return fd;
}

bool MoveAll(int fd, char* buf, size_t n, bool sending) {
  size_t done = 0;
  while (done < n) {
    const ssize_t k =
        sending ? send(fd, buf + done, n - done, MSG_NOSIGNAL) : recv(fd, buf + done, n - done, 0);
    if (k <= 0) return false;
    done += static_cast<size_t>(k);
  }
  return true;
}

// Bytes on the wire of one query, record marks included: the execute call,
// its reply, the fetch call, its reply.
using QueryBytes = std::array<size_t, 4>;

// Forwards whole records from `from` to `to` until `from` ends, noting the
// size of each in *sizes.
void ForwardRecords(int from, int to, std::mutex* mutex, std::vector<size_t>* sizes) {
  constexpr uint32_t kLastFragment = 0x80000000u;
  std::vector<char> record;
  for (;;) {
    record.clear();
    uint32_t mark = 0;
    do {
      const size_t at = record.size();
      record.resize(at + sizeof mark);
      if (!MoveAll(from, &record[at], sizeof mark, false)) break;
      std::memcpy(&mark, &record[at], sizeof mark);
      mark = ntohl(mark);
      record.resize(at + sizeof mark + (mark & ~kLastFragment));
      if (!MoveAll(from, &record[at + sizeof mark], mark & ~kLastFragment, false)) break;
    } while ((mark & kLastFragment) == 0);
    if ((mark & kLastFragment) == 0) break;  // the sender has gone
    {
      std::lock_guard lock(*mutex);
      sizes->push_back(record.size());
    }
    if (!MoveAll(to, record.data(), record.size(), true)) break;
  }
  (void)shutdown(to, SHUT_WR);
}

// One prepared query of ONE_ROW on its own connection and session.
class QueryClient {
 public:
  explicit QueryClient(uint16_t port) : session_(&client_) {
    if (!client_.Open("127.0.0.1", port)) Die(client_.error());
    if (session_.Open("SYSTEM", "MANAGER", "bench") != 0) Die(session_.message());
    Check(client_.AllocCursor(session_.conn(), &cursor_), &client_, session_.conn(), "allocate");
    Check(client_.Prepare(cursor_, "SELECT ID, NAME FROM ONE_ROW"), &client_, cursor_,
          "prepare query");
  }
  // Executes the query and fetches its row.
  bool Query() {
    Rowset rs;
    return client_.Execute(cursor_) == 0 && client_.Fetch(cursor_, 1, &rs) == 0 &&
           rs.ds.row_count == 1;
  }

 private:
  AgentClient client_;
  AgentSession session_;
  uint32_t cursor_ = 0;
};

// The bytes of one query, measured through a relay to the agent.
QueryBytes MeasureQueryBytes(uint16_t agent_port) {
  uint16_t relay_port = 0;
  const int listener = ListeningSocket(&relay_port);
  std::mutex mutex;
  std::vector<size_t> calls, replies;
  std::thread relay([&] {
    const int client = accept(listener, nullptr, nullptr);
    const int agent = ConnectTo(agent_port);
    std::thread up(ForwardRecords, client, agent, &mutex, &calls);
    ForwardRecords(agent, client, &mutex, &replies);
    up.join();
    close(client);
    close(agent);
  });
  QueryBytes bytes{};
  {
    QueryClient client(relay_port);
    size_t first = 0;
    {
      std::lock_guard lock(mutex);
      first = calls.size();
    }
    if (!client.Query()) Die("the one-row query failed through the relay");
    std::lock_guard lock(mutex);
    if (calls.size() != first + 2 || replies.size() != first + 2) Die("the relay lost a record");
    bytes = {calls[first], replies[first], calls[first + 1], replies[first + 1]};
  }
  relay.join();
  close(listener);
  return bytes;
}

// A raw echo server for QueryBytes, a thread per connection; runs until the
// process ends.
uint16_t StartEchoServer(const QueryBytes& bytes) {
  uint16_t port = 0;
  const int listener = ListeningSocket(&port);
  std::thread([listener, bytes] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      NoDelay(fd);
      std::thread([fd, bytes] {
        std::vector<char> buf(*std::max_element(bytes.begin(), bytes.end()));
        while (
            MoveAll(fd, buf.data(), bytes[0], false) && MoveAll(fd, buf.data(), bytes[1], true) &&
            MoveAll(fd, buf.data(), bytes[2], false) && MoveAll(fd, buf.data(), bytes[3], true)) {
        }
        close(fd);
      }).detach();
    }
  }).detach();
  return port;
}

// The bytes of a query sent to the echo server and echoed back.
class EchoClient {
 public:
  EchoClient(uint16_t port, const QueryBytes& bytes)
      : fd_(ConnectTo(port)), bytes_(bytes), buf_(*std::max_element(bytes.begin(), bytes.end())) {}
  ~EchoClient() { close(fd_); }
  EchoClient(const EchoClient&) = delete;
  EchoClient& operator=(const EchoClient&) = delete;
  bool Query() {
    return MoveAll(fd_, buf_.data(), bytes_[0], true) &&
           MoveAll(fd_, buf_.data(), bytes_[1], false) &&
           MoveAll(fd_, buf_.data(), bytes_[2], true) &&
           MoveAll(fd_, buf_.data(), bytes_[3], false);
  }

 private:
  int fd_;
  QueryBytes bytes_;
  std::vector<char> buf_;
};

// Runs every client on its own thread, each for `seconds` or, when `count`
// is set, for `count` queries; returns queries/s over all of them.
template <typename Client>
double RunClients(const std::vector<std::unique_ptr<Client>>& clients, double seconds, int count) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> ready{0};
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> threads;
  for (const auto& client : clients) {
    threads.emplace_back([&, c = client.get()] {
      ++ready;
      while (!go) std::this_thread::yield();
      uint64_t n = 0;
      while (!stop && (count == 0 || n < static_cast<uint64_t>(count))) {
        if (!c->Query()) Die("a query of the concurrent clients failed");
        ++n;
      }
      total += n;
    });
  }
  while (ready < static_cast<int>(clients.size())) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
  }
  for (auto& t : threads) t.join();
  return static_cast<double>(total) / SecondsSince(start);
}

template <typename Client, typename... Args>
std::vector<std::unique_ptr<Client>> MakeClients(int n, const Args&... args) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Client>(args...));
  return clients;
}

// ---- (e) futex calls per query ------------------------------------------------------

// Futex calls of process `pid` while `work` runs, counted by perf; -1 with
// *why set where they cannot be counted.
template <typename Work>
long FutexCallsDuring(pid_t pid, const std::string& out_file, Work work, std::string* why) {
  const std::string target = std::to_string(pid);
  const pid_t perf = fork();
  if (perf == 0) {
    const int null = open("/dev/null", O_WRONLY);
    (void)dup2(null, 1);
    (void)dup2(null, 2);
    execlp("perf", "perf", "stat", "-x,", "-e", "syscalls:sys_enter_futex", "-p", target.c_str(),
           "-o", out_file.c_str(), nullptr);
    _exit(127);
  }
  if (perf < 0) {
    *why = "cannot start perf";
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // perf attaches
  int status = 0;
  if (waitpid(perf, &status, WNOHANG) == perf) {
    *why = "perf is not installed or cannot attach to the agent";
    return -1;
  }
  work();
  (void)kill(perf, SIGINT);
  (void)waitpid(perf, &status, 0);
  std::ifstream in(out_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("sys_enter_futex") == std::string::npos) continue;
    if (line.empty() || line[0] < '0' || line[0] > '9') break;
    return std::atol(line.c_str());
  }
  *why = "perf did not count the futex tracepoint (no tracefs, or not permitted)";
  return -1;
}

// ---- (f) resident memory per idle client --------------------------------------------

// A client initialised and connected, with one cursor (an idle client of
// (f), and the client of (g)).
struct SessionClient {
  AgentClient client;
  AgentSession session{&client};
  uint32_t cursor = 0;
  explicit SessionClient(uint16_t port) {
    if (!client.Open("127.0.0.1", port)) Die(client.error());
    if (session.Open("SYSTEM", "MANAGER", "bench") != 0) Die(session.message());
    Check(client.AllocCursor(session.conn(), &cursor), &client, session.conn(), "allocate");
  }
};

struct IdleFigures {
  double few_kb = 0;   // per client of the first kFewIdle
  double next_kb = 0;  // per client of the next ones up to kManyIdle
};

IdleFigures IdleClients(pid_t agent, uint16_t port) {
  const long rss0 = test::settled_rss_kb(agent);
  std::vector<std::unique_ptr<SessionClient>> clients = MakeClients<SessionClient>(kFewIdle, port);
  const long rss_few = test::settled_rss_kb(agent);
  for (int i = kFewIdle; i < kManyIdle; ++i)
    clients.push_back(std::make_unique<SessionClient>(port));
  const long rss_many = test::settled_rss_kb(agent);
  return {static_cast<double>(rss_few - rss0) / kFewIdle,
          static_cast<double>(rss_many - rss_few) / (kManyIdle - kFewIdle)};
}

// ---- (g) a static cursor walked both ways ---------------------------------------------

constexpr uint32_t kWalkRows = 1000000;
constexpr int32_t kWalkRowset = 100;  // the largest rowset of a scrollable cursor by default
constexpr uint32_t kProcScrollFetch = 42;

struct WalkFigures {
  long before_kb = 0;     // the table filled, no query yet
  long end_kb = 0;        // the cursor walked to its end
  long start_kb = 0;      // and back to its start
  long closed_kb = 0;     // the cursor closed
  uint64_t forward = 0;   // rows seen walking forward
  uint64_t backward = 0;  // and walking back
};

// The rows of the rowset of a static cursor that starts at row `position`
// (a static cursor is scrolled by position); 0 past the end.
uint64_t RowsetAt(AgentClient* client, uint32_t cursor, int32_t position) {
  ScrollFetchArgs args{cursor, kFetchAbsolute, position};
  RowsetRes res{};
  if (!client->Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res)) {
    Die("scroll fetch: " + client->error());
  }
  const RowStatusSet* set = res.status == 0 ? res.set : nullptr;
  const auto rows = set != nullptr && set->statuses != nullptr
                        ? std::count_if(set->statuses, set->statuses + set->row_count,
                                        [](uint16_t s) { return s != kRowNoRow; })
                        : 0;
  AgentClient::Free<xdr_p26_res>(&res);
  return static_cast<uint64_t>(rows);
}

// Walks rowsets from the first row to the end; returns the rows seen.
uint64_t WalkForward(AgentClient* client, uint32_t cursor) {
  uint64_t seen = 0;
  for (int64_t position = 1; position <= INT32_MAX; position += kWalkRowset) {
    const uint64_t rows = RowsetAt(client, cursor, static_cast<int32_t>(position));
    if (rows == 0) break;
    seen += rows;
  }
  return seen;
}

// Walks rowsets from the last one back to the first; returns the rows seen.
uint64_t WalkBack(AgentClient* client, uint32_t cursor, uint64_t rows) {
  uint64_t seen = 0;
  for (int64_t end = static_cast<int64_t>(rows); end >= 1; end -= kWalkRowset) {
    const int64_t position = std::max<int64_t>(end - kWalkRowset + 1, 1);
    seen += RowsetAt(client, cursor, static_cast<int32_t>(position));
  }
  return seen;
}

WalkFigures StaticWalk(pid_t agent, uint16_t port) {
  SessionClient walker(port);
  AgentClient& client = walker.client;
  const AgentSession& session = walker.session;
  uint32_t& cursor = walker.cursor;
  Check(client.ExecDirect(cursor, std::string("CREATE TABLE WALK") + kColumns), &client, cursor,
        "create");
  Check(client.Prepare(cursor, "INSERT INTO WALK VALUES (?, ?, ?, ?, ?)"), &client, cursor,
        "prepare insert");
  InsertRows(&client, cursor, kWalkRows);
  Check(client.Commit(session.conn()), &client, session.conn(), "commit");
  // The query gets a cursor of its own, with none of the insert's parameters.
  Check(client.FreeCursor(cursor), &client, cursor, "free");
  Check(client.AllocCursor(session.conn(), &cursor), &client, session.conn(), "allocate");
  Check(client.SetOption(cursor, kInfoStmtCursorType, kCursorStatic), &client, cursor,
        "static cursor");
  Check(client.SetOption(cursor, kInfoStmtRowsetSize, kWalkRowset), &client, cursor, "rowset size");
  WalkFigures f;
  f.before_kb = test::settled_rss_kb(agent);
  Check(client.ExecDirect(cursor, "SELECT ID, AMOUNT, NAME, CREATED, RATIO FROM WALK"), &client,
        cursor, "select");
  f.forward = WalkForward(&client, cursor);
  f.end_kb = test::settled_rss_kb(agent);
  f.backward = WalkBack(&client, cursor, f.forward);
  f.start_kb = test::settled_rss_kb(agent);
  Check(client.CloseCursor(cursor), &client, cursor, "close");
  f.closed_kb = test::settled_rss_kb(agent);
  return f;
}

}  // namespace

// A measured side against its baseline, round by round.
struct Series {
  std::vector<double> side, baseline, ratio;
  void Add(double side_rate, double baseline_rate) {
    side.push_back(side_rate);
    baseline.push_back(baseline_rate);
    ratio.push_back(side_rate / baseline_rate);
  }
};

int main(int argc, char** argv) {
  const uint32_t rows = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  test::TempDir dir;
  test::AgentProcess agent;
  // Every client comes from one address, and (f) keeps a thousand of them.
  const std::string ini = dir.write(
      "agent.ini", "[Limits]\nMaxConnections=2000\nMaxConnectionsPerHost=0\nIdleTimeout=0\n");
  if (!agent.start({.args = {"+logfile", dir.file("agent.log")},
                    .env = {{"OCISQLITE_DIR", dir.path()},
                            {"OCISQLITE_CREATE_NAMES", "bench"},
                            {"VNHCONFIG", ini}}})) {
    Die(agent.error());
  }
  const auto port = static_cast<uint16_t>(agent.port());
  Series fetch, query, insert;
  {
    AgentClient client;
    if (!client.Open("127.0.0.1", agent.port())) Die(client.error());
    AgentSession session(&client);
    if (session.Open("SYSTEM", "MANAGER", "bench") != 0) Die(session.message());
    uint32_t cursor = 0;
    Check(client.AllocCursor(session.conn(), &cursor), &client, session.conn(), "allocate");
    Load(&client, cursor, rows);
    const std::string schema = dir.file("bench.db-schemas/SYSTEM.db");
    for (int i = 0; i < rounds; ++i) {
      const double through_agent = FetchThroughAgent(&client, cursor, rows);
      fetch.Add(through_agent, FetchDirect(schema, rows));
      const double queries = PreparedQuery(&client, cursor);
      query.Add(queries, EmptyRoundTrips(&client, cursor));
      const double inserted = InsertThroughAgent(&client, cursor, kInsertRows);
      insert.Add(inserted, InsertDirect(dir.file("direct.db"), kInsertRows));
    }
  }
  const QueryBytes bytes = MeasureQueryBytes(port);
  Series concurrent;
  long futex_calls = -1;
  std::string futex_why;
  double cpu_per_query_us = 0;
  {
    const auto agent_clients = MakeClients<QueryClient>(kClients, port);
    const auto echo_clients = MakeClients<EchoClient>(kClients, StartEchoServer(bytes), bytes);
    for (int i = 0; i < rounds; ++i) {
      const double queries = RunClients(agent_clients, kRoundSeconds, 0);
      concurrent.Add(queries, RunClients(echo_clients, kRoundSeconds, 0));
    }
    const int64_t cpu_before = test::threads_cpu_ns(agent.pid());
    futex_calls = FutexCallsDuring(
        agent.pid(), dir.file("futex.txt"),
        [&] { (void)RunClients(agent_clients, 0, kFutexQueries); }, &futex_why);
    cpu_per_query_us = static_cast<double>(test::threads_cpu_ns(agent.pid()) - cpu_before) /
                       1000.0 / (kClients * kFutexQueries);
  }
  const IdleFigures idle = IdleClients(agent.pid(), port);
  const WalkFigures walk = StaticWalk(agent.pid(), port);
  agent.send_signal(SIGTERM);
  (void)agent.wait_exit();
  std::printf("(a) fetch, %u rows x 5 columns, rowsets of %u (median of %d rounds)\n", rows,
              kRowset, rounds);
  std::printf("    through the agent  %12.0f rows/s\n", Median(fetch.side));
  std::printf("    direct SQLite      %12.0f rows/s\n", Median(fetch.baseline));
  std::printf("    ratio agent/direct %12.3f\n", Median(fetch.ratio));
  std::printf("(b) prepared one-row query: execute + fetch (median of %d rounds of %d)\n", rounds,
              kRoundTrips);
  std::printf("    queries            %12.0f /s\n", Median(query.side));
  std::printf("    empty round trips  %12.0f /s\n", Median(query.baseline));
  std::printf(
      "    ratio query/trip   %12.3f  (a query takes two calls: 0.5 would mean no\n"
      "                                     time spent in the database)\n",
      Median(query.ratio));
  std::printf("(c) insert, %u rows x 5 columns, arrays of %u (median of %d rounds)\n", kInsertRows,
              kRowset, rounds);
  std::printf("    through the agent  %12.0f rows/s\n", Median(insert.side));
  std::printf("    direct SQLite      %12.0f rows/s\n", Median(insert.baseline));
  std::printf("    ratio agent/direct %12.3f\n", Median(insert.ratio));
  std::printf("(d) one-row query (execute + fetch), %d clients at once (median of %d rounds)\n",
              kClients, rounds);
  std::printf("    through the agent  %12.0f queries/s\n", Median(concurrent.side));
  std::printf("    raw echo           %12.0f queries/s  (bytes %zu, %zu, %zu, %zu)\n",
              Median(concurrent.baseline), bytes[0], bytes[1], bytes[2], bytes[3]);
  std::printf("    ratio agent/echo   %12.3f\n", Median(concurrent.ratio));
  if (futex_calls >= 0) {
    std::printf("(e) futex calls per query, %d clients  %8.2f  (%ld calls, %d queries)\n", kClients,
                static_cast<double>(futex_calls) / (kClients * kFutexQueries), futex_calls,
                kClients * kFutexQueries);
  } else {
    std::printf("(e) futex calls per query: not measured: %s\n", futex_why.c_str());
  }
  std::printf("    agent CPU per query %7.1f us  (all its threads, user + system)\n",
              cpu_per_query_us);
  std::printf("(f) resident memory per idle client (initialised, connected, one cursor)\n");
  std::printf("    first %4d clients %10.0f KiB each\n", kFewIdle, idle.few_kb);
  std::printf("    %d -> %d clients %8.0f KiB each\n", kFewIdle, kManyIdle, idle.next_kb);
  std::printf("(g) static cursor over %u rows, rowsets of %d: agent resident memory\n", kWalkRows,
              kWalkRowset);
  std::printf("    before the query   %8ld KiB\n", walk.before_kb);
  std::printf("    at the end         %8ld KiB  (%llu rows forward)\n", walk.end_kb,
              static_cast<unsigned long long>(walk.forward));
  std::printf("    back at the start  %8ld KiB  (%llu rows back)\n", walk.start_kb,
              static_cast<unsigned long long>(walk.backward));
  std::printf("    cursor closed      %8ld KiB\n", walk.closed_kb);
  return 0;
}
