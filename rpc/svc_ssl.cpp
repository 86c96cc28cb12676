// TLS contexts from one PEM file (certificate chain, private key, DH
// parameters), the library set-up, and the agent's process-wide server
// context.
//
// The temporary-DH callback needs the DH and DSA calls that the TLS library
// keeps only as deprecated; this file alone uses them, so it alone silences
// their deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "rpc/svc_ssl.h"

#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/log.h"

namespace vnh {
namespace {

constexpr long kSessionTimeoutSeconds = 200;
constexpr int kTmpDhMaxBits = 512;

std::once_flag g_library_once;

// Library set-up, once per process. The library is thread-safe by itself;
// it must not register an exit-time clean-up, because the process exits
// while connection threads may still be inside it.
void init_library() {
  std::call_once(g_library_once, [] {
    (void)OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                               OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                           nullptr);  // a failure shows up at SSL_CTX_new
  });
}

// Seeds the random generator from the time and the process id when the
// library reports it unseeded. false when it stays unseeded.
bool random_seeded() {
  if (RAND_status() == 1) return true;
  struct {
    timespec now;
    pid_t pid;
  } seed{};
  clock_gettime(CLOCK_REALTIME, &seed.now);
  seed.pid = getpid();
  RAND_seed(&seed, static_cast<int>(sizeof seed));
  return RAND_status() == 1;
}

// The "DH PARAMETERS" block of the file as the context's DH parameters.
bool use_dh_parameters(SSL_CTX* ctx, const char* pem_path) {
  FILE* file = std::fopen(pem_path, "r");
  if (file == nullptr) return false;
  DH* dh = PEM_read_DHparams(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (dh == nullptr) return false;
  // The library refuses parameters below its security level: that refusal
  // fails the context like a missing block.
  long accepted = SSL_CTX_set_tmp_dh(ctx, dh);
  DH_free(dh);
  return accepted == 1;
}

// Loads certificate chain, key and DH parameters; logs the first failure.
bool load_pem_file(SSL_CTX* ctx, const char* pem_path) {
  if (SSL_CTX_use_certificate_chain_file(ctx, pem_path) != 1) {
    (void)svc_ssl_error("SSL_CTX_use_certificate_chain_file");
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, pem_path, SSL_FILETYPE_PEM) != 1) {
    (void)svc_ssl_error("SSL_CTX_use_PrivateKey_file");
    return false;
  }
  if (!use_dh_parameters(ctx, pem_path)) {
    ERR_clear_error();
    VNH_LOG(kLogError, "SSL error: could not use DH parameters in %s", pem_path);
    return false;
  }
  return true;
}

std::mutex g_tmp_dh_mutex;
DH* g_tmp_dh = nullptr;  // guarded by g_tmp_dh_mutex; the last parameters made
int g_tmp_dh_bits = 0;

std::mutex g_server_ctx_mutex;                // serialises the install
std::atomic<SSL_CTX*> g_server_ctx{nullptr};  // set once, never freed

}  // namespace

SSL_CTX* svc_ssl_ctx_new(int server, const char* pem_path) {
  init_library();
  if (!random_seeded()) {
    VNH_LOG(kLogError, "SSL error: unable to seed the random number generator");
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(server != 0 ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    (void)svc_ssl_error("SSL_CTX_new");
    return nullptr;
  }
  if (pem_path != nullptr && !load_pem_file(ctx, pem_path)) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_tmp_dh_callback(ctx, svc_ssl_tmp_dh);
  (void)SSL_CTX_set_timeout(ctx, kSessionTimeoutSeconds);  // returns the old time-out
  return ctx;
}

void svc_ssl_ctx_free(SSL_CTX* ctx) { SSL_CTX_free(ctx); }

// The library keeps its own reference to what the callback returns, so the
// parameters are made once per size and kept, not leaked on every call.
DH* svc_ssl_tmp_dh(SSL*, int, int key_length) {
  int bits = std::min(key_length, kTmpDhMaxBits);
  std::lock_guard<std::mutex> lock(g_tmp_dh_mutex);
  if (g_tmp_dh != nullptr && g_tmp_dh_bits == bits) return g_tmp_dh;
  DSA* dsa = DSA_new();
  DH* dh = nullptr;
  if (dsa != nullptr &&
      DSA_generate_parameters_ex(dsa, bits, nullptr, 0, nullptr, nullptr, nullptr) == 1) {
    dh = DSA_dup_DH(dsa);
  }
  DSA_free(dsa);
  if (dh == nullptr) {
    (void)svc_ssl_error("DSA_generate_parameters");
    return nullptr;
  }
  DH_free(g_tmp_dh);
  g_tmp_dh = dh;
  g_tmp_dh_bits = bits;
  return dh;
}

int svc_ssl_error(const char* call_name) {
  char text[256] = "unknown error";
  unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();  // later calls on this thread start from a clean queue
  VNH_LOG(kLogError, "SSL error (%s): %s", call_name, text);
  return -1;
}

SslInstall svc_ssl_server_ctx_install(const char* pem_path) {
  std::lock_guard<std::mutex> lock(g_server_ctx_mutex);
  if (g_server_ctx.load() != nullptr) return SslInstall::kExists;
  SSL_CTX* ctx = svc_ssl_ctx_new(1, pem_path);
  if (ctx == nullptr) return SslInstall::kFailed;
  g_server_ctx.store(ctx);
  return SslInstall::kInstalled;
}

SSL_CTX* svc_ssl_server_ctx() { return g_server_ctx.load(); }

}  // namespace vnh
