// The TLS context of the agent, made from one PEM file that holds the
// certificate chain, the private key and the Diffie-Hellman parameters.
//
// The agent makes one server context per process, when a client first names
// the key file, and keeps it for the life of the process; connections switch
// to TLS with it (SVCCTL_SET_SSL_CTX, rpc/svc.h). Every failure logs one line
// at ERROR and returns null; nothing half-made survives.
//
// The TLS library is initialised once per process (thread-safe, without an
// exit-time clean-up, so exit while connection threads run is safe).
#pragma once

#include <openssl/types.h>

namespace vnh {

// A new context, server or client (server != 0), from pem_path (null: no
// certificate, key or DH parameters). The file is read whole before the TLS
// library sees it, without blocking: anything but a regular file of at most
// 1 MiB (a FIFO, a device, a directory) fails at once, logged as a failure of
// the certificate step. A file without a usable "DH PARAMETERS" block fails.
// Session time-out 200 seconds.
[[nodiscard]] SSL_CTX* svc_ssl_ctx_new(int server, const char* pem_path);
// Frees a context; null is allowed.
void svc_ssl_ctx_free(SSL_CTX* ctx);

// Temporary DH callback installed on every context: fresh parameters of
// min(key_length, 512) bits. Only used by a context that has no parameters
// of its own, which a context made from a file never is.
DH* svc_ssl_tmp_dh(SSL* ssl, int is_export, int key_length);

// Logs the oldest pending TLS library error as "SSL error (%s): %s" with the
// failing call's name; returns -1.
[[nodiscard]] int svc_ssl_error(const char* call_name);

// The process-wide server context: the first successful install makes it
// and it is never replaced or freed. The file is read and the context made
// outside any lock (nothing a client names can hold up another request); only
// the test-and-set of the installed context is serialised.
enum class SslInstall {
  kInstalled,  // made from the file now
  kExists,     // a context was already installed (the file is not read)
  kFailed,     // the file gave no context (logged)
};
[[nodiscard]] SslInstall svc_ssl_server_ctx_install(const char* pem_path);
// The installed context, or null.
SSL_CTX* svc_ssl_server_ctx();

}  // namespace vnh
