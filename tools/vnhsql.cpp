// vnhsql: runs SQL on a running agent and prints the rows as a table.
//
//   vnhsql [--host H] --port N [--user U] [--password P] [--database D] [SQL...]
//
// Connects to the agent at H:N (default 127.0.0.1) over TCP as a client of
// program 300272 does (initialise, driver name, connect as U/P to database
// D; defaults SYSTEM, MANAGER, and no database string, which the agent's
// client library reads as its ORACLE_SID), then runs
// each SQL argument, or without arguments the statements read from standard
// input (a statement ends with ";" at the end of a line). A query prints its
// rows as a table; another statement prints "OK". A failure prints the
// agent's diagnostics and makes the exit status 1. Exit status 2: bad usage
// or no session.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "client/agent_client.h"

namespace {

using vnh::client::AgentClient;
using vnh::client::AgentSession;
using vnh::client::CellText;
using vnh::client::Rowset;

constexpr uint16_t kRowsetSize = 100;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user = "SYSTEM";
  std::string password = "MANAGER";
  std::string database;
  std::vector<std::string> statements;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vnhsql [--host H] --port N [--user U] [--password P] [--database D] "
               "[SQL...]\n");
}

bool ParseArgs(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* field) {
      if (i + 1 >= argc) return false;
      *field = argv[++i];
      return true;
    };
    std::string port;
    bool ok = true;
    if (arg == "--host") {
      ok = value(&out->host);
    } else if (arg == "--port") {
      ok = value(&port);
      out->port = std::atoi(port.c_str());
    } else if (arg == "--user") {
      ok = value(&out->user);
    } else if (arg == "--password") {
      ok = value(&out->password);
    } else if (arg == "--database") {
      ok = value(&out->database);
    } else if (arg.rfind("--", 0) == 0) {
      ok = false;
    } else {
      out->statements.push_back(arg);
    }
    if (!ok) return false;
  }
  return out->port > 0 && out->port < 65536;
}

// Statements from standard input: lines up to one that ends with ";".
std::vector<std::string> ReadStatements() {
  std::vector<std::string> statements;
  std::string line, current;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!current.empty()) current += '\n';
    current += line;
    if (!current.empty() && current.back() == ';') {
      current.pop_back();
      statements.push_back(current);
      current.clear();
    }
  }
  if (current.find_first_not_of(" \n\t") != std::string::npos) statements.push_back(current);
  return statements;
}

void PrintTable(const std::vector<std::string>& names,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& n : names) widths.push_back(n.size());
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto rule = [&] {
    for (size_t w : widths) std::cout << '+' << std::string(w + 2, '-');
    std::cout << "+\n";
  };
  auto line = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      std::cout << "| " << cells[c] << std::string(widths[c] - cells[c].size() + 1, ' ');
    }
    std::cout << "|\n";
  };
  rule();
  line(names);
  rule();
  for (const auto& row : rows) line(row);
  rule();
  std::cout << rows.size() << (rows.size() == 1 ? " row\n" : " rows\n");
}

// Reads the whole result of the cursor; false after a failed fetch.
bool PrintResult(AgentClient* client, uint32_t cursor, const std::vector<vnh::DAEColDesc>& cols) {
  std::vector<std::string> names;
  for (const auto& c : cols) names.emplace_back(c.name);
  std::vector<std::vector<std::string>> rows;
  for (;;) {
    Rowset rowset;
    if (client->Fetch(cursor, kRowsetSize, &rowset) != 0) return false;
    for (uint32_t r = 0; r < rowset.ds.row_count; ++r) {
      std::vector<std::string> row;
      for (uint16_t c = 0; c < rowset.ds.col_count; ++c) row.push_back(CellText(rowset.ds, c, r));
      rows.push_back(std::move(row));
    }
    if (rowset.ds.row_count == 0) break;
  }
  PrintTable(names, rows);
  return true;
}

void PrintErrors(AgentClient* client, uint32_t handle, int status) {
  std::cout.flush();  // keeps the errors after what came before them
  std::vector<std::string> errors = client->Errors(handle);
  if (errors.empty()) errors.push_back("agent status " + std::to_string(status));
  for (const auto& e : errors) std::cerr << e << '\n';
}

// Runs one statement; false when it failed.
bool Run(AgentClient* client, uint32_t cursor, const std::string& sql) {
  int rc = client->ExecDirect(cursor, sql);
  std::vector<vnh::DAEColDesc> cols;
  if (rc == 0) rc = client->DescribeCols(cursor, &cols);
  if (rc == 0 && cols.empty()) {
    std::cout << "OK\n";
    return true;
  }
  if (rc == 0 && PrintResult(client, cursor, cols)) return true;
  PrintErrors(client, cursor, rc);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    Usage();
    return 2;
  }
  if (options.statements.empty()) options.statements = ReadStatements();
  AgentClient client;
  if (!client.Open(options.host, options.port)) {
    std::cerr << "vnhsql: " << client.error() << '\n';
    return 2;
  }
  AgentSession session(&client);
  if (session.Open(options.user, options.password, options.database) != 0) {
    std::cerr << "vnhsql: " << session.message() << '\n';
    return 2;
  }
  uint32_t cursor = 0;
  if (const int rc = client.AllocCursor(session.conn(), &cursor); rc != 0) {
    PrintErrors(&client, session.conn(), rc);
    return 2;
  }
  bool all_ok = true;
  for (const auto& sql : options.statements) all_ok &= Run(&client, cursor, sql);
  (void)client.FreeCursor(cursor);
  return all_ok ? 0 : 1;
}
