// A driver session as HR on the fixture database (one database per test
// suite), with helpers for statements with parameters, fetches and the
// values of long cells. Used by the LOB and data-at-execution tests.
#ifndef TESTS_ORACLE_LOB_FIXTURE_H
#define TESTS_ORACLE_LOB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/dataset_fixture.h"
#include "oracle/driver_session.h"
#include "runtime/ucs.h"
#include "support/fixture_db_test.h"

namespace vnh::oratest {

// Bytes as upper-case hexadecimal digits.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// UTF-8 of 4-byte characters.
inline std::string Utf8(const wchar_t* chars, size_t n) {
  if (n == 0) return "";
  char* text = wide_n_to_utf8_dup(chars, static_cast<long>(n));
  std::string out = text != nullptr ? text : "<conversion failed>";
  std::free(text);
  return out;
}

// A cell as the tests compare it: long text as UTF-8, long binary values
// as "x:" and hexadecimal digits, NULL and not-fetched cells by name.
inline std::string Value(const DAEDataset& ds, uint16_t col, uint32_t row) {
  const DAEDatasetCol& c = ds.cols[col];
  if (c.indicators[row] == kIndNull) return "NULL";
  if (c.indicators[row] == kIndNotFetched) return "(get data)";
  const uint8_t* cell = DAEDatasetCell(&c, row);
  if (c.type == kCtTextCell || c.type == kCtBinaryCell) {
    const auto* b = reinterpret_cast<const DAEBytesCell*>(cell);
    std::string bytes(b->data != nullptr ? reinterpret_cast<const char*>(b->data) : "",
                      b->data != nullptr ? b->length : 0);
    return c.type == kCtBinaryCell ? "x:" + Hex(bytes) : bytes;
  }
  if (c.type == kCtWideCell) {
    const auto* w = reinterpret_cast<const DAEWideCell*>(cell);
    return w->chars != nullptr ? Utf8(w->chars, w->count) : "";
  }
  return CellText(ds, col, row);
}

class LobFixture : public fixture::FixtureDbTest {
 protected:
  void TearDown() override { session_.Close(); }

  void Open(bool unicode = false, const Variables& variables = {}) {
    ASSERT_EQ(session_.Open(DbPath(), "HR", "HR", variables, false, unicode), kDaeOk);
    cursor_ = session_.Cursor();
  }

  // Prepares and executes sql; params (may be null) passes to the driver.
  int Exec(const std::string& sql, DAEDataset* params = nullptr, uint32_t cursor = 0) {
    return T().PrepareExecute(cursor != 0 ? cursor : cursor_, sql.c_str(), params, 0, nullptr);
  }

  // One fetch of up to `rows` rows, every cell by Value.
  Rows FetchOnce(uint16_t rows, int* out_rc = nullptr, uint32_t cursor = 0) {
    DAEDataset ds{};
    const int rc = T().Fetch(cursor != 0 ? cursor : cursor_, rows, &ds);
    if (out_rc != nullptr) *out_rc = rc;
    Rows out;
    for (uint32_t r = 0; r < ds.row_count; ++r) {
      std::vector<std::string> row;
      for (uint16_t c = 0; c < ds.col_count; ++c) row.push_back(Value(ds, c, r));
      out.push_back(row);
    }
    DAEDatasetClear(&ds);
    return out;
  }

  // Every row, fetched `rows` at a time; *out_fetches counts the fetches
  // that delivered rows.
  Rows FetchEvery(uint16_t rows = 100, int* out_fetches = nullptr, uint32_t cursor = 0) {
    Rows all;
    int fetches = 0;
    for (;;) {
      int rc = 0;
      Rows got = FetchOnce(rows, &rc, cursor);
      EXPECT_EQ(rc, kDaeOk);
      if (rc != kDaeOk || got.empty()) break;
      ++fetches;
      all.insert(all.end(), got.begin(), got.end());
    }
    if (out_fetches != nullptr) *out_fetches = fetches;
    return all;
  }

  DriverSession session_;
  uint32_t cursor_ = 0;
};

}  // namespace vnh::oratest

#endif
