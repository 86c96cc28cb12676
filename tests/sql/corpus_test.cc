// The parser over the sqllogictest corpus: for every statement that parses,
// regenerating is a fixpoint, and SQLite gives the same rows for the
// regenerated text as for the original. Statements that do not parse must
// be the known case: NULL in a VALUES list, which the dialect's value rule
// does not take.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "harness/slt_reader.h"
#include "sql/scr.h"

namespace vnh {
namespace {

using Rows = std::vector<std::string>;

class Database {
 public:
  Database() { sqlite3_open(":memory:", &db_); }
  ~Database() { sqlite3_close(db_); }

  // Each row as its values joined by "|"; false when the statement fails.
  bool run(const std::string& sql, Rows* rows) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* value = sqlite3_column_text(stmt, i);
        row += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
        row += '|';
      }
      rows->push_back(row);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
};

bool is_dml(int32_t kind) {
  return kind != kPtOther && kind != kPtBraceStatement;
}

// The refusal the dialect is known for: NULL among VALUES.
bool is_null_in_values(const std::string& sql) {
  std::string upper = sql;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  size_t values = upper.find("VALUES");
  return upper.rfind("INSERT", 0) == 0 && values != std::string::npos &&
         upper.find("NULL", values) != std::string::npos;
}

struct Tally {
  int records = 0;
  int parsed = 0;
  int queries_compared = 0;
  std::map<std::string, int> refusals;  // error message -> count
};

void check_file(const std::string& name, Tally* tally) {
  auto records = slt::read_file(std::string(VNH_CORPUS_DIR) + "/sqllogictest/" + name);
  ASSERT_FALSE(records.empty()) << "corpus file " << name << " not found";
  Database original;
  Database regenerated;
  SCR_Analysis record;
  SCR_Init(&record);
  for (const auto& r : records) {
    SCOPED_TRACE(name + ":" + std::to_string(r.line));
    if (!r.for_sqlite) continue;
    ++tally->records;
    std::string text = r.sql;
    if (SCR_Parse(&record, r.sql.c_str()) != kScrOk) {
      ++tally->refusals[record.error_message];
      EXPECT_TRUE(is_null_in_values(r.sql)) << r.sql << "\n" << record.error_position;
    } else {
      ++tally->parsed;
      if (is_dml(record.kind)) {
        text = PT_Text(record.root);
        ASSERT_EQ(SCR_Parse(&record, text.c_str()), kScrOk) << text;
        EXPECT_EQ(PT_Text(record.root), text);
      }
    }
    Rows want;
    Rows got;
    bool want_ok = original.run(r.sql, &want);
    EXPECT_EQ(regenerated.run(text, &got), want_ok) << text;
    if (r.sort != "nosort") {
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
    }
    EXPECT_EQ(got, want) << r.sql << "\n" << text;
    if (r.is_query) ++tally->queries_compared;
  }
  SCR_Free(&record);
}

TEST(SqlCorpus, RegenerationKeepsMeaning) {
  Tally tally;
  for (const char* name : {"select1.test", "select2.test"}) {
    check_file(name, &tally);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  }
  std::cout << "corpus: " << tally.records << " statements, " << tally.parsed << " parse, "
            << tally.queries_compared << " queries compared with SQLite\n";
  for (const auto& [message, count] : tally.refusals) {
    std::cout << "  refused (" << message << "): " << count << "\n";
  }
  EXPECT_GT(tally.parsed, 0);
}

}  // namespace
}  // namespace vnh
