// Reader of sqllogictest files: the statements and queries of a test file,
// for the parser's corpus tests, the sqlparse tool and the parse benchmark.
//
// Records are separated by blank lines: "statement ok|error" or
// "query <types> <sort> [<label>]", then the SQL (possibly several lines),
// then for a query "----" and the expected values. "skipif <engine>" and
// "onlyif <engine>" lines qualify the next record; "halt" ends the file for
// the engines it applies to. Header-only (library `slt-reader`); used by
// test, benchmark and tool code only.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vnh::slt {

struct Record {
  bool is_query = false;
  bool expect_error = false;          // "statement error"
  bool for_sqlite = true;             // not excluded for sqlite by skipif/onlyif
  int line = 0;                       // line of the record's first line
  std::string types;                  // query: one letter per column (T, I, R)
  std::string sort;                   // query: nosort, rowsort or valuesort
  std::string sql;                    // lines joined with "\n"
  std::vector<std::string> expected;  // query: the lines after "----"
};

inline bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Every statement and query of the text, in order.
inline std::vector<Record> parse_records(std::istream& in) {
  std::vector<Record> records;
  std::string line;
  int number = 0;
  bool pending_sqlite = true;  // verdict of skipif/onlyif lines for the next record
  while (std::getline(in, line)) {
    ++number;
    if (starts_with(line, "skipif ")) {
      if (line.substr(7) == "sqlite") pending_sqlite = false;
      continue;
    }
    if (starts_with(line, "onlyif ")) {
      if (line.substr(7) != "sqlite") pending_sqlite = false;
      continue;
    }
    if (line == "halt") {
      if (pending_sqlite) break;
      pending_sqlite = true;
      continue;
    }
    bool is_statement = starts_with(line, "statement ");
    if (!is_statement && !starts_with(line, "query ")) continue;
    Record record;
    record.is_query = !is_statement;
    record.line = number;
    record.for_sqlite = pending_sqlite;
    pending_sqlite = true;
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (is_statement) {
      words >> word;
      record.expect_error = word == "error";
    } else {
      words >> record.types >> record.sort;
    }
    bool in_results = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.empty()) break;
      if (record.is_query && line == "----") {
        in_results = true;
      } else if (in_results) {
        record.expected.push_back(line);
      } else {
        if (!record.sql.empty()) record.sql += "\n";
        record.sql += line;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

inline std::vector<Record> read_file(const std::string& path) {
  std::ifstream in(path);
  return parse_records(in);
}

}  // namespace vnh::slt
