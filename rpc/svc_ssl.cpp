// TLS contexts from one PEM file (certificate chain, private key, DH
// parameters), the library set-up, and the agent's process-wide server
// context.
//
// The temporary-DH callback needs the DH and DSA calls that the TLS library
// keeps only as deprecated; this file alone uses them, so it alone silences
// their deprecation warnings.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "rpc/svc_ssl.h"

#include <fcntl.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/strutil.h"

namespace vnh {
namespace {

constexpr long kSessionTimeoutSeconds = 200;
// A certificate chain, its key and DH parameters take a few kilobytes.
constexpr size_t kMaxKeyFileBytes = 1 << 20;
constexpr int kTmpDhMaxBits = 512;

std::once_flag g_library_once;

// Library set-up, once per process. The library is thread-safe by itself;
// it must not register an exit-time clean-up, because the process exits
// while connection threads may still be inside it.
void init_library() {
  std::call_once(g_library_once, [] {
    (void)OPENSSL_init_ssl(
        OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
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

// The whole key file, read without ever blocking: opened with O_NONBLOCK (a
// FIFO or a device would otherwise wait for a writer, or never end) and
// taken only when it is a regular file of at most kMaxKeyFileBytes. Null,
// with the reason logged as a failure of the certificate step, otherwise.
struct KeyFile {
  char* bytes = nullptr;  // malloc'ed, owned
  size_t size = 0;
  ~KeyFile() { std::free(bytes); }
};

bool key_file_failure(const char* path, const char* reason) {
  VNH_LOG(kLogError, "SSL error (SSL_CTX_use_certificate_chain_file): %s: %s", path, reason);
  return false;
}

bool read_key_file(const char* path, KeyFile* out) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return key_file_failure(path, str_error(errno));
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxKeyFileBytes)) {
    close(fd);
    return key_file_failure(
        path, ok && !S_ISREG(st.st_mode) ? "not a regular file" : "larger than a key file may be");
  }
  // One byte more than the limit shows a file that grew since fstat.
  out->bytes = static_cast<char*>(std::malloc(kMaxKeyFileBytes + 1));
  while (out->bytes != nullptr && out->size <= kMaxKeyFileBytes) {
    ssize_t n = read(fd, out->bytes + out->size, kMaxKeyFileBytes + 1 - out->size);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return key_file_failure(path, str_error(errno));
    }
    out->size += static_cast<size_t>(n);
  }
  close(fd);
  if (out->bytes == nullptr) return key_file_failure(path, "out of memory");
  if (out->size > kMaxKeyFileBytes) return key_file_failure(path, "larger than a key file may be");
  return true;
}

// A memory stream over the file's bytes, read from its start.
struct Bio {
  BIO* bio;
  explicit Bio(const KeyFile& file)
      : bio(BIO_new_mem_buf(file.bytes, static_cast<int>(file.size))) {}
  ~Bio() { BIO_free(bio); }
};

// The certificate and the chain behind it, as SSL_CTX_use_certificate_chain_file
// takes them from a file: the first certificate is the context's, the others
// (up to the end of the file) its chain.
bool use_certificate_chain(SSL_CTX* ctx, const KeyFile& file) {
  Bio in(file);
  pem_password_cb* password = SSL_CTX_get_default_passwd_cb(ctx);
  void* password_data = SSL_CTX_get_default_passwd_cb_userdata(ctx);
  X509* leaf = in.bio ? PEM_read_bio_X509_AUX(in.bio, nullptr, password, password_data) : nullptr;
  bool ok = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1 &&
            SSL_CTX_clear_chain_certs(ctx) == 1;
  X509_free(leaf);
  while (ok) {
    X509* ca = PEM_read_bio_X509(in.bio, nullptr, password, password_data);
    if (ca == nullptr) break;
    ok = SSL_CTX_add0_chain_cert(ctx, ca) == 1;  // takes the certificate
    if (!ok) X509_free(ca);
  }
  // The end of the file ends the chain; any other failure fails it.
  unsigned long last = ERR_peek_last_error();
  if (ok && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  }
  return ok && ERR_peek_error() == 0;
}

bool use_private_key(SSL_CTX* ctx, const KeyFile& file) {
  Bio in(file);
  EVP_PKEY* key = in.bio
                      ? PEM_read_bio_PrivateKey(in.bio, nullptr, SSL_CTX_get_default_passwd_cb(ctx),
                                                SSL_CTX_get_default_passwd_cb_userdata(ctx))
                      : nullptr;
  bool ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  return ok;
}

// The "DH PARAMETERS" block of the file as the context's DH parameters.
bool use_dh_parameters(SSL_CTX* ctx, const KeyFile& file) {
  Bio in(file);
  DH* dh = in.bio ? PEM_read_bio_DHparams(in.bio, nullptr, nullptr, nullptr) : nullptr;
  if (dh == nullptr) return false;
  // The library refuses parameters below its security level: that refusal
  // fails the context like a missing block.
  long accepted = SSL_CTX_set_tmp_dh(ctx, dh);
  DH_free(dh);
  return accepted == 1;
}

// Loads certificate chain, key and DH parameters; logs the first failure.
bool load_pem_file(SSL_CTX* ctx, const char* pem_path) {
  KeyFile file;
  if (!read_key_file(pem_path, &file)) return false;
  if (!use_certificate_chain(ctx, file)) {
    (void)svc_ssl_error("SSL_CTX_use_certificate_chain_file");
    return false;
  }
  if (!use_private_key(ctx, file)) {
    (void)svc_ssl_error("SSL_CTX_use_PrivateKey_file");
    return false;
  }
  if (!use_dh_parameters(ctx, file)) {
    ERR_clear_error();
    VNH_LOG(kLogError, "SSL error: could not use DH parameters in %s", pem_path);
    return false;
  }
  return true;
}

std::mutex g_tmp_dh_mutex;
DH* g_tmp_dh = nullptr;  // guarded by g_tmp_dh_mutex; the last parameters made
int g_tmp_dh_bits = 0;

std::mutex g_server_ctx_mutex;                // guards the test-and-set of the install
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

void svc_ssl_ctx_free(SSL_CTX* ctx) {
  SSL_CTX_free(ctx);
}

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
  if (g_server_ctx.load() != nullptr) return SslInstall::kExists;
  // The file is read and the context made outside the lock, so a slow or
  // hostile file never holds up another request; of two racing installs the
  // first to take the lock wins and the other's context is dropped.
  SSL_CTX* ctx = svc_ssl_ctx_new(1, pem_path);
  if (ctx == nullptr) return SslInstall::kFailed;
  std::lock_guard<std::mutex> lock(g_server_ctx_mutex);
  if (g_server_ctx.load() != nullptr) {
    SSL_CTX_free(ctx);
    return SslInstall::kExists;
  }
  g_server_ctx.store(ctx);
  return SslInstall::kInstalled;
}

SSL_CTX* svc_ssl_server_ctx() {
  return g_server_ctx.load();
}

}  // namespace vnh
