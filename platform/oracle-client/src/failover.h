// Transparent application failover over simulated server losses
// (simulate_server_loss in ocisqlite_hooks.h).
//
// Every OCI call that goes to the server first passes reach_server. When
// the session's server is lost the call fails over, on its own thread:
//   1. the failover callback of the session's server handle hears
//      OCI_FO_BEGIN (no callback: the same steps run silently);
//   2. reconnection attempts follow; each failing one tells the callback
//      OCI_FO_ERROR and goes on only when it answers OCI_FO_RETRY (an
//      unrecoverable loss tells it OCI_FO_ABORT and makes no attempt);
//   3. on success a new connection of the same user replaces the session's
//      connection: its statements move over (open cursors keep their rows
//      under OCI_FO_SELECT failover, end under OCI_FO_SESSION), an open
//      transaction is lost; the callback hears OCI_FO_REAUTH, then OCI_FO_END.
// A failover that ends without a connection leaves the session without a
// server: ORA-03113 for the call, ORA-03114 for every later one.
//
// Locks: none of the library's is held while the callback runs; the lost
// connection's failover_mutex makes two calls that meet the same loss fail
// over once (the second goes on with the new connection).
#ifndef OCISQLITE_FAILOVER_H
#define OCISQLITE_FAILOVER_H

#include <memory>

#include "connection.h"
#include "error.h"

namespace vnh::ocisqlite {

// What the call that meets a lost server was doing: whether it can go on.
enum class RoundTrip {
  Query,     // a query executes again on the new connection
  Change,    // DML, DDL, PL/SQL: ORA-25408, it cannot be replayed safely
  Fetch,     // goes on with the rows kept (or ORA-25401 under session failover)
  Commit,    // nothing left to commit
  Rollback,  // nothing left to roll back
  Other,     // describe, server version: go on
};

// Counts the round trip of a call on `*conn` (the caller holds no session
// lock) and fails over when the session's server is lost; `*conn` then
// names the new connection. OCI_SUCCESS when the call goes on, else its
// status with `err` set.
[[nodiscard]] sword reach_server(std::shared_ptr<Connection>* conn, ErrorHandle* err,
                                 RoundTrip trip);

}  // namespace vnh::ocisqlite

#endif
