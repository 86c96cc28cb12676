// Environments, connections and transactions end to end: a client calls the
// agent's procedures over RPC and the agent runs them on a database of the
// SQLite-backed Oracle client library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "rpc/clnt.h"
#include "support/agent_fixture.h"
#include "tests/server/proto_calls.h"

namespace vnh::test {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::PStr;
using testing::Units;

constexpr uint32_t kProgram = 300272;
constexpr uint32_t kVersion = 2;
// Both numbers go into every call's header; a client created with other values does not reach
// these procedures.
constexpr timeval kTimeout = {20, 0};
constexpr const char* kDatabase = "e2e";  // created with SYSTEM/MANAGER at the first log-on

enum : uint32_t {
  kGetErrors = 3,
  kInit = 4,
  kTerm = 5,
  kConnect = 6,
  kDisconnect = 7,
  kCommit = 22,
  kRollback = 23,
  kSavepoint = 51,
};

// Writes the prebuilt argument bytes as one fixed-length opaque. xdr_opaque pads them to a
// multiple of four, so `Bytes` need not be padded by the caller. The length argument is unused.
bool_t PutBytes(XDR* xdrs, void* bytes, uint32_t) {
  auto* b = static_cast<Bytes*>(bytes);
  return xdr_opaque(xdrs, b->data(), static_cast<uint32_t>(b->size()));
}

// Decodes the reply as 32-bit units until decoding fails, and always reports success. A reply of
// any length therefore decodes without a known layout, and `Reply` interprets it afterwards.
bool_t TakeUnits(XDR* xdrs, void* units, uint32_t) {
  auto* out = static_cast<std::vector<uint32_t>*>(units);
  out->clear();
  uint32_t unit = 0;
  while (xdr_u_int(xdrs, &unit)) out->push_back(unit);
  return kTrue;
}

// Reads a result message unit by unit.
class Reply {
 public:
  explicit Reply(std::vector<uint32_t> units) : units_(std::move(units)) {}
  // Past the last unit this yields 0 instead of failing, so a short reply reads as zero status,
  // zero handle and empty strings.
  uint32_t Next() { return at_ < units_.size() ? units_[at_++] : 0; }
  int32_t Status() { return static_cast<int32_t>(Next()); }
  // A program string: length + 1 (0: none), then the bytes, padded.
  std::string ProgString() {
    const uint32_t n = Next();
    std::string text;
    for (uint32_t i = 0; n > 1 && i < n - 1; ++i) {
      if (i % 4 == 0) ++at_;
      const uint32_t unit = at_ - 1 < units_.size() ? units_[at_ - 1] : 0;
      text.push_back(static_cast<char>(unit >> (24 - 8 * (i % 4))));
    }
    return text;
  }

 private:
  std::vector<uint32_t> units_;
  size_t at_ = 0;
};

// The argument order is fixed by the procedure: the environment, a 1, the strings with kDatabase
// among them, then the user and password. Unused strings are sent as null program strings.
Bytes ConnectArgs(uint32_t env, const char* user, const char* password) {
  return Concat({Units({env, 1}), PStr(nullptr), PStr("client"), PStr(nullptr), PStr(nullptr),
                 PStr(nullptr), PStr(kDatabase), Units({0}), PStr(user), PStr(password),
                 Units({0, 0, 0})});
}

// One RPC client of the agent, with the calls of this test.
class Client {
 public:
  explicit Client(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    // `sock` of -1 makes the library open the TCP connection itself, and 0 sizes take its default
    // buffers. A failure leaves `client_` null, which `ok()` reports and which every test asserts
    // before calling.
    client_ = clnttcp_create(&address, kProgram, kVersion, &sock, 0, 0);
  }
  ~Client() {
    if (client_ != nullptr) clnt_destroy(client_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return client_ != nullptr; }

  Reply Call(uint32_t proc, Bytes args) {
    std::vector<uint32_t> units;
    // A transport failure becomes a single unit that no expected status matches. The assertion
    // then fails on the comparison instead of reading an empty reply.
    if (clnt_call(client_, proc, PutBytes, &args, TakeUnits, &units, kTimeout) != RPC_SUCCESS) {
      units = {0xDEADu};  // a status no procedure answers
    }
    return Reply(std::move(units));
  }
  int32_t Status(uint32_t proc, Bytes args) { return Call(proc, std::move(args)).Status(); }

  // Initialise: the status, and the environment in *env.
  int32_t Init(uint32_t* env) {
    Reply r = Call(kInit, Units({0, 0}));
    const int32_t status = r.Status();
    *env = r.Next();
    return status;
  }
  // Connect: the status, the connection in *conn, the message in *message.
  int32_t Connect(uint32_t env, const char* user, const char* password, uint32_t* conn,
                  std::string* message = nullptr) {
    Reply r = Call(kConnect, ConnectArgs(env, user, password));
    const int32_t status = r.Status();
    *conn = r.Next();
    // The message is decoded even when the caller does not want it, keeping `Reply`'s position
    // consistent.
    const std::string text = r.ProgString();
    if (message != nullptr) *message = text;
    return status;
  }
  std::vector<std::string> Errors(uint32_t handle) {
    Reply r = Call(kGetErrors, Units({handle}));
    std::vector<std::string> texts;
    // A failed lookup yields no texts, so an empty result cannot tell "no diagnostics" from "no
    // such handle".
    if (r.Status() != 0) return texts;
    (void)r.Next();  // native error of the first
    const uint32_t count = r.Next();
    for (uint32_t i = 0; i < count; ++i) texts.push_back(r.ProgString());
    return texts;
  }
  int32_t Savepoint(uint32_t conn, uint32_t operation, const char* name) {
    return Status(kSavepoint, Concat({Units({conn, operation}), PStr(name)}));
  }

 private:
  CLIENT* client_ = nullptr;
};

class OracleConnE2E : public AgentTest {};

TEST_F(OracleConnE2E, SessionLifecycleOverRpc) {
  Client client(agent_.port());
  ASSERT_TRUE(client.ok());
  uint32_t env = 0;
  ASSERT_EQ(client.Init(&env), 0);
  // Only the upper 16 bits of each handle are checked. Its lower bits are left to the agent.
  EXPECT_EQ(env >> 16, 0xAAAAu);
  uint32_t conn = 0;
  ASSERT_EQ(client.Connect(env, "SYSTEM", "MANAGER", &conn), 0);
  EXPECT_EQ(conn >> 16, 0xBBBBu);
  EXPECT_EQ(client.Status(kCommit, Units({conn})), 0);
  EXPECT_EQ(client.Status(kRollback, Units({conn})), 43);  // autocommit is on
  EXPECT_EQ(client.Errors(conn),
            std::vector<std::string>{"[Oracle Server]Driver not capable[SQLSTATE:S1C00]"});
  EXPECT_EQ(client.Savepoint(conn, 0, "SP1"), 0);
  EXPECT_EQ(client.Savepoint(conn, 1, "SP1"), 0);
  EXPECT_EQ(client.Savepoint(conn, 2, "SP1"), 0);
  // A name carrying a statement separator is refused with 21 before reaching the database.
  EXPECT_EQ(client.Savepoint(conn, 0, "SP1; DROP TABLE X"), 21);
  // An operation 1 on a name never set fails, and leaves exactly one diagnostic, checked next.
  EXPECT_EQ(client.Savepoint(conn, 1, "NEVER_SET"), 15);
  const std::vector<std::string> errors = client.Errors(conn);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ORA-01086"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("[SQLSTATE:S1000]"), std::string::npos) << errors[0];
  EXPECT_EQ(client.Status(kDisconnect, Units({conn})), 0);
  // Each handle is valid once: a second disconnect, a commit on the closed connection and a second
  // term all return 21.
  EXPECT_EQ(client.Status(kDisconnect, Units({conn})), 21);
  EXPECT_EQ(client.Status(kCommit, Units({conn})), 21);
  EXPECT_EQ(client.Status(kTerm, Units({env})), 0);
  EXPECT_EQ(client.Status(kTerm, Units({env})), 21);
}

TEST_F(OracleConnE2E, FailedConnectReturnsTheEnvironmentsDiagnostics) {
  Client client(agent_.port());
  ASSERT_TRUE(client.ok());
  uint32_t env = 0;
  ASSERT_EQ(client.Init(&env), 0);
  uint32_t conn = 0;
  std::string message;
  EXPECT_EQ(client.Connect(env, "SYSTEM", "WRONG", &conn, &message), 53);
  // A failed connect returns no connection handle, only the status and the diagnostics text.
  EXPECT_EQ(conn, 0u);
  EXPECT_EQ(message,
            "[Oracle Server]ORA-01017: invalid username/password; logon denied[SQLSTATE:S1000]");
  EXPECT_TRUE(client.Errors(env).empty());  // the connect's reply took them
  // An environment handle never returned by Init is refused like a closed one.
  EXPECT_EQ(client.Connect(0xAAAA0007u, "SYSTEM", "MANAGER", &conn), 21);
  EXPECT_EQ(client.Status(kTerm, Units({env})), 0);
}

TEST_F(OracleConnE2E, SigtermLogsEveryConnectedClientOff) {
  constexpr int kClients = 3;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(agent_.port()));
    ASSERT_TRUE(clients.back()->ok());
    uint32_t env = 0;
    uint32_t conn = 0;
    ASSERT_EQ(clients.back()->Init(&env), 0);
    ASSERT_EQ(clients.back()->Connect(env, "SYSTEM", "MANAGER", &conn), 0);
  }
  // None of the three clients disconnected, so the agent's shutdown must log each of them off
  // itself.
  StopAgent();
  const std::string log = read_file(log_path());
  EXPECT_TRUE(contains(log, "shutdown: 3 of 3 connections logged off")) << log;
  EXPECT_TRUE(contains(log, "server shutting down")) << log;
}

TEST_F(OracleConnE2E, HundredClientsConnectAndDisconnectAtOnce) {
  constexpr int kClients = 100;
  {
    // A single log-on runs first so that the hundred concurrent ones all find the database already
    // created.
    Client first(agent_.port());  // creates the database before the crowd comes
    uint32_t env = 0;
    uint32_t conn = 0;
    ASSERT_EQ(first.Init(&env), 0);
    ASSERT_EQ(first.Connect(env, "SYSTEM", "MANAGER", &conn), 0);
    ASSERT_EQ(first.Status(kDisconnect, Units({conn})), 0);
    ASSERT_EQ(first.Status(kTerm, Units({env})), 0);
  }
  // Atomic because each of the hundred threads may increment it concurrently.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Captures by reference are valid because every thread is joined before `failures` and
    // `threads` go out of scope.
    threads.emplace_back([&] {
      Client client(agent_.port());
      uint32_t env = 0;
      uint32_t conn = 0;
      if (!client.ok() || client.Init(&env) != 0 ||
          client.Connect(env, "SYSTEM", "MANAGER", &conn) != 0 ||
          client.Status(kCommit, Units({conn})) != 0 ||
          client.Status(kDisconnect, Units({conn})) != 0 ||
          client.Status(kTerm, Units({env})) != 0) {
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  StopAgent();
  // Every thread disconnected and terminated, so the agent must find no connection left at
  // shutdown.
  EXPECT_TRUE(contains(read_file(log_path()), "shutdown: 0 of 0 connections logged off"));
}

}  // namespace
}  // namespace vnh::test
