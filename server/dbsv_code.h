// The dispatch routine of the agent's RPC program.
//
// dbsv_dispatch_2 is registered for program 300272, version 2 on every
// transport at start-up. It serves procedures 1 to 66 (not 54): decodes the
// arguments, runs the procedure's handler, which calls one slot of the top
// driver method table (dbsv_descriptor.table), sends the result and frees
// both records. Other procedure numbers get PROC_UNAVAIL, undecodable
// arguments GARBAGE_ARGS.
//
// It runs on every TCP connection's thread and on each UDP transport's
// thread at once, each call for the transport's client (xp_client, see
// server/drv_client.h); it keeps no state of its own except the
// process-wide TLS server context (rpc/svc_ssl.h) that set-option may
// create.
#pragma once

#include <cstdint>

#include "rpc/svc.h"

namespace vnh {

inline constexpr uint32_t kDbsvProgram = 300272;
inline constexpr uint32_t kDbsvVersion = 2;
inline constexpr uint32_t kDbsvLastProcedure = 66;

// Bytes that decoding the arguments of one call may allocate: the bound of
// what a connection's request in flight holds (setting "MaxRequestBytes" of
// the limits, 0: none). Arguments over it are answered with GARBAGE_ARGS and
// a warning in the log. Set at start-up, read-only after.
inline constexpr uint32_t kDbsvRequestMaxBytes = 32u << 20;
extern uint32_t dbsv_request_max_bytes;

void dbsv_dispatch_2(svc_req* request, SVCXPRT* xprt);

}  // namespace vnh
