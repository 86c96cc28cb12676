// TLS: contexts from PEM files, and the switch of a connection to TLS after
// the reply that grants it, checked with a plain OpenSSL client.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // DH_bits on the temporary-DH callback's result

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/svc_int.h"
#include "rpc/svc_ssl.h"
#include "rpc_test_support.h"
#include "runtime/log.h"

namespace vnh {
namespace {

using namespace vnh::test;

std::string data_file(const char* name) {
  return std::string(VNH_SOURCE_DIR) + "/tests/rpc/data/" + name;
}

// Collects the lines logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    dest_ = log_open_callback(
        [](LogDest* d, int, const char* text) {
          auto* self = static_cast<LogCapture*>(d->user);
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->text_ += text;
        },
        nullptr, this, kLogDebug, kLogSelectAll, 0);
  }
  ~LogCapture() { log_close(dest_); }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  LogDest* dest_ = nullptr;
  std::mutex mutex_;
  std::string text_;
};

TEST(SvcSsl, ContextsFromKeyFiles) {
  // Files that are no key files: read without blocking, refused at once.
  char dir[] = "/tmp/vnh-keys-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo.pem";
  const std::string large = std::string(dir) + "/large.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(large) << std::string((1 << 20) + 1, '-');
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string logged;  // a part of the one line logged on failure
  };
  const Case cases[] = {
      {"complete", data_file("server.pem"), true, ""},
      {"no_dh_block", data_file("nodh.pem"), false,
       "SSL error: could not use DH parameters in " + data_file("nodh.pem")},
      {"key_mismatch", data_file("mismatch.pem"), false, "SSL error (SSL_CTX_use_PrivateKey_file)"},
      {"missing_file", data_file("absent.pem"), false,
       "SSL error (SSL_CTX_use_certificate_chain_file)"},
      {"fifo", fifo, false, fifo + ": not a regular file"},
      {"directory", dir, false, std::string(dir) + ": not a regular file"},
      {"above_1_mib", large, false, large + ": larger than a key file may be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    SSL_CTX* ctx = svc_ssl_ctx_new(1, c.path.c_str());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ctx != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    svc_ssl_ctx_free(ctx);
  }
  std::filesystem::remove_all(dir);
}

TEST(SvcSsl, TemporaryDhParametersAreAtMost512Bits) {
  DH* dh = svc_ssl_tmp_dh(nullptr, 0, 1024);
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(DH_bits(dh), 512);
  EXPECT_EQ(svc_ssl_tmp_dh(nullptr, 0, 2048), dh);  // made once, kept
}

TEST(SvcSsl, TheServerContextIsInstalledOnce) {
  EXPECT_EQ(svc_ssl_server_ctx_install(data_file("nodh.pem").c_str()), SslInstall::kFailed);
  EXPECT_EQ(svc_ssl_server_ctx(), nullptr);
  // Racing installs, one of them naming a FIFO: one context wins, the FIFO
  // fails at once and holds up no other install.
  char dir[] = "/tmp/vnh-race-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  constexpr int kRacers = 4;
  std::vector<SslInstall> results(kRacers + 1, SslInstall::kFailed);
  std::vector<std::thread> racers;
  for (int i = 0; i <= kRacers; ++i) {
    const std::string path = i == 0 ? fifo : data_file("server.pem");
    racers.emplace_back(
        [&results, i, path] { results[i] = svc_ssl_server_ctx_install(path.c_str()); });
  }
  for (std::thread& t : racers) t.join();
  std::filesystem::remove_all(dir);
  // The FIFO's install fails, or finds the winner's context if it comes
  // after it; it never installs one.
  EXPECT_NE(results[0], SslInstall::kInstalled);
  EXPECT_EQ(std::count(results.begin() + 1, results.end(), SslInstall::kInstalled), 1);
  EXPECT_EQ(std::count(results.begin() + 1, results.end(), SslInstall::kExists), kRacers - 1);
  SSL_CTX* ctx = svc_ssl_server_ctx();
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(svc_ssl_server_ctx_install(data_file("server.pem").c_str()), SslInstall::kExists);
  EXPECT_EQ(svc_ssl_server_ctx(), ctx);
}

// A raw client that asks for TLS in clear, then speaks TLS 1.2 with DHE.
class TlsSwitch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test_tls_ctx().load() == nullptr) {
      test_tls_ctx() = svc_ssl_ctx_new(1, data_file("server.pem").c_str());
    }
    ASSERT_NE(test_tls_ctx().load(), nullptr);
  }
  void SetUp() override {
    fd_ = connect_tcp(test_server().tcp_port);
    ASSERT_GE(fd_, 0);
    client_ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(client_ctx_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(client_ctx_, "DHE-RSA-AES128-GCM-SHA256");
  }
  void TearDown() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    SSL_CTX_free(client_ctx_);
    close(fd_);
    TEST_svc_set_record_timeout_ms(0);
  }
  Bytes start_tls_call(uint32_t xid) {
    CallParts c;
    c.xid = xid;
    c.proc = kProcStartTls;
    return plain_record(call_message(c));
  }
  // Reads the switch reply in clear: the control's result.
  int32_t switch_reply() {
    Bytes payload;
    int32_t ok = -1;
    if (!read_record(fd_, &payload)) return -1;
    Reply r = decode_reply(payload, xdr_proc_of<xdr_int>, &ok);
    return r.decoded ? ok : -1;
  }
  bool handshake() {
    ssl_ = SSL_new(client_ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }
  // One echo call inside TLS.
  int32_t tls_echo(int32_t v) {
    CallParts c;
    c.xid = 77;
    put_be32(c.args, static_cast<uint32_t>(v));
    Bytes rec = plain_record(call_message(c));
    if (SSL_write(ssl_, rec.data(), static_cast<int>(rec.size())) != static_cast<int>(rec.size())) {
      return -1;
    }
    uint8_t buf[4096];
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n < 4) return -1;
    int32_t got = -1;
    Reply r = decode_reply(Bytes(buf + 4, buf + n), xdr_proc_of<xdr_int>, &got);
    return r.decoded ? got : -1;
  }
  int fd_ = -1;
  SSL_CTX* client_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST_F(TlsSwitch, TheConnectionContinuesInsideTlsWithTheFilesDhParameters) {
  ASSERT_TRUE(send_all(fd_, start_tls_call(1)));
  EXPECT_EQ(switch_reply(), 1);
  ASSERT_TRUE(handshake());
  EXPECT_EQ(tls_echo(41), 42);

  // The server's DHE key uses the prime of the PEM file's DH block.
  EVP_PKEY* server_key = nullptr;
  ASSERT_EQ(SSL_get_peer_tmp_key(ssl_, &server_key), 1);
  EXPECT_TRUE(EVP_PKEY_is_a(server_key, "DH"));
  EXPECT_EQ(EVP_PKEY_get_bits(server_key), 2048);
  BIO* bio = BIO_new_file(data_file("server.pem").c_str(), "r");
  EVP_PKEY* file_params = PEM_read_bio_Parameters(bio, nullptr);
  BIO_free(bio);
  ASSERT_NE(file_params, nullptr);
  BIGNUM* p_server = nullptr;
  BIGNUM* p_file = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(server_key, OSSL_PKEY_PARAM_FFC_P, &p_server), 1);
  ASSERT_EQ(EVP_PKEY_get_bn_param(file_params, OSSL_PKEY_PARAM_FFC_P, &p_file), 1);
  EXPECT_EQ(BN_cmp(p_server, p_file), 0);
  BN_free(p_server);
  BN_free(p_file);
  EVP_PKEY_free(file_params);
  EVP_PKEY_free(server_key);

  // A second switch on the same connection is refused (inside TLS now).
  CallParts again;
  again.xid = 2;
  again.proc = kProcStartTls;
  Bytes rec = plain_record(call_message(again));
  ASSERT_EQ(SSL_write(ssl_, rec.data(), static_cast<int>(rec.size())),
            static_cast<int>(rec.size()));
  uint8_t buf[256];
  int n = SSL_read(ssl_, buf, sizeof buf);
  ASSERT_GT(n, 4);
  int32_t ok = -1;
  EXPECT_TRUE(decode_reply(Bytes(buf + 4, buf + n), xdr_proc_of<xdr_int>, &ok).decoded);
  EXPECT_EQ(ok, 0);
}

// Bytes sent in clear behind the switch request must not be served as if
// they had come through TLS: the connection ends instead.
TEST_F(TlsSwitch, ClearBytesQueuedBehindTheRequestEndTheConnection) {
  Bytes both = start_tls_call(1);
  CallParts echo;
  put_be32(echo.args, 1);
  append(both, plain_record(call_message(echo)));
  ASSERT_TRUE(send_all(fd_, both));
  EXPECT_EQ(switch_reply(), 1);
  EXPECT_TRUE(peer_closes(fd_, 5000));
}

TEST_F(TlsSwitch, AHandshakeThatNeverComesTimesOut) {
  TEST_svc_set_record_timeout_ms(300);
  ASSERT_TRUE(send_all(fd_, start_tls_call(1)));
  EXPECT_EQ(switch_reply(), 1);
  EXPECT_TRUE(peer_closes(fd_, 5000));
}

TEST_F(TlsSwitch, AFailedHandshakeEndsTheConnection) {
  ASSERT_TRUE(send_all(fd_, start_tls_call(1)));
  EXPECT_EQ(switch_reply(), 1);
  ASSERT_TRUE(send_all(fd_, Bytes(64, 'x')));  // not a TLS record
  EXPECT_TRUE(peer_closes(fd_, 5000));
}

}  // namespace
}  // namespace vnh
