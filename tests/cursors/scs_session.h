// A session on the method-table stack of the agent (the scrollable-cursor
// layer over the Oracle driver) on the fixture database, for the layer's
// tests: the stack built once per process, a connection as SCOTT, cursors
// with options, and rowset fetches read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/agent_client.h"
#include "cursors/sc_s.h"
#include "harness/dataset_fixture.h"
#include "harness/fixture_db.h"
#include "oracle/o-table.h"
#include "server/dae_errors.h"

namespace vnh::scstest {

// The stack: built on first use, never taken down (as in the agent).
inline const DRV_MethodTable& Top() {
  static DRV_Descriptor descriptor = [] {
    DRV_Descriptor d;
    d.table = ORA_BaseTable();
    SCS_InstallLayer(&d);
    return d;
  }();
  return *descriptor.table;
}

// A cell as text: counted and terminated texts as their characters, the
// rest as a SQL client prints it.
inline std::string Text(const DAEDataset& ds, uint16_t col, uint32_t row) {
  const DAEDatasetCol& c = ds.cols[col];
  if (c.indicators[row] != kIndValue) return client::CellText(ds, col, row);
  const auto* cell = DAEDatasetCell(&c, row);
  uint32_t n = 0;
  switch (c.type) {
    case kCtCString:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), c.width));
    case kCtText16:
      std::memcpy(&n, cell, 2);
      return std::string(reinterpret_cast<const char*>(cell + 2), n);
    case kCtText32:
      std::memcpy(&n, cell, 4);
      return std::string(reinterpret_cast<const char*>(cell + 4), n);
    default:
      return client::CellText(ds, col, row);
  }
}

// The first column of every row.
inline std::vector<std::string> FirstColumn(const DAEDataset& ds) {
  std::vector<std::string> out;
  for (uint32_t r = 0; r < ds.row_count; ++r) out.push_back(Text(ds, 0, r));
  return out;
}

// One rowset fetch as the client sees it.
struct Rowset {
  int rc = 0;
  std::vector<std::string> values;  // first column
  std::vector<std::string> second;  // second column, when there is one
  std::vector<uint16_t> statuses;
  uint32_t rows = 0;
  int32_t limit = 0;
};

inline Rowset Take(int rc, RowStatusSet* set, uint32_t rows, int32_t limit) {
  Rowset out{rc, {}, {}, {}, rows, limit};
  if (set != nullptr) {
    if (set->rows != nullptr) out.values = FirstColumn(*set->rows);
    if (set->rows != nullptr && set->rows->col_count > 1) {
      for (uint32_t r = 0; r < set->rows->row_count; ++r)
        out.second.push_back(Text(*set->rows, 1, r));
    }
    out.statuses.assign(set->statuses, set->statuses + set->row_count);
    RowStatusSetFree(&set);
  }
  return out;
}

inline Rowset Scroll(uint32_t cursor, int32_t orientation, int32_t offset) {
  RowStatusSet* set = nullptr;
  uint32_t rows = 0;
  int32_t limit = 0;
  const int rc = Top().ScrollFetch(cursor, &set, orientation, &rows, &limit, offset);
  return Take(rc, set, rows, limit);
}

inline Rowset FetchRowset(uint32_t cursor, uint32_t position) {
  RowStatusSet* set = nullptr;
  uint32_t rows = 0;
  int32_t limit = 0;
  const int rc = Top().FetchRowset(cursor, &set, position, &rows, &limit);
  return Take(rc, set, rows, limit);
}

// The directory of the fixture database, removed when the tests end.
inline std::string& FixtureDir() {
  static std::string dir;
  return dir;
}

inline void RemoveFixtureDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FixtureDir(), ignored);
}

// The fixture database, built once per test executable, with T10 (ten
// rows N = 1..10, S = 'r1'..'r10') in SCOTT's schema.
inline const std::string& FixtureDb() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "scstest-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return std::string();
    FixtureDir() = tmpl;
    std::atexit(RemoveFixtureDir);
    const std::string db = tmpl + "/fixture.db";
    std::string error = fixture::build_fixture_db(db);
    fixture::ScriptSession scott;
    if (error.empty()) error = scott.logon(db, "SCOTT", "TIGER");
    if (error.empty())
      error = scott.run("CREATE TABLE T10 (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10))");
    for (int n = 1; error.empty() && n <= 10; ++n) {
      error = scott.run("INSERT INTO T10 VALUES (" + std::to_string(n) + ", 'r" +
                        std::to_string(n) + "')");
    }
    if (error.empty()) error = scott.run("COMMIT");
    EXPECT_EQ(error, "");
    return db;
  }();
  return path;
}

// Statement options.
inline constexpr uint32_t kOptCursorType = 0x32030006u;
inline constexpr uint32_t kOptConcurrency = 0x32030007u;
inline constexpr uint32_t kOptKeysetSize = 0x32030008u;
inline constexpr uint32_t kOptRowsetSize = 0x32030009u;

// The connection attribute a client asks before it uses dynamic cursors
// or keyset sizes (the driver offers them from then on).
inline constexpr uint32_t kAttrDynamicCursors = 0x22010008u;

// Cursor types and concurrencies.
inline constexpr int32_t kForwardOnly = 0;
inline constexpr int32_t kKeyset = 1;
inline constexpr int32_t kDynamic = 2;
inline constexpr int32_t kStatic = 3;
inline constexpr int32_t kReadOnly = 1;
inline constexpr int32_t kLock = 2;
inline constexpr int32_t kValues = 4;

// One connection as SCOTT and the cursors a test allocates.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Close(); }

  // 0 or the failing step's code.
  int Open(const char* user = "SCOTT", const char* password = "TIGER") {
    int rc = Top().Init(nullptr, &env_);
    char name[32] = {};
    if (rc == kDaeOk) rc = Top().GetInfo(env_, 0x11010000u, name, sizeof name, nullptr);
    ConnectInfo info{};
    info.user = strdup(user);
    info.password = strdup(password);
    info.connect_string = strdup(FixtureDb().c_str());
    if (rc == kDaeOk) rc = Top().Connect(env_, &info, &conn_);
    int32_t dynamic = 0;
    if (rc == kDaeOk) {
      rc = Top().GetInfo(conn_, kAttrDynamicCursors, &dynamic, sizeof dynamic, nullptr);
    }
    std::free(info.user);
    std::free(info.password);
    std::free(info.connect_string);
    return rc;
  }

  void Close() {
    for (uint32_t c : cursors_) (void)Top().FreeCursor(c);
    cursors_.clear();
    scratch_ = 0;
    if (conn_ != 0) (void)Top().Disconnect(conn_);
    if (env_ != 0) (void)Top().Term(env_);
    conn_ = env_ = 0;
  }

  // A cursor of the type and concurrency with the rowset and keyset sizes.
  uint32_t Cursor(int32_t type = 0, int32_t rowset_size = 1, int32_t concurrency = kReadOnly,
                  int32_t keyset_size = 0) {
    uint32_t cursor = 0;
    EXPECT_EQ(Top().AllocCursor(conn_, &cursor), kDaeOk);
    cursors_.push_back(cursor);
    const std::pair<uint32_t, int32_t> options[] = {{kOptCursorType, type},
                                                    {kOptConcurrency, concurrency},
                                                    {kOptKeysetSize, keyset_size},
                                                    {kOptRowsetSize, rowset_size}};
    for (const auto& [option, v] : options) {
      uint32_t value = static_cast<uint32_t>(v);
      EXPECT_EQ(Top().SetOption(cursor, option, &value), kDaeOk) << std::hex << option;
    }
    return cursor;
  }

  // Runs a statement on a forward-only cursor of its own: 0 or its code.
  int Exec(const std::string& sql) {
    if (scratch_ == 0) scratch_ = Cursor();
    return Top().PrepareExecute(scratch_, sql.c_str(), nullptr, 0, nullptr);
  }

  // Table `name` (N NUMBER(6) PRIMARY KEY, S VARCHAR2(12), G NUMBER(6))
  // with rows N = 1..n, S = 'r<N>' and G = N / 3, NULL for every fourth N.
  int MakeTable(const std::string& name, int n) {
    int rc =
        Exec("CREATE TABLE " + name + " (N NUMBER(6) PRIMARY KEY, S VARCHAR2(12), G NUMBER(6))");
    if (rc != kDaeOk || n == 0) return rc;
    rc = Top().Prepare(scratch_, ("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str());
    if (rc != kDaeOk) return rc;
    DAEDataset* rows = testing::MakeDataset({{kCtInt32, 4}, {kCtCString, 12}, {kCtInt32, 4}},
                                            static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto row = static_cast<uint32_t>(i);
      const int number = i + 1;
      testing::SetValue(rows, 0, row, int32_t{number});
      const std::string text = "r" + std::to_string(number);
      testing::SetBytes(rows, 1, row, text.c_str(), text.size() + 1);
      if (number % 4 != 0) testing::SetValue(rows, 2, row, int32_t{number / 3});
    }
    rc = Top().BindParams(scratch_, rows);
    return rc == kDaeOk ? Top().Execute(scratch_) : rc;
  }

  // The cursor's diagnostics as texts.
  static std::vector<std::string> Errors(uint32_t handle) {
    StrList list{};
    EXPECT_EQ(Top().GetErrors(handle, &list), kDaeOk);
    std::vector<std::string> texts(list.texts, list.texts + list.count);
    FreeStrArray(&list);
    return texts;
  }

  // The first of them, or "" when there is none.
  static std::string FirstError(uint32_t handle) {
    const std::vector<std::string> texts = Errors(handle);
    return texts.empty() ? std::string() : texts.front();
  }

  uint32_t env() const { return env_; }
  uint32_t conn() const { return conn_; }

 private:
  uint32_t env_ = 0;
  uint32_t conn_ = 0;
  uint32_t scratch_ = 0;
  std::vector<uint32_t> cursors_;
};

}  // namespace vnh::scstest
