// Transparent application failover: when the Oracle server of a connection
// is lost, OCI re-establishes the session by itself and calls back into the
// driver while it does so. The callback records the progress on the OCI
// connection and makes OCI retry at the connection's interval up to its
// maximum; wrappers around 35 of the Oracle driver's operations turn a
// completed or aborted failover into the codes 183 ("Failover completed.")
// and 184 ("Failover aborted.") so that the client learns of it.
//
// Start with ORA_p_FailoverCallback and db_TAF_CheckCompletionState in
// o-taf.cpp. The callback is registered at log-on (oci/db-conn.cpp) when
// VNH_TAF_ENABLE is on; a client hears of failovers only after it set the
// connection's failover option (kInfoOptFailover, server/info_codes.h).
//
// States of DB_Conn::failover_state (the OCI event last seen):
//
//   none --BEGIN--> BEGIN --ERROR--> ERROR --(retry)--> ... --REAUTH--> REAUTH
//     ^               |                 | (retries used up)             |
//     |               +--ABORT--> ABORT <--------+-------------- END <---+
//     +---- reported once by the next wrapped operation (183 / 184) ----+
//
// From BEGIN until END or ABORT the failing call's thread holds
// DB_Conn::failover_mutex, the retry sleeps included; a wrapper that checks
// the state waits for it. Lock order: the connection's request mutex, then
// failover_mutex.
#pragma once

#include <cstdint>

#include "server/diag.h"
#include "server/drv.h"

namespace vnh {

struct ORA_Conn;

// Writes the 35 wrappers into their members of the Oracle driver's own
// table, in place (before any layer copies it); they call the Oracle
// operations directly.
void TAF_InstallWrappers(DRV_MethodTable* oracle_table);

// The failover callback OCI calls (its OCICallbackFailover): fo_ctx is the
// DB_Conn. Returns 0, or OCI_FO_RETRY to make OCI try again.
int32_t ORA_p_FailoverCallback(void* svcctx, void* envctx, void* fo_ctx, uint32_t fo_type,
                               uint32_t fo_event);

// The result of an operation on conn after a failover it met: unchanged
// without one; 183 or 184 for a successful result; a failed result stays
// and the failover's code is appended to diag (the diagnostics of the
// operation's handle). The caller holds the connection's request mutex.
[[nodiscard]] int db_TAF_CheckCompletionState(ORA_Conn* conn, ORA_DiagList* diag, int result);

// The name of a failover type for the log: "NONE", "SESSION", "SELECT",
// "TRANSACTION", else "UNKNOWN".
[[nodiscard]] const char* ORA_p_FailoverTypeName(uint32_t fo_type);

}  // namespace vnh
