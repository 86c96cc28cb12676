// Records and helpers shared by the files of the RPC runtime only. Code
// outside rpc/ includes rpc/svc.h, rpc/clnt.h and the other public headers.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstdint>

#include "rpc/svc.h"

namespace vnh {

// The per-request credential area: the call's credential and verifier
// bodies and the decoded credentials. Lives on the serving thread's stack
// for the length of one request, so decoding a call never allocates.
struct AuthUnixArea {
  authunix_parms parms;  // machname and gids point into this area
  char machname[kAuthUnixMaxMachName + 1];
  uint32_t gids[kAuthUnixMaxGroups];
};
struct RequestCredentials {
  char cred_body[MAX_AUTH_BYTES];
  char verf_body[MAX_AUTH_BYTES];
  AuthUnixArea unix_cred;
};

// Authenticates a received call: fills request->rq_cred / rq_clntcred and
// resets the transport's reply verifier to AUTH_NULL.
[[nodiscard]] auth_stat svc_authenticate(svc_req* request, const rpc_msg* msg,
                                         RequestCredentials* area);

// kTrue when fd can join the select set (below FD_SETSIZE and the process's
// descriptor table). A transport that could not join would never be served.
[[nodiscard]] bool_t svc_fd_registrable(int fd);

// Single-descriptor waits. events is POLLIN or POLLOUT; timeout_ms -1 waits
// without limit. Returns 1 ready (or hung up / in error: the next read or
// write tells), 0 timed out, -1 failed; EINTR waits again.
[[nodiscard]] int svc_wait_fd(int fd, short events, int timeout_ms);

// The port of a bound socket (host order), or -1 when getsockname fails.
[[nodiscard]] int svc_socket_port(int fd);

// ---- Accepted connections (svc_conn.cpp) --------------------------------------
//
// The registry of accepted connections: a list under one mutex, taken when a
// connection is accepted or destroyed and by each pass of the watcher, never
// per request (a request only stores its start time in its own entry).

// A connection's place in the registry; lives in its private record.
struct svc_conn_entry {
  SVCXPRT* xprt = nullptr;                // the connection; null until admitted
  std::atomic<int64_t> busy_since_ms{0};  // when the call being served began (monotonic ms);
                                          // 0 between calls. Stored by the serving thread.
  std::atomic<int64_t> served_ms{0};      // when its last call began, else its accept
  std::atomic<bool> idle_exempt{false};   // the program exempted it (it holds a session)
  // guarded by the registry's mutex
  bool shed = false;  // closed to make room for a newcomer; still counted until it leaves
  svc_conn_entry* prev = nullptr;
  svc_conn_entry* next = nullptr;
};

// Counts xprt in (its peer address set). When the table is full, the
// connection that holds no session and was served least recently (none
// busy with a call) is shed to make room: its socket is shut down, its
// thread ends it. False, logged, when a limit still refuses.
[[nodiscard]] bool svc_conn_admit(svc_conn_entry* entry, SVCXPRT* xprt);
// Counts an admitted connection out. Returns once no watcher pass looks at it.
void svc_conn_leave(svc_conn_entry* entry);
// Marks the start and the end of a call.
void svc_conn_busy(svc_conn_entry* entry, bool busy);
// The hooks and the limits as set.
[[nodiscard]] const svc_conn_hooks& svc_conn_hooks_set();
[[nodiscard]] const svc_conn_limits& svc_conn_limits_set();

// Limit of one wait for record bytes, and of a whole TLS handshake (ms):
// 35 seconds, or what a test set.
[[nodiscard]] int svc_record_timeout_ms();
// Test hook: a shorter limit, so tests of silent peers run in moments; 0
// restores the default.
void TEST_svc_set_record_timeout_ms(int timeout_ms);

// ---- Records under a time bound (sock_io.cpp) ---------------------------------
//
// One record moving in one direction (a request arriving, a reply leaving)
// under a bound: it must move whole within window_ms of its first byte, or
// else move at least min_bytes in every window_ms it takes. A client on a
// slow link keeps going while it keeps up that pace; a trickle, or a reader
// that stopped reading, is cut at the end of a window.
struct svc_transfer {
  int window_ms = -1;           // -1: no bound
  uint64_t min_bytes = 0;       // bytes each window must move
  int64_t window_start_ms = 0;  // monotonic; 0: the record has not started moving
  uint64_t window_bytes = 0;    // moved in the current window
  bool expired = false;         // a window ended with too few bytes
};

// A fresh transfer for the next record under the bound (window_ms -1: none).
void svc_transfer_begin(svc_transfer* transfer, int window_ms, uint64_t min_bytes);
// How long the next wait may last: -1 without limit, 0 once the transfer has
// expired (then `expired` is set), else the milliseconds left in the window.
// Null is a transfer without bound. The clock starts at the first call.
[[nodiscard]] int svc_transfer_wait_ms(svc_transfer* transfer);
// Counts bytes moved (starts the clock if needed). Null does nothing.
void svc_transfer_moved(svc_transfer* transfer, size_t n);

// ---- Socket and TLS byte moving (sock_io.cpp) ---------------------------------
// Reads return the count read (> 0), 0 when a wait timed out, -1 on failure
// or when the peer closed. Writes move all bytes and return len, or -1.
// A plain write with `more` lets the kernel hold the bytes until the next
// write (MSG_MORE), so that the fragments of a long record leave as few
// large packets; TLS writes send their records at once.
// Writes never raise SIGPIPE for plain sockets (MSG_NOSIGNAL); TLS sockets
// rely on SIGPIPE being ignored process-wide.
// wait_first false reads what has arrived and waits only when nothing has
// (one system call fewer when the caller knows input is there). A timeout of
// -1 blocks in the receive itself (blocking sockets only).
// A write under a transfer (not null) waits no longer than it allows and
// fails (-1) when it expires; without one it waits as long as the peer takes.
[[nodiscard]] int sock_read(int fd, char* buffer, int len, int timeout_ms, bool wait_first);
[[nodiscard]] int sock_write(int fd, const char* buffer, int len, bool more,
                             svc_transfer* transfer);
// TLS sockets are non-blocking: every wait goes through poll. A read's
// timeout bounds the whole call, however many partial TLS records arrive.
[[nodiscard]] int tls_read(SSL* ssl, int fd, char* buffer, int len, int timeout_ms);
[[nodiscard]] int tls_write(SSL* ssl, int fd, const char* buffer, int len, svc_transfer* transfer);
// A new session on fd in server (accepting) or client state, the socket made
// non-blocking. Null when the session cannot be made.
SSL* tls_session_new(SSL_CTX* ctx, int fd, bool server);
// Runs the handshake within timeout_ms in all. kTrue on success.
[[nodiscard]] bool_t tls_handshake(SSL* ssl, int fd, int timeout_ms);
// kTrue when the session holds decrypted bytes not yet read.
[[nodiscard]] bool_t tls_has_pending(SSL* ssl);

}  // namespace vnh
