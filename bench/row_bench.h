// The rows that the row-path benchmarks move, and what they share: the BENCH
// table's columns and values, its inserts in parameter arrays through the
// agent, and the SQLite baselines that read and insert the same rows.
//
// Header-only; a benchmark includes it as "bench/row_bench.h" and dies with
// its own name in the message when a step fails.
#ifndef VNH_BENCH_ROW_BENCH_H
#define VNH_BENCH_ROW_BENCH_H

#include <errno.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"

namespace vnh::bench {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRowset = 1000;  // rows per parameter array and per rowset

// The columns of BENCH and INSERTED, after the table's name.
inline const char* const kColumns =
    " (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(30), CREATED DATE, RATIO BINARY_DOUBLE)";

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline void Check(int rc, client::AgentClient* client, uint32_t handle, const char* what) {
  if (rc == 0) return;
  std::string text = std::string(what) + " failed: " + std::to_string(rc);
  for (const auto& e : client->Errors(handle)) text += " " + e;
  Die(text);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The values of row `id` of BENCH.
struct BenchRow {
  int32_t id;
  std::string amount, name;
  DAEDate created;
  double ratio;
};

inline BenchRow RowOf(uint32_t id) {
  return {static_cast<int32_t>(id), std::to_string(id % 100000) + "." + std::to_string(id % 97),
          "customer name " + std::to_string(id),
          DAEDate{static_cast<int16_t>(2000 + id % 20), static_cast<uint16_t>(1 + id % 12),
                  static_cast<uint16_t>(1 + id % 28)},
          id / 7.0};
}

// Inserts rows [0, rows) with the prepared INSERT of the cursor, in
// parameter arrays of kRowset rows.
inline void InsertRows(client::AgentClient* client, uint32_t cursor, uint32_t rows) {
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

// Baseline of a fetch: the BENCH table of schema_file read with SQLite
// alone, every value of its `rows` rows; returns rows/s.
inline double FetchDirect(const std::string& schema_file, uint32_t rows) {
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

// Through the agent: all `rows` rows of BENCH in rowsets of kRowset;
// returns rows/s.
inline double FetchThroughAgent(client::AgentClient* client, uint32_t cursor, uint32_t rows) {
  const Clock::time_point start = Clock::now();
  Check(client->ExecDirect(cursor, "SELECT ID, AMOUNT, NAME, CREATED, RATIO FROM BENCH"), client,
        cursor, "select");
  uint32_t seen = 0;
  for (;;) {
    client::Rowset rs;
    Check(client->Fetch(cursor, kRowset, &rs), client, cursor, "fetch");
    if (rs.ds.row_count == 0) break;
    seen += rs.ds.row_count;
  }
  const double elapsed = SecondsSince(start);
  if (seen != rows) Die("fetched " + std::to_string(seen) + " rows");
  return rows / elapsed;
}

// Through the agent: `rows` rows into INSERTED, deleted again afterwards;
// returns rows/s.
inline double InsertThroughAgent(client::AgentClient* client, uint32_t cursor, uint32_t rows) {
  Check(client->Prepare(cursor, "INSERT INTO INSERTED VALUES (?, ?, ?, ?, ?)"), client, cursor,
        "prepare insert");
  const Clock::time_point start = Clock::now();
  InsertRows(client, cursor, rows);
  const double elapsed = SecondsSince(start);
  Check(client->ExecDirect(cursor, "DELETE FROM INSERTED"), client, cursor, "delete");
  return rows / elapsed;
}

// Runs a statement of the baseline's transaction, which must succeed.
inline void RunBaselineStatement(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Die(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
}

// Baseline of an insert: the same rows with SQLite alone into `file`, into
// a table of plain columns, each kRowset rows in one transaction as the
// agent runs an array (checked: no row commits on its own); returns rows/s.
inline double InsertDirect(const std::string& file, uint32_t rows) {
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
  for (uint32_t first = 0; first < rows; first += kRowset) {
    RunBaselineStatement(db, "BEGIN");
    if (sqlite3_get_autocommit(db) != 0) Die("the baseline's inserts run outside a transaction");
    for (uint32_t id = first; id < first + kRowset && id < rows; ++id) {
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
    RunBaselineStatement(db, "COMMIT");
  }
  const double elapsed = SecondsSince(start);
  sqlite3_finalize(st);
  sqlite3_exec(db, "DELETE FROM INSERTED", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rows / elapsed;
}

}  // namespace vnh::bench

#endif  // VNH_BENCH_ROW_BENCH_H
