// The agent's statement road measured from a client, each against a
// baseline taken in the same run:
//
//  (a) rows per second fetched through the agent (100,000 rows of five
//      mixed columns, rowsets of 1,000 rows over RPC) against SQLite reading
//      the same table from the same schema file directly (sqlite3_step and
//      sqlite3_column_* on every value);
//  (b) executions per second of a prepared one-row query (execute, then
//      fetch the row: two calls) against round trips per second of a call
//      that does no database work (get-errors on the same cursor).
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

#include "support/agent_client.h"
#include "support/agent_process.h"
#include "tests/server/dataset_fixture.h"

namespace {

using namespace vnh;
using client::AgentClient;
using client::AgentSession;
using client::Rowset;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRowset = 1000;
constexpr int kRoundTrips = 1000;  // executions (b) per round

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

// Fills BENCH with rows rows in parameter arrays of kRowset rows, and ONE_ROW.
void Load(AgentClient* client, uint32_t cursor, uint32_t rows) {
  Check(client->ExecDirect(cursor,
                           "CREATE TABLE BENCH (ID NUMBER(10), AMOUNT NUMBER(12,2), "
                           "NAME VARCHAR2(30), CREATED DATE, RATIO BINARY_DOUBLE)"),
        client, cursor, "create");
  Check(client->Prepare(cursor, "INSERT INTO BENCH VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  for (uint32_t first = 0; first < rows; first += kRowset) {
    const uint32_t n = std::min<uint32_t>(kRowset, rows - first);
    testing::OwnedDataset p(testing::MakeDataset(
        {{kCtInt32, 4}, {kCtTextCell, 16}, {kCtTextCell, 16}, {kCtDate, 6}, {kCtDouble, 8}}, n));
    for (uint32_t r = 0; r < n; ++r) {
      const uint32_t id = first + r;
      testing::SetValue(p.get(), 0, r, static_cast<int32_t>(id));
      testing::SetCounted(p.get(), 1, r,
                          std::to_string(id % 100000) + "." + std::to_string(id % 97));
      testing::SetCounted(p.get(), 2, r, "customer name " + std::to_string(id));
      testing::SetValue(
          p.get(), 3, r,
          DAEDate{static_cast<int16_t>(2000 + id % 20), static_cast<uint16_t>(1 + id % 12),
                  static_cast<uint16_t>(1 + id % 28)});
      testing::SetValue(p.get(), 4, r, id / 7.0);
    }
    Check(client->Bind(cursor, p.get()), client, cursor, "bind");
    Check(client->Execute(cursor), client, cursor, "insert");
  }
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
  Series fetch, query;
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
  return 0;
}
