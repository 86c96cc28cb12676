// The agent's clients on its transports, and the limits (see dbsv_client.h).
//
// Groups, in order: the limits; the connection hooks; the entry points.
#include "server/dbsv_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/log.h"
#include "server/dbsv_code.h"
#include "server/dbsv_main.h"
#include "server/drv_client.h"
#include "server/drv_files.h"
#include "server/drv_memory.h"
#include "server/vas.h"

namespace vnh {
namespace {

// Descriptors one session (or XA branch) of the client library keeps open:
// its schema and the catalog, each with its log, and a spill file of rows
// read ahead. A client keeps its socket and those of as many sessions as it
// may hold (one without a limit); the process keeps some for itself and for
// the prepared XA branches, which outlive their clients (the client library
// keeps at most $OCISQLITE_XA_PREPARED of them, 64 by default, each with a
// session's descriptors), and serves its datagrams as one more client. The
// connection limit is lowered until all of it fits.
constexpr uint32_t kDescriptorsPerSession = 5;
constexpr uint32_t kDescriptorsReserved = 64;
constexpr long kPreparedBranchesDefault = 64;
constexpr long kPreparedBranchesMax = 100000;

// Read once by dbsv_ClientsInstall, before any client exists.
DRV_ClientLimits client_limits;

uint32_t NumberSetting(int code) {
  uint32_t value = 0;
  (void)vas_get(code, &value, kVasNumber, sizeof value);  // (void): a valid request
  return value;
}

// Descriptors the process keeps for itself and its prepared XA branches,
// read as the client library reads its bound of those.
rlim_t DescriptorsKeptByProcess() {
  long prepared = kPreparedBranchesDefault;
  if (const char* text = std::getenv("OCISQLITE_XA_PREPARED")) {
    const long n = std::strtol(text, nullptr, 10);
    if (n >= 1 && n <= kPreparedBranchesMax) prepared = n;
  }
  return kDescriptorsReserved + rlim_t{kDescriptorsPerSession} * static_cast<rlim_t>(prepared);
}

// Descriptors one client may keep open.
rlim_t DescriptorsPerClient(uint32_t max_sessions) {
  return 1 + rlim_t{kDescriptorsPerSession} * std::max(max_sessions, 1u);
}

// Raises the soft descriptor limit toward the hard one, as far as `wanted`
// connections (0: as many as the hard limit allows) need: a soft limit of
// 1,024, the default of many systems, would otherwise cut MaxConnections
// to a few dozen. Whatever the kernel refuses, the limit stays as it was
// and WithinDescriptors lowers the connections instead.
void RaiseDescriptorLimit(uint32_t wanted, uint32_t max_sessions) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t per_client = DescriptorsPerClient(max_sessions);
  const rlim_t needed =
      wanted == 0 ? limit.rlim_max : DescriptorsKeptByProcess() + per_client * (rlim_t{wanted} + 1);
  if (limit.rlim_cur >= needed) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = std::min(needed, limit.rlim_max);
  if (limit.rlim_cur > before && setrlimit(RLIMIT_NOFILE, &limit) == 0) {
    VNH_LOG(kLogNotice, "descriptor limit raised from %lu to %lu for the connections",
            static_cast<unsigned long>(before), static_cast<unsigned long>(limit.rlim_cur));
  }
}

// The connection limit that the process's descriptor limit can carry.
uint32_t WithinDescriptors(uint32_t wanted, uint32_t max_sessions) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t per_client = DescriptorsPerClient(max_sessions);
  const rlim_t kept = DescriptorsKeptByProcess() + per_client;
  const rlim_t fits = limit.rlim_cur > kept ? (limit.rlim_cur - kept) / per_client : 0;
  if (wanted != 0 && wanted <= fits) return wanted;
  const auto lowered = static_cast<uint32_t>(std::clamp<rlim_t>(fits, 1, UINT32_MAX));
  VNH_LOG(kLogWarning,
          "MaxConnections %u lowered to %u: the process may open %lu descriptors, a client "
          "%lu",
          wanted, lowered, static_cast<unsigned long>(limit.rlim_cur),
          static_cast<unsigned long>(per_client));
  return lowered;
}

// A time limit of seconds as a poll time-out: 0 (no limit) is -1; at most a
// day, within what the time-out carries.
int PollMs(uint32_t seconds) {
  constexpr uint32_t kMaxSeconds = 24u * 3600u;
  return seconds == 0 ? -1 : static_cast<int>(std::min(seconds, kMaxSeconds)) * 1000;
}

// ---- The connection hooks -------------------------------------------------------

DRV_Client* ClientOf(SVCXPRT* xprt) {
  return static_cast<DRV_Client*>(xprt->xp_client);
}

bool_t ConnectionOpened(SVCXPRT* xprt) {
  char name[kDrvClientNameSize];
  svc_peer_text(xprt, name, sizeof name);
  DRV_Client* client = DRV_ClientNew(name, client_limits);
  if (client == nullptr) {
    VNH_LOG(kLogError, "connection from %s refused: memory allocation failure", name);
    return kFalse;
  }
  xprt->xp_client = client;
  return kTrue;
}

// Runs on the connection's own thread, after its last request.
void ConnectionClosed(SVCXPRT* xprt) {
  DRV_Client* client = ClientOf(xprt);
  xprt->xp_client = nullptr;
  if (client == nullptr) return;
  if (dbsv_descriptor.clients != nullptr) {
    dbsv_descriptor.clients->End(client, dbsv_descriptor.table);
  }
  DRV_ClientRelease(client);
}

// The watcher saw the peer hang up while a request runs: a vanished client
// must not keep a statement running for nobody.
void PeerGone(SVCXPRT* xprt) {
  DRV_Client* client = ClientOf(xprt);
  if (client == nullptr || dbsv_descriptor.clients == nullptr) return;
  if (!client->gone.exchange(true)) {
    VNH_LOG(kLogNotice, "client %s has gone while a request runs: its calls are broken",
            client->name);
  }
  dbsv_descriptor.clients->Break(client);
}

}  // namespace

DbsvLimits dbsv_ReadLimits() {
  DbsvLimits l;
  l.max_sessions = NumberSetting(kVasMaxSessions);
  l.max_connections = WithinDescriptors(NumberSetting(kVasMaxConnections), l.max_sessions);
  l.max_per_host = NumberSetting(kVasMaxConnectionsPerHost);
  l.idle_seconds = NumberSetting(kVasIdleTimeout);
  l.max_handles = NumberSetting(kVasMaxHandles);
  l.max_request_bytes = NumberSetting(kVasMaxRequestBytes);
  l.request_seconds = NumberSetting(kVasRequestTimeout);
  l.send_seconds = NumberSetting(kVasSendTimeout);
  l.min_transfer_rate = NumberSetting(kVasMinTransferRate);
  l.max_memory_bytes = NumberSetting(kVasMaxMemoryBytes);
  l.max_pending_data = NumberSetting(kVasMaxPendingDataBytes);
  l.max_value_bytes = NumberSetting(kVasMaxValueBytes);
  l.cursor_file_mb = NumberSetting(kVasMaxCursorFileMB);
  l.cursor_file_total_mb = NumberSetting(kVasMaxCursorFileTotalMB);
  return l;
}

bool dbsv_ClientsInstall() {
  RaiseDescriptorLimit(NumberSetting(kVasMaxConnections), NumberSetting(kVasMaxSessions));
  const DbsvLimits l = dbsv_ReadLimits();
  client_limits = {.max_handles = l.max_handles, .max_sessions = l.max_sessions};
  dbsv_request_max_bytes = l.max_request_bytes;
  DRV_MemorySetLimits(l.max_memory_bytes, l.max_connections, l.max_pending_data, l.max_value_bytes);
  DRV_FilesSetLimits(uint64_t{l.cursor_file_mb} << 20, uint64_t{l.cursor_file_total_mb} << 20);
  svc_conn_limits limits;
  limits.max_connections = l.max_connections;
  limits.max_per_host = l.max_per_host;
  limits.idle_ms = PollMs(l.idle_seconds);
  limits.request_ms = PollMs(l.request_seconds);
  limits.reply_ms = PollMs(l.send_seconds);
  limits.min_bytes_per_second = l.min_transfer_rate;
  svc_set_conn_limits(limits);
  VNH_LOG(
      kLogDebug,
      "limits: %u connections, %u per host, %u s idle without a session, %u handles and %u "
      "sessions per client, %u bytes of arguments per call; requests in %u s and replies in %u s "
      "windows of %u bytes a second; %u bytes of pieces and rowsets, %u of pieces per client, %u "
      "per value",
      l.max_connections, l.max_per_host, l.idle_seconds, l.max_handles, l.max_sessions,
      l.max_request_bytes, l.request_seconds, l.send_seconds, l.min_transfer_rate,
      l.max_memory_bytes, l.max_pending_data, l.max_value_bytes);
  svc_conn_hooks hooks;
  hooks.opened = ConnectionOpened;
  hooks.closed = ConnectionClosed;
  hooks.peer_gone = PeerGone;
  return svc_set_conn_hooks(hooks) != kFalse;
}

bool dbsv_ServeDatagrams(SVCXPRT* xprt) {
  // Nothing tells datagram senders apart: the socket's datagrams are one
  // client, which never ends.
  DRV_Client* client = DRV_ClientNew("datagrams", client_limits);
  if (client == nullptr) return false;
  xprt->xp_client = client;
  if ((dbsv_descriptor.flags & kDrvThreaded) != 0) {
    if (!svcudp_serve_on_thread(xprt)) {
      VNH_LOG(kLogWarning, "no thread for the datagrams: the select loop serves them");
    }
  }
  return true;
}

}  // namespace vnh
