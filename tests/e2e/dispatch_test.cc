// The agent answers its RPC program end to end: every procedure over TCP
// and UDP with a status of its kind, refusals that leave the connection
// serving, and set-option's switch of a connection to TLS. (What the null
// driver answers to each procedure is checked in process, by the
// dispatcher's unit test; here the driver is whatever the agent stacks.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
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
constexpr timeval kTimeout = {10, 0};

// Arguments that are already encoded.
bool_t PutBytes(XDR* xdrs, void* bytes, uint32_t) {
  auto* b = static_cast<Bytes*>(bytes);
  return xdr_opaque(xdrs, b->data(), static_cast<uint32_t>(b->size()));
}

// The whole result message, unit by unit, to the end of the reply.
bool_t TakeUnits(XDR* xdrs, void* units, uint32_t) {
  auto* out = static_cast<std::vector<uint32_t>*>(units);
  out->clear();
  uint32_t unit = 0;
  while (xdr_u_int(xdrs, &unit)) out->push_back(unit);
  return kTrue;
}

// Is the result's first word a status of the procedure's kind: an agent
// error code, or for the XA verbs an X/Open XA code (XA recover: also a
// count of identifiers, at most the one the call asked room for)?
bool StatusOfItsKind(uint32_t proc, int32_t status) {
  constexpr int32_t kLastAgentCode = 184;
  constexpr int32_t kLowestXaCode = -9;    // XAER_OUTSIDE
  constexpr int32_t kHighestXaCode = 107;  // XA_RBEND
  if (proc == 15) return status == 43;     // every layer is "not capable"
  if (proc == 63) return status >= kLowestXaCode && status <= 4;
  if (proc >= 56 && proc <= 65) return status >= kLowestXaCode && status <= kHighestXaCode;
  return status >= 0 && status <= kLastAgentCode;
}

// One call as a single-fragment record through a TLS session: the reply's
// accept status and result units (empty when no reply came).
constexpr uint32_t kSuccess = 0;
std::vector<uint32_t> TlsCall(SSL* ssl, uint32_t proc, const Bytes& args) {
  Bytes call = Concat({Units({0x4242, 0, 2, kProgram, kVersion, proc, 0, 0, 0, 0}), args});
  Bytes record = Concat({Units({0x80000000u | static_cast<uint32_t>(call.size())}), call});
  std::vector<uint32_t> units;
  if (SSL_write(ssl, record.data(), static_cast<int>(record.size())) <= 0) return units;
  auto read_all = [&](void* into, int n) {
    for (int done = 0; done < n;) {
      int got = SSL_read(ssl, static_cast<char*>(into) + done, n - done);
      if (got <= 0) return false;
      done += got;
    }
    return true;
  };
  uint32_t mark = 0;
  if (!read_all(&mark, 4)) return units;
  Bytes body(ntohl(mark) & 0x7FFFFFFFu);
  if (!read_all(body.data(), static_cast<int>(body.size()))) return units;
  // xid, REPLY, MSG_ACCEPTED, verifier flavour and length, then the status.
  for (size_t at = 20; at + 4 <= body.size(); at += 4) {
    units.push_back(uint32_t{body[at]} << 24 | uint32_t{body[at + 1]} << 16 |
                    uint32_t{body[at + 2]} << 8 | body[at + 3]);
  }
  return units;
}

class DispatchTest : public AgentTest {
 protected:
  void SetUp() override {
    // Key files may come from the test data and from keys/ of the test's
    // directory.
    std::filesystem::create_directory(keys_dir());
    const std::string ini = dir_.write(
        "vnh.ini", "[Communications]\nSSLKeyDirectories=" + keys_dir() + ":" + kDataDir + "\n");
    agent_env_.push_back({"VNHCONFIG", ini});
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(agent_.port()));
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  CLIENT* Tcp() {
    socket_ = -1;
    return clnttcp_create(&address_, kProgram, kVersion, &socket_, 0, 0);
  }
  CLIENT* Udp() {
    int sock = -1;
    return clntudp_create(&address_, kProgram, kVersion, timeval{1, 0}, &sock);
  }

  static clnt_stat Call(CLIENT* client, uint32_t proc, Bytes args, std::vector<uint32_t>* out) {
    return clnt_call(client, proc, PutBytes, &args, TakeUnits, out, kTimeout);
  }

  std::string keys_dir() const { return dir_.file("keys"); }
  static Bytes KeyFileArgs(const std::string& path) {
    return Concat({Units({5, 0x11030001, 1}), PStr(path.c_str())});
  }

  static inline const std::string kDataDir = std::string(VNH_SOURCE_DIR) + "/tests/rpc/data";
  sockaddr_in address_{};
  int socket_ = -1;  // of the last TCP client
};

TEST_F(DispatchTest, EveryProcedureAnswersOverTcpAndUdp) {
  CLIENT* clients[] = {Tcp(), Udp()};
  for (CLIENT* client : clients) {
    ASSERT_NE(client, nullptr);
    for (const testing::RouteCase& c : testing::RouteCases()) {
      SCOPED_TRACE((client == clients[0] ? "tcp " : "udp ") + std::to_string(c.proc));
      std::vector<uint32_t> reply;
      ASSERT_EQ(Call(client, c.proc, c.args, &reply), RPC_SUCCESS);
      ASSERT_FALSE(reply.empty());
      EXPECT_TRUE(StatusOfItsKind(c.proc, static_cast<int32_t>(reply[0]))) << reply[0];
    }
    clnt_destroy(client);
  }
}

TEST_F(DispatchTest, RefusalsLeaveTheConnectionServing) {
  CLIENT* client = Tcp();
  ASSERT_NE(client, nullptr);
  std::vector<uint32_t> reply;
  for (uint32_t proc : {0u, 54u, 67u}) {
    SCOPED_TRACE(proc);
    EXPECT_EQ(Call(client, proc, Units({5}), &reply), RPC_PROCUNAVAIL);
  }
  // A batch whose dataset is cut short, then set-option with value kind 3.
  Bytes cut = Concat({Units({5, 1}), PStr("s"), Units({0, 1, 1, 1, 5, 4})});
  EXPECT_EQ(Call(client, 50, cut, &reply), RPC_CANTDECODEARGS);
  EXPECT_EQ(Call(client, 2, Units({5, 0x22030000, 3, 1}), &reply), RPC_CANTDECODEARGS);
  ASSERT_EQ(Call(client, 15, Units({5, 1, 2}), &reply), RPC_SUCCESS);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], 43u);  // every driver layer is "not capable"
  clnt_destroy(client);
}

// A key file is read only from the allowed directories and only when it is
// a regular file: a FIFO there is refused at once (it would block a reader
// that waits for a writer) and the next request is served.
TEST_F(DispatchTest, KeyFilesOnlyRegularFilesFromTheAllowedDirectories) {
  const std::string fifo = keys_dir() + "/fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string outside = dir_.file("server.pem");
  std::filesystem::copy_file(kDataDir + "/server.pem", outside);
  CLIENT* client = Tcp();
  ASSERT_NE(client, nullptr);
  std::vector<uint32_t> reply;
  struct Case {
    const char* name;
    std::string path;
    uint32_t status;
  };
  const Case kCases[] = {
      {"FIFO", fifo, 15},
      {"outside the directories", outside, 15},
      {"escape by ..", keys_dir() + "/../server.pem", 15},
      {"regular file inside", kDataDir + "/server.pem", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Call(client, 2, KeyFileArgs(c.path), &reply), RPC_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(reply, std::vector<uint32_t>{c.status});
  }
  clnt_destroy(client);
  const std::string log = read_file(log_path());
  EXPECT_TRUE(contains(log, "not a regular file")) << log;
  EXPECT_TRUE(contains(log, "is not in a directory of SSLKeyDirectories")) << log;
}

TEST_F(DispatchTest, SetOptionSwitchesTheConnectionToTls) {
  const std::string pem = kDataDir + "/server.pem";
  auto key_file = KeyFileArgs;
  const Bytes switch_to_tls = Units({5, 0x10030002, 0});
  CLIENT* client = Tcp();
  ASSERT_NE(client, nullptr);
  std::vector<uint32_t> reply;
  ASSERT_EQ(Call(client, 2, switch_to_tls, &reply), RPC_SUCCESS);
  EXPECT_EQ(reply, std::vector<uint32_t>{1});  // no key file named yet
  ASSERT_EQ(Call(client, 2, key_file(""), &reply), RPC_SUCCESS);
  EXPECT_EQ(reply, std::vector<uint32_t>{21});
  ASSERT_EQ(Call(client, 2, key_file(pem), &reply), RPC_SUCCESS);
  EXPECT_EQ(reply, std::vector<uint32_t>{0});
  ASSERT_EQ(Call(client, 2, key_file(pem), &reply), RPC_SUCCESS);
  EXPECT_EQ(reply, std::vector<uint32_t>{22});  // the context stays the first one

  // The switch is answered in clear; then a plain OpenSSL client shakes
  // hands on the same socket and calls through the session.
  ASSERT_EQ(Call(client, 2, switch_to_tls, &reply), RPC_SUCCESS);
  EXPECT_EQ(reply, std::vector<uint32_t>{0});
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  ASSERT_NE(ssl, nullptr);
  ASSERT_EQ(SSL_set_fd(ssl, socket_), 1);
  ASSERT_EQ(SSL_connect(ssl), 1);
  std::vector<uint32_t> over_tls = TlsCall(ssl, 15, Units({5, 1, 2}));
  ASSERT_EQ(over_tls.size(), 3u);
  EXPECT_EQ(over_tls[0], kSuccess);
  EXPECT_EQ(over_tls[1], 43u);
  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(context);
  clnt_destroy(client);

  const std::string log = read_file(log_path());
  EXPECT_TRUE(contains(log, "no SSLKeyFile specified")) << log;
}

}  // namespace
}  // namespace vnh::test
