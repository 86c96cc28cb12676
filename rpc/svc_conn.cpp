// Accepted TCP connections: counting them against the limits, shedding one
// for a newcomer when the table is full, the watcher of peers that hang up
// while a call runs, and the program's hooks (see "Accepted connections" in
// svc.h).
//
// Groups, in order: process-wide state; limits, shedding and refusals; the
// watcher; the registry's entry points; peer text.
//
// Locks: registry_mutex guards the list, the counts and the refusal count;
// it is a leaf for the transport code, except that the watcher calls the
// peer_gone hook under it (so that the connection cannot be destroyed
// meanwhile: svc_conn_leave waits for it).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "rpc/svc_int.h"
#include "runtime/log.h"
#include "runtime/thread.h"

namespace vnh {
namespace {

// How often the watcher looks, and how long a call must have run before it
// is looked at (shorter calls end before a vanished peer matters).
constexpr int kWatchPeriodMs = 200;

// Refusals over a limit are logged at most once a second, with their count.
constexpr int64_t kRefusalLogPeriodMs = 1000;

// ---- Process-wide state --------------------------------------------------------

// Written before svc_run on the main thread, read-only afterwards.
svc_conn_limits limits;
svc_conn_hooks hooks;

std::mutex registry_mutex;
svc_conn_entry* head = nullptr;  // guarded by registry_mutex
uint32_t live = 0;               // guarded by registry_mutex
uint32_t shedding = 0;           // of them, shed and not yet gone; guarded by registry_mutex

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- Limits, shedding and refusals ------------------------------------------------

// The peer's host: the address without its port.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// A limit by its setting's name and value, and the connections it refused
// or shed for a newcomer. The counts are guarded by registry_mutex.
struct Limit {
  const char* name;
  uint32_t value = 0;
  uint32_t unlogged = 0;  // refused (or shed) since the last line
  int64_t logged_ms = -kRefusalLogPeriodMs;
};
Limit total_limit{"MaxConnections"};
Limit host_limit{"MaxConnectionsPerHost"};
Limit shed_limit{"MaxConnections"};

// Whether the table is full. Connections being shed are on their way out
// and leave room already. Caller holds registry_mutex.
bool TableFull() {
  return total_limit.value != 0 && live - shedding >= total_limit.value;
}

// Whether one more connection from xprt's host would pass its limit.
// Caller holds registry_mutex.
bool HostFull(const SVCXPRT* xprt) {
  if (host_limit.value == 0) return false;
  uint32_t same_host = 0;
  for (const svc_conn_entry* e = head; e != nullptr; e = e->next) {
    if (!e->shed && SameHost(e->xprt->xp_raddr, xprt->xp_raddr)) ++same_host;
  }
  return same_host >= host_limit.value;
}

// The connection to shed for a newcomer: one the program has not exempted
// (it holds no session), serving no call, and served least recently (a
// trickle that never completes a request counts from its accept); null
// when every connection holds a session or serves a call. Caller holds
// registry_mutex.
svc_conn_entry* SheddableEntry() {
  svc_conn_entry* oldest = nullptr;
  for (svc_conn_entry* e = head; e != nullptr; e = e->next) {
    if (e->shed || e->idle_exempt.load() || e->busy_since_ms.load() != 0) continue;
    if (oldest == nullptr || e->served_ms.load() < oldest->served_ms.load()) oldest = e;
  }
  return oldest;
}

// Logs what a limit did to xprt's connection, or counts it when the same
// limit did so less than a second ago (a flood of connections does not
// become a flood of log lines). Caller holds registry_mutex.
void NoteLimit(const SVCXPRT* xprt, Limit* limit, const char* done) {
  ++limit->unlogged;
  const int64_t now = now_ms();
  if (now - limit->logged_ms < kRefusalLogPeriodMs) return;
  char peer[64];
  svc_peer_text(xprt, peer, sizeof peer);
  VNH_LOG(kLogWarning, "connection from %s %s: %s %u reached (%u %s since the last report)", peer,
          done, limit->name, limit->value, limit->unlogged, done);
  limit->unlogged = 0;
  limit->logged_ms = now;
}

// Ends a connection for a newcomer: its thread wakes to a socket shut in
// both directions and destroys it. The socket stays open until then (the
// entry cannot leave while the caller holds registry_mutex).
void Shed(svc_conn_entry* entry) {
  entry->shed = true;
  ++shedding;
  (void)shutdown(entry->xprt->xp_sock, SHUT_RDWR);  // (void): a dead socket ends all the same
  NoteLimit(entry->xprt, &shed_limit, "shed");
}

// ---- The watcher -------------------------------------------------------------------

// Whether the peer of a connection has hung up (or its socket failed).
bool PeerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int WatcherLoop(void*) {
  for (;;) {
    (void)poll(nullptr, 0, kWatchPeriodMs);  // (void): a sleep
    const int64_t now = now_ms();
    std::lock_guard lock(registry_mutex);
    for (svc_conn_entry* e = head; e != nullptr; e = e->next) {
      const int64_t since = e->busy_since_ms.load(std::memory_order_acquire);
      if (since == 0 || now - since < kWatchPeriodMs) continue;
      if (PeerGone(e->xprt->xp_sock)) hooks.peer_gone(e->xprt);
    }
  }
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------------

void svc_set_conn_limits(const svc_conn_limits& l) {
  limits = l;
  std::lock_guard lock(registry_mutex);
  total_limit.value = l.max_connections;
  shed_limit.value = l.max_connections;
  host_limit.value = l.max_per_host;
}

bool_t svc_set_conn_hooks(const svc_conn_hooks& h) {
  hooks = h;
  if (hooks.peer_gone == nullptr) return kTrue;
  return thread_create(WatcherLoop, 0, nullptr) != 0 ? kTrue : kFalse;
}

const svc_conn_hooks& svc_conn_hooks_set() {
  return hooks;
}

const svc_conn_limits& svc_conn_limits_set() {
  return limits;
}

bool svc_conn_admit(svc_conn_entry* entry, SVCXPRT* xprt) {
  std::lock_guard lock(registry_mutex);
  if (HostFull(xprt)) {
    NoteLimit(xprt, &host_limit, "refused");
    return false;
  }
  if (TableFull()) {
    svc_conn_entry* idle = SheddableEntry();
    if (idle == nullptr) {
      NoteLimit(xprt, &total_limit, "refused");
      return false;
    }
    Shed(idle);
  }
  entry->served_ms.store(now_ms());
  entry->xprt = xprt;
  entry->prev = nullptr;
  entry->next = head;
  if (head != nullptr) head->prev = entry;
  head = entry;
  ++live;
  return true;
}

void svc_conn_leave(svc_conn_entry* entry) {
  if (entry->xprt == nullptr) return;
  std::lock_guard lock(registry_mutex);
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  if (head == entry) head = entry->next;
  entry->prev = entry->next = nullptr;
  entry->xprt = nullptr;
  --live;
  if (entry->shed) --shedding;
}

void svc_conn_busy(svc_conn_entry* entry, bool busy) {
  const int64_t now = busy ? now_ms() : 0;
  if (busy) entry->served_ms.store(now, std::memory_order_relaxed);
  entry->busy_since_ms.store(now, std::memory_order_release);
}

// ---- Peer text -------------------------------------------------------------------------

void svc_peer_text(const SVCXPRT* xprt, char* out, size_t size) {
  if (size == 0) return;
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  const sockaddr_storage& a = xprt->xp_raddr;
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    std::snprintf(out, size, "%s:%d", host, port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    std::snprintf(out, size, "[%s]:%d", host, port);
  } else {
    std::snprintf(out, size, "(unknown peer)");
  }
}

}  // namespace vnh
