// What a client may reach through the running agent: database strings name
// only the databases of the agent's database directory (or, where the
// configuration allows, existing databases by path); texts with a NUL are
// refused wherever they travel; a user reaches neither the users table nor
// another user's objects without a grant.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/fixture_db.h"
#include "support/agent_fixture.h"
#include "tests/server/proto_calls.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using testing::Bytes;
using testing::Concat;
using testing::PStr;
using testing::Units;

// Program string of any bytes (NULs included): length + 1, bytes, padding.
Bytes ProgText(const std::string& text) {
  Bytes out = Units({static_cast<uint32_t>(text.size() + 1)});
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// Bounded string of any bytes: length, bytes, padding.
Bytes BoundedText(const std::string& text) {
  Bytes out = Units({static_cast<uint32_t>(text.size())});
  out.insert(out.end(), text.begin(), text.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// The connect request (ConnectInfo) with the texts given.
Bytes ConnectArgs(uint32_t env, const std::string& sid, const std::string& db,
                  const std::string& user, const std::string& password) {
  return Concat({Units({env, 1}), PStr(nullptr), PStr("client"), PStr(nullptr),
                 sid.empty() ? PStr(nullptr) : ProgText(sid), PStr(nullptr), ProgText(db),
                 Units({0}), ProgText(user), ProgText(password), Units({0, 0, 0})});
}

// The whole file, or "<missing>".
std::string FileBytes(const std::string& path) {
  return std::filesystem::exists(path) ? read_file(path) : "<missing>";
}

// A database made by another program (no database of the client library).
void MakeForeignDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE data (x); INSERT INTO data VALUES (42);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

class OraAccessE2E : public AgentTest {
 protected:
  // Connects a new session; the status, the failed connect's message in
  // *message.
  int Connect(AgentClient* client, const std::string& user, const std::string& password,
              const std::string& database, std::string* message = nullptr) {
    AgentSession session(client);
    int rc = session.Open(user, password, database);
    if (message != nullptr) *message = session.message();
    return rc;
  }
};

// A database string reaches the databases of the agent's database
// directory by name; a path (allowed nowhere by default), an empty file or
// another program's database is refused and stays byte for byte as it was.
TEST_F(OraAccessE2E, DatabaseStringsReachOnlyTheAgentsDatabases) {
  ASSERT_EQ(fixture::build_fixture_db(dir_.file("fixture.db")), "");
  TempDir elsewhere;  // outside the agent's database directory
  ASSERT_EQ(fixture::build_fixture_db(elsewhere.file("other.db")), "");
  dir_.write("empty.db", "");
  MakeForeignDatabase(dir_.file("foreign.db"));
  AgentClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", agent_.port())) << client.error();
  struct Case {
    const char* name;
    std::string database;
    std::string file;
  };
  const Case kCases[] = {
      {"path of a database", dir_.file("fixture.db"), dir_.file("fixture.db")},
      {"empty file by name", "empty", dir_.file("empty.db")},
      {"empty file by path", dir_.file("empty.db"), dir_.file("empty.db")},
      {"foreign database by name", "foreign", dir_.file("foreign.db")},
      {"foreign database by path", dir_.file("foreign.db"), dir_.file("foreign.db")},
      {"path outside", elsewhere.file("other.db"), elsewhere.file("other.db")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string before = FileBytes(c.file);
    std::string message;
    EXPECT_EQ(Connect(&client, "SYSTEM", "MANAGER", c.database, &message), 53);
    EXPECT_TRUE(contains(message, "ORA-12154")) << message;
    EXPECT_EQ(FileBytes(c.file), before);
  }
  for (const char* beside :
       {"empty.db-schemas", "empty.db-wal", "foreign.db-schemas", "foreign.db-wal"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.file(beside))) << beside;
  }
  EXPECT_EQ(Connect(&client, "SCOTT", "TIGER", "fixture"), 0);
}

class OraNewDatabasesE2E : public OraAccessE2E {
 protected:
  void SetUp() override {
    agent_env_ = {{"OCISQLITE_DIR", dir_.path()}, {"OCISQLITE_CREATE_NAMES", "demo:fresh"}};
    OraAccessE2E::SetUp();
  }
};

// A stranger naming new databases creates none: an unlisted name is
// refused whatever the password, a listed one is made only by the log-on of
// SYSTEM/MANAGER, and a failed log-on leaves the directory as it was. A
// client logged on meanwhile is served throughout.
TEST_F(OraNewDatabasesE2E, OnlyListedNamesAndAGoodLogonCreateDatabases) {
  ClientSession served;
  ASSERT_EQ(served.Open(agent_.port(), "SYSTEM", "MANAGER", "demo"), "");
  const std::vector<std::string> before = directory_names(dir_.path());
  AgentClient stranger;
  ASSERT_TRUE(stranger.Open("127.0.0.1", agent_.port())) << stranger.error();
  struct Case {
    const char* name;
    std::string database;  // a new name each round when it ends in "-"
    const char* user;
    const char* password;
    const char* ora;
  };
  const Case kCases[] = {
      {"unlisted names, any password", "stranger-", "SYSTEM", "guess", "ORA-12154"},
      {"unlisted names, the first password", "stranger-", "SYSTEM", "MANAGER", "ORA-12154"},
      {"listed name, wrong password", "fresh", "SYSTEM", "guess", "ORA-01017"},
      {"listed name, another user", "fresh", "SCOTT", "TIGER", "ORA-01017"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20; ++round) {
      const std::string database =
          c.database.back() == '-' ? c.database + std::to_string(round) : c.database;
      std::string message;
      ASSERT_EQ(Connect(&stranger, c.user, c.password, database, &message), 53) << database;
      ASSERT_TRUE(contains(message, c.ora)) << message;
    }
  }
  EXPECT_EQ(directory_names(dir_.path()), before);
  EXPECT_EQ(served.Exec("SELECT 1 FROM DUAL"), 0);
  EXPECT_EQ(Connect(&stranger, "SYSTEM", "MANAGER", "fresh"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("fresh.db")));
}

class OraPathsAllowedE2E : public OraAccessE2E {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(allowed());
    agent_env_.push_back({"OCISQLITE_PATH_DIRS", allowed()});
    OraAccessE2E::SetUp();
  }
  std::string allowed() const { return dir_.file("allowed"); }
};

// Where the configuration allows a directory, its databases are reached by
// path; other files there and databases elsewhere are not.
TEST_F(OraPathsAllowedE2E, PathsInsideTheAllowedDirectories) {
  ASSERT_EQ(fixture::build_fixture_db(allowed() + "/fixture.db"), "");
  ASSERT_EQ(fixture::build_fixture_db(dir_.file("other.db")), "");
  dir_.write("allowed/empty.db", "");
  AgentClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", agent_.port())) << client.error();
  EXPECT_EQ(Connect(&client, "SCOTT", "TIGER", allowed() + "/fixture.db"), 0);
  EXPECT_EQ(Connect(&client, "SCOTT", "TIGER", allowed() + "/../allowed/fixture.db"), 0);
  for (const std::string& refused :
       {dir_.file("other.db"), allowed() + "/../other.db", allowed() + "/empty.db"}) {
    SCOPED_TRACE(refused);
    const std::string before = FileBytes(refused);
    EXPECT_EQ(Connect(&client, "SCOTT", "TIGER", refused), 53);
    EXPECT_EQ(FileBytes(refused), before);
  }
  EXPECT_FALSE(std::filesystem::exists(allowed() + "/empty.db-schemas"));
}

// A text with a NUL would reach the agent cut at the NUL ("demo\0../../x"
// as demo, "SYSTEM\0" as SYSTEM): every field that becomes a C string
// refuses it, the call is answered GARBAGE_ARGS and the connection serves on.
TEST_F(OraAccessE2E, TextsWithANulAreRefused) {
  AgentClient client;
  ASSERT_TRUE(client.Open("127.0.0.1", agent_.port())) << client.error();
  AgentSession session(&client);
  CreateDatabase("e2e");
  ASSERT_EQ(session.Open("SYSTEM", "MANAGER", "e2e"), 0) << session.message();
  uint32_t cursor = 0;
  ASSERT_EQ(client.AllocCursor(session.conn(), &cursor), 0);
  const uint32_t env = session.env(), conn = session.conn();
  using std::string_literals::operator""s;
  struct Case {
    const char* field;
    uint32_t proc;
    Bytes args;
  };
  const Case kCases[] = {
      {"initialise text", 4, Concat({ProgText("a\0b"s), PStr(nullptr)})},
      {"user", 6, ConnectArgs(env, "", "e2e", "SYSTEM\0"s, "MANAGER")},
      {"password", 6, ConnectArgs(env, "", "e2e", "SYSTEM", "MANAGER\0x"s)},
      {"database string", 6, ConnectArgs(env, "", "demo\0../../x"s, "SYSTEM", "MANAGER")},
      {"Oracle SID", 6, ConnectArgs(env, "e2e\0x"s, "", "SYSTEM", "MANAGER")},
      {"option text", 2, Concat({Units({conn, 0x21030005, 1}), ProgText("on\0x"s)})},
      {"TLS key file", 2, Concat({Units({conn, 0x11030001, 1}), ProgText("/tmp\0x"s)})},
      {"cursor name", 11, Concat({Units({cursor}), BoundedText("C1\0x"s)})},
      {"prepared SQL", 12, Concat({Units({cursor}), BoundedText("SELECT 1 FROM DUAL\0x"s)})},
      {"native SQL", 18, Concat({Units({conn}), BoundedText("SELECT 1\0x"s)})},
      {"catalog name", 39,
       Concat(
           {Units({cursor, 1}), PStr(nullptr), ProgText("SYSTEM\0"s), PStr("T"), PStr(nullptr)})},
      {"direct SQL", 44,
       Concat({Units({cursor}), ProgText("SELECT 1 FROM DUAL\0; DROP"s), Units({0, 0})})},
      {"savepoint name", 51, Concat({Units({conn, 0}), ProgText("S1\0x"s)})},
      {"XA open string", 61,
       Concat({Units({conn, 0}), ProgText("ORACLE_XA+Acc=P/SYSTEM/MANAGER\0"s), Units({1, 0})})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    std::vector<uint32_t> units;
    EXPECT_EQ(client.CallEncoded(c.proc, c.args, &units), RPC_CANTDECODEARGS);
  }
  // Nothing was made of the cut texts, and the connection serves on.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("demo.db")));
  EXPECT_EQ(client.ExecDirect(cursor, "SELECT 1 FROM DUAL"), 0);
}

// SCOTT, logged on to the fixture database through the agent, reads no
// password and touches none of SYSTEM's tables; an unimplemented GRANT fails.
class OraUsersE2E : public FixtureSessionTest {
 protected:
  // The statement's status and, when it failed, the cursor's first message.
  int Run(uint32_t cursor, const std::string& sql, std::string* message) {
    int rc = client_.ExecDirect(cursor, sql);
    std::vector<std::string> errors = rc == 0 ? std::vector<std::string>{} : client_.Errors(cursor);
    *message = errors.empty() ? std::string() : errors.front();
    return rc;
  }
};

TEST_F(OraUsersE2E, ScottReachesNoPasswordsAndNoTableOfSystem) {
  ClientSession system;
  ASSERT_EQ(system.Open(agent_.port(), "SYSTEM", "MANAGER", kFixtureName), "");
  ASSERT_EQ(system.Exec("CREATE TABLE SECRETS (S VARCHAR2(20))"), 0);
  ASSERT_EQ(system.Exec("INSERT INTO SECRETS VALUES ('kept')"), 0);
  ASSERT_EQ(system.client.Commit(system.session.conn()), 0);
  const char* kRefused[] = {
      "SELECT NAME, PASSWORD FROM SYS.OCISQLITE_USERS",
      "SELECT S FROM SYSTEM.SECRETS",
      "INSERT INTO SYSTEM.SECRETS VALUES ('forged')",
      "UPDATE SYSTEM.SECRETS SET S = 'changed'",
      "DELETE FROM SYSTEM.SECRETS",
      "DROP TABLE SYSTEM.SECRETS",
      "GRANT SELECT ON SYSTEM.SECRETS TO SCOTT",
      "GRANT DBA TO SCOTT",
  };
  for (const char* sql : kRefused) {
    SCOPED_TRACE(sql);
    std::string message;
    EXPECT_NE(Run(cursor_, sql, &message), 0);
    const bool unimplemented = std::string(sql) == "GRANT DBA TO SCOTT";
    EXPECT_TRUE(contains(message, unimplemented ? "ORA-03001" : "ORA-01031")) << message;
  }
  // SYSTEM's table is as it was, and SYSTEM reads no password either.
  std::string message;
  EXPECT_NE(Run(cursor_, "SELECT S FROM SYSTEM.SECRETS", &message), 0);
  EXPECT_NE(system.Exec("SELECT PASSWORD FROM SYS.OCISQLITE_USERS"), 0);
  ASSERT_EQ(system.Exec("SELECT S FROM SECRETS"), 0);
  client::Rowset rows;
  ASSERT_EQ(system.client.Fetch(system.cursor, 10, &rows), 0);
  ASSERT_EQ(rows.ds.row_count, 1u);
  EXPECT_EQ(client::CellText(rows.ds, 0, 0), "kept");
  // A grant opens what it names.
  ASSERT_EQ(system.Exec("GRANT SELECT ON SECRETS TO SCOTT"), 0);
  EXPECT_EQ(Run(cursor_, "SELECT S FROM SYSTEM.SECRETS", &message), 0) << message;
  EXPECT_NE(Run(cursor_, "DELETE FROM SYSTEM.SECRETS", &message), 0);
}

class OraLogonGuessingE2E : public OraAccessE2E {
 protected:
  void SetUp() override {
    ASSERT_EQ(fixture::build_fixture_db(dir_.file("fixture.db")), "");
    agent_env_.push_back({"OCISQLITE_FAILED_LOGIN_ATTEMPTS", "3"});
    OraAccessE2E::SetUp();
  }
  int LogonLines(const std::string& user) {
    const std::string log = read_file(log_path());
    const std::string line = "log-on of user " + user + " from 127.0.0.1";
    int n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      ++n;
    }
    return n;
  }
};

// Guessing SCOTT's password locks the account after three failures, the
// right password included, with Oracle's answer and an authorization
// SQLSTATE; each failure is logged with the user and the client's address.
// SYSTEM, served throughout, unlocks the account.
TEST_F(OraLogonGuessingE2E, GuessesLockTheAccountUntilSystemUnlocksIt) {
  ClientSession system;
  ASSERT_EQ(system.Open(agent_.port(), "SYSTEM", "MANAGER", "fixture"), "");
  AgentClient stranger;
  ASSERT_TRUE(stranger.Open("127.0.0.1", agent_.port())) << stranger.error();
  struct Attempt {
    const char* user;
    const char* password;
    const char* answer;
  };
  const Attempt kAttempts[] = {
      {"SCOTT", "guess1", "ORA-01017"},
      {"NOBODY", "guess1", "ORA-01017"},
      {"SCOTT", "guess2", "ORA-01017"},
      {"SCOTT", "guess3", "ORA-01017"},
      {"SCOTT", "TIGER", "ORA-28000: the account is locked[SQLSTATE:28000]"},
      {"SCOTT/guess4@fixture", "", "ORA-28000"},
  };
  for (const Attempt& a : kAttempts) {
    SCOPED_TRACE(std::string(a.user) + "/" + a.password);
    std::string message;
    EXPECT_EQ(Connect(&stranger, a.user, a.password, "fixture", &message), 53);
    EXPECT_TRUE(contains(message, a.answer)) << message;
    EXPECT_EQ(system.Exec("SELECT 1 FROM DUAL"), 0);
  }
  EXPECT_EQ(LogonLines("SCOTT"), 5);  // the login text's password is not logged
  EXPECT_EQ(LogonLines("NOBODY"), 1);
  EXPECT_TRUE(contains(read_file(log_path()), "ORA-28000")) << LogTail();
  EXPECT_FALSE(contains(read_file(log_path()), "guess4")) << LogTail();
  ASSERT_EQ(system.Exec("ALTER USER scott ACCOUNT UNLOCK"), 0);
  EXPECT_EQ(Connect(&stranger, "SCOTT", "TIGER", "fixture"), 0);
}

}  // namespace
}  // namespace vnh::test
