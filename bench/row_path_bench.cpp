// The agent's row paths measured from a client with the disk taken out of
// the figures: the agent's databases and the baseline's file live in a
// scratch directory in memory (/dev/shm when the machine has it, /tmp
// otherwise), so both sides pay for CPU, not for synchronous writes.
//
//  fetch   rows per second of 100,000 rows of five mixed columns (an
//          integer, a number with a fraction, a 30-character text, a date,
//          a double) fetched in rowsets of 1,000 over RPC, against SQLite
//          reading the same table from the same schema file (sqlite3_step
//          and sqlite3_column_* on every value);
//  insert  rows per second of 10,000 rows of the same columns inserted in
//          parameter arrays of 1,000 (a bind and an execute per array,
//          each committed), against SQLite inserting the same rows with
//          one prepared statement and a commit per 1,000 rows.
//
//   row_path_bench [fetch|insert|both, default both] [rounds, default 5]
//
// Each round measures a side and then its baseline, so both see the same
// machine load; the table shows the median round of each and the median of
// the per-round ratios. Naming one path runs only it (for a profiler).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "support/agent_process.h"
#include "tests/server/dataset_fixture.h"

namespace {

using namespace vnh;
using client::AgentClient;
using client::AgentSession;
using client::Rowset;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFetchRows = 100000;
constexpr uint32_t kInsertRows = 10000;
constexpr uint16_t kRowset = 1000;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "row_path_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(int rc, AgentClient* client, uint32_t handle, const char* what) {
  if (rc == 0) return;
  std::string text = std::string(what) + " failed: " + std::to_string(rc);
  for (const auto& e : client->Errors(handle)) text += " " + e;
  Die(text);
}

// A scratch directory in memory, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char in_memory[] = "/dev/shm/vnh-bench-XXXXXX";
    char on_disk[] = "/tmp/vnh-bench-XXXXXX";
    const char* made = mkdtemp(in_memory);
    if (made == nullptr) made = mkdtemp(on_disk);
    if (made == nullptr) Die("cannot make a scratch directory");
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const char* kColumns =
    " (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(30), CREATED DATE, RATIO BINARY_DOUBLE)";

struct BenchRow {
  int32_t id;
  std::string amount, name;
  DAEDate created;
  double ratio;
};

BenchRow RowOf(uint32_t id) {
  return {static_cast<int32_t>(id), std::to_string(id % 100000) + "." + std::to_string(id % 97),
          "customer name " + std::to_string(id),
          DAEDate{static_cast<int16_t>(2000 + id % 20), static_cast<uint16_t>(1 + id % 12),
                  static_cast<uint16_t>(1 + id % 28)},
          id / 7.0};
}

// Inserts rows [0, rows) with the prepared INSERT of the cursor, in
// parameter arrays of kRowset rows.
void InsertRows(AgentClient* client, uint32_t cursor, uint32_t rows) {
  for (uint32_t first = 0; first < rows; first += kRowset) {
    const uint32_t n = std::min<uint32_t>(kRowset, rows - first);
    testing::OwnedDataset p(testing::MakeDataset(
        {{kCtInt32, 4}, {kCtTextCell, 16}, {kCtTextCell, 16}, {kCtDate, 6}, {kCtDouble, 8}}, n));
    for (uint32_t r = 0; r < n; ++r) {
      const BenchRow row = RowOf(first + r);
      testing::SetValue(p.get(), 0, r, row.id);
      testing::SetCounted(p.get(), 1, r, row.amount);
      testing::SetCounted(p.get(), 2, r, row.name);
      testing::SetValue(p.get(), 3, r, row.created);
      testing::SetValue(p.get(), 4, r, row.ratio);
    }
    Check(client->Bind(cursor, p.get()), client, cursor, "bind");
    Check(client->Execute(cursor), client, cursor, "insert");
  }
}

double FetchThroughAgent(AgentClient* client, uint32_t cursor) {
  const Clock::time_point start = Clock::now();
  Check(client->ExecDirect(cursor, "SELECT ID, AMOUNT, NAME, CREATED, RATIO FROM BENCH"), client,
        cursor, "select");
  uint32_t seen = 0;
  for (;;) {
    Rowset rs;
    Check(client->Fetch(cursor, kRowset, &rs), client, cursor, "fetch");
    if (rs.ds.row_count == 0) break;
    seen += rs.ds.row_count;
  }
  const double elapsed = SecondsSince(start);
  if (seen != kFetchRows) Die("fetched " + std::to_string(seen) + " rows");
  return kFetchRows / elapsed;
}

double FetchDirect(const std::string& schema_file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(schema_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Die("cannot open " + schema_file);
  }
  const Clock::time_point start = Clock::now();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT ID, AMOUNT, NAME, CREATED, RATIO FROM BENCH", -1, &st,
                         nullptr) != SQLITE_OK) {
    Die(sqlite3_errmsg(db));
  }
  uint32_t seen = 0;
  double sink = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sink += static_cast<double>(sqlite3_column_int64(st, 0));
    sink += static_cast<double>(sqlite3_column_bytes(st, 1)) + sqlite3_column_bytes(st, 2) +
            sqlite3_column_bytes(st, 3);
    (void)sqlite3_column_text(st, 1);
    (void)sqlite3_column_text(st, 2);
    (void)sqlite3_column_text(st, 3);
    sink += sqlite3_column_double(st, 4);
    ++seen;
  }
  const double elapsed = SecondsSince(start);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (seen != kFetchRows || sink < 0) Die("read " + std::to_string(seen) + " rows directly");
  return kFetchRows / elapsed;
}

double InsertThroughAgent(AgentClient* client, uint32_t cursor) {
  Check(client->Prepare(cursor, "INSERT INTO INSERTED VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  const Clock::time_point start = Clock::now();
  InsertRows(client, cursor, kInsertRows);
  const double elapsed = SecondsSince(start);
  Check(client->ExecDirect(cursor, "DELETE FROM INSERTED"), client, cursor, "delete");
  return kInsertRows / elapsed;
}

double InsertDirect(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS INSERTED (ID INTEGER, "
                   "AMOUNT TEXT, NAME TEXT, CREATED TEXT, RATIO REAL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    Die("cannot create " + file);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO INSERTED VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st,
                         nullptr) != SQLITE_OK) {
    Die(sqlite3_errmsg(db));
  }
  const Clock::time_point start = Clock::now();
  for (uint32_t first = 0; first < kInsertRows; first += kRowset) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (uint32_t id = first; id < first + kRowset && id < kInsertRows; ++id) {
      const BenchRow row = RowOf(id);
      char created[32];
      std::snprintf(created, sizeof created, "%04d-%02u-%02u 00:00:00", row.created.year,
                    row.created.month, row.created.day);
      sqlite3_bind_int(st, 1, row.id);
      sqlite3_bind_text(st, 2, row.amount.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, row.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, created, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 5, row.ratio);
      if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double elapsed = SecondsSince(start);
  sqlite3_finalize(st);
  sqlite3_exec(db, "DELETE FROM INSERTED", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return kInsertRows / elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Series {
  std::vector<double> side, baseline, ratio;
  void Add(double side_rate, double baseline_rate) {
    side.push_back(side_rate);
    baseline.push_back(baseline_rate);
    ratio.push_back(side_rate / baseline_rate);
  }
  void Print(const char* title, int rounds) const {
    if (side.empty()) return;
    std::printf("%s (median of %d rounds)\n", title, rounds);
    std::printf("    through the agent  %12.0f rows/s\n", Median(side));
    std::printf("    direct SQLite      %12.0f rows/s\n", Median(baseline));
    std::printf("    ratio agent/direct %12.3f\n", Median(ratio));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "both";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool fetch_path = which == "fetch" || which == "both";
  const bool insert_path = which == "insert" || which == "both";
  if (!fetch_path && !insert_path) Die("the path is fetch, insert or both");
  ScratchDir dir;
  test::AgentProcess agent;
  if (!agent.start(
          {.args = {"+logfile", dir.file("agent.log")}, .env = {{"OCISQLITE_DIR", dir.path()}}})) {
    Die(agent.error());
  }
  Series fetch, insert;
  {
    AgentClient client;
    if (!client.Open("127.0.0.1", agent.port())) Die(client.error());
    AgentSession session(&client);
    if (session.Open("SYSTEM", "MANAGER", "bench") != 0) Die(session.message());
    uint32_t cursor = 0;
    Check(client.AllocCursor(session.conn(), &cursor), &client, session.conn(), "allocate");
    Check(client.ExecDirect(cursor, std::string("CREATE TABLE BENCH") + kColumns), &client, cursor,
          "create");
    Check(client.ExecDirect(cursor, std::string("CREATE TABLE INSERTED") + kColumns), &client,
          cursor, "create");
    if (fetch_path) {
      Check(client.Prepare(cursor, "INSERT INTO BENCH VALUES (?, ?, ?, ?, ?)"), &client, cursor,
            "prepare insert");
      InsertRows(&client, cursor, kFetchRows);
    }
    const std::string schema = dir.file("bench.db-schemas/SYSTEM.db");
    for (int i = 0; i < rounds; ++i) {
      if (fetch_path) {
        const double through_agent = FetchThroughAgent(&client, cursor);
        fetch.Add(through_agent, FetchDirect(schema));
      }
      if (insert_path) {
        const double inserted = InsertThroughAgent(&client, cursor);
        insert.Add(inserted, InsertDirect(dir.file("direct.db")));
      }
    }
  }
  agent.send_signal(SIGTERM);
  (void)agent.wait_exit();
  std::printf("scratch directory under %s\n",
              dir.path().rfind("/dev/shm", 0) == 0 ? "/dev/shm (memory)" : "/tmp");
  fetch.Print("fetch, 100000 rows x 5 columns, rowsets of 1000", rounds);
  insert.Print("insert, 10000 rows x 5 columns, parameter arrays of 1000", rounds);
  return 0;
}
