// The TCP transport of the RPC server. Groups in order: private records,
// the record stream's callbacks, the connection's operations (receive,
// state, arguments, reply with the TLS switch, destroy), the listener's
// operations (accept), control codes, constructors.
//
// Connection life:
//
//   accepted --over a limit, or refused by the opened hook--> closed at once
//   admitted --(threaded listener)--> own thread: svc_getreq_xprt until dead
//       |                              (a TLS-at-accept session handshakes first)
//       +----(unthreaded)-----------> registered in the main select loop
//   serving --SVCCTL_SET_SSL_CTX--> upgrade pending --next reply--> TLS
//   any read, write, framing or handshake failure, the idle limit between
//       records, a request or reply that falls behind its pace, or shed for
//       a newcomer while the table is full --> XPRT_DIED --> destroyed by the request loop
//       (svc_getreq_xprt), on the thread that serves it: out of the registry,
//       then the closed hook, then freed
//
// Invariants:
//  1. A threaded connection is never in the select set; only its own thread
//     touches its records, stream and TLS session.
//  2. A connection is upgraded to TLS at most once (upgrade_ctx set once).
//  3. No byte that arrived in clear is ever read as if it came through TLS:
//     the switch ends the connection when input is pending.
#include <malloc.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "rpc/svc_int.h"
#include "rpc/xdr_rec.h"
#include "runtime/log.h"
#include "runtime/thread.h"

namespace vnh {
namespace {

constexpr int kListenBacklog = 32;
// After accept() fails for want of descriptors or memory, the main thread
// pauses this long so that it does not spin on a listener that stays ready.
constexpr int kAcceptBackoffMs = 100;

// ---- Private records ------------------------------------------------------------

// The listener's record (xp_p1).
struct tcp_rendezvous {
  uint32_t sendsize = 0;  // as passed at creation; each stream rounds its own
  uint32_t recvsize = 0;
  uint32_t threaded = 0;   // 1 after SVCCTL_SET_THREADED
  SSL_CTX* ctx = nullptr;  // accept-time TLS context (borrowed), null: plain
};

// The connection's record (xp_p1). Owned by the connection's transport.
struct svctcp_conn {
  uint32_t strm_stat = XPRT_IDLE;       // XPRT_DIED after any read, write or TLS failure
  uint32_t x_id = 0;                    // xid of the call being served
  XDR xdrs;                             // the record stream
  char verf_body[MAX_AUTH_BYTES] = {};  // body of the transport's reply verifier
  uint32_t in_select_loop = 0;          // 1: registered in the main loop; 0: own thread
  uint32_t ssl_upgrade_pending = 0;     // TLS starts after the next reply
  SSL_CTX* upgrade_ctx = nullptr;       // context of that start, or of TLS at accept (borrowed)
  SSL* ssl = nullptr;                   // the session (owned), null while plain
  uint32_t handshake_due = 0;           // accept-time session not handshaken yet
  uint32_t between_records = 0;         // the next read starts a record: the idle limit applies
  bool opened = false;                  // the program's opened hook accepted it: closed is due
  svc_transfer request;                 // the bound of the record arriving
  svc_transfer reply;                   // the bound of the reply leaving
  svc_conn_entry entry;                 // its place among the accepted connections
};

svctcp_conn* conn_of(SVCXPRT* xprt) {
  return static_cast<svctcp_conn*>(xprt->xp_p1);
}

void mark_dead(svctcp_conn* conn) {
  conn->strm_stat = XPRT_DIED;
}

// ---- Time bounds ------------------------------------------------------------------

// A fresh bound for the next record moving under a window of window_ms.
void begin_transfer(svc_transfer* transfer, int window_ms) {
  const uint64_t min_bytes =
      window_ms < 0 ? 0 : uint64_t{svc_conn_limits_set().min_bytes_per_second} * window_ms / 1000;
  svc_transfer_begin(transfer, window_ms, min_bytes);
}

// Limit of a TLS handshake: part of a request's arrival.
int handshake_ms() {
  const int request_ms = svc_conn_limits_set().request_ms;
  const int record_ms = svc_record_timeout_ms();
  return request_ms >= 0 && request_ms < record_ms ? request_ms : record_ms;
}

// Logs a connection closed for a record that fell behind its pace; `moving`
// says which ("its request arrived", "it read its reply").
void log_too_slow(SVCXPRT* xprt, const svc_transfer& transfer, const char* moving) {
  char peer[64];
  svc_peer_text(xprt, peer, sizeof peer);
  VNH_LOG(kLogNotice, "connection from %s closed: %s slower than %llu bytes in %d s", peer, moving,
          static_cast<unsigned long long>(transfer.min_bytes), transfer.window_ms / 1000);
}

// ---- Record stream callbacks ----------------------------------------------------

int read_bytes(SVCXPRT* xprt, char* buffer, int32_t length, int timeout_ms) {
  svctcp_conn* conn = conn_of(xprt);
  // Inside a record the bytes are usually there already: read first, wait
  // only when nothing has arrived.
  return conn->ssl != nullptr ? tls_read(conn->ssl, xprt->xp_sock, buffer, length, timeout_ms)
                              : sock_read(xprt->xp_sock, buffer, length, timeout_ms, false);
}

// Reads inside a record: each wait lasts at most 35 seconds, and no longer
// than the request's window; at the end of a window the request goes on
// only when it kept the pace. 0 when it did not, or on silence.
int read_in_record(SVCXPRT* xprt, char* buffer, int32_t length) {
  svc_transfer* request = &conn_of(xprt)->request;
  for (;;) {
    const int window_ms = svc_transfer_wait_ms(request);
    if (window_ms == 0) return 0;
    const int record_ms = svc_record_timeout_ms();
    const bool window_first = window_ms > 0 && window_ms < record_ms;
    const int n = read_bytes(xprt, buffer, length, window_first ? window_ms : record_ms);
    if (n != 0 || !window_first) return n;
  }
}

// Reads record bytes. Between records a threaded connection waits without
// limit, or up to the idle limit unless the program exempted it; the first
// byte starts the request's clock.
int readtcp(void* handle, char* buffer, int32_t length) {
  auto* xprt = static_cast<SVCXPRT*>(handle);
  svctcp_conn* conn = conn_of(xprt);
  const int idle_ms = svc_conn_limits_set().idle_ms;
  const bool starts_record = conn->between_records != 0;
  const bool idle_limited = starts_record && !conn->entry.idle_exempt.load() && idle_ms >= 0;
  conn->between_records = 0;
  int n = !starts_record ? read_in_record(xprt, buffer, length)
                         : read_bytes(xprt, buffer, length, idle_limited ? idle_ms : -1);
  if (n > 0) {
    svc_transfer_moved(&conn->request, static_cast<size_t>(n));
    return n;
  }
  if (n == 0 && idle_limited) {
    char peer[64];
    svc_peer_text(xprt, peer, sizeof peer);
    VNH_LOG(kLogNotice, "connection from %s closed: idle for %d s without a session", peer,
            idle_ms / 1000);
  } else if (conn->request.expired) {
    log_too_slow(xprt, conn->request, "its request arrived");
  }
  mark_dead(conn);  // peer closed, silence inside a record or while idle, or a broken socket
  return -1;
}

int writetcp(void* handle, const char* buffer, int32_t length, bool more) {
  auto* xprt = static_cast<SVCXPRT*>(handle);
  svctcp_conn* conn = conn_of(xprt);
  if (length <= 0) return length;
  int n = conn->ssl != nullptr ? tls_write(conn->ssl, xprt->xp_sock, buffer, length, &conn->reply)
                               : sock_write(xprt->xp_sock, buffer, length, more, &conn->reply);
  if (n == length) return n;
  if (conn->reply.expired) log_too_slow(xprt, conn->reply, "it read its reply");
  mark_dead(conn);  // a peer that has gone, or that reads too slowly, ends only this connection
  return -1;
}

// ---- Connection operations ---------------------------------------------------------

bool_t svctcp_recv(SVCXPRT* xprt, rpc_msg* msg) {
  svctcp_conn* conn = conn_of(xprt);
  XDR* xdrs = &conn->xdrs;
  if (conn->strm_stat == XPRT_DIED) return kFalse;
  if (!conn->in_select_loop && xdrrec_eof(xdrs) && !tls_has_pending(conn->ssl)) {
    if (conn->strm_stat == XPRT_DIED || xdrrec_framing_failed(xdrs)) {
      mark_dead(conn);
      return kFalse;
    }
    // Nothing buffered: the read that starts the next record sleeps without
    // limit until the client sends more.
    conn->between_records = 1;
  }
  begin_transfer(&conn->request, svc_conn_limits_set().request_ms);
  xdrs->x_op = XDR_DECODE;
  if (xdrrec_skiprecord(xdrs) && xdr_callmsg(xdrs, msg)) {
    conn->x_id = msg->rm_xid;
    svc_conn_busy(&conn->entry, true);  // until svctcp_stat, which follows every call
    return kTrue;
  }
  // An undecodable call is skipped; broken framing ends the connection.
  if (xdrrec_framing_failed(xdrs)) mark_dead(conn);
  return kFalse;
}

xprt_stat svctcp_stat(SVCXPRT* xprt) {
  svctcp_conn* conn = conn_of(xprt);
  svc_conn_busy(&conn->entry, false);  // the call, if any, has been served
  if (conn->strm_stat == XPRT_DIED) return XPRT_DIED;
  bool_t at_end = xdrrec_eof(&conn->xdrs);
  if (conn->strm_stat == XPRT_DIED || xdrrec_framing_failed(&conn->xdrs)) return XPRT_DIED;
  return at_end && !tls_has_pending(conn->ssl) ? XPRT_IDLE : XPRT_MOREREQS;
}

bool_t svctcp_getargs(SVCXPRT* xprt, xdrproc_t proc, void* args) {
  return proc(&conn_of(xprt)->xdrs, args, kXdrNoBound);
}

bool_t svctcp_freeargs(SVCXPRT* xprt, xdrproc_t proc, void* args) {
  XDR* xdrs = &conn_of(xprt)->xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args, kXdrNoBound);
}

// Starts TLS after the reply that granted it went out in clear.
void start_pending_tls(SVCXPRT* xprt) {
  svctcp_conn* conn = conn_of(xprt);
  conn->ssl_upgrade_pending = 0;
  if (conn->strm_stat == XPRT_DIED) return;
  if (xdrrec_input_pending(&conn->xdrs)) {
    mark_dead(conn);  // invariant 3: clear bytes are queued behind the request
    return;
  }
  conn->ssl = tls_session_new(conn->upgrade_ctx, xprt->xp_sock, true);
  if (conn->ssl == nullptr || !tls_handshake(conn->ssl, xprt->xp_sock, handshake_ms())) {
    mark_dead(conn);
  }
}

bool_t svctcp_reply(SVCXPRT* xprt, rpc_msg* msg) {
  svctcp_conn* conn = conn_of(xprt);
  XDR* xdrs = &conn->xdrs;
  begin_transfer(&conn->reply, svc_conn_limits_set().reply_ms);
  xdrs->x_op = XDR_ENCODE;
  msg->rm_xid = conn->x_id;
  bool_t encoded = xdr_replymsg(xdrs, msg);
  // The record ends even when encoding failed, so the client gets a prompt
  // (undecodable) answer and the framing stays intact. A failed send has
  // already marked the connection dead.
  (void)xdrrec_endofrecord(xdrs, kTrue);
  if (conn->ssl_upgrade_pending) start_pending_tls(xprt);
  return encoded;
}

void svctcp_destroy(SVCXPRT* xprt);
bool_t svctcp_control(SVCXPRT* xprt, uint32_t code, void* argument);

// ---- Listener operations -------------------------------------------------------------

bool_t rendezvous_request(SVCXPRT* xprt, rpc_msg* msg);
xprt_stat rendezvous_stat(SVCXPRT*) {
  return XPRT_IDLE;
}
bool_t refuse_args(SVCXPRT*, xdrproc_t, void*) {
  return kFalse;
}
bool_t refuse_reply(SVCXPRT*, rpc_msg*) {
  return kFalse;
}

constexpr svc_xprt_ops kListenerOps = {
    .xp_recv = rendezvous_request,
    .xp_stat = rendezvous_stat,
    .xp_getargs = refuse_args,
    .xp_reply = refuse_reply,
    .xp_freeargs = refuse_args,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
};

constexpr svc_xprt_ops kConnectionOps = {
    .xp_recv = svctcp_recv,
    .xp_stat = svctcp_stat,
    .xp_getargs = svctcp_getargs,
    .xp_reply = svctcp_reply,
    .xp_freeargs = svctcp_freeargs,
    .xp_destroy = svctcp_destroy,
    .xp_control = svctcp_control,
};

bool is_listener(const SVCXPRT* xprt) {
  return xprt->xp_ops == &kListenerOps;
}

void svctcp_destroy(SVCXPRT* xprt) {
  if (is_listener(xprt)) {
    xprt_unregister(xprt);
    xprt->xp_port = 0;
    delete static_cast<tcp_rendezvous*>(xprt->xp_p1);
  } else {
    svctcp_conn* conn = conn_of(xprt);
    if (conn->in_select_loop) xprt_unregister(xprt);
    // Out of the registry first: no watcher pass reports it from here on.
    svc_conn_leave(&conn->entry);
    if (conn->opened && svc_conn_hooks_set().closed != nullptr) svc_conn_hooks_set().closed(xprt);
    xdr_destroy(&conn->xdrs);
    SSL_free(conn->ssl);
    delete conn;
  }
  (void)close(xprt->xp_sock);  // nothing to do about a failed close
  delete xprt;
}

// A connection transport over fd; null when memory runs out (fd stays open).
SVCXPRT* make_connection(int fd, uint32_t sendsize, uint32_t recvsize) {
  auto* xprt = new (std::nothrow) SVCXPRT;
  auto* conn = new (std::nothrow) svctcp_conn;
  if (xprt != nullptr && conn != nullptr) {
    xdrrec_create(&conn->xdrs, sendsize, recvsize, xprt, readtcp, writetcp);
  }
  if (xprt == nullptr || conn == nullptr || conn->xdrs.x_ops == nullptr) {
    delete xprt;
    delete conn;
    return nullptr;
  }
  xprt->xp_sock = fd;
  xprt->xp_port = 0;
  xprt->xp_ops = &kConnectionOps;
  xprt->xp_verf.oa_base = conn->verf_body;
  xprt->xp_p1 = conn;
  return xprt;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VNH_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VNH_SANITIZED_ALLOCATOR 1
#endif

// glibc keeps what a connection's calls freed in its arenas for reuse, where
// many small blocks (the cells of a large dataset) stay resident long after
// their connection; hand them back once the connection is gone. Under a
// sanitizer the sanitizer's allocator serves every block and glibc's arenas
// are never set up: there is nothing to trim. One trim at a time: where
// another allocator is preloaded, the first trim sets glibc's arenas up
// without a lock, and a trim running alongside walked half-set lists and
// faulted.
void release_freed_memory() {
#ifndef VNH_SANITIZED_ALLOCATOR
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> hold(one_at_a_time);
  (void)malloc_trim(0);  // (void): tells only whether anything was released
#endif
}

// Body of a connection's own thread: serve until the connection is destroyed.
int svctcp_conn_thread(void* argument) {
  auto* xprt = static_cast<SVCXPRT*>(argument);
  svctcp_conn* conn = conn_of(xprt);
  if (conn->handshake_due) {
    conn->handshake_due = 0;
    if (!tls_handshake(conn->ssl, xprt->xp_sock, handshake_ms())) {
      svctcp_destroy(xprt);
      return 0;
    }
  }
  while (svc_getreq_xprt(xprt) != 0) {
  }
  release_freed_memory();
  return 0;
}

// accept() that retries on EINTR; -1 after any other failure, having paused
// when the failure says resources ran out.
int accept_client(int listener, sockaddr_storage* addr, socklen_t* addrlen) {
  for (;;) {
    *addrlen = sizeof *addr;
    int fd = accept(listener, reinterpret_cast<sockaddr*>(addr), addrlen);
    if (fd >= 0) return fd;
    switch (errno) {
      case EINTR:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        (void)poll(nullptr, 0, kAcceptBackoffMs);
        return -1;
      default:
        return -1;
    }
  }
}

// Hands a new connection to its own thread or to the select loop.
void start_serving(SVCXPRT* conn_xprt, bool threaded) {
  svctcp_conn* conn = conn_of(conn_xprt);
  if (threaded) {
    conn->in_select_loop = 0;
    if (thread_create(svctcp_conn_thread, 0, conn_xprt) == 0) svctcp_destroy(conn_xprt);
    return;
  }
  // The main loop can only serve what fits in its select set.
  if (!svc_fd_registrable(conn_xprt->xp_sock) ||
      (conn->handshake_due && !tls_handshake(conn->ssl, conn_xprt->xp_sock, handshake_ms()))) {
    svctcp_destroy(conn_xprt);
    return;
  }
  conn->handshake_due = 0;
  conn->in_select_loop = 1;
  xprt_register(conn_xprt);
}

// Counts a new connection against the limits and hands it to the program's
// opened hook; false when either refuses it.
bool admit(SVCXPRT* conn_xprt) {
  svctcp_conn* conn = conn_of(conn_xprt);
  if (!svc_conn_admit(&conn->entry, conn_xprt)) return false;
  const svc_conn_hooks& hooks = svc_conn_hooks_set();
  if (hooks.opened == nullptr) return true;
  conn->opened = hooks.opened(conn_xprt) != kFalse;
  return conn->opened;
}

bool_t rendezvous_request(SVCXPRT* xprt, rpc_msg*) {
  auto* r = static_cast<tcp_rendezvous*>(xprt->xp_p1);
  sockaddr_storage addr{};
  socklen_t addrlen = 0;
  int fd = accept_client(xprt->xp_sock, &addr, &addrlen);
  if (fd < 0) return kFalse;
  // Replies go out as one write per fragment; without this a multi-fragment
  // reply would wait on the client's delayed acknowledgement.
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // latency only
  SSL* ssl = nullptr;
  if (r->ctx != nullptr && (ssl = tls_session_new(r->ctx, fd, true)) == nullptr) {
    (void)close(fd);
    return kFalse;
  }
  SVCXPRT* conn_xprt = make_connection(fd, r->sendsize, r->recvsize);
  if (conn_xprt == nullptr) {
    SSL_free(ssl);
    (void)close(fd);
    return kFalse;
  }
  svctcp_conn* conn = conn_of(conn_xprt);
  conn->upgrade_ctx = r->ctx;
  conn->ssl = ssl;
  conn->handshake_due = ssl != nullptr ? 1 : 0;
  conn_xprt->xp_raddr = addr;
  conn_xprt->xp_addrlen = addrlen;
  if (!admit(conn_xprt)) {
    svctcp_destroy(conn_xprt);  // the client sees its connection closed at once
    return kFalse;
  }
  start_serving(conn_xprt, r->threaded != 0);
  return kFalse;  // the request loop goes on to the listener's (idle) state
}

// ---- Control codes ------------------------------------------------------------------

bool_t svctcp_control(SVCXPRT* xprt, uint32_t code, void* argument) {
  const bool listener = is_listener(xprt);
  auto* r = listener ? static_cast<tcp_rendezvous*>(xprt->xp_p1) : nullptr;
  svctcp_conn* conn = listener ? nullptr : conn_of(xprt);
  switch (code) {
    case SVCCTL_SET_THREADED:
      if (!listener) return kFalse;
      if (xprt->xp_sock != 0) r->threaded = 1;
      return kTrue;
    case SVCCTL_SSL_CAPABLE:
      *static_cast<int32_t*>(argument) = 1;
      return kTrue;
    case SVCCTL_GET_SSL_CTX:
      *static_cast<SSL_CTX**>(argument) = listener ? r->ctx : conn->upgrade_ctx;
      return kTrue;
    case SVCCTL_SET_SSL_CTX:
      if (listener) {
        r->ctx = static_cast<SSL_CTX*>(argument);
        return kTrue;
      }
      if (conn->upgrade_ctx != nullptr || argument == nullptr) return kFalse;
      conn->upgrade_ctx = static_cast<SSL_CTX*>(argument);
      conn->ssl_upgrade_pending = 1;
      return kTrue;
    case SVCCTL_GET_SSL:
      *static_cast<SSL**>(argument) = listener ? nullptr : conn->ssl;
      return kTrue;
    default:
      return kFalse;
  }
}

// ---- Listener creation ---------------------------------------------------------------

// A new IPv4 stream socket on a reserved port when one is free, else any port.
int new_listening_socket() {
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (vnh::bindresvport(fd, nullptr) != 0) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    (void)bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);  // listen() autobinds anyway
  }
  return fd;
}

}  // namespace

SVCXPRT* svctcp_ssl_create(SSL_CTX* ssl_ctx, int socket, uint32_t sendsize, uint32_t recvsize) {
  const bool made_here = socket == -1;
  int fd = made_here ? new_listening_socket() : socket;
  if (fd < 0) return nullptr;
  // A listener that cannot listen, has no address, or cannot join the select
  // set would never be served: the install fails instead.
  int port = listen(fd, kListenBacklog) == 0 ? svc_socket_port(fd) : -1;
  auto* r = port >= 0 && svc_fd_registrable(fd) ? new (std::nothrow) tcp_rendezvous : nullptr;
  auto* xprt = r != nullptr ? new (std::nothrow) SVCXPRT : nullptr;
  if (xprt == nullptr) {
    delete r;
    if (made_here) (void)close(fd);
    return nullptr;
  }
  r->sendsize = sendsize;
  r->recvsize = recvsize;
  r->ctx = ssl_ctx;
  xprt->xp_sock = fd;
  xprt->xp_port = static_cast<uint16_t>(port);
  xprt->xp_ops = &kListenerOps;
  xprt->xp_verf = _null_auth;
  xprt->xp_p1 = r;
  xprt_register(xprt);
  return xprt;
}

SVCXPRT* svctcp_create(int socket, uint32_t sendsize, uint32_t recvsize) {
  return svctcp_ssl_create(nullptr, socket, sendsize, recvsize);
}

void svc_set_idle_exempt(SVCXPRT* xprt, bool exempt) {
  if (xprt->xp_ops != &kConnectionOps) return;
  conn_of(xprt)->entry.idle_exempt.store(exempt);
}

SVCXPRT* svcfd_create(int fd, uint32_t sendsize, uint32_t recvsize) {
  SVCXPRT* xprt = make_connection(fd, sendsize, recvsize);
  if (xprt != nullptr) conn_of(xprt)->in_select_loop = 0;
  return xprt;
}

}  // namespace vnh
