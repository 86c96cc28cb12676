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
//      in a scratch file (one prepared statement, a commit per 1,000 rows).
//
//   ora_agent_bench [rows, default 100000] [rounds, default 9]
//
// The agent is started through the launcher on a scratch database. Each
// round measures a side and then its baseline, so both see the same machine
// load; the table shows the median round of each and the median of the
// per-round ratios.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

constexpr uint16_t kRowset = 1000;
constexpr int kRoundTrips = 1000;        // executions (b) per round
constexpr uint32_t kInsertRows = 20000;  // rows (c) inserts per round

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ora_agent_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(int rc, AgentClient* client, uint32_t handle, const char* what) {
  if (rc == 0) return;
  std::string text = std::string(what) + " failed: " + std::to_string(rc);
  for (const auto& e : client->Errors(handle)) text += " " + e;
  Die(text);
}

const char* kColumns =
    " (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(30), CREATED DATE, RATIO BINARY_DOUBLE)";

// The values of row `id` of BENCH.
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

// (a) through the agent: all rows in rowsets of kRowset; returns rows/s.
double FetchThroughAgent(AgentClient* client, uint32_t cursor, uint32_t rows) {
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
  if (seen != rows) Die("fetched " + std::to_string(seen) + " rows");
  return rows / elapsed;
}

// (a) baseline: the same table read with SQLite alone; returns rows/s.
double FetchDirect(const std::string& schema_file, uint32_t rows) {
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
  if (seen != rows || sink < 0) Die("read " + std::to_string(seen) + " rows directly");
  return rows / elapsed;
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

// (c) through the agent: kInsertRows rows into INSERTED, deleted again
// afterwards; returns rows/s.
double InsertThroughAgent(AgentClient* client, uint32_t cursor) {
  Check(client->Prepare(cursor, "INSERT INTO INSERTED VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  const Clock::time_point start = Clock::now();
  InsertRows(client, cursor, kInsertRows);
  const double elapsed = SecondsSince(start);
  Check(client->ExecDirect(cursor, "DELETE FROM INSERTED"), client, cursor, "delete");
  return kInsertRows / elapsed;
}

// (c) baseline: the same rows with SQLite alone, a commit per kRowset rows,
// into a table of plain columns; returns rows/s.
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

}  // namespace

// Median of the values.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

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
  if (!agent.start(
          {.args = {"+logfile", dir.file("agent.log")}, .env = {{"OCISQLITE_DIR", dir.path()}}})) {
    Die(agent.error());
  }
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
      const double inserted = InsertThroughAgent(&client, cursor);
      insert.Add(inserted, InsertDirect(dir.file("direct.db")));
    }
  }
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
  return 0;
}
