// Test support for the RPC runtime (header only, shared by the test files): a test program served
// in this process over real sockets, and a raw client that writes and reads record bytes by hand
// (so tests can send what no well-behaved client would).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/svc.h"
#include "rpc/xdr_rec.h"

namespace vnh::test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kTestProg = 0x20000123;
inline constexpr uint32_t kTestVers = 2;

// Procedures of the test program.
enum TestProc : uint32_t {
  kProcEcho = 1,      // int -> int + 1
  kProcBigReply = 2,  // u_int n -> n bytes (counted)
  kProcStartTls = 3,  // void -> int: SVCCTL_SET_SSL_CTX with test_tls_ctx()
  kProcWhoAmI = 4,    // void -> string: AUTH_UNIX machine name, "" otherwise
  kProcCount = 5,     // void -> u_int: calls of this procedure so far
  kProcBadReply = 6,  // void -> a result whose encoding fails half-way
  kProcControl = 7,   // u_int code -> int control result, u_int stored value
};

// The TLS context handed out by kProcStartTls (set before use).
inline std::atomic<SSL_CTX*>& test_tls_ctx();
inline std::atomic<uint32_t>& count_calls();
// The local port of a connected socket (0 when unknown).
inline uint16_t local_port(int fd);
// Whether the test server has ended its connection with the client of
// that port (told on the thread that served it).
inline bool server_closed(uint16_t client_port);

// One server per test process: a threaded TCP listener, an unthreaded one and
// a UDP transport on 127.0.0.1, served by svc_run on a thread of its own.
struct TestServer {
  uint16_t tcp_port = 0;
  uint16_t tcp_unthreaded_port = 0;
  uint16_t udp_port = 0;
};
inline const TestServer& test_server();

inline sockaddr_in loopback(uint16_t port);

// ---- Raw wire helpers ------------------------------------------------------------

inline void put_be32(Bytes& b, uint32_t v);
inline void append(Bytes& b, const Bytes& more);

struct CallParts {
  uint32_t xid = 1;
  uint32_t rpcvers = 2;
  uint32_t prog = kTestProg;
  uint32_t vers = kTestVers;
  uint32_t proc = kProcEcho;
  uint32_t cred_flavor = AUTH_NULL;
  Bytes cred_body;
  uint32_t cred_length_override = 0xFFFFFFFF;  // declared length, when not the body's
  Bytes args;                                  // already encoded
};
// The call message (no record mark).
inline Bytes call_message(const CallParts& c);
// A record of one plain last fragment.
inline Bytes plain_record(const Bytes& payload);
// An AUTH_UNIX body with the given machine name and group count.
inline Bytes authunix_body(const std::string& machname, uint32_t n_gids);

// A connected TCP socket to 127.0.0.1:port (-1 on failure).
inline int connect_tcp(uint16_t port);
inline bool send_all(int fd, const Bytes& bytes);
// Reads one record (plain or scrambled fragments); false on close, error or
// time-out. scrambled_out tells whether any fragment was scrambled.
inline bool read_record(int fd, Bytes* payload, int timeout_ms = 5000,
                        bool* scrambled_out = nullptr);
// True when the peer closed the connection within timeout_ms.
inline bool peer_closes(int fd, int timeout_ms);

// A decoded reply; results decoded with proc into where when accepted.
struct Reply {
  bool decoded = false;
  rpc_msg msg;
};
inline Reply decode_reply(Bytes payload, xdrproc_t results_proc = nullptr, void* results = nullptr);

// The key stream of a scrambled fragment, written out independently.
inline Bytes key_stream(uint32_t seed, size_t n);

// ---- Definitions ------------------------------------------------------------------

namespace {

struct BigReply {
  char* bytes = nullptr;
  uint32_t length = 0;
};
bool_t xdr_big_reply(XDR* x, BigReply* r) {
  return xdr_bytes(x, &r->bytes, &r->length, kXdrNoBound);
}

// Fails before writing the results: the reply stops after its header.
bool_t xdr_fail_results(XDR*, void*, uint32_t) {
  return kFalse;
}

struct ControlResult {
  int32_t ok = 0;
  uint32_t stored = 0;
};
bool_t xdr_control_result(XDR* x, ControlResult* r) {
  return xdr_int(x, &r->ok) && xdr_u_int(x, &r->stored);
}

void reply_big(SVCXPRT* xprt) {
  uint32_t n = 0;
  if (!SVC_GETARGS(xprt, xdr_proc_of<xdr_u_int>, &n) || n > 64u << 20) {
    (void)svcerr_decode(xprt);
    return;
  }
  BigReply r{static_cast<char*>(calloc(n + 1, 1)), n};
  (void)svc_sendreply(xprt, xdr_proc_of<xdr_big_reply>, &r);
  free(r.bytes);
}

void reply_control(SVCXPRT* xprt) {
  uint32_t code = 0;
  if (!SVC_GETARGS(xprt, xdr_proc_of<xdr_u_int>, &code)) {
    (void)svcerr_decode(xprt);
    return;
  }
  void* stored = reinterpret_cast<void*>(0x5A5A);  // a control that stores nothing leaves it
  ControlResult r;
  r.ok = SVC_CONTROL(xprt, code, &stored);
  r.stored = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stored));
  (void)svc_sendreply(xprt, xdr_proc_of<xdr_control_result>, &r);
}

void test_dispatch(svc_req* rq, SVCXPRT* xprt) {
  switch (rq->rq_proc) {
    case kProcEcho: {
      int32_t v = 0;
      if (!SVC_GETARGS(xprt, xdr_proc_of<xdr_int>, &v)) {
        (void)svcerr_decode(xprt);
        return;
      }
      ++v;
      (void)svc_sendreply(xprt, xdr_proc_of<xdr_int>, &v);
      return;
    }
    case kProcBigReply:
      reply_big(xprt);
      return;
    case kProcStartTls: {
      int32_t ok = SVC_CONTROL(xprt, SVCCTL_SET_SSL_CTX, test_tls_ctx().load());
      (void)svc_sendreply(xprt, xdr_proc_of<xdr_int>, &ok);
      return;
    }
    case kProcWhoAmI: {
      auto* cred = static_cast<authunix_parms*>(rq->rq_clntcred);
      char empty[] = "";
      char* name = cred != nullptr ? cred->aup_machname : empty;
      (void)svc_sendreply(xprt, xdr_proc_of<xdr_wrapstring>, &name);
      return;
    }
    case kProcCount: {
      uint32_t n = ++count_calls();
      (void)svc_sendreply(xprt, xdr_proc_of<xdr_u_int>, &n);
      return;
    }
    case kProcBadReply:
      (void)svc_sendreply(xprt, xdr_fail_results, nullptr);
      return;
    case kProcControl:
      reply_control(xprt);
      return;
    default:
      (void)svcerr_noproc(xprt);
  }
}

int bound_socket(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a = loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

SVCXPRT* make_tcp(bool threaded) {
  SVCXPRT* x = svctcp_create(bound_socket(SOCK_STREAM), 0, 0);
  if (x != nullptr && threaded) (void)SVC_CONTROL(x, SVCCTL_SET_THREADED, nullptr);
  return x;
}

}  // namespace

inline std::atomic<SSL_CTX*>& test_tls_ctx() {
  static std::atomic<SSL_CTX*> ctx{nullptr};
  return ctx;
}

inline std::atomic<uint32_t>& count_calls() {
  static std::atomic<uint32_t> n{0};
  return n;
}

struct ClosedPorts {
  std::mutex mutex;
  std::vector<uint16_t> ports;  // the clients' ports, guarded by mutex
};

inline ClosedPorts& closed_ports() {
  static auto* closed = new ClosedPorts();
  return *closed;
}

inline void note_closed(SVCXPRT* xprt) {
  const auto* peer = reinterpret_cast<const sockaddr_in*>(&xprt->xp_raddr);
  std::lock_guard lock(closed_ports().mutex);
  closed_ports().ports.push_back(ntohs(peer->sin_port));
}

inline uint16_t local_port(int fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? ntohs(local.sin_port)
                                                                         : 0;
}

inline bool server_closed(uint16_t client_port) {
  ClosedPorts& closed = closed_ports();
  std::lock_guard lock(closed.mutex);
  return std::find(closed.ports.begin(), closed.ports.end(), client_port) != closed.ports.end();
}

inline const TestServer& test_server() {
  static TestServer server;
  static std::once_flag once;
  std::call_once(once, [] {
    SVCXPRT* tcp = make_tcp(true);
    SVCXPRT* tcp_plain = make_tcp(false);
    SVCXPRT* udp = svcudp_create(bound_socket(SOCK_DGRAM));
    if (tcp == nullptr || tcp_plain == nullptr || udp == nullptr) abort();
    for (SVCXPRT* x : {tcp, tcp_plain, udp}) {
      if (!svc_register(x, kTestProg, kTestVers, test_dispatch, 0)) abort();
    }
    server.tcp_port = tcp->xp_port;
    server.tcp_unthreaded_port = tcp_plain->xp_port;
    server.udp_port = udp->xp_port;
    svc_conn_hooks hooks;
    hooks.opened = [](SVCXPRT*) { return kTrue; };  // closed is told only after opened
    hooks.closed = note_closed;
    if (!svc_set_conn_hooks(hooks)) abort();
    std::thread(svc_run).detach();  // serves for the life of the test process
  });
  return server;
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline void put_be32(Bytes& b, uint32_t v) {
  uint8_t u[4];
  xdr_put_be32(u, v);
  b.insert(b.end(), u, u + 4);
}

inline void append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

inline Bytes call_message(const CallParts& c) {
  Bytes m;
  for (uint32_t v : {c.xid, uint32_t{CALL}, c.rpcvers, c.prog, c.vers, c.proc, c.cred_flavor}) {
    put_be32(m, v);
  }
  uint32_t declared = c.cred_length_override != 0xFFFFFFFF
                          ? c.cred_length_override
                          : static_cast<uint32_t>(c.cred_body.size());
  put_be32(m, declared);
  append(m, c.cred_body);
  while (m.size() % 4 != 0) m.push_back(0);
  put_be32(m, AUTH_NULL);  // verifier
  put_be32(m, 0);
  append(m, c.args);
  return m;
}

inline Bytes plain_record(const Bytes& payload) {
  Bytes r;
  put_be32(r, 0x80000000u | static_cast<uint32_t>(payload.size()));
  append(r, payload);
  return r;
}

inline Bytes authunix_body(const std::string& machname, uint32_t n_gids) {
  Bytes b;
  put_be32(b, 12345);  // stamp
  put_be32(b, static_cast<uint32_t>(machname.size()));
  b.insert(b.end(), machname.begin(), machname.end());
  while (b.size() % 4 != 0) b.push_back(0);
  put_be32(b, 1000);  // uid
  put_be32(b, 100);   // gid
  put_be32(b, n_gids);
  for (uint32_t i = 0; i < n_gids; ++i) put_be32(b, i);
  return b;
}

inline int connect_tcp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

inline bool send_all(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool read_exact(int fd, uint8_t* out, size_t n, int timeout_ms) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t got = recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

inline bool read_record(int fd, Bytes* payload, int timeout_ms, bool* scrambled_out) {
  payload->clear();
  bool last = false;
  if (scrambled_out != nullptr) *scrambled_out = false;
  while (!last) {
    uint8_t mark_bytes[4];
    if (!read_exact(fd, mark_bytes, 4, timeout_ms)) return false;
    uint32_t mark = xdr_get_be32(mark_bytes);
    last = (mark & 0x80000000u) != 0;
    bool scrambled = (mark & 0x40000000u) != 0;
    Bytes frag((mark & (scrambled ? 0x3FFFFFFFu : 0x7FFFFFFFu)));
    if (!read_exact(fd, frag.data(), frag.size(), timeout_ms)) return false;
    if (scrambled) {
      if (frag.size() < 4) return false;
      Bytes key = key_stream(xdr_get_be32(frag.data()), frag.size() - 4);
      for (size_t i = 4; i < frag.size(); ++i) payload->push_back(frag[i] ^ key[i - 4]);
      if (scrambled_out != nullptr) *scrambled_out = true;
    } else {
      append(*payload, frag);
    }
  }
  return true;
}

inline bool peer_closes(int fd, int timeout_ms) {
  uint8_t buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

inline Reply decode_reply(Bytes payload, xdrproc_t results_proc, void* results) {
  Reply r;
  XDR x;
  xdrmem_create(&x, payload.data(), static_cast<uint32_t>(payload.size()), XDR_DECODE);
  r.msg.rm_reply.rp_acpt.ar_results.proc = results_proc;
  r.msg.rm_reply.rp_acpt.ar_results.where = results;
  r.decoded = xdr_replymsg(&x, &r.msg) != 0;
  xdr_free(xdr_proc_of<xdr_opaque_auth>, &r.msg.rm_reply.rp_acpt.ar_verf);
  return r;
}

inline Bytes key_stream(uint32_t seed, size_t n) {
  Bytes out;
  uint64_t k = seed;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<uint8_t>(k & 0xFF));
    k = ((k * 31817 + 86243) & 0xFFFFFFFFu) % 173209;
  }
  return out;
}

}  // namespace vnh::test
