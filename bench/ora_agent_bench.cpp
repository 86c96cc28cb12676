// The agent's statement road measured from a client, each against a
// baseline taken in the same run:
//
//  (a) rows per second fetched through the agent (100,000 rows of five
//      mixed columns, rowsets of 1,000 rows over RPC) against SQLite reading
//      the same table from the same schema file directly (sqlite3_step and
//      sqlite3_column_* on every value);
//  (b) executions per second of a prepared query of one row by its key
//      (`WHERE ID = ?` on a primary key of 1,000 rows, the key bound once;
//      execute, then fetch the row: two calls) against round trips per
//      second of a call that does no database work (get-errors on the same
//      cursor);
//  (c) rows per second inserted through the agent (10,000 rows of the same
//      five columns in parameter arrays of 1,000, each array committed)
//      against SQLite inserting the same rows into a table of plain columns
//      in a scratch file (one prepared statement, each 1,000 rows in one
//      transaction as the agent runs an array);
//  (d) the prepared query by key of (b) run by 16 clients at once, each on
//      its own connection and session with a key of its own, against a raw
//      TCP echo server (a thread per connection) moving the same bytes: the
//      records of an execute call, its reply, a fetch call and its reply,
//      as measured on the wire through a relay; with the processor time per
//      query of every thread of each side (the agent and its clients, the
//      echo server and its clients), which tells where a ratio comes from
//      when the machine is busy;
//  (e) futex system calls the agent makes per query of (d), counted by
//      `perf stat -e syscalls:sys_enter_futex` attached to the agent while
//      the 16 clients run (not measured where perf or the tracepoint is not
//      available: the line says so), and the agent's processor time per
//      query over the same queries (from its threads' schedstat), which
//      depends less on the machine's load than the ratio of (d), and the
//      clients' processor time per query beside it;
//  (f) resident memory per idle client (initialised, connected, one
//      cursor): 100 clients against none, and each of the next 900 clients
//      (100 -> 1,000);
//  (g) resident memory of the agent while a static cursor over 1,000,000
//      rows is walked to its end in rowsets of 100 and back to its start:
//      before the query, at the end, back at the start, and once the cursor
//      is closed (the rows the cursor has seen are kept outside memory, so
//      the figures stay flat).
//
//   ora_agent_bench [rows, default 100000] [rounds, default 9] [measures, default abcdefg]
//
// Naming some measures ("bd") takes only those (for a profiler); the tables
// are filled whatever the choice.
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
#include <sys/resource.h>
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
constexpr uint32_t kInsertRows = 10000;  // rows (c) inserts per round
constexpr int kClients = 16;             // concurrent clients of (d) and (e)
constexpr double kRoundSeconds = 0.5;    // each side of a round of (d)
constexpr int kFutexQueries = 2000;      // queries per client while (e) counts
constexpr int kFewIdle = 100;            // idle clients of (f)
constexpr int kManyIdle = 1000;

constexpr int kKeys = 1000;  // rows of KEYED, keys 1 to kKeys

// Fills BENCH with rows rows in parameter arrays of kRowset rows and KEYED
// with kKeys rows, and creates INSERTED for (c).
void Load(AgentClient* client, uint32_t cursor, uint32_t rows) {
  Check(client->ExecDirect(cursor, std::string("CREATE TABLE BENCH") + kColumns), client, cursor,
        "create");
  Check(client->ExecDirect(cursor, std::string("CREATE TABLE INSERTED") + kColumns), client, cursor,
        "create");
  Check(client->Prepare(cursor, "INSERT INTO BENCH VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  InsertRows(client, cursor, rows);
  Check(client->ExecDirect(cursor,
                           "CREATE TABLE KEYED (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(30))"),
        client, cursor, "create");
  const std::string keys = "BETWEEN 1 AND " + std::to_string(kKeys);
  Check(client->ExecDirect(cursor, "INSERT INTO KEYED SELECT ID, NAME FROM BENCH WHERE ID " + keys),
        client, cursor, "insert");
}

// Prepares the query of KEYED's row `key` on the cursor and binds the key.
void PrepareKeyQuery(AgentClient* client, uint32_t cursor, int32_t key) {
  Check(client->Prepare(cursor, "SELECT ID, NAME FROM KEYED WHERE ID = ?"), client, cursor,
        "prepare query");
  testing::OwnedDataset param(testing::MakeDataset({{kCtInt32, 4}}, 1));
  testing::SetValue(param.get(), 0, 0, key);
  Check(client->Bind(cursor, param.get()), client, cursor, "bind key");
}

// (b) the prepared query by key, executed and its row fetched; returns
// executions/s.
double PreparedQuery(AgentClient* client, uint32_t cursor) {
  PrepareKeyQuery(client, cursor, 1);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    Check(client->Execute(cursor), client, cursor, "execute");
    Rowset rs;
    Check(client->Fetch(cursor, 1, &rs), client, cursor, "fetch one");
    if (rs.ds.row_count != 1) Die("the query by key found no row");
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

// One prepared query by key on its own connection and session; the clients
// take the keys in turn.
class QueryClient {
 public:
  explicit QueryClient(uint16_t port) : session_(&client_) {
    static std::atomic<int> clients{0};
    if (!client_.Open("127.0.0.1", port)) Die(client_.error());
    if (session_.Open("SYSTEM", "MANAGER", "bench") != 0) Die(session_.message());
    Check(client_.AllocCursor(session_.conn(), &cursor_), &client_, session_.conn(), "allocate");
    PrepareKeyQuery(&client_, cursor_, 1 + clients++ % kKeys);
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
    if (!client.Query()) Die("the query by key failed through the relay");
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
// is set, for `count` queries; returns queries/s over all of them, and the
// queries in *out_queries when asked.
template <typename Client>
double RunClients(const std::vector<std::unique_ptr<Client>>& clients, double seconds, int count,
                  uint64_t* out_queries = nullptr) {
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
  if (out_queries != nullptr) *out_queries = total;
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

// Processor time of this process so far, its ended threads included, in ns.
int64_t ProcessCpuNs() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);  // (void): RUSAGE_SELF of a valid record cannot fail
  const auto ns = [](const timeval& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_usec * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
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

// The measures of one run; `which` names those taken.
struct Figures {
  std::string which;
  Series fetch, query, insert, concurrent;  // (a) to (d)
  Series concurrent_cpu;  // (d): us of processor time per query, agent and clients against echo
  QueryBytes bytes{};
  long futex_calls = -1;  // (e), -1 when not counted: futex_why says why
  std::string futex_why;
  double cpu_per_query_us = 0;         // the agent's
  double client_cpu_per_query_us = 0;  // the clients' (this process)
  IdleFigures idle;                    // (f)
  WalkFigures walk;                    // (g)
  bool Has(char measure) const { return which.find(measure) != std::string::npos; }
};

// (a), (b) and (c), alternating with their baselines, on one client.
void MeasureOneClient(const test::TempDir& dir, uint16_t port, uint32_t rows, int rounds,
                      Figures* f) {
  SessionClient one(port);
  AgentClient& client = one.client;
  const uint32_t cursor = one.cursor;
  Load(&client, cursor, rows);
  const std::string schema = dir.file("bench.db-schemas/SYSTEM.db");
  for (int i = 0; i < rounds; ++i) {
    if (f->Has('a')) {
      const double through_agent = FetchThroughAgent(&client, cursor, rows);
      f->fetch.Add(through_agent, FetchDirect(schema, rows));
    }
    if (f->Has('b')) {
      const double queries = PreparedQuery(&client, cursor);
      f->query.Add(queries, EmptyRoundTrips(&client, cursor));
    }
    if (f->Has('c')) {
      const double inserted = InsertThroughAgent(&client, cursor, kInsertRows);
      f->insert.Add(inserted, InsertDirect(dir.file("direct.db"), kInsertRows));
    }
  }
}

// (d) against the echo server, then (e) over the same clients.
void MeasureConcurrent(const test::TempDir& dir, pid_t agent, uint16_t port, int rounds,
                       Figures* f) {
  f->bytes = MeasureQueryBytes(port);
  const auto agent_clients = MakeClients<QueryClient>(kClients, port);
  if (f->Has('d')) {
    const auto echo_clients =
        MakeClients<EchoClient>(kClients, StartEchoServer(f->bytes), f->bytes);
    for (int i = 0; i < rounds; ++i) {
      uint64_t n = 0;
      int64_t agent_before = test::threads_cpu_ns(agent), own_before = ProcessCpuNs();
      const double queries = RunClients(agent_clients, kRoundSeconds, 0, &n);
      const int64_t agent_ns = test::threads_cpu_ns(agent) - agent_before;
      f->concurrent_cpu.side.push_back(static_cast<double>(agent_ns + ProcessCpuNs() - own_before) /
                                       1000.0 / n);
      own_before = ProcessCpuNs();
      f->concurrent.Add(queries, RunClients(echo_clients, kRoundSeconds, 0, &n));
      f->concurrent_cpu.baseline.push_back(static_cast<double>(ProcessCpuNs() - own_before) /
                                           1000.0 / n);
    }
  }
  if (!f->Has('e')) return;
  const int64_t cpu_before = test::threads_cpu_ns(agent);
  int64_t clients_cpu_ns = 0;
  f->futex_calls = FutexCallsDuring(
      agent, dir.file("futex.txt"),
      [&] {
        const int64_t before = ProcessCpuNs();
        (void)RunClients(agent_clients, 0, kFutexQueries);
        clients_cpu_ns = ProcessCpuNs() - before;
      },
      &f->futex_why);
  constexpr double kQueries = kClients * kFutexQueries;
  f->cpu_per_query_us =
      static_cast<double>(test::threads_cpu_ns(agent) - cpu_before) / 1000.0 / kQueries;
  f->client_cpu_per_query_us = static_cast<double>(clients_cpu_ns) / 1000.0 / kQueries;
}

void PrintRates(const char* unit, const char* baseline_name, const Series& s) {
  std::printf("    through the agent  %12.0f %s\n", Median(s.side), unit);
  std::printf("    %-18s %12.0f %s\n", baseline_name, Median(s.baseline), unit);
}

void PrintFigures(const Figures& f, uint32_t rows, int rounds) {
  if (f.Has('a')) {
    std::printf("(a) fetch, %u rows x 5 columns, rowsets of %u (median of %d rounds)\n", rows,
                kRowset, rounds);
    PrintRates("rows/s", "direct SQLite", f.fetch);
    std::printf("    ratio agent/direct %12.3f\n", Median(f.fetch.ratio));
  }
  if (f.Has('b')) {
    std::printf("(b) prepared query by key: execute + fetch (median of %d rounds of %d)\n", rounds,
                kRoundTrips);
    std::printf("    queries            %12.0f /s\n", Median(f.query.side));
    std::printf("    empty round trips  %12.0f /s\n", Median(f.query.baseline));
    std::printf(
        "    ratio query/trip   %12.3f  (a query takes two calls: 0.5 would mean no\n"
        "                                     time spent in the database)\n",
        Median(f.query.ratio));
  }
  if (f.Has('c')) {
    std::printf("(c) insert, %u rows x 5 columns, arrays of %u (median of %d rounds)\n",
                kInsertRows, kRowset, rounds);
    PrintRates("rows/s", "direct SQLite", f.insert);
    std::printf("    ratio agent/direct %12.3f\n", Median(f.insert.ratio));
  }
  if (f.Has('d')) {
    std::printf("(d) query by key (execute + fetch), %d clients at once (median of %d rounds)\n",
                kClients, rounds);
    PrintRates("queries/s", "raw echo", f.concurrent);
    std::printf("    ratio agent/echo   %12.3f  (bytes %zu, %zu, %zu, %zu)\n",
                Median(f.concurrent.ratio), f.bytes[0], f.bytes[1], f.bytes[2], f.bytes[3]);
    std::printf(
        "    processor time per query, every thread of both sides: agent and clients "
        "%.1f us, echo and clients %.1f us\n",
        Median(f.concurrent_cpu.side), Median(f.concurrent_cpu.baseline));
  }
  if (f.Has('e')) {
    if (f.futex_calls >= 0) {
      std::printf("(e) futex calls per query, %d clients  %8.2f  (%ld calls, %d queries)\n",
                  kClients, static_cast<double>(f.futex_calls) / (kClients * kFutexQueries),
                  f.futex_calls, kClients * kFutexQueries);
    } else {
      std::printf("(e) futex calls per query: not measured: %s\n", f.futex_why.c_str());
    }
    std::printf("    agent CPU per query %7.1f us  (all its threads, user + system)\n",
                f.cpu_per_query_us);
    std::printf("    client CPU per query %6.1f us  (the 16 clients' threads, user + system)\n",
                f.client_cpu_per_query_us);
  }
  if (f.Has('f')) {
    std::printf("(f) resident memory per idle client (initialised, connected, one cursor)\n");
    std::printf("    first %4d clients %10.0f KiB each\n", kFewIdle, f.idle.few_kb);
    std::printf("    %d -> %d clients %8.0f KiB each\n", kFewIdle, kManyIdle, f.idle.next_kb);
  }
  if (f.Has('g')) {
    std::printf("(g) static cursor over %u rows, rowsets of %d: agent resident memory\n", kWalkRows,
                kWalkRowset);
    std::printf("    before the query   %8ld KiB\n", f.walk.before_kb);
    std::printf("    at the end         %8ld KiB  (%llu rows forward)\n", f.walk.end_kb,
                static_cast<unsigned long long>(f.walk.forward));
    std::printf("    back at the start  %8ld KiB  (%llu rows back)\n", f.walk.start_kb,
                static_cast<unsigned long long>(f.walk.backward));
    std::printf("    cursor closed      %8ld KiB\n", f.walk.closed_kb);
  }
}

int main(int argc, char** argv) {
  Figures f;
  const uint32_t rows = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  f.which = argc > 3 ? argv[3] : "abcdefg";
  if (rows <= kKeys) Die("the rows of BENCH must outnumber the keys of KEYED");
  test::TempDir dir;
  test::AgentProcess agent;
  // Every client comes from one address, and (f) keeps a thousand of them,
  // each with one session (whose descriptors the agent reserves).
  const std::string ini =
      dir.write("agent.ini",
                "[Limits]\nMaxConnections=2000\nMaxConnectionsPerHost=0\nIdleTimeout=0\n"
                "MaxSessions=1\n");
  if (!agent.start({.args = {"+logfile", dir.file("agent.log")},
                    .env = {{"OCISQLITE_DIR", dir.path()},
                            {"OCISQLITE_CREATE_NAMES", "bench"},
                            {"VNHCONFIG", ini}}})) {
    Die(agent.error());
  }
  const auto port = static_cast<uint16_t>(agent.port());
  MeasureOneClient(dir, port, rows, rounds, &f);
  if (f.Has('d') || f.Has('e')) MeasureConcurrent(dir, agent.pid(), port, rounds, &f);
  if (f.Has('f')) f.idle = IdleClients(agent.pid(), port);
  if (f.Has('g')) f.walk = StaticWalk(agent.pid(), port);
  agent.send_signal(SIGTERM);
  (void)agent.wait_exit();
  PrintFigures(f, rows, rounds);
  return 0;
}
