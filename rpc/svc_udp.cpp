// The UDP transport of the RPC server: one datagram is one call, decoded,
// dispatched and answered from one buffer that serves both directions. No
// reply cache, no TLS.
//
// Served by the main thread's select loop, or, after
// svcudp_serve_on_thread, by a thread of its own: then a long call over UDP delays only the
// datagrams behind it, never the accepting of TCP connections. Either way
// one thread serves the transport, one datagram at a time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "rpc/svc_int.h"
#include "runtime/thread.h"

namespace vnh {
namespace {

constexpr uint32_t kUdpBufferSize = 8800;
// Pause of the datagram thread after a failed wait.
constexpr int kWaitRetryMs = 100;
// Shorter datagrams cannot hold a call header and are dropped unread.
constexpr ssize_t kShortestCall = 16;

// The transport's second record (xp_p2); xp_p1 is the buffer itself.
struct svcudp_data {
  uint32_t su_iosz = 0;                   // buffer size
  uint32_t su_xid = 0;                    // xid of the call being served
  XDR su_xdrs;                            // memory stream over the buffer
  char su_verfbody[MAX_AUTH_BYTES] = {};  // body of the transport's reply verifier
  void* su_cache = nullptr;               // no reply cache
};

svcudp_data* data_of(SVCXPRT* xprt) {
  return static_cast<svcudp_data*>(xprt->xp_p2);
}
char* buffer_of(SVCXPRT* xprt) {
  return static_cast<char*>(xprt->xp_p1);
}

bool_t svcudp_recv(SVCXPRT* xprt, rpc_msg* msg) {
  svcudp_data* su = data_of(xprt);
  ssize_t n;
  do {
    xprt->xp_addrlen = sizeof xprt->xp_raddr;
    // MSG_TRUNC reports a datagram's real length, so one that did not fit is
    // dropped rather than decoded cut short; MSG_DONTWAIT keeps the main
    // loop from blocking on a readiness that went away.
    n = recvfrom(xprt->xp_sock, buffer_of(xprt), su->su_iosz, MSG_TRUNC | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&xprt->xp_raddr), &xprt->xp_addrlen);
  } while (n < 0 && errno == EINTR);
  if (n < kShortestCall || n > static_cast<ssize_t>(su->su_iosz)) return kFalse;
  // Decode only this datagram's bytes, never what an older one left behind.
  xdrmem_create(&su->su_xdrs, buffer_of(xprt), static_cast<uint32_t>(n), XDR_DECODE);
  if (!xdr_callmsg(&su->su_xdrs, msg)) return kFalse;
  su->su_xid = msg->rm_xid;
  return kTrue;
}

xprt_stat svcudp_stat(SVCXPRT*) {
  return XPRT_IDLE;
}

bool_t svcudp_getargs(SVCXPRT* xprt, xdrproc_t proc, void* args) {
  return proc(&data_of(xprt)->su_xdrs, args, kXdrNoBound);
}

bool_t svcudp_freeargs(SVCXPRT* xprt, xdrproc_t proc, void* args) {
  XDR* xdrs = &data_of(xprt)->su_xdrs;
  xdrs->x_op = XDR_FREE;
  return proc(xdrs, args, kXdrNoBound);
}

bool_t svcudp_reply(SVCXPRT* xprt, rpc_msg* msg) {
  svcudp_data* su = data_of(xprt);
  xdrmem_create(&su->su_xdrs, buffer_of(xprt), su->su_iosz, XDR_ENCODE);
  msg->rm_xid = su->su_xid;
  if (!xdr_replymsg(&su->su_xdrs, msg)) return kFalse;  // too big for a datagram: nothing sent
  uint32_t length = xdr_getpos(&su->su_xdrs);
  ssize_t sent = sendto(xprt->xp_sock, buffer_of(xprt), length, 0,
                        reinterpret_cast<const sockaddr*>(&xprt->xp_raddr), xprt->xp_addrlen);
  return sent == static_cast<ssize_t>(length) ? kTrue : kFalse;
}

void svcudp_destroy(SVCXPRT* xprt) {
  xprt_unregister(xprt);
  (void)close(xprt->xp_sock);  // nothing to do about a failed close
  xdr_destroy(&data_of(xprt)->su_xdrs);
  std::free(xprt->xp_p1);
  delete data_of(xprt);
  delete xprt;
}

// The datagram thread: waits for the socket, serves what arrived, forever
// (the transport lives as long as the process).
int svcudp_thread(void* argument) {
  auto* xprt = static_cast<SVCXPRT*>(argument);
  for (;;) {
    if (svc_wait_fd(xprt->xp_sock, POLLIN, -1) < 0) {
      (void)poll(nullptr, 0, kWaitRetryMs);  // a socket that cannot be waited on: do not spin
      continue;
    }
    (void)svc_getreq_xprt(xprt);  // (void): a UDP transport never dies
  }
}

bool_t svcudp_control(SVCXPRT*, uint32_t, void*) {
  return kFalse;
}

constexpr svc_xprt_ops kUdpOps = {
    .xp_recv = svcudp_recv,
    .xp_stat = svcudp_stat,
    .xp_getargs = svcudp_getargs,
    .xp_reply = svcudp_reply,
    .xp_freeargs = svcudp_freeargs,
    .xp_destroy = svcudp_destroy,
    .xp_control = svcudp_control,
};

// Offers the socket a reserved port, else any port; on a socket that is
// already bound both fail harmlessly and it keeps its address.
void bind_somewhere(int fd) {
  if (vnh::bindresvport(fd, nullptr) == 0) return;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  (void)bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
}

}  // namespace

SVCXPRT* svcudp_bufcreate(int socket, uint32_t sendsize, uint32_t recvsize) {
  const bool made_here = socket == -1;
  int fd = made_here ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket;
  if (fd < 0) return nullptr;
  bind_somewhere(fd);
  int port = svc_socket_port(fd);
  uint32_t iosz = xdr_rndup(sendsize > recvsize ? sendsize : recvsize);
  auto* xprt = port >= 0 && svc_fd_registrable(fd) ? new (std::nothrow) SVCXPRT : nullptr;
  auto* su = new (std::nothrow) svcudp_data;
  char* buffer = static_cast<char*>(std::calloc(iosz == 0 ? 1 : iosz, 1));
  if (xprt == nullptr || su == nullptr || buffer == nullptr) {
    delete xprt;
    delete su;
    std::free(buffer);
    if (made_here) (void)close(fd);
    return nullptr;
  }
  su->su_iosz = iosz;
  xdrmem_create(&su->su_xdrs, buffer, iosz, XDR_DECODE);
  xprt->xp_sock = fd;
  xprt->xp_port = static_cast<uint16_t>(port);
  xprt->xp_ops = &kUdpOps;
  xprt->xp_verf.oa_base = su->su_verfbody;
  xprt->xp_p1 = buffer;
  xprt->xp_p2 = su;
  xprt_register(xprt);
  return xprt;
}

bool_t svcudp_serve_on_thread(SVCXPRT* xprt) {
  xprt_unregister(xprt);
  if (thread_create(svcudp_thread, 0, xprt) != 0) return kTrue;
  xprt_register(xprt);  // no thread: the select loop keeps serving it
  return kFalse;
}

SVCXPRT* svcudp_create(int socket) {
  return svcudp_bufcreate(socket, kUdpBufferSize, kUdpBufferSize);
}

}  // namespace vnh
