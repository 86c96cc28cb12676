// The client half of the RPC runtime: TCP clients (record-marking stream,
// so also its scrambling switch, and optional TLS), UDP clients, the null
// authenticator and a small port-mapper client.
//
// The agent never calls this side; the project's tests, benchmarks and tools
// do. A CLIENT is one connection (TCP) or one socket (UDP) to one (program,
// version); it is used by one thread at a time.
//
//   CLIENT* c = clnttcp_create(&addr, prog, vers, &sock, 0, 0);
//   clnt_stat st = clnt_call(c, proc, xdr_proc_of<xdr_int>, &in,
//                            xdr_proc_of<xdr_int>, &out, timeout);
//   clnt_destroy(c);
#pragma once

#include <netinet/in.h>
#include <openssl/types.h>
#include <sys/time.h>

#include <cstdint>

#include "rpc/svc.h"
#include "rpc/xdr.h"

namespace vnh {

enum clnt_stat : uint32_t {
  RPC_SUCCESS = 0,
  RPC_CANTENCODEARGS = 1,
  RPC_CANTDECODERES = 2,
  RPC_CANTSEND = 3,
  RPC_CANTRECV = 4,
  RPC_TIMEDOUT = 5,
  RPC_VERSMISMATCH = 6,
  RPC_AUTHERROR = 7,
  RPC_PROGUNAVAIL = 8,
  RPC_PROGVERSMISMATCH = 9,
  RPC_PROCUNAVAIL = 10,
  RPC_CANTDECODEARGS = 11,
  RPC_SYSTEMERROR = 12,
  RPC_UNKNOWNHOST = 13,
  RPC_PMAPFAILURE = 14,
  RPC_PROGNOTREGISTERED = 15,
  RPC_FAILED = 16,
  RPC_UNKNOWNPROTO = 17,
};

// The outcome of a call or of a creation, with its detail.
struct rpc_err {
  clnt_stat re_status = RPC_SUCCESS;
  int re_errno = 0;            // RPC_CANTSEND, RPC_CANTRECV, RPC_SYSTEMERROR
  auth_stat re_why = AUTH_OK;  // RPC_AUTHERROR
  struct {
    uint32_t low = 0;  // RPC_PROGVERSMISMATCH / RPC_VERSMISMATCH
    uint32_t high = 0;
  } re_vers;
};

// Why the last creation on this thread failed.
extern thread_local rpc_err rpc_createerr;

// Fills err from a decoded reply.
void _seterr_reply(const rpc_msg* msg, rpc_err* err);

// ---- Authenticators -----------------------------------------------------------

struct AUTH;
struct auth_ops {
  void (*ah_nextverf)(AUTH* auth);
  bool_t (*ah_marshal)(AUTH* auth, XDR* xdrs);  // credential and verifier
  bool_t (*ah_validate)(AUTH* auth, opaque_auth* verf);
  bool_t (*ah_refresh)(AUTH* auth);
  void (*ah_destroy)(AUTH* auth);
};
struct AUTH {
  opaque_auth ah_cred;
  opaque_auth ah_verf;
  const auth_ops* ah_ops = nullptr;
  void* ah_private = nullptr;
};
// The shared AUTH_NULL authenticator; destroying it does nothing.
AUTH* authnone_create();
inline void auth_destroy(AUTH* auth) {
  auth->ah_ops->ah_destroy(auth);
}

// ---- Clients ------------------------------------------------------------------

struct CLIENT;
struct clnt_ops {
  clnt_stat (*cl_call)(CLIENT* client, uint32_t procedure, xdrproc_t args_proc, void* args,
                       xdrproc_t results_proc, void* results, timeval timeout);
  void (*cl_abort)(CLIENT* client);
  void (*cl_geterr)(CLIENT* client, rpc_err* out_err);
  bool_t (*cl_freeres)(CLIENT* client, xdrproc_t results_proc, void* results);
  void (*cl_destroy)(CLIENT* client);
  bool_t (*cl_control)(CLIENT* client, uint32_t code, void* argument);
};
struct CLIENT {
  AUTH* cl_auth = nullptr;  // credentials sent with every call (AUTH_NULL by default)
  const clnt_ops* cl_ops = nullptr;
  void* cl_private = nullptr;  // the transport's record
};

[[nodiscard]] inline clnt_stat clnt_call(CLIENT* c, uint32_t procedure, xdrproc_t args_proc,
                                         void* args, xdrproc_t results_proc, void* results,
                                         timeval timeout) {
  return c->cl_ops->cl_call(c, procedure, args_proc, args, results_proc, results, timeout);
}
inline void clnt_geterr(CLIENT* c, rpc_err* out_err) {
  c->cl_ops->cl_geterr(c, out_err);
}
[[nodiscard]] inline bool_t clnt_freeres(CLIENT* c, xdrproc_t results_proc, void* results) {
  return c->cl_ops->cl_freeres(c, results_proc, results);
}
inline void clnt_destroy(CLIENT* c) {
  c->cl_ops->cl_destroy(c);
}
[[nodiscard]] inline bool_t clnt_control(CLIENT* c, uint32_t code, void* argument) {
  return c->cl_ops->cl_control(c, code, argument);
}

// Control codes (clnt_control).
inline constexpr uint32_t CLSET_TIMEOUT = 1;        // timeval: fixes the call time-out
inline constexpr uint32_t CLGET_TIMEOUT = 2;        // timeval out
inline constexpr uint32_t CLGET_SERVER_ADDR = 3;    // sockaddr_in out
inline constexpr uint32_t CLSET_RETRY_TIMEOUT = 4;  // UDP: timeval retry wait
inline constexpr uint32_t CLGET_RETRY_TIMEOUT = 5;  // UDP: timeval out
inline constexpr uint32_t CLGET_SSL_CAPABLE = 100;  // TCP: stores int32_t 1
inline constexpr uint32_t CLGET_SSL = 101;          // TCP: stores the SSL* (null while plain)
inline constexpr uint32_t CLSET_SSL_START = 102;    // TCP: argument SSL_CTX*; starts TLS now.
                                                    // kFalse when TLS runs already or the
                                                    // handshake fails (error RPC_AUTHERROR)

// TCP client. *socket -1 makes and connects a new socket (stored back, closed
// by clnt_destroy); a given socket stays the caller's. Sizes as the record
// stream takes them (0: default). Null on failure, rpc_createerr set.
CLIENT* clnttcp_create(sockaddr_in* server, uint32_t program, uint32_t version, int* socket,
                       uint32_t sendsize, uint32_t recvsize);
// The same, then a TLS handshake on ssl_ctx (null: plain). A failed
// handshake fails the creation (RPC_AUTHERROR).
CLIENT* clnttcp_create_ssl(SSL_CTX* ssl_ctx, sockaddr_in* server, uint32_t program,
                           uint32_t version, int* socket, uint32_t sendsize, uint32_t recvsize);

// UDP client: retransmits after every retry_wait until the call's time-out.
CLIENT* clntudp_create(sockaddr_in* server, uint32_t program, uint32_t version, timeval retry_wait,
                       int* socket);
CLIENT* clntudp_bufcreate(sockaddr_in* server, uint32_t program, uint32_t version,
                          timeval retry_wait, int* socket, uint32_t sendsize, uint32_t recvsize);

// ---- Port mapper ----------------------------------------------------------------

inline constexpr uint32_t PMAPPROG = 100000;
inline constexpr uint32_t PMAPVERS = 2;
inline constexpr uint16_t PMAPPORT = 111;

struct pmap {
  uint32_t pm_prog = 0;
  uint32_t pm_vers = 0;
  uint32_t pm_prot = 0;  // IPPROTO_TCP or IPPROTO_UDP
  uint32_t pm_port = 0;
};
struct pmaplist {
  pmap pml_map;
  pmaplist* pml_next = nullptr;
};
[[nodiscard]] bool_t xdr_pmap(XDR* xdrs, pmap* map);
[[nodiscard]] bool_t xdr_pmaplist(XDR* xdrs, pmaplist** list);

// The address of the first interface that is up with an IPv4 address, port
// 111. 0, or -1 when there is none.
[[nodiscard]] int get_myaddress(sockaddr_in* out_address);

[[nodiscard]] bool_t pmap_set(uint32_t program, uint32_t version, uint32_t protocol, uint16_t port);
[[nodiscard]] bool_t pmap_unset(uint32_t program, uint32_t version);
// The registered port, or 0 with rpc_createerr set.
uint16_t pmap_getport(sockaddr_in* address, uint32_t program, uint32_t version, uint32_t protocol);
// Every mapping (free with xdr_free(xdr_proc_of<xdr_pmaplist>, &list)), or null.
pmaplist* pmap_getmaps(sockaddr_in* address);

}  // namespace vnh
