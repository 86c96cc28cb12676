// A client of the Oracle driver's method table for tests: initialise (with
// the driver settings given as environment variables), ask the driver name,
// connect, allocate cursors, fetch results as text; everything is released
// again at Close.
#ifndef TESTS_ORACLE_DRIVER_SESSION_H
#define TESTS_ORACLE_DRIVER_SESSION_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/agent_client.h"
#include "oracle/o-info.h"
#include "oracle/o-table.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"
#include "server/dbsv_main.h"

namespace vnh::oratest {

using Rows = std::vector<std::vector<std::string>>;
using Variables = std::vector<std::pair<const char*, const char*>>;

inline const DRV_MethodTable& T() {
  return *ORA_BaseTable();
}

// A cell as a SQL client prints it.
inline std::string CellText(const DAEDataset& ds, uint16_t col, uint32_t row) {
  return client::CellText(ds, col, row);
}

// Every row of one fetch, each column as a SQL client prints it.
inline Rows RowsOf(const DAEDataset& ds) {
  Rows rows;
  for (uint32_t r = 0; r < ds.row_count; ++r) {
    std::vector<std::string> row;
    for (uint16_t c = 0; c < ds.col_count; ++c) row.push_back(CellText(ds, c, r));
    rows.push_back(row);
  }
  return rows;
}

// Every row of the cursor's result, fetched `rowset` rows at a time.
inline Rows FetchAll(uint32_t cursor, uint16_t rowset = 100) {
  Rows rows;
  for (;;) {
    DAEDataset ds{};
    const int rc = T().Fetch(cursor, rowset, &ds);
    EXPECT_EQ(rc, kDaeOk);
    const Rows got = RowsOf(ds);
    DAEDatasetClear(&ds);
    if (rc != kDaeOk || got.empty()) return rows;
    rows.insert(rows.end(), got.begin(), got.end());
  }
}

// Columns `columns` (from 1) of every row.
inline Rows Project(const Rows& rows, const std::vector<size_t>& columns) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<std::string> picked;
    for (size_t c : columns) picked.push_back(c <= row.size() ? row[c - 1] : "(missing)");
    out.push_back(picked);
  }
  return out;
}

class DriverSession {
 public:
  DriverSession() = default;
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;
  ~DriverSession() { Close(); }

  // 0, or the failing step's code. The variables are the driver settings
  // the initialise reads (unset again at Close).
  int Open(const std::string& database, const char* user, const char* password,
           const Variables& variables = {}, bool read_only = false, bool unicode = false) {
    for (const auto& [name, value] : variables) {
      setenv(name, value, 1);
      variables_.push_back(name);
    }
    int rc = T().Init(nullptr, &env_);
    char name[32] = {};
    if (rc == kDaeOk) rc = T().GetInfo(env_, kInfoDriverName, name, sizeof name, nullptr);
    ConnectInfo info{};
    info.user = strdup(user);
    info.password = strdup(password);
    info.connect_string = strdup(database.c_str());
    info.read_only = read_only ? 1 : 0;
    char unicode_tag[] =
        "W\x7F\x01\x01"
        "client";
    if (unicode) info.client_tag = unicode_tag;
    if (rc == kDaeOk) rc = T().Connect(env_, &info, &conn_);
    std::free(info.user);
    std::free(info.password);
    std::free(info.connect_string);
    return rc;
  }

  void Close() {
    for (uint32_t c : cursors_) (void)T().FreeCursor(c);
    cursors_.clear();
    if (conn_ != 0) (void)T().Disconnect(conn_);
    if (env_ != 0) (void)T().Term(env_);
    conn_ = env_ = 0;
    for (const char* name : variables_) unsetenv(name);
    variables_.clear();
  }

  uint32_t Cursor() {
    uint32_t cursor = 0;
    EXPECT_EQ(T().AllocCursor(conn_, &cursor), kDaeOk);
    cursors_.push_back(cursor);
    return cursor;
  }

  uint32_t env() const { return env_; }
  uint32_t conn() const { return conn_; }

 private:
  uint32_t env_ = 0;
  uint32_t conn_ = 0;
  std::vector<uint32_t> cursors_;
  std::vector<const char*> variables_;
};

// A number item of get-info, or the code when it fails (as -code).
inline int64_t InfoNumber(uint32_t handle, uint32_t code) {
  uint32_t value = 0;
  const int rc = T().GetInfo(handle, code, &value, sizeof value, nullptr);
  return rc == kDaeOk ? int64_t{value} : -int64_t{rc};
}

// A text item of get-info, or "<code>" when it fails.
inline std::string InfoText(uint32_t handle, uint32_t code) {
  char text[4096] = {};
  const int rc = T().GetInfo(handle, code, text, sizeof text, nullptr);
  return rc == kDaeOk ? std::string(text) : "<" + std::to_string(rc) + ">";
}

}  // namespace vnh::oratest

#endif
