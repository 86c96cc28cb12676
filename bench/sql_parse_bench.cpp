// SQL parser throughput over the sqllogictest corpus: statements parsed and
// regenerated per second (the analysis front end's parse, SCR_Parse), and
// parsed alone, against SQLite's sqlite3_prepare_v2 of the same statements
// in the same run, reported as ratios to it.
//
// Usage: sql_parse_bench [seconds per measurement, default 1] [corpus dir]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/slt_reader.h"
#include "sql/pt.h"
#include "sql/scr.h"
#include "sql/scsql.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs pass() over all statements until the time is up; statements/s.
template <typename Pass>
double measure(double seconds, size_t statements, Pass pass) {
  size_t done = 0;
  auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  do {
    pass();
    done += statements;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < seconds);
  return static_cast<double>(done) / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  std::string dir = argc > 2 ? argv[2] : VNH_CORPUS_DIR "/sqllogictest";

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::vector<std::string> statements;  // the DML statements our parser reads
  vnh::SCR_Analysis record;
  vnh::SCR_Init(&record);
  for (const char* name : {"select1.test", "select2.test"}) {
    for (const auto& r : vnh::slt::read_file(dir + "/" + name)) {
      if (r.sql.rfind("CREATE", 0) == 0) sqlite3_exec(db, r.sql.c_str(), nullptr, nullptr, nullptr);
      if (vnh::SCR_Parse(&record, r.sql.c_str()) == vnh::kScrOk && record.kind != vnh::kPtOther) {
        statements.push_back(r.sql);
      }
    }
  }
  if (statements.empty()) {
    std::fprintf(stderr, "no statements found in %s\n", dir.c_str());
    return 1;
  }

  double sqlite_rate = measure(seconds, statements.size(), [&] {
    for (const auto& sql : statements) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
  });
  double parse_rate = measure(seconds, statements.size(), [&] {
    for (const auto& sql : statements) {
      vnh::PT_Node* root = nullptr;
      char* message = nullptr;
      char* position = nullptr;
      (void)vnh::scsql_ParseText(sql.c_str(), &root, &message, &position);
      vnh::PT_Destroy(&root, vnh::PT_NodeFree);
    }
  });
  double regen_rate = measure(seconds, statements.size(), [&] {
    for (const auto& sql : statements) (void)vnh::SCR_Parse(&record, sql.c_str());
  });
  vnh::SCR_Free(&record);
  sqlite3_close(db);

  std::printf("%zu statements\n", statements.size());
  std::printf("sqlite3_prepare_v2 (baseline)   %10.0f statements/s\n", sqlite_rate);
  std::printf("parse                           %10.0f statements/s  ratio %.2f\n", parse_rate,
              parse_rate / sqlite_rate);
  std::printf("parse + regenerate (SCR_Parse)  %10.0f statements/s  ratio %.2f\n", regen_rate,
              regen_rate / sqlite_rate);
  return 0;
}
