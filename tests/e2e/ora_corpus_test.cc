// The sqllogictest files of the test corpora, run through the agent: every
// statement and query is sent over RPC, the rows are fetched back in
// rowsets of 1,000 and compared as the file says. SQLite wrote the expected
// results; the agent runs Oracle SQL on the client library's dialect. Where
// the dialects differ the values still agree as the suite's own harness
// formats them: "/" keeps its fraction in Oracle and divides integers in
// SQLite, and an integer column ("I") shows a value truncated to an
// integer. Every record must pass; the summary is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "runtime/md5.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;
using client::Rowset;

// ---- The file format -----------------------------------------------------------------

struct Record {
  int line = 0;
  bool is_query = false;
  bool expect_error = false;  // "statement error"
  std::string types;          // query: one letter per column
  std::string sort;           // query: nosort, rowsort, valuesort
  std::string sql;
  std::vector<std::string> expected;  // values, or empty when hashed
  size_t hashed_count = 0;            // "N values hashing to H"
  std::string hash;
};

std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path);
  std::vector<Record> records;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream head(line);
    std::string word;
    head >> word;
    if (word != "statement" && word != "query") continue;
    Record r;
    r.line = number;
    r.is_query = word == "query";
    if (r.is_query) {
      head >> r.types >> r.sort;
    } else {
      head >> word;
      r.expect_error = word == "error";
    }
    while (std::getline(in, line) && !line.empty() && line != "----") {
      ++number;
      r.sql += (r.sql.empty() ? "" : "\n") + line;
    }
    ++number;
    if (line == "----") {
      while (std::getline(in, line) && !line.empty()) {
        ++number;
        size_t count = 0;
        char hash[64] = {};
        if (std::sscanf(line.c_str(), "%zu values hashing to %63s", &count, hash) == 2) {
          r.hashed_count = count;
          r.hash = hash;
        } else {
          r.expected.push_back(line);
        }
      }
      ++number;
    }
    records.push_back(r);
  }
  return records;
}

// A value as the file writes it for its column type: "I" truncated to an
// integer, "R" with three decimals, "T" with "(empty)" for an empty text.
std::string Format(const std::string& text, char type) {
  if (text == "NULL") return text;
  switch (type) {
    case 'I': {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (end == text.c_str()) return "0";
      if (text.find_first_of(".eE") == std::string::npos) return text;  // exact digits
      char out[32];
      std::snprintf(out, sizeof out, "%lld", static_cast<long long>(std::trunc(v)));
      return out;
    }
    case 'R': {
      char out[64];
      std::snprintf(out, sizeof out, "%.3f", std::strtod(text.c_str(), nullptr));
      return out;
    }
    default:
      return text.empty() ? "(empty)" : text;
  }
}

std::string Md5Hex(const std::vector<std::string>& values) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  for (const std::string& v : values) {
    MD5Update(&ctx, v.data(), static_cast<uint32_t>(v.size()));
    MD5Update(&ctx, "\n", 1);
  }
  uint8_t digest[kMd5DigestSize];
  MD5Final(digest, &ctx);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// ---- The run ------------------------------------------------------------------------

class CorpusRun {
 public:
  CorpusRun(AgentClient* client, uint32_t cursor) : client_(client), cursor_(cursor) {}

  // "" when the record passes, else what happened.
  std::string Run(const Record& r) {
    const int rc = client_->ExecDirect(cursor_, r.sql);
    if (!r.is_query) {
      if ((rc != 0) == r.expect_error) return "";
      return rc != 0 ? "error " + Diagnostics(rc) : "no error";
    }
    if (rc != 0) return "error " + Diagnostics(rc);
    std::vector<std::vector<std::string>> rows;
    if (!FetchAll(r, &rows)) return "fetch failed " + Diagnostics(-1);
    std::vector<std::string> values = Values(r, &rows);
    if (r.hash.empty()) return values == r.expected ? "" : "values differ";
    if (values.size() != r.hashed_count) return "value count differs";
    return Md5Hex(values) == r.hash ? "" : "hash differs";
  }

 private:
  std::string Diagnostics(int rc) {
    std::string text = std::to_string(rc);
    for (const std::string& e : client_->Errors(cursor_)) text += " " + e;
    return text;
  }

  bool FetchAll(const Record& r, std::vector<std::vector<std::string>>* rows) {
    for (;;) {
      Rowset rs;
      if (client_->Fetch(cursor_, 1000, &rs) != 0) return false;
      if (rs.ds.row_count == 0) return true;
      for (uint32_t row = 0; row < rs.ds.row_count; ++row) {
        std::vector<std::string> values;
        for (uint16_t c = 0; c < rs.ds.col_count && c < r.types.size(); ++c) {
          values.push_back(Format(CellText(rs.ds, c, row), r.types[c]));
        }
        rows->push_back(values);
      }
    }
  }

  static std::vector<std::string> Values(const Record& r,
                                         std::vector<std::vector<std::string>>* rows) {
    if (r.sort == "rowsort") std::sort(rows->begin(), rows->end());
    std::vector<std::string> values;
    for (const auto& row : *rows) values.insert(values.end(), row.begin(), row.end());
    if (r.sort == "valuesort") std::sort(values.begin(), values.end());
    return values;
  }

  AgentClient* client_;
  uint32_t cursor_;
};

class OraCorpusE2E : public AgentTest {};

TEST_F(OraCorpusE2E, SqlLogicTestFilesThroughTheAgent) {
  const std::string corpus = std::string(VNH_CORPUS_DIR) + "/sqllogictest/";
  size_t total = 0, passed = 0;
  const char* const files[] = {"select1.test", "select2.test"};
  for (size_t f = 0; f < std::size(files); ++f) {
    const char* file = files[f];
    const std::vector<Record> records = ReadRecords(corpus + file);
    ASSERT_FALSE(records.empty()) << corpus + file;
    AgentClient client;
    ASSERT_TRUE(client.Open("127.0.0.1", agent_.port())) << client.error();
    AgentSession session(&client);
    // One database per file: both create the same tables.
    CreateDatabase("slt" + std::to_string(f));
    ASSERT_EQ(session.Open("SYSTEM", "MANAGER", "slt" + std::to_string(f)), 0) << session.message();
    uint32_t cursor = 0;
    ASSERT_EQ(client.AllocCursor(session.conn(), &cursor), 0);
    CorpusRun run(&client, cursor);
    for (const Record& r : records) {
      ++total;
      const std::string outcome = run.Run(r);
      EXPECT_EQ(outcome, "") << file << ":" << r.line << "\n" << r.sql;
      if (outcome.empty()) ++passed;
    }
  }
  std::cout << "sqllogictest through the agent: " << passed << " of " << total << " records pass\n";
}

}  // namespace
}  // namespace vnh::test
