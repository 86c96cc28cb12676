// The agent's clients on its transports, and the limits (see dbsv_client.h).
//
// Groups, in order: the limits; the connection hooks; the entry points.
#include "server/dbsv_client.h"

#include <sys/resource.h>

#include <algorithm>

#include "runtime/log.h"
#include "server/dbsv_code.h"
#include "server/dbsv_main.h"
#include "server/drv_client.h"
#include "server/drv_memory.h"
#include "server/vas.h"

namespace vnh {
namespace {

// Descriptors one client connection may keep open (its socket, its session's
// database files, spill files), and those kept for the process itself: the
// connection limit is lowered until the descriptors fit.
constexpr uint32_t kDescriptorsPerConnection = 6;
constexpr uint32_t kDescriptorsReserved = 64;

// Read once by dbsv_ClientsInstall, before any client exists.
uint32_t max_handles = 0;

uint32_t NumberSetting(int code) {
  uint32_t value = 0;
  (void)vas_get(code, &value, kVasNumber, sizeof value);  // (void): a valid request
  return value;
}

// The connection limit that the process's descriptor limit can carry.
uint32_t WithinDescriptors(uint32_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room =
      limit.rlim_cur > kDescriptorsReserved ? limit.rlim_cur - kDescriptorsReserved : 0;
  const rlim_t fits = room / kDescriptorsPerConnection;
  if (wanted != 0 && wanted <= fits) return wanted;
  const auto lowered = static_cast<uint32_t>(fits > 0 ? fits : 1);
  VNH_LOG(kLogWarning, "MaxConnections %u lowered to %u: the process may open %lu descriptors",
          wanted, lowered, static_cast<unsigned long>(limit.rlim_cur));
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
  DRV_Client* client = DRV_ClientNew(name, max_handles);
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
  l.max_connections = WithinDescriptors(NumberSetting(kVasMaxConnections));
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
  return l;
}

bool dbsv_ClientsInstall() {
  const DbsvLimits l = dbsv_ReadLimits();
  max_handles = l.max_handles;
  dbsv_request_max_bytes = l.max_request_bytes;
  DRV_MemorySetLimits(l.max_memory_bytes, l.max_connections, l.max_pending_data, l.max_value_bytes);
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
      "limits: %u connections, %u per host, %u s idle without a session, %u handles per client, "
      "%u bytes of arguments per call; requests in %u s and replies in %u s windows of %u "
      "bytes a second; %u bytes of pieces and rowsets, %u of pieces per client, %u per value",
      l.max_connections, l.max_per_host, l.idle_seconds, l.max_handles, l.max_request_bytes,
      l.request_seconds, l.send_seconds, l.min_transfer_rate, l.max_memory_bytes,
      l.max_pending_data, l.max_value_bytes);
  svc_conn_hooks hooks;
  hooks.opened = ConnectionOpened;
  hooks.closed = ConnectionClosed;
  hooks.peer_gone = PeerGone;
  return svc_set_conn_hooks(hooks) != kFalse;
}

bool dbsv_ServeDatagrams(SVCXPRT* xprt) {
  // Nothing tells datagram senders apart: the socket's datagrams are one
  // client, which never ends.
  DRV_Client* client = DRV_ClientNew("datagrams", max_handles);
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
