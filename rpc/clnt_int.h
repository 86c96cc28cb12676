// Helpers shared by the TCP and UDP clients (rpc/ only).
#pragma once

#include <cstdint>

#include "rpc/clnt.h"

namespace vnh {

// The first transaction id of a new client: process id ^ seconds ^ microseconds.
uint32_t clnt_initial_xid();

// Encodes a whole call: header, procedure, credentials, arguments.
[[nodiscard]] bool_t clnt_encode_call(XDR* xdrs, uint32_t xid, uint32_t program, uint32_t version,
                                      uint32_t procedure, AUTH* auth, xdrproc_t args_proc,
                                      void* args);

// After the reply header of the call decoded into reply: sets err, checks the
// verifier, decodes the results from xdrs, frees the verifier body.
[[nodiscard]] clnt_stat clnt_finish_reply(XDR* xdrs, rpc_msg* reply, AUTH* auth,
                                          xdrproc_t results_proc, void* results, rpc_err* err);

// Ignores SIGPIPE unless the process installed a handler of its own.
void clnt_ignore_sigpipe();

// Milliseconds of a time-out (negative fields count as 0).
inline int64_t clnt_timeout_ms(const timeval& t) {
  int64_t ms = int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000;
  return ms < 0 ? 0 : ms;
}

}  // namespace vnh
