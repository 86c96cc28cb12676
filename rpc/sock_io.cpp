// Moving bytes over a socket, plain or through a TLS session, with the
// waits done by poll() on the one descriptor (descriptors of 1024 and more
// are fine). Shared by the server's TCP connections and the TCP client.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "rpc/svc_int.h"

namespace vnh {
namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// What an SSL call that returned rc wants next: POLLIN, POLLOUT, or 0 when
// it failed for good. Clears the thread's error queue on failure, so a later
// session on this thread starts clean.
short tls_wants(SSL* ssl, int rc) {
  switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      return POLLIN;
    case SSL_ERROR_WANT_WRITE:
      return POLLOUT;
    default:
      ERR_clear_error();
      return 0;
  }
}

}  // namespace

int sock_read(int fd, char* buffer, int len, int timeout_ms, bool wait_first) {
  // Without a limit a blocking receive is the wait: one system call.
  const int block_flags = timeout_ms < 0 ? 0 : MSG_DONTWAIT;
  bool wait = wait_first && timeout_ms >= 0;
  for (;;) {
    if (wait) {
      int ready = svc_wait_fd(fd, POLLIN, timeout_ms);
      if (ready <= 0) return ready;
    }
    ssize_t n = recv(fd, buffer, static_cast<size_t>(len), wait ? 0 : block_flags);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      wait = true;
      continue;
    }
    if (n == 0) errno = ECONNRESET;
    return -1;
  }
}

int sock_write(int fd, const char* buffer, int len, bool more) {
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  int sent = 0;
  while (sent < len) {
    ssize_t n = send(fd, buffer + sent, static_cast<size_t>(len - sent), flags);
    if (n >= 0) {
      sent += static_cast<int>(n);
    } else if (errno == EAGAIN) {
      if (svc_wait_fd(fd, POLLOUT, -1) < 0) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return len;
}

int tls_read(SSL* ssl, int fd, char* buffer, int len, int timeout_ms) {
  short wait_for = SSL_has_pending(ssl) ? 0 : POLLIN;
  for (;;) {
    if (wait_for != 0) {
      int ready = svc_wait_fd(fd, wait_for, timeout_ms);
      if (ready <= 0) return ready;
    }
    int n = SSL_read(ssl, buffer, len);
    if (n > 0) return n;
    wait_for = tls_wants(ssl, n);
    if (wait_for == 0) {
      errno = ECONNRESET;
      return -1;
    }
  }
}

int tls_write(SSL* ssl, int fd, const char* buffer, int len) {
  int sent = 0;
  while (sent < len) {
    int n = SSL_write(ssl, buffer + sent, len - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    short wait_for = tls_wants(ssl, n);
    if (wait_for == 0 || svc_wait_fd(fd, wait_for, -1) < 0) return -1;
  }
  return len;
}

SSL* tls_session_new(SSL_CTX* ctx, int fd, bool server) {
  if (ctx == nullptr) return nullptr;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return nullptr;
  }
  if (server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
  }
  return ssl;
}

bool_t tls_handshake(SSL* ssl, int fd, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    int rc = SSL_do_handshake(ssl);
    if (rc == 1) return kTrue;
    short wait_for = tls_wants(ssl, rc);
    int64_t left = deadline - now_ms();
    if (wait_for == 0 || left <= 0) return kFalse;
    if (svc_wait_fd(fd, wait_for, static_cast<int>(left)) <= 0) return kFalse;
  }
}

bool_t tls_has_pending(SSL* ssl) {
  return ssl != nullptr && SSL_has_pending(ssl) ? kTrue : kFalse;
}

}  // namespace vnh
