// Keyset cursor walk: rows/s of a keyset-driven cursor (window of keys,
// rows found again by key) walking a table forward with next and back with
// prior, against a static cursor walking the same rows the same way, in the
// same run, through the scrollable-cursor layer over the Oracle driver on a
// fresh fixture database.
//
// Usage: ks_bench [rows, default 10000] [rowset size, default 20] [keyset size, default 100]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cursors/sc_s.h"
#include "harness/fixture_db.h"
#include "oracle/o-table.h"
#include "server/dae_errors.h"
#include "server/dataset.h"
#include "server/rowstatus.h"
#include "server/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vnh;

const DRV_MethodTable& Top() {
  static DRV_Descriptor descriptor = [] {
    DRV_Descriptor d;
    d.table = ORA_BaseTable();
    SCS_InstallLayer(&d);
    return d;
  }();
  return *descriptor.table;
}

[[noreturn]] void Fail(const char* what, int rc) {
  std::fprintf(stderr, "ks_bench: %s failed (%d)\n", what, rc);
  std::exit(1);
}

void Check(const char* what, int rc) {
  if (rc != kDaeOk) Fail(what, rc);
}

// The table BENCH (N NUMBER PRIMARY KEY, S VARCHAR2(40), A NUMBER) of `rows` rows.
std::string MakeDatabase(const std::string& dir, uint32_t rows) {
  const std::string db = dir + "/bench.db";
  std::string error = fixture::build_fixture_db(db);
  fixture::ScriptSession scott;
  if (error.empty()) error = scott.logon(db, "SCOTT", "TIGER");
  if (error.empty()) {
    error = scott.run("CREATE TABLE BENCH (N NUMBER(9) PRIMARY KEY, S VARCHAR2(40), A NUMBER)");
  }
  for (uint32_t n = 1; error.empty() && n <= rows; ++n) {
    error = scott.run("INSERT INTO BENCH VALUES (" + std::to_string(n) + ", 'customer name " +
                      std::to_string(n) + "', " + std::to_string(n * 3 % 1000) + ")");
  }
  if (error.empty()) error = scott.run("COMMIT");
  if (!error.empty()) {
    std::fprintf(stderr, "ks_bench: fixture: %s\n", error.c_str());
    std::exit(1);
  }
  return db;
}

uint32_t Connect(const std::string& db, uint32_t* out_env) {
  Check("init", Top().Init(nullptr, out_env));
  char name[32] = {};  // a client asks the driver's name before it allocates cursors
  Check("driver name", Top().GetInfo(*out_env, 0x11010000u, name, sizeof name, nullptr));
  ConnectInfo info{};
  std::string user = "SCOTT", password = "TIGER", where = db;
  info.user = user.data();
  info.password = password.data();
  info.connect_string = where.data();
  uint32_t conn = 0;
  Check("connect", Top().Connect(*out_env, &info, &conn));
  int32_t dynamic = 0;  // offers keyset sizes from now on
  Check("get-info", Top().GetInfo(conn, 0x22010008u, &dynamic, sizeof dynamic, nullptr));
  return conn;
}

uint32_t OpenCursor(uint32_t conn, int32_t type, int32_t rowset, int32_t keyset) {
  uint32_t cursor = 0;
  Check("alloc cursor", Top().AllocCursor(conn, &cursor));
  const std::pair<uint32_t, int32_t> options[] = {
      {0x32030006u, type}, {0x32030007u, 1}, {0x32030008u, keyset}, {0x32030009u, rowset}};
  for (const auto& [option, v] : options) {
    uint32_t value = static_cast<uint32_t>(v);
    Check("set option", Top().SetOption(cursor, option, &value));
  }
  Check("execute",
        Top().PrepareExecute(cursor, "SELECT N, S, A FROM BENCH ORDER BY N", nullptr, 0, nullptr));
  return cursor;
}

// Rows delivered by one scroll fetch (0 at either end).
uint32_t Step(uint32_t cursor, int32_t orientation, int32_t offset) {
  RowStatusSet* set = nullptr;
  uint32_t rows = 0;
  int32_t limit = 0;
  const int rc = Top().ScrollFetch(cursor, &set, orientation, &rows, &limit, offset);
  if (rc == kDaeNoDataFound || rc == 85 || rc == 86) return 0;
  Check("scroll fetch", rc);
  RowStatusSetFree(&set);
  return rows;
}

// Walks the cursor forward from the first rowset and back from the last
// one: rows delivered and seconds taken.
struct Walk {
  uint64_t rows = 0;
  double seconds = 0;
};

Walk WalkBothWays(uint32_t cursor, bool by_position, uint32_t rowset, uint32_t total) {
  const auto start = Clock::now();
  Walk walk;
  if (by_position) {  // the static engine takes the offset as the row position
    for (uint32_t p = 1; p <= total; p += rowset) walk.rows += Step(cursor, 5, int32_t(p));
    for (int64_t p = int64_t{total} - rowset + 1; p > -int64_t{rowset}; p -= rowset) {
      walk.rows += Step(cursor, 5, static_cast<int32_t>(p < 1 ? 1 : p));
      if (p < 1) break;
    }
  } else {
    for (uint32_t got = Step(cursor, 2, 0); got != 0; got = Step(cursor, 1, 0)) walk.rows += got;
    for (uint32_t got = Step(cursor, 3, 0); got != 0; got = Step(cursor, 4, 0)) walk.rows += got;
  }
  walk.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return walk;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t rows = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const uint32_t rowset = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20;
  const int32_t keyset = argc > 3 ? std::atoi(argv[3]) : 100;
  if (rows == 0 || rowset == 0 || keyset <= 0) {
    std::fprintf(stderr, "usage: ks_bench [rows] [rowset size] [keyset size]\n");
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "ks-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) Fail("mkdtemp", -1);
  const std::string db = MakeDatabase(dir, rows);
  uint32_t env = 0;
  const uint32_t conn = Connect(db, &env);

  const uint32_t fixed = OpenCursor(conn, 3, static_cast<int32_t>(rowset), 0);
  const Walk base = WalkBothWays(fixed, true, rowset, rows);
  const uint32_t keyed = OpenCursor(conn, 1, static_cast<int32_t>(rowset), keyset);
  const Walk walk = WalkBothWays(keyed, false, rowset, rows);

  const double base_rate = base.rows / base.seconds;
  const double rate = walk.rows / walk.seconds;
  std::printf("rows %u, rowset %u, keyset %d\n", rows, rowset, keyset);
  std::printf("static cursor (baseline): %llu rows in %.3f s, %.0f rows/s\n",
              static_cast<unsigned long long>(base.rows), base.seconds, base_rate);
  std::printf("keyset cursor:            %llu rows in %.3f s, %.0f rows/s\n",
              static_cast<unsigned long long>(walk.rows), walk.seconds, rate);
  std::printf("keyset / static: %.3f\n", rate / base_rate);

  (void)Top().FreeCursor(fixed);  // (void): the process ends
  (void)Top().FreeCursor(keyed);
  (void)Top().Disconnect(conn);
  (void)Top().Term(env);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
