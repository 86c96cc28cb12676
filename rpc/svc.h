// The ONC RPC (version 2) server: transports, the registry of served
// programs, the select loop, replies and error replies, authentication, and
// the codecs of the RPC call and reply messages.
//
// Start here: a transport (SVCXPRT) is a socket plus a table of seven
// operations. Listeners and datagram sockets are registered in the main
// thread's select loop (svc_run); each accepted TCP connection of a threaded
// listener is served by a detached thread of its own, which runs
// svc_getreq_xprt until the connection dies. svc_getreq_xprt decodes one
// call, authenticates it and hands it to the dispatch routine registered for
// its (program, version); the routine answers with svc_sendreply or one of
// the svcerr_* replies.
//
// Registration never involves the port mapper when protocol is 0 (the agent's
// case: the broker hands its sockets over). Registration, the select set and
// the transport table belong to the main thread; the callout list is
// read-only once svc_run has started.
#pragma once

#include <netinet/in.h>
#include <openssl/types.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>

#include "rpc/xdr.h"

namespace vnh {

// ---- Authentication records -----------------------------------------------

enum auth_flavor : uint32_t {
  AUTH_NULL = 0,
  AUTH_UNIX = 1,
  AUTH_SHORT = 2,
};
// Largest credential or verifier body.
inline constexpr uint32_t MAX_AUTH_BYTES = 400;

struct opaque_auth {
  uint32_t oa_flavor = AUTH_NULL;  // auth_flavor
  char* oa_base = nullptr;         // body; owned by whoever set it
  uint32_t oa_length = 0;          // body bytes, at most MAX_AUTH_BYTES
};
// The null verifier {AUTH_NULL, null, 0}.
extern const opaque_auth _null_auth;

enum auth_stat : uint32_t {
  AUTH_OK = 0,
  AUTH_BADCRED = 1,
  AUTH_REJECTEDCRED = 2,
  AUTH_BADVERF = 3,
  AUTH_REJECTEDVERF = 4,
  AUTH_TOOWEAK = 5,
};

// ---- RPC messages -----------------------------------------------------------

inline constexpr uint32_t RPC_MSG_VERSION = 2;

enum msg_type : uint32_t { CALL = 0, REPLY = 1 };
enum reply_stat : uint32_t { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
enum accept_stat : uint32_t {
  SUCCESS = 0,
  PROG_UNAVAIL = 1,
  PROG_MISMATCH = 2,
  PROC_UNAVAIL = 3,
  GARBAGE_ARGS = 4,
  SYSTEM_ERR = 5,
};
enum reject_stat : uint32_t { RPC_MISMATCH = 0, AUTH_ERROR = 1 };

struct call_body {
  uint32_t cb_rpcvers = 0;
  uint32_t cb_prog = 0;
  uint32_t cb_vers = 0;
  uint32_t cb_proc = 0;
  opaque_auth cb_cred;  // body points at caller-provided room, or is malloc'ed by decoding
  opaque_auth cb_verf;
};

struct accepted_reply {
  opaque_auth ar_verf;
  uint32_t ar_stat = SUCCESS;  // accept_stat
  struct {
    void* where = nullptr;     // SUCCESS: the results record
    xdrproc_t proc = nullptr;  // SUCCESS: its codec
  } ar_results;
  struct {
    uint32_t low = 0;  // PROG_MISMATCH: served versions
    uint32_t high = 0;
  } ar_vers;
};

struct rejected_reply {
  uint32_t rj_stat = RPC_MISMATCH;  // reject_stat
  struct {
    uint32_t low = 0;  // RPC_MISMATCH: RPC versions
    uint32_t high = 0;
  } rj_vers;
  uint32_t rj_why = AUTH_OK;  // AUTH_ERROR: auth_stat
};

struct reply_body {
  uint32_t rp_stat = MSG_ACCEPTED;  // reply_stat; selects rp_acpt or rp_rjct
  accepted_reply rp_acpt;
  rejected_reply rp_rjct;
};

// One RPC message: a call (rm_call) or a reply (rm_reply) by rm_direction.
struct rpc_msg {
  uint32_t rm_xid = 0;
  uint32_t rm_direction = CALL;  // msg_type
  call_body rm_call;
  reply_body rm_reply;
};

[[nodiscard]] bool_t xdr_opaque_auth(XDR* xdrs, opaque_auth* auth);
[[nodiscard]] bool_t xdr_des_block(XDR* xdrs, uint8_t (*block)[8]);
// Header of a call: xid, CALL, RPC version 2, program, version, procedure,
// credential, verifier. A credential or verifier body above 400 bytes fails.
[[nodiscard]] bool_t xdr_callmsg(XDR* xdrs, rpc_msg* msg);
[[nodiscard]] bool_t xdr_replymsg(XDR* xdrs, rpc_msg* msg);
[[nodiscard]] bool_t xdr_accepted_reply(XDR* xdrs, accepted_reply* reply);
[[nodiscard]] bool_t xdr_rejected_reply(XDR* xdrs, rejected_reply* reply);

// ---- Transports -------------------------------------------------------------

enum xprt_stat : uint32_t {
  XPRT_DIED = 0,
  XPRT_MOREREQS = 1,
  XPRT_IDLE = 2,
};

struct SVCXPRT;

// The seven operations of a transport, in this slot order.
struct svc_xprt_ops {
  bool_t (*xp_recv)(SVCXPRT* xprt, rpc_msg* out_msg);  // kTrue: a call was decoded
  xprt_stat (*xp_stat)(SVCXPRT* xprt);
  bool_t (*xp_getargs)(SVCXPRT* xprt, xdrproc_t proc, void* args);
  bool_t (*xp_reply)(SVCXPRT* xprt, rpc_msg* msg);
  bool_t (*xp_freeargs)(SVCXPRT* xprt, xdrproc_t proc, void* args);
  void (*xp_destroy)(SVCXPRT* xprt);
  bool_t (*xp_control)(SVCXPRT* xprt, uint32_t code, void* argument);
};

struct SVCXPRT {
  int32_t xp_sock = -1;                  // socket descriptor
  uint16_t xp_port = 0;                  // bound port (host order); 0 on an accepted connection
  const svc_xprt_ops* xp_ops = nullptr;  // listener, connection and datagram tables differ
  socklen_t xp_addrlen = 0;              // length of xp_raddr
  sockaddr_storage xp_raddr{};           // the caller's address
  opaque_auth xp_verf;                   // verifier of this transport's replies
  void* xp_p1 = nullptr;                 // the transport's private records
  void* xp_p2 = nullptr;
  void* xp_client = nullptr;  // the served program's record of the client on this
                              // transport (svc_conn_hooks), or null; not the
                              // transport's to free
};

// Operation wrappers.
[[nodiscard]] inline bool_t SVC_RECV(SVCXPRT* x, rpc_msg* m) {
  return x->xp_ops->xp_recv(x, m);
}
[[nodiscard]] inline xprt_stat SVC_STAT(SVCXPRT* x) {
  return x->xp_ops->xp_stat(x);
}
[[nodiscard]] inline bool_t SVC_GETARGS(SVCXPRT* x, xdrproc_t proc, void* args) {
  return x->xp_ops->xp_getargs(x, proc, args);
}
[[nodiscard]] inline bool_t SVC_REPLY(SVCXPRT* x, rpc_msg* m) {
  return x->xp_ops->xp_reply(x, m);
}
[[nodiscard]] inline bool_t SVC_FREEARGS(SVCXPRT* x, xdrproc_t proc, void* args) {
  return x->xp_ops->xp_freeargs(x, proc, args);
}
inline void SVC_DESTROY(SVCXPRT* x) {
  x->xp_ops->xp_destroy(x);
}
[[nodiscard]] inline bool_t SVC_CONTROL(SVCXPRT* x, uint32_t code, void* argument) {
  return x->xp_ops->xp_control(x, code, argument);
}

// Control codes (SVC_CONTROL). TCP listeners and connections answer them as
// below; the UDP transport refuses every code.
inline constexpr uint32_t SVCCTL_SET_THREADED = 1;  // listener: serve each connection on its own
                                                    // thread (argument unused); connection: kFalse
inline constexpr uint32_t SVCCTL_SSL_CAPABLE = 2;   // stores int32_t 1 at the argument
inline constexpr uint32_t SVCCTL_GET_SSL_CTX = 3;   // stores the SSL_CTX* (listener: accept-time
                                                    // context; connection: its upgrade context)
inline constexpr uint32_t SVCCTL_SET_SSL_CTX = 4;   // argument SSL_CTX*. Listener: TLS at every
                                                    // later accept. Connection: switch to TLS after
                                                    // the next reply (once; kFalse after that)
inline constexpr uint32_t SVCCTL_GET_SSL = 5;  // stores the connection's SSL* (null while plain)

// ---- Requests and the registry --------------------------------------------

// The request handed to a dispatch routine.
struct svc_req {
  uint32_t rq_prog = 0;
  uint32_t rq_vers = 0;
  uint32_t rq_proc = 0;
  opaque_auth rq_cred;          // the call's credential (body valid during the call)
  void* rq_clntcred = nullptr;  // AUTH_UNIX: the decoded authunix_parms
  SVCXPRT* rq_xprt = nullptr;
};

using svc_dispatch_fn = void (*)(svc_req* request, SVCXPRT* xprt);

// Serves (program, version) with dispatch on every transport. Already listed:
// kTrue when dispatch is the same routine, kFalse when it differs. A
// non-zero protocol also registers the transport's port with the local port
// mapper and returns that result.
[[nodiscard]] bool_t svc_register(SVCXPRT* xprt, uint32_t program, uint32_t version,
                                  svc_dispatch_fn dispatch, uint32_t protocol);
void svc_unregister(uint32_t program, uint32_t version);

// The select set of the main loop. A descriptor of 1024 or more, or beyond
// the process's descriptor table, is not registered.
void xprt_register(SVCXPRT* xprt);
void xprt_unregister(SVCXPRT* xprt);
// The select set and one more than its highest descriptor (main thread only;
// a caller that runs its own loop copies the set and calls svc_getreqset).
fd_set* svc_fdset();
[[nodiscard]] int svc_maxfd();

// The main loop: serves every registered transport that is ready to read.
// Returns only when select() fails other than by an interrupting signal.
void svc_run();
void svc_getreqset(fd_set* ready);
// Serves one transport until it has no request buffered. Returns 0 when the
// transport died and was destroyed, else its last state (XPRT_IDLE).
[[nodiscard]] int svc_getreq_xprt(SVCXPRT* xprt);
void svc_getreq_fd(int fd);

// Replies. Each returns the transport's reply result.
[[nodiscard]] bool_t svc_sendreply(SVCXPRT* xprt, xdrproc_t results_proc, void* results);
[[nodiscard]] bool_t svcerr_noproc(SVCXPRT* xprt);
[[nodiscard]] bool_t svcerr_decode(SVCXPRT* xprt);
[[nodiscard]] bool_t svcerr_systemerr(SVCXPRT* xprt);
[[nodiscard]] bool_t svcerr_noprog(SVCXPRT* xprt);
[[nodiscard]] bool_t svcerr_progvers(SVCXPRT* xprt, uint32_t low, uint32_t high);
[[nodiscard]] bool_t svcerr_auth(SVCXPRT* xprt, auth_stat why);
[[nodiscard]] bool_t svcerr_weakauth(SVCXPRT* xprt);

// ---- Accepted connections: limits, the watcher and the program's hooks ---------
//
// Every accepted TCP connection is counted from its accept to its destroy.
// When the table is full, a connection that the program has not exempted
// (it holds no session) and that is not serving a call is shed to make room,
// the one served least recently first; one over a limit that nothing can be
// shed for is accepted and closed at once (so its client fails at once
// rather than wait), and logged. While a call is served, the watcher thread
// looks every 200 ms at the connection's socket: a peer that has hung up
// (POLLRDHUP: closed, or shut its sending side) is reported, so that the
// program can stop the call. Between records, a connection the program has
// not exempted is closed after the idle limit. A request that has begun must
// arrive, and a reply leave, within its window or at the least pace (see
// svc_transfer in svc_int.h); a connection that falls behind is closed,
// logged.

struct svc_conn_limits {
  uint32_t max_connections = 0;       // accepted connections alive at once; 0: no limit
  uint32_t max_per_host = 0;          // of those, from one peer address; 0: no limit
  int idle_ms = -1;                   // silence between records before a connection that is not
                                      // exempt is closed; -1: none
  int request_ms = -1;                // window of a request's arrival (and of a TLS handshake);
                                      // -1: none
  int reply_ms = -1;                  // window of a reply's leaving; -1: none
  uint32_t min_bytes_per_second = 0;  // pace a record must keep past its first window
};

struct svc_conn_hooks {
  // On the accepting thread, before the connection is served: may set
  // xp_client; kFalse refuses the connection.
  bool_t (*opened)(SVCXPRT* xprt) = nullptr;
  // On the thread that served the connection, when it has ended, before its
  // transport is freed; after this no hook sees the transport again.
  void (*closed)(SVCXPRT* xprt) = nullptr;
  // On the watcher thread, while a call of the connection is being served
  // and its peer has hung up; again every 200 ms while both last.
  void (*peer_gone)(SVCXPRT* xprt) = nullptr;
};

// Set before svc_run, on the main thread.
void svc_set_conn_limits(const svc_conn_limits& limits);
// Installs the hooks and, when peer_gone is set, starts the watcher thread.
// kFalse when that thread cannot be started.
[[nodiscard]] bool_t svc_set_conn_hooks(const svc_conn_hooks& hooks);

// Exempts a TCP connection from the idle limit (a client with a session),
// or ends the exemption. Only on the thread that serves the connection;
// other transports ignore it.
void svc_set_idle_exempt(SVCXPRT* xprt, bool exempt);

// The peer's address as text ("192.0.2.1:4000", "[2001:db8::1]:4000"), cut
// to size.
void svc_peer_text(const SVCXPRT* xprt, char* out, size_t size);

// ---- Transport constructors ---------------------------------------------------

// TCP listener on socket (-1: a new one on a reserved port, else any port).
// Sizes are the record-stream areas of every connection (0: the default).
SVCXPRT* svctcp_create(int socket, uint32_t sendsize, uint32_t recvsize);
// The same with TLS at every accept.
SVCXPRT* svctcp_ssl_create(SSL_CTX* ssl_ctx, int socket, uint32_t sendsize, uint32_t recvsize);
// A connection transport over a connected descriptor, registered nowhere.
SVCXPRT* svcfd_create(int fd, uint32_t sendsize, uint32_t recvsize);

// UDP transport on socket (-1: a new one) with 8800-byte buffers.
SVCXPRT* svcudp_create(int socket);
SVCXPRT* svcudp_bufcreate(int socket, uint32_t sendsize, uint32_t recvsize);
// Moves a UDP transport from the select loop to a thread of its own, so that
// a long call over UDP never holds up the select loop (the accepting of TCP
// connections). Main thread, before svc_run. kFalse when no thread could be
// started (the select loop keeps serving it).
[[nodiscard]] bool_t svcudp_serve_on_thread(SVCXPRT* xprt);

// Binds socket to a free reserved port (600..1023). address may be null (any
// IPv4 address); another family than AF_INET fails with EPFNOSUPPORT.
// Call it qualified (vnh::bindresvport): the C library declares one too.
[[nodiscard]] int bindresvport(int socket, sockaddr_in* address);

}  // namespace vnh
