// The transport-independent RPC server. Groups in order: the registry of
// served programs, the select set and transport table, the request loop,
// the select loop, replies.
//
// Threads: the registry, the select set and the transport table belong to
// the main thread (registration happens before svc_run and from the
// main-thread accept path). Connection threads run svc_getreq_xprt on their
// own transport and only read the callout list, which no longer changes
// once svc_run has started.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "rpc/clnt.h"
#include "rpc/svc_int.h"

namespace vnh {

const opaque_auth _null_auth = {AUTH_NULL, nullptr, 0};

namespace {

// ---- Registry of served (program, version) pairs ------------------------------

struct svc_callout {
  svc_callout* sc_next;
  uint32_t sc_prog;
  uint32_t sc_vers;
  svc_dispatch_fn sc_dispatch;
  bool sc_mapped;  // registered with the port mapper (non-zero protocol)
};
svc_callout* g_callouts = nullptr;  // newest first

svc_callout* find_callout(uint32_t program, uint32_t version, svc_callout** out_prev) {
  svc_callout* prev = nullptr;
  for (svc_callout* s = g_callouts; s != nullptr; prev = s, s = s->sc_next) {
    if (s->sc_prog == program && s->sc_vers == version) {
      if (out_prev != nullptr) *out_prev = prev;
      return s;
    }
  }
  return nullptr;
}

// ---- Select set and transport table -------------------------------------------------

fd_set g_fdset;                // registered descriptors
int g_maxfd = 0;               // highest registered descriptor + 1
SVCXPRT** g_xports = nullptr;  // transport per descriptor, allocated at first registration
int g_table_size = 0;          // getdtablesize(), asked once

int table_size() {
  if (g_table_size == 0) g_table_size = getdtablesize();
  return g_table_size;
}

// ---- Request loop helpers ----------------------------------------------------------

// Hands the request to its program, or answers the version mismatch.
void dispatch_request(svc_req* request) {
  uint32_t low = 0xFFFFFFFFu;
  uint32_t high = 0;
  bool program_known = false;
  for (svc_callout* s = g_callouts; s != nullptr; s = s->sc_next) {
    if (s->sc_prog != request->rq_prog) continue;
    if (s->sc_vers == request->rq_vers) {
      s->sc_dispatch(request, request->rq_xprt);
      return;
    }
    program_known = true;
    if (s->sc_vers < low) low = s->sc_vers;
    if (s->sc_vers > high) high = s->sc_vers;
  }
  if (program_known) {
    (void)svcerr_progvers(request->rq_xprt, low, high);  // a failed reply ends nothing here
  } else {
    (void)svcerr_noprog(request->rq_xprt);
  }
}

// Receives, authenticates and dispatches one call, if one decodes.
void serve_one_call(SVCXPRT* xprt) {
  RequestCredentials area;
  rpc_msg msg;
  msg.rm_call.cb_cred.oa_base = area.cred_body;
  msg.rm_call.cb_verf.oa_base = area.verf_body;
  if (!SVC_RECV(xprt, &msg)) return;
  svc_req request;
  request.rq_xprt = xprt;
  request.rq_prog = msg.rm_call.cb_prog;
  request.rq_vers = msg.rm_call.cb_vers;
  request.rq_proc = msg.rm_call.cb_proc;
  auth_stat why = svc_authenticate(&request, &msg, &area);
  if (why != AUTH_OK) {
    (void)svcerr_auth(xprt, why);
    return;
  }
  dispatch_request(&request);
}

// Sends a reply of the accepted kind with the transport's verifier.
bool_t send_accepted(SVCXPRT* xprt, accept_stat status, rpc_msg* msg) {
  msg->rm_direction = REPLY;
  msg->rm_reply.rp_stat = MSG_ACCEPTED;
  msg->rm_reply.rp_acpt.ar_verf = xprt->xp_verf;
  msg->rm_reply.rp_acpt.ar_stat = status;
  return SVC_REPLY(xprt, msg);
}

}  // namespace

// ---- Registry ---------------------------------------------------------------------

bool_t svc_register(SVCXPRT* xprt, uint32_t program, uint32_t version, svc_dispatch_fn dispatch,
                    uint32_t protocol) {
  svc_callout* s = find_callout(program, version, nullptr);
  if (s != nullptr && s->sc_dispatch != dispatch) return kFalse;
  if (s == nullptr) {
    s = new (std::nothrow) svc_callout{g_callouts, program, version, dispatch, false};
    if (s == nullptr) return kFalse;
    g_callouts = s;
  }
  if (protocol == 0) return kTrue;
  if (!pmap_set(program, version, protocol, xprt->xp_port)) return kFalse;
  s->sc_mapped = true;
  return kTrue;
}

void svc_unregister(uint32_t program, uint32_t version) {
  svc_callout* prev = nullptr;
  svc_callout* s = find_callout(program, version, &prev);
  if (s == nullptr) return;
  (prev == nullptr ? g_callouts : prev->sc_next) = s->sc_next;
  // Only what was told to the port mapper is withdrawn from it: asking one
  // that does not run would stall for its whole time-out.
  if (s->sc_mapped) (void)pmap_unset(program, version);  // nothing to undo on failure
  delete s;
}

// ---- Select set --------------------------------------------------------------------

bool_t svc_fd_registrable(int fd) {
  return fd >= 0 && fd < FD_SETSIZE && fd < table_size();
}

void xprt_register(SVCXPRT* xprt) {
  int fd = xprt->xp_sock;
  if (!svc_fd_registrable(fd)) return;
  if (g_xports == nullptr) {
    // Sized by the system, not the wire; a failure leaves nothing registered.
    g_xports =
        static_cast<SVCXPRT**>(std::calloc(static_cast<size_t>(table_size()), sizeof(SVCXPRT*)));
    if (g_xports == nullptr) return;
  }
  g_xports[fd] = xprt;
  FD_SET(fd, &g_fdset);
  if (fd + 1 > g_maxfd) g_maxfd = fd + 1;
}

void xprt_unregister(SVCXPRT* xprt) {
  int fd = xprt->xp_sock;
  if (!svc_fd_registrable(fd) || g_xports == nullptr || g_xports[fd] != xprt) return;
  g_xports[fd] = nullptr;
  FD_CLR(fd, &g_fdset);
  if (fd + 1 == g_maxfd) {
    while (g_maxfd > 0 && !FD_ISSET(g_maxfd - 1, &g_fdset)) --g_maxfd;
  }
}

fd_set* svc_fdset() {
  return &g_fdset;
}
int svc_maxfd() {
  return g_maxfd;
}

// ---- Request loop ------------------------------------------------------------------

int svc_getreq_xprt(SVCXPRT* xprt) {
  xprt_stat stat;
  do {
    serve_one_call(xprt);
    stat = SVC_STAT(xprt);
    if (stat == XPRT_DIED) {
      SVC_DESTROY(xprt);
      return 0;
    }
  } while (stat == XPRT_MOREREQS);
  return static_cast<int>(stat);
}

void svc_getreq_fd(int fd) {
  if (!svc_fd_registrable(fd) || g_xports == nullptr || g_xports[fd] == nullptr) return;
  (void)svc_getreq_xprt(g_xports[fd]);
}

void svc_getreqset(fd_set* ready) {
  for (int fd = 0; fd < g_maxfd; ++fd) {
    if (FD_ISSET(fd, ready)) svc_getreq_fd(fd);
  }
}

// ---- Select loop -----------------------------------------------------------------

void svc_run() {
  for (;;) {
    fd_set ready = g_fdset;
    int n = select(g_maxfd, &ready, nullptr, nullptr, nullptr);
    if (n < 0 && errno != EINTR) return;
    if (n > 0) svc_getreqset(&ready);
  }
}

// ---- Replies -----------------------------------------------------------------------

bool_t svc_sendreply(SVCXPRT* xprt, xdrproc_t results_proc, void* results) {
  rpc_msg msg;
  msg.rm_reply.rp_acpt.ar_results.where = results;
  msg.rm_reply.rp_acpt.ar_results.proc = results_proc;
  return send_accepted(xprt, SUCCESS, &msg);
}

bool_t svcerr_noproc(SVCXPRT* xprt) {
  rpc_msg msg;
  return send_accepted(xprt, PROC_UNAVAIL, &msg);
}

bool_t svcerr_decode(SVCXPRT* xprt) {
  rpc_msg msg;
  return send_accepted(xprt, GARBAGE_ARGS, &msg);
}

bool_t svcerr_systemerr(SVCXPRT* xprt) {
  rpc_msg msg;
  return send_accepted(xprt, SYSTEM_ERR, &msg);
}

bool_t svcerr_noprog(SVCXPRT* xprt) {
  rpc_msg msg;
  return send_accepted(xprt, PROG_UNAVAIL, &msg);
}

bool_t svcerr_progvers(SVCXPRT* xprt, uint32_t low, uint32_t high) {
  rpc_msg msg;
  msg.rm_reply.rp_acpt.ar_vers.low = low;
  msg.rm_reply.rp_acpt.ar_vers.high = high;
  return send_accepted(xprt, PROG_MISMATCH, &msg);
}

bool_t svcerr_auth(SVCXPRT* xprt, auth_stat why) {
  rpc_msg msg;
  msg.rm_direction = REPLY;
  msg.rm_reply.rp_stat = MSG_DENIED;
  msg.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
  msg.rm_reply.rp_rjct.rj_why = why;
  return SVC_REPLY(xprt, &msg);
}

bool_t svcerr_weakauth(SVCXPRT* xprt) {
  return svcerr_auth(xprt, AUTH_TOOWEAK);
}

// ---- Shared helpers of the transports ------------------------------------------------

namespace {
constexpr int kRecordTimeoutMs = 35 * 1000;
std::atomic<int> g_record_timeout_ms{kRecordTimeoutMs};
}  // namespace

int svc_record_timeout_ms() {
  return g_record_timeout_ms.load(std::memory_order_relaxed);
}

void TEST_svc_set_record_timeout_ms(int timeout_ms) {
  g_record_timeout_ms.store(timeout_ms > 0 ? timeout_ms : kRecordTimeoutMs,
                            std::memory_order_relaxed);
}

int svc_wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int svc_socket_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  switch (addr.ss_family) {
    case AF_INET:
      return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    case AF_INET6:
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    default:
      return 0;  // a bound socket of another family has no port
  }
}

}  // namespace vnh
