// The UDP client: one datagram per call, retransmitted after every retry
// wait until the call's total time-out; replies matched by xid.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "rpc/clnt_int.h"
#include "rpc/svc_int.h"

namespace vnh {
namespace {

// Size of both the send and the receive buffer for clients made by clntudp_create.
constexpr uint32_t kUdpBufferSize = 8800;

// Private state of one UDP client, reached through cl_private; it and its two buffers are freed by
// clntudp_destroy.
struct cu_data {
  int cu_sock = -1;
  bool cu_closeit = false;  // the socket was made here and is closed by destroy
  sockaddr_in cu_raddr{};
  timeval cu_wait{};   // retry wait
  timeval cu_total{};  // total time-out fixed by CLSET_TIMEOUT
  // While false, each call uses its own timeout argument; once CLSET_TIMEOUT has set cu_total,
  // that value overrides the argument of every later call.
  bool cu_total_set = false;
  rpc_err cu_error;
  // Decremented before each call, so successive calls carry different xids and a late reply to an
  // earlier call is not taken for the current one.
  uint32_t cu_xid = 0;
  uint32_t cu_prog = 0;
  uint32_t cu_vers = 0;
  uint32_t cu_sendsz = 0;
  uint32_t cu_recvsz = 0;
  char* cu_outbuf = nullptr;  // malloc'ed, sendsz bytes
  char* cu_inbuf = nullptr;   // malloc'ed, recvsz bytes
};

cu_data* cu_of(CLIENT* c) {
  return static_cast<cu_data*>(c->cl_private);
}

// A monotonic clock, so the deadlines here do not move when the wall clock is set.
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// True only when the whole datagram went out; a short or failed send records RPC_CANTSEND with its
// errno.
bool send_call(cu_data* cu, uint32_t length) {
  ssize_t n = sendto(cu->cu_sock, cu->cu_outbuf, length, 0,
                     reinterpret_cast<const sockaddr*>(&cu->cu_raddr), sizeof cu->cu_raddr);
  if (n == static_cast<ssize_t>(length)) return true;
  cu->cu_error.re_status = RPC_CANTSEND;
  cu->cu_error.re_errno = errno;
  return false;
}

// Waits for a datagram carrying xid until wait_until; its length, 0 when the
// wait ended, -1 on a receive failure.
ssize_t receive_reply(cu_data* cu, uint32_t xid, int64_t wait_until) {
  for (;;) {
    int64_t left = wait_until - now_ms();
    // An elapsed deadline or a poll time-out ends the wait with 0.
    if (left <= 0 || svc_wait_fd(cu->cu_sock, POLLIN, static_cast<int>(left)) == 0) return 0;
    // Non-blocking, so a readiness that has gone gives EAGAIN and another bounded wait, not a
    // receive that blocks past wait_until.
    ssize_t n = recv(cu->cu_sock, cu->cu_inbuf, cu->cu_recvsz, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      cu->cu_error.re_status = RPC_CANTRECV;
      cu->cu_error.re_errno = errno;
      return -1;
    }
    // Datagrams under 4 bytes or with another xid are dropped, and the loop waits again for the
    // time that is left.
    if (n >= 4 && xdr_get_be32(reinterpret_cast<const uint8_t*>(cu->cu_inbuf)) == xid) return n;
  }
}

clnt_stat clntudp_call(CLIENT* c, uint32_t procedure, xdrproc_t args_proc, void* args,
                       xdrproc_t results_proc, void* results, timeval timeout) {
  cu_data* cu = cu_of(c);
  cu->cu_error = rpc_err{};
  const int64_t total_ms = clnt_timeout_ms(cu->cu_total_set ? cu->cu_total : timeout);
  const int64_t retry_ms = clnt_timeout_ms(cu->cu_wait);
  // Pre-decrement: this call's xid is the new counter value.
  uint32_t xid = --cu->cu_xid;
  XDR out;
  xdrmem_create(&out, cu->cu_outbuf, cu->cu_sendsz, XDR_ENCODE);
  if (!clnt_encode_call(&out, xid, cu->cu_prog, cu->cu_vers, procedure, c->cl_auth, args_proc,
                        args)) {
    return cu->cu_error.re_status = RPC_CANTENCODEARGS;
  }
  // The encoded length is the stream position after encoding, and the same bytes are resent on
  // each retry.
  const uint32_t length = xdr_getpos(&out);
  const int64_t deadline = now_ms() + total_ms;
  ssize_t n = 0;
  // Each pass sends the datagram once more. With a 5 s retry and a 60 s total, sends go out at
  // about 0, 5, … 55 s: about 12 datagrams before RPC_TIMEDOUT.
  do {
    if (!send_call(cu, length)) return cu->cu_error.re_status;
    // A zero total sends once and returns RPC_TIMEDOUT at once, without waiting for a reply.
    if (total_ms == 0) return cu->cu_error.re_status = RPC_TIMEDOUT;
    // A zero retry wait means no retransmission: one wait for the whole total.
    int64_t retry_at = now_ms() + (retry_ms > 0 ? retry_ms : total_ms);
    n = receive_reply(cu, xid, retry_at < deadline ? retry_at : deadline);
    if (n < 0) return cu->cu_error.re_status;
  } while (n == 0 && now_ms() < deadline);
  // Zero here means the deadline passed with no matching reply.
  if (n == 0) return cu->cu_error.re_status = RPC_TIMEDOUT;
  XDR in;
  // Decodes only the n bytes that arrived, not the whole buffer.
  xdrmem_create(&in, cu->cu_inbuf, static_cast<uint32_t>(n), XDR_DECODE);
  rpc_msg reply;
  if (!xdr_replymsg(&in, &reply)) {
    xdr_free(xdr_proc_of<xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
    return cu->cu_error.re_status = RPC_CANTDECODERES;
  }
  // The shared client code turns the reply status into cu_error and decodes the results from the
  // rest of the stream.
  return clnt_finish_reply(&in, &reply, c->cl_auth, results_proc, results, &cu->cu_error);
}

void clntudp_abort(CLIENT*) {}

void clntudp_geterr(CLIENT* c, rpc_err* out_err) {
  *out_err = cu_of(c)->cu_error;
}

bool_t clntudp_freeres(CLIENT*, xdrproc_t results_proc, void* results) {
  xdr_free(results_proc, results);
  return kTrue;
}

// Also used by clntudp_bufcreate to undo a partial creation. It closes the socket only if this
// client created it, so a socket passed in by the caller stays open.
void clntudp_destroy(CLIENT* c) {
  cu_data* cu = cu_of(c);
  if (cu->cu_closeit) (void)close(cu->cu_sock);  // nothing to do about a failed close
  std::free(cu->cu_outbuf);
  std::free(cu->cu_inbuf);
  delete cu;
  delete c;
}

bool_t clntudp_control(CLIENT* c, uint32_t code, void* argument) {
  cu_data* cu = cu_of(c);
  // A null argument is refused for every code, unknown ones included.
  if (argument == nullptr) return kFalse;
  switch (code) {
    case CLSET_TIMEOUT:
      cu->cu_total = *static_cast<timeval*>(argument);
      cu->cu_total_set = true;
      return kTrue;
    case CLGET_TIMEOUT:
      *static_cast<timeval*>(argument) = cu->cu_total;
      return kTrue;
    case CLGET_SERVER_ADDR:
      *static_cast<sockaddr_in*>(argument) = cu->cu_raddr;
      return kTrue;
    case CLSET_RETRY_TIMEOUT:
      cu->cu_wait = *static_cast<timeval*>(argument);
      return kTrue;
    case CLGET_RETRY_TIMEOUT:
      *static_cast<timeval*>(argument) = cu->cu_wait;
      return kTrue;
    default:
      return kFalse;
  }
}

// The operations every UDP client's cl_ops points to.
constexpr clnt_ops kUdpOps = {
    .cl_call = clntudp_call,
    .cl_abort = clntudp_abort,
    .cl_geterr = clntudp_geterr,
    .cl_freeres = clntudp_freeres,
    .cl_destroy = clntudp_destroy,
    .cl_control = clntudp_control,
};

}  // namespace

// A zero port is looked up with the port mapper and written back into *server. A negative *socket
// makes a new socket, whose descriptor is written back through socket.
CLIENT* clntudp_bufcreate(sockaddr_in* server, uint32_t program, uint32_t version,
                          timeval retry_wait, int* socket, uint32_t sendsize, uint32_t recvsize) {
  rpc_createerr = rpc_err{};
  if (server->sin_port == 0) {
    uint16_t port = pmap_getport(server, program, version, IPPROTO_UDP);
    if (port == 0) return nullptr;  // pmap_getport set the creation error
    server->sin_port = htons(port);
  }
  auto* c = new (std::nothrow) CLIENT;
  auto* cu = new (std::nothrow) cu_data;
  // If either allocation failed, both are released: deleting a null pointer does nothing.
  if (c == nullptr || cu == nullptr) {
    delete c;
    delete cu;
    rpc_createerr.re_status = RPC_SYSTEMERROR;
    rpc_createerr.re_errno = ENOMEM;
    return nullptr;
  }
  cu->cu_sendsz = xdr_rndup(sendsize);
  cu->cu_recvsz = xdr_rndup(recvsize);
  cu->cu_outbuf = static_cast<char*>(std::malloc(cu->cu_sendsz + 1));
  cu->cu_inbuf = static_cast<char*>(std::malloc(cu->cu_recvsz + 1));
  // Decided before the socket exists, so destroy closes only a socket made here.
  cu->cu_closeit = *socket < 0;
  c->cl_ops = &kUdpOps;
  c->cl_private = cu;
  c->cl_auth = authnone_create();
  if (cu->cu_closeit) *socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  cu->cu_sock = *socket;
  if (cu->cu_outbuf == nullptr || cu->cu_inbuf == nullptr || cu->cu_sock < 0) {
    // errno is taken before clntudp_destroy, whose close could change it; buffer failures report
    // ENOMEM.
    int error = cu->cu_sock < 0 ? errno : ENOMEM;
    clntudp_destroy(c);
    rpc_createerr.re_status = RPC_SYSTEMERROR;
    rpc_createerr.re_errno = error;
    return nullptr;
  }
  cu->cu_raddr = *server;
  cu->cu_wait = retry_wait;
  cu->cu_prog = program;
  cu->cu_vers = version;
  cu->cu_xid = clnt_initial_xid();
  return c;
}

// The same as clntudp_bufcreate with kUdpBufferSize for both buffers.
CLIENT* clntudp_create(sockaddr_in* server, uint32_t program, uint32_t version, timeval retry_wait,
                       int* socket) {
  return clntudp_bufcreate(server, program, version, retry_wait, socket, kUdpBufferSize,
                           kUdpBufferSize);
}

}  // namespace vnh
