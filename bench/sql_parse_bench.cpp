// SQL parser throughput over the sqllogictest corpus: statements parsed and
// regenerated per second (the analysis front end's parse, SCR_Parse), and
// parsed alone, against SQLite's sqlite3_prepare_v2 of the same statements
// in the same run, reported as ratios to it.
//
// Then the parse and regeneration on 1 and on 8 threads at once (each with
// its own analysis record), against a CPU-bound control (a hash of every
// statement's text, no lock and no allocation) on as many threads: the
// ratio 8 threads / 1 thread of the parse should come near the control's,
// which is what the machine gives eight threads; a lock that parses share
// keeps it far below. Rounds alternate parse and control; the table shows
// the median of 3 rounds.
//
// Usage: sql_parse_bench [seconds per measurement, default 1] [corpus dir]
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// Runs pass(thread index) on `threads` threads at once until the time is
// up; statements/s over all of them (each pass covers `statements`).
template <typename Pass>
double measure_threads(int threads, double seconds, size_t statements, Pass pass) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      uint64_t n = 0;
      while (!stop) {
        pass(t);
        n += statements;
      }
      done += n;
    });
  }
  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The control's work on one statement: a hash of its text, a few times over.
uint64_t hash_text(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (int round = 0; round < 8; ++round) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

// Keeps the control's work observable, so that it is not optimised away.
std::atomic<uint64_t> control_sink{0};

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Parse + regenerate and the control on 1 and kThreads threads.
void print_thread_scaling(double seconds, const std::vector<std::string>& statements) {
  std::vector<vnh::SCR_Analysis> records(kThreads);
  for (auto& r : records) vnh::SCR_Init(&r);
  auto parse = [&](int t) {
    for (const auto& sql : statements) (void)vnh::SCR_Parse(&records[t], sql.c_str());
  };
  auto control = [&](int) {
    uint64_t h = 0;
    for (const auto& sql : statements) h += hash_text(sql);
    control_sink.fetch_add(h, std::memory_order_relaxed);
  };
  std::vector<double> parse1, parse8, control1, control8;
  for (int round = 0; round < kRounds; ++round) {
    parse1.push_back(measure_threads(1, seconds, statements.size(), parse));
    control1.push_back(measure_threads(1, seconds, statements.size(), control));
    parse8.push_back(measure_threads(kThreads, seconds, statements.size(), parse));
    control8.push_back(measure_threads(kThreads, seconds, statements.size(), control));
  }
  for (auto& r : records) vnh::SCR_Free(&r);
  std::printf("threads  parse + regenerate        control (hash of the text)\n");
  std::printf("1        %10.0f statements/s  %12.0f statements/s\n", median(parse1),
              median(control1));
  std::printf("%-8d %10.0f statements/s  %12.0f statements/s\n", kThreads, median(parse8),
              median(control8));
  std::printf("%d/1      %10.2fx                %12.2fx\n", kThreads,
              median(parse8) / median(parse1), median(control8) / median(control1));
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
  print_thread_scaling(seconds, statements);
  return 0;
}
