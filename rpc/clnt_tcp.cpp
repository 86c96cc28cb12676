// The TCP client: calls as records of the record-marking stream (so the
// scrambling switch applies to what it writes), replies matched by xid,
// optional TLS started at creation or later by a control code.
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "rpc/clnt_int.h"
#include "rpc/svc_int.h"
#include "rpc/xdr_rec.h"
#include "runtime/log.h"

namespace vnh {
namespace {

// Time allowed for a TLS handshake, at creation or through CLSET_SSL_START.
constexpr int kHandshakeTimeoutMs = 35 * 1000;
// After RPC_AUTHERROR a call may refresh credentials and retry this many times, giving at most
// three attempts.
constexpr int kCredentialRefreshes = 2;

// Per-client record held in cl_private. It is also the handle the record stream passes to readtcp
// and writetcp, which report failures through ct_error.
struct ct_data {
  int ct_sock = -1;
  bool ct_closeit = false;     // the socket was made here and is closed by destroy
  timeval ct_wait{};           // time-out of the call under way
  bool ct_waitset = false;     // CLSET_TIMEOUT fixed ct_wait
  int64_t ct_deadline_ms = 0;  // end of the call under way (monotonic)
  sockaddr_in ct_addr{};
  rpc_err ct_error;
  uint32_t ct_xid = 0;  // decremented by every call
  uint32_t ct_prog = 0;
  uint32_t ct_vers = 0;
  XDR ct_xdrs;            // the record stream
  SSL* ct_ssl = nullptr;  // owned; null while plain
};

ct_data* ct_of(CLIENT* c) {
  return static_cast<ct_data*>(c->cl_private);
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock, so changes to the wall clock do not move a call's deadline.
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Reads wait for what is left of the call's time-out. A reply of many
// fragments is mostly there already: read first, wait only for nothing.
int readtcp(void* handle, char* buffer, int32_t length) {
  auto* ct = static_cast<ct_data*>(handle);
  // The remaining time runs up to the deadline that clnttcp_call set for this attempt. With none
  // left, n stays 0 and no read is made.
  int64_t left = ct->ct_deadline_ms - now_ms();
  int n = 0;
  if (left > 0) {
    n = ct->ct_ssl != nullptr
            ? tls_read(ct->ct_ssl, ct->ct_sock, buffer, length, static_cast<int>(left))
            : sock_read(ct->ct_sock, buffer, length, static_cast<int>(left), false);
  }
  if (n > 0) return n;
  // A result of 0 is reported as a time-out, a negative one as a receive error with errno.
  // Returning -1 fails the record stream, and the call then returns the status kept here.
  ct->ct_error.re_status = n == 0 ? RPC_TIMEDOUT : RPC_CANTRECV;
  ct->ct_error.re_errno = n == 0 ? 0 : errno;
  return -1;
}

int writetcp(void* handle, const char* buffer, int32_t length, bool more) {
  auto* ct = static_cast<ct_data*>(handle);
  int n = ct->ct_ssl != nullptr ? tls_write(ct->ct_ssl, ct->ct_sock, buffer, length, nullptr)
                                : sock_write(ct->ct_sock, buffer, length, more, nullptr);
  // A partial write counts as a failure just like an error.
  if (n == length) return n;
  ct->ct_error.re_status = RPC_CANTSEND;
  ct->ct_error.re_errno = errno;
  return -1;
}

// Starts TLS on the connection; false (error RPC_AUTHERROR) when it fails.
bool start_tls(ct_data* ct, SSL_CTX* ctx) {
  SSL* ssl = tls_session_new(ctx, ct->ct_sock, false);
  // A handshake is tried only when a session could be made.
  int handshake = ssl != nullptr && tls_handshake(ssl, ct->ct_sock, kHandshakeTimeoutMs) ? 1 : 0;
  VNH_LOG(kLogDebug, "DO HANDSHAKE = %d", handshake);
  if (handshake != 1) {
    // SSL_free does nothing on null, so a failed session creation also comes through here.
    SSL_free(ssl);
    ct->ct_error.re_status = RPC_AUTHERROR;
    return false;
  }
  ct->ct_ssl = ssl;
  return true;
}

// Reads replies until the one for xid; kTrue with it decoded (header only).
bool_t read_reply(ct_data* ct, uint32_t xid, rpc_msg* reply) {
  XDR* xdrs = &ct->ct_xdrs;
  for (;;) {
    xdrs->x_op = XDR_DECODE;
    *reply = rpc_msg{};
    // Moves to the start of the next record before each decode, dropping whatever is left of the
    // previous one.
    if (!xdrrec_skiprecord(xdrs)) return kFalse;
    bool_t decoded = xdr_replymsg(xdrs, reply);
    if (decoded && reply->rm_xid == xid) return kTrue;
    // A reply with another xid is freed and skipped.
    xdr_free(xdr_proc_of<xdr_opaque_auth>, &reply->rm_reply.rp_acpt.ar_verf);
    // A record that failed to decode without a transport error is skipped too. A transport error
    // set by readtcp ends the wait.
    if (!decoded && ct->ct_error.re_status != RPC_SUCCESS) return kFalse;
  }
}

clnt_stat clnttcp_call(CLIENT* c, uint32_t procedure, xdrproc_t args_proc, void* args,
                       xdrproc_t results_proc, void* results, timeval timeout) {
  ct_data* ct = ct_of(c);
  XDR* xdrs = &ct->ct_xdrs;
  // The caller's time-out applies unless CLSET_TIMEOUT fixed one for every call.
  if (!ct->ct_waitset) ct->ct_wait = timeout;
  // No results procedure and a zero time-out make a batched call: it is sent without a flush and
  // no reply is awaited.
  const bool batched = results_proc == nullptr && timeout.tv_sec == 0 && timeout.tv_usec == 0;
  for (int refreshes = kCredentialRefreshes;; --refreshes) {
    // Each attempt, a retry after a refresh included, gets a full time-out of its own.
    ct->ct_deadline_ms = now_ms() + clnt_timeout_ms(ct->ct_wait);
    // Each attempt takes a new xid: with ct_xid at 100, the first attempt uses 99 and a retry 98.
    uint32_t xid = --ct->ct_xid;
    // Cleared so that a status set during this attempt by readtcp or writetcp can be told from
    // none.
    ct->ct_error = rpc_err{};
    xdrs->x_op = XDR_ENCODE;
    if (!clnt_encode_call(xdrs, xid, ct->ct_prog, ct->ct_vers, procedure, c->cl_auth, args_proc,
                          args)) {
      if (ct->ct_error.re_status == RPC_SUCCESS) ct->ct_error.re_status = RPC_CANTENCODEARGS;
      (void)xdrrec_endofrecord(xdrs, kTrue);  // keeps the framing; the status says it all
      return ct->ct_error.re_status;
    }
    // A batched call leaves its record in the buffer to go out with the next flushing call.
    if (!xdrrec_endofrecord(xdrs, batched ? kFalse : kTrue)) {
      return ct->ct_error.re_status = RPC_CANTSEND;
    }
    if (batched) return RPC_SUCCESS;
    // A zero time-out without batching sends the call and returns at once without reading a reply.
    if (clnt_timeout_ms(ct->ct_wait) == 0) return ct->ct_error.re_status = RPC_TIMEDOUT;
    rpc_msg reply;
    if (!read_reply(ct, xid, &reply)) {
      // Covers a failure of read_reply that set no transport status.
      if (ct->ct_error.re_status == RPC_SUCCESS) ct->ct_error.re_status = RPC_CANTRECV;
      return ct->ct_error.re_status;
    }
    clnt_stat st =
        clnt_finish_reply(xdrs, &reply, c->cl_auth, results_proc, results, &ct->ct_error);
    // Retries only on an authentication error while refreshes remain and the authenticator
    // refreshes. AUTH_NULL never refreshes, so it returns at once.
    if (st != RPC_AUTHERROR || refreshes == 0 || !c->cl_auth->ah_ops->ah_refresh(c->cl_auth)) {
      return st;
    }
  }
}

void clnttcp_abort(CLIENT*) {}

void clnttcp_geterr(CLIENT* c, rpc_err* out_err) {
  *out_err = ct_of(c)->ct_error;
}

bool_t clnttcp_freeres(CLIENT* c, xdrproc_t results_proc, void* results) {
  XDR* xdrs = &ct_of(c)->ct_xdrs;
  xdrs->x_op = XDR_FREE;
  // Frees decoded results through the client's stream. The stream is left in XDR_FREE, which the
  // next call resets.
  return results_proc(xdrs, results, kXdrNoBound);
}

void clnttcp_destroy(CLIENT* c) {
  ct_data* ct = ct_of(c);
  SSL_free(ct->ct_ssl);
  // Only a socket that creation made is closed; a socket the caller gave stays open.
  if (ct->ct_closeit) (void)close(ct->ct_sock);  // nothing to do about a failed close
  xdr_destroy(&ct->ct_xdrs);
  delete ct;
  delete c;
}

bool_t clnttcp_control(CLIENT* c, uint32_t code, void* argument) {
  ct_data* ct = ct_of(c);
  // Every code takes an argument, so null is refused before the code is looked at.
  if (argument == nullptr) return kFalse;
  switch (code) {
    case CLSET_TIMEOUT:
      ct->ct_wait = *static_cast<timeval*>(argument);
      // From here on, the time-out passed to each call is ignored.
      ct->ct_waitset = true;
      return kTrue;
    case CLGET_TIMEOUT:
      *static_cast<timeval*>(argument) = ct->ct_wait;
      return kTrue;
    case CLGET_SERVER_ADDR:
      *static_cast<sockaddr_in*>(argument) = ct->ct_addr;
      return kTrue;
    case CLGET_SSL_CAPABLE:
      *static_cast<int32_t*>(argument) = 1;
      return kTrue;
    case CLGET_SSL:
      *static_cast<SSL**>(argument) = ct->ct_ssl;
      return kTrue;
    case CLSET_SSL_START:
      // TLS can be started only once per connection.
      if (ct->ct_ssl != nullptr) return kFalse;
      return start_tls(ct, static_cast<SSL_CTX*>(argument)) ? kTrue : kFalse;
    default:
      return kFalse;
  }
}

constexpr clnt_ops kTcpOps = {
    .cl_call = clnttcp_call,
    .cl_abort = clnttcp_abort,
    .cl_geterr = clnttcp_geterr,
    .cl_freeres = clnttcp_freeres,
    .cl_destroy = clnttcp_destroy,
    .cl_control = clnttcp_control,
};

void set_create_error(clnt_stat status, int error) {
  rpc_createerr = rpc_err{};
  rpc_createerr.re_status = status;
  rpc_createerr.re_errno = error;
}

// A connected socket to server; -1 with the creation error set.
int connect_to(const sockaddr_in* server) {
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(server), sizeof *server) == 0) {
    int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // latency only
    return fd;
  }
  set_create_error(RPC_SYSTEMERROR, errno);
  if (fd >= 0) (void)close(fd);
  return -1;
}

}  // namespace

CLIENT* clnttcp_create_ssl(SSL_CTX* ssl_ctx, sockaddr_in* server, uint32_t program,
                           uint32_t version, int* socket, uint32_t sendsize, uint32_t recvsize) {
  // Port 0 asks the port mapper and writes the port it finds back into the caller's address.
  if (server->sin_port == 0) {
    uint16_t port = pmap_getport(server, program, version, IPPROTO_TCP);
    if (port == 0) return nullptr;  // pmap_getport set the creation error
    server->sin_port = htons(port);
  }
  auto* c = new (std::nothrow) CLIENT;
  auto* ct = new (std::nothrow) ct_data;
  if (c == nullptr || ct == nullptr) {
    delete c;
    delete ct;
    set_create_error(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  // A negative socket means this client makes one and owns it; otherwise the caller keeps
  // ownership.
  ct->ct_closeit = *socket < 0;
  // connect_to has already set the creation error, and the new socket is stored back through
  // *socket.
  if (ct->ct_closeit && (*socket = connect_to(server)) < 0) {
    delete c;
    delete ct;
    return nullptr;
  }
  ct->ct_sock = *socket;
  ct->ct_addr = *server;
  ct->ct_prog = program;
  ct->ct_vers = version;
  // Calls count down from this seed, so the first call uses seed - 1.
  ct->ct_xid = clnt_initial_xid();
  xdrrec_create(&ct->ct_xdrs, sendsize, recvsize, ct, readtcp, writetcp);
  c->cl_ops = &kTcpOps;
  c->cl_private = ct;
  c->cl_auth = authnone_create();
  // A failed xdrrec_create is seen as null x_ops. Destroying the client then frees both records
  // and closes an owned socket.
  if (ct->ct_xdrs.x_ops == nullptr) {
    clnttcp_destroy(c);
    set_create_error(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  clnt_ignore_sigpipe();
  // A failed handshake destroys the client, closing an owned socket, and reports RPC_AUTHERROR.
  if (ssl_ctx != nullptr && !start_tls(ct, ssl_ctx)) {
    clnttcp_destroy(c);
    set_create_error(RPC_AUTHERROR, 0);
    return nullptr;
  }
  return c;
}

CLIENT* clnttcp_create(sockaddr_in* server, uint32_t program, uint32_t version, int* socket,
                       uint32_t sendsize, uint32_t recvsize) {
  return clnttcp_create_ssl(nullptr, server, program, version, socket, sendsize, recvsize);
}

}  // namespace vnh
