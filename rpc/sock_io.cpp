// Moving bytes over a socket, plain or through a TLS session, with the
// waits done by poll() on the one descriptor (descriptors of 1024 and more
// are fine), and the time bound of a record that moves. Shared by the
// server's TCP connections and the TCP client.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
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

// ---- Records under a time bound --------------------------------------------------

void svc_transfer_begin(svc_transfer* transfer, int window_ms, uint64_t min_bytes) {
  *transfer = svc_transfer{};
  transfer->window_ms = window_ms;
  transfer->min_bytes = min_bytes;
}

int svc_transfer_wait_ms(svc_transfer* transfer) {
  if (transfer == nullptr || transfer->window_ms < 0) return -1;
  if (transfer->expired) return 0;
  const int64_t now = now_ms();
  if (transfer->window_start_ms == 0) transfer->window_start_ms = now;
  if (now - transfer->window_start_ms >= transfer->window_ms) {
    if (transfer->window_bytes < transfer->min_bytes) {
      transfer->expired = true;
      return 0;
    }
    transfer->window_start_ms = now;  // it kept the pace: a new window
    transfer->window_bytes = 0;
  }
  return static_cast<int>(transfer->window_start_ms + transfer->window_ms - now);
}

void svc_transfer_moved(svc_transfer* transfer, size_t n) {
  if (transfer == nullptr) return;
  if (transfer->window_start_ms == 0) transfer->window_start_ms = now_ms();
  transfer->window_bytes += n;
}

// ---- Byte moving -------------------------------------------------------------------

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

namespace {

// Waits until fd is ready for `events` within what the transfer allows.
// False when the transfer expired or the wait failed.
bool transfer_wait(int fd, short events, svc_transfer* transfer) {
  const int wait_ms = svc_transfer_wait_ms(transfer);
  return wait_ms != 0 && svc_wait_fd(fd, events, wait_ms) >= 0;
}

}  // namespace

int sock_write(int fd, const char* buffer, int len, bool more, svc_transfer* transfer) {
  // Under a bound the send must not block in the kernel: the waits are ours.
  const bool bounded = svc_transfer_wait_ms(transfer) >= 0;
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0) | (bounded ? MSG_DONTWAIT : 0);
  int sent = 0;
  while (sent < len) {
    ssize_t n = send(fd, buffer + sent, static_cast<size_t>(len - sent), flags);
    if (n >= 0) {
      sent += static_cast<int>(n);
      svc_transfer_moved(transfer, static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      if (!transfer_wait(fd, POLLOUT, transfer)) return -1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return len;
}

int tls_read(SSL* ssl, int fd, char* buffer, int len, int timeout_ms) {
  // The limit holds for the whole call: bytes that never complete a TLS
  // record must not keep it waiting for ever.
  const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  short wait_for = SSL_has_pending(ssl) ? 0 : POLLIN;
  for (;;) {
    if (wait_for != 0) {
      const int64_t left = deadline < 0 ? -1 : std::max<int64_t>(deadline - now_ms(), 0);
      int ready = svc_wait_fd(fd, wait_for, static_cast<int>(left));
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

int tls_write(SSL* ssl, int fd, const char* buffer, int len, svc_transfer* transfer) {
  int sent = 0;
  while (sent < len) {
    int n = SSL_write(ssl, buffer + sent, len - sent);
    if (n > 0) {
      sent += n;
      svc_transfer_moved(transfer, static_cast<size_t>(n));
      continue;
    }
    short wait_for = tls_wants(ssl, n);
    if (wait_for == 0 || !transfer_wait(fd, wait_for, transfer)) return -1;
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
