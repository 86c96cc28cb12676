// sqlparse: tries the agent's SQL parser by hand.
//
// Reads SQL statements, one per line, from the named file or from standard
// input; with -t the input is a sqllogictest file and its records are the
// statements. For each statement it prints one line:
//   <result> <root kind> <regenerated text>      (result 0: accepted)
//   <result> - <error message>: <error position text>
// where result is the parser's 0, 1 (syntax error) or 2 (stack exhausted).
// With -s it prints only the counts of accepted and refused statements.
//
// Usage: sqlparse [-t] [-s] [file]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "harness/slt_reader.h"
#include "sql/pt.h"
#include "sql/scsql.h"

namespace {

struct Options {
  bool slt = false;
  bool summary_only = false;
  const char* path = nullptr;
};

bool parse_options(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-t") == 0) {
      out->slt = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      out->summary_only = true;
    } else if (argv[i][0] == '-' || out->path != nullptr) {
      return false;
    } else {
      out->path = argv[i];
    }
  }
  return true;
}

std::vector<std::string> read_statements(std::istream& in, bool slt) {
  std::vector<std::string> statements;
  if (slt) {
    for (auto& record : vnh::slt::parse_records(in)) statements.push_back(std::move(record.sql));
    return statements;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) statements.push_back(line);
  }
  return statements;
}

// Parses and regenerates one statement; prints its line unless quiet.
int try_statement(const std::string& sql, bool quiet) {
  vnh::PT_Node* root = nullptr;
  char* message = nullptr;
  char* position = nullptr;
  int result = vnh::scsql_ParseText(sql.c_str(), &root, &message, &position);
  if (result == vnh::kParseOk && vnh::PT_RegenerateText(root) == 0) {
    message = strdup("regeneration failed");
    result = vnh::kParseExhausted;
  }
  if (!quiet && result == vnh::kParseOk) {
    std::printf("%d %u %s\n", result, root->kind, vnh::PT_Text(root));
  } else if (!quiet) {
    std::printf("%d - %s: %s\n", result, message != nullptr ? message : "",
                position != nullptr ? position : "");
  }
  vnh::PT_Destroy(&root, vnh::PT_NodeFree);
  std::free(message);
  std::free(position);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s [-t] [-s] [file]\n", argv[0]);
    return 2;
  }
  std::ifstream file;
  if (options.path != nullptr) {
    file.open(options.path);
    if (!file) {
      std::fprintf(stderr, "%s: cannot open %s\n", argv[0], options.path);
      return 1;
    }
  }
  std::istream& in = options.path != nullptr ? static_cast<std::istream&>(file) : std::cin;
  long accepted = 0;
  long refused = 0;
  for (const auto& sql : read_statements(in, options.slt)) {
    if (try_statement(sql, options.summary_only) == vnh::kParseOk) {
      ++accepted;
    } else {
      ++refused;
    }
  }
  std::printf("accepted %ld, refused %ld\n", accepted, refused);
  return 0;
}
