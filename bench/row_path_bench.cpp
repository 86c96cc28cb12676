// The agent's row paths measured from a client with the disk taken out of
// the figures: the agent's databases and the baseline's file live in a
// scratch directory in memory (/dev/shm when the machine has it, /tmp
// otherwise), so both sides pay for CPU, not for synchronous writes.
//
//  fetch   rows per second of 100,000 rows of five mixed columns (an
//          integer, a number with a fraction, a 30-character text, a date,
//          a double) fetched in rowsets of 1,000 over RPC, against SQLite
//          reading the same table from the same schema file (sqlite3_step
//          and sqlite3_column_* on every value); also the processor time
//          of a fetch on each side, all the agent's threads and the
//          client's own thread, which the machine's load disturbs less
//          than the rates;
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

#include "bench/row_bench.h"
#include "client/agent_client.h"
#include "harness/agent_process.h"
#include "harness/dataset_fixture.h"
#include "harness/proc_status.h"

namespace {

using namespace vnh;
using client::AgentClient;
using client::AgentSession;
using client::Rowset;
using namespace bench;

constexpr uint32_t kFetchRows = 100000;
constexpr uint32_t kInsertRows = 10000;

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

// Processor time of the calling thread so far, in ns.
int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Processor time of each fetch through the agent, in ms.
struct CpuSeries {
  std::vector<double> agent_ms, client_ms;
  void Print(int rounds) const {
    if (agent_ms.empty()) return;
    std::printf("    processor time of one fetch (median of %d rounds)\n", rounds);
    std::printf("      agent, all threads %10.1f ms\n", Median(agent_ms));
    std::printf("      client thread      %10.1f ms\n", Median(client_ms));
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
  if (!agent.start({.args = {"+logfile", dir.file("agent.log")},
                    .env = {{"OCISQLITE_DIR", dir.path()}, {"OCISQLITE_CREATE_NAMES", "bench"}}})) {
    Die(agent.error());
  }
  Series fetch, insert;
  CpuSeries fetch_cpu;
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
        const int64_t agent_before = test::threads_cpu_ns(agent.pid());
        const int64_t client_before = ThreadCpuNs();
        const double through_agent = FetchThroughAgent(&client, cursor, kFetchRows);
        fetch_cpu.client_ms.push_back((ThreadCpuNs() - client_before) / 1e6);
        fetch_cpu.agent_ms.push_back((test::threads_cpu_ns(agent.pid()) - agent_before) / 1e6);
        fetch.Add(through_agent, FetchDirect(schema, kFetchRows));
      }
      if (insert_path) {
        const double inserted = InsertThroughAgent(&client, cursor, kInsertRows);
        insert.Add(inserted, InsertDirect(dir.file("direct.db"), kInsertRows));
      }
    }
  }
  agent.send_signal(SIGTERM);
  (void)agent.wait_exit();
  std::printf("scratch directory under %s\n",
              dir.path().rfind("/dev/shm", 0) == 0 ? "/dev/shm (memory)" : "/tmp");
  fetch.Print("fetch, 100000 rows x 5 columns, rowsets of 1000", rounds);
  fetch_cpu.Print(rounds);
  insert.Print("insert, 10000 rows x 5 columns, parameter arrays of 1000", rounds);
  return 0;
}
