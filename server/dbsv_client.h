// The agent's clients on its transports (server/drv_client.h): one per
// accepted TCP connection, made when it is accepted and ended, with
// everything it still owns, when it closes; one for the datagrams of each UDP
// socket. And the limits that keep one client from exhausting the agent,
// read from the "Limits" settings (server/vas.h).
//
// Start-up calls dbsv_ClientsInstall before the transports exist, and
// dbsv_ServeDatagrams for each UDP transport once every transport is
// registered.
#pragma once

#include <cstdint>

#include "rpc/svc.h"

namespace vnh {

// The limits as the settings give them (0: no limit).
struct DbsvLimits {
  uint32_t max_connections = 0;       // MaxConnections, lowered to what the descriptor limit allows
  uint32_t max_per_host = 0;          // MaxConnectionsPerHost
  uint32_t idle_seconds = 0;          // IdleTimeout: of a connection without a session
  uint32_t max_handles = 0;           // MaxHandles: connection and cursor handles per client
  uint32_t max_sessions = 0;          // MaxSessions: sessions and XA branches per client
  uint32_t max_request_bytes = 0;     // MaxRequestBytes: what one call's arguments may allocate
  uint32_t request_seconds = 0;       // RequestTimeout: window of a request's arrival
  uint32_t send_seconds = 0;          // SendTimeout: window of a reply's leaving
  uint32_t min_transfer_rate = 0;     // MinTransferRate: bytes a second past the first window
  uint32_t max_memory_bytes = 0;      // MaxMemoryBytes: pieces and rowsets held, process-wide
  uint32_t max_pending_data = 0;      // MaxPendingDataBytes: a client's data-at-execution pieces
  uint32_t max_value_bytes = 0;       // MaxValueBytes: one value sent in pieces
  uint32_t cursor_file_mb = 0;        // MaxCursorFileMB: a client's cursor spill files
  uint32_t cursor_file_total_mb = 0;  // MaxCursorFileTotalMB: every client's
};
[[nodiscard]] DbsvLimits dbsv_ReadLimits();

// Gives the RPC runtime the limits and the connection hooks (which start the
// watcher of vanished clients). False when the watcher cannot start.
[[nodiscard]] bool dbsv_ClientsInstall();

// Gives a UDP transport its client and, when the descriptor asks for
// threads, a thread of its own. False when memory runs out.
[[nodiscard]] bool dbsv_ServeDatagrams(SVCXPRT* xprt);

}  // namespace vnh
