// Pieces every client shares: the creation error, turning a decoded reply
// into a call status, the AUTH_NULL authenticator, the call header.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "rpc/clnt.h"
#include "rpc/clnt_int.h"

namespace vnh {

// Set by the client creation functions. Being per thread, creations on different threads do not
// overwrite each other's reason.
thread_local rpc_err rpc_createerr;

namespace {

// Maps the status of an accepted reply to a call status. Any value not listed becomes RPC_FAILED.
clnt_stat accepted_status(uint32_t ar_stat) {
  switch (ar_stat) {
    case SUCCESS:
      return RPC_SUCCESS;
    case PROG_UNAVAIL:
      return RPC_PROGUNAVAIL;
    case PROG_MISMATCH:
      return RPC_PROGVERSMISMATCH;
    case PROC_UNAVAIL:
      return RPC_PROCUNAVAIL;
    case GARBAGE_ARGS:
      return RPC_CANTDECODEARGS;
    case SYSTEM_ERR:
      return RPC_SYSTEMERROR;
    default:
      return RPC_FAILED;
  }
}

// ---- AUTH_NULL -------------------------------------------------------------------

void authnone_nextverf(AUTH*) {}
bool_t authnone_marshal(AUTH* auth, XDR* xdrs) {
  return xdr_opaque_auth(xdrs, &auth->ah_cred) && xdr_opaque_auth(xdrs, &auth->ah_verf);
}
bool_t authnone_validate(AUTH*, opaque_auth*) {
  return kTrue;
}
// AUTH_NULL has no fresh credentials to offer. A call that gets RPC_AUTHERROR therefore stops
// retrying after its first attempt.
bool_t authnone_refresh(AUTH*) {
  return kFalse;
}
void authnone_destroy(AUTH*) {}

constexpr auth_ops kAuthNoneOps = {
    .ah_nextverf = authnone_nextverf,
    .ah_marshal = authnone_marshal,
    .ah_validate = authnone_validate,
    .ah_refresh = authnone_refresh,
    .ah_destroy = authnone_destroy,
};

// The single instance that every authnone_create caller shares, which is why destroying it does
// nothing; its credential and verifier are both _null_auth.
AUTH g_auth_none = {_null_auth, _null_auth, &kAuthNoneOps, nullptr};

}  // namespace

void _seterr_reply(const rpc_msg* msg, rpc_err* err) {
  const reply_body& r = msg->rm_reply;
  if (r.rp_stat == MSG_ACCEPTED) {
    err->re_status = accepted_status(r.rp_acpt.ar_stat);
    // The supported version range is copied only for a program version mismatch; other accepted
    // statuses leave re_vers untouched.
    if (err->re_status == RPC_PROGVERSMISMATCH) {
      err->re_vers.low = r.rp_acpt.ar_vers.low;
      err->re_vers.high = r.rp_acpt.ar_vers.high;
    }
    return;
  }
  if (r.rp_stat == MSG_DENIED && r.rp_rjct.rj_stat == RPC_MISMATCH) {
    err->re_status = RPC_VERSMISMATCH;
    err->re_vers.low = r.rp_rjct.rj_vers.low;
    err->re_vers.high = r.rp_rjct.rj_vers.high;
  } else if (r.rp_stat == MSG_DENIED && r.rp_rjct.rj_stat == AUTH_ERROR) {
    err->re_status = RPC_AUTHERROR;
    err->re_why = static_cast<auth_stat>(r.rp_rjct.rj_why);
  } else {
    err->re_status = RPC_FAILED;
  }
}

AUTH* authnone_create() {
  return &g_auth_none;
}

uint32_t clnt_initial_xid() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(now.tv_sec) ^
         static_cast<uint32_t>(now.tv_usec);
}

bool_t clnt_encode_call(XDR* xdrs, uint32_t xid, uint32_t program, uint32_t version,
                        uint32_t procedure, AUTH* auth, xdrproc_t args_proc, void* args) {
  // The call header in wire order: xid, message type, RPC version, program, version, procedure.
  // The array is not const because xdr_u_int takes a pointer.
  uint32_t fields[] = {xid, CALL, RPC_MSG_VERSION, program, version, procedure};
  for (uint32_t& f : fields) {
    if (!xdr_u_int(xdrs, &f)) return kFalse;
  }
  // Credential and verifier follow the header, then the arguments with no size bound; the first
  // failing step ends the encoding.
  return auth->ah_ops->ah_marshal(auth, xdrs) && args_proc(xdrs, args, kXdrNoBound);
}

clnt_stat clnt_finish_reply(XDR* xdrs, rpc_msg* reply, AUTH* auth, xdrproc_t results_proc,
                            void* results, rpc_err* err) {
  _seterr_reply(reply, err);
  accepted_reply& ar = reply->rm_reply.rp_acpt;
  // The verifier is checked and the results decoded only when the reply reported success;
  // otherwise the status from the reply stands.
  if (err->re_status == RPC_SUCCESS) {
    if (!auth->ah_ops->ah_validate(auth, &ar.ar_verf)) {
      err->re_status = RPC_AUTHERROR;
      err->re_why = AUTH_BADVERF;
    } else if (results_proc != nullptr && !results_proc(xdrs, results, kXdrNoBound)) {
      err->re_status = RPC_CANTDECODERES;
    }
  }
  // Frees the decoded verifier body whatever the outcome. This leaves xdrs in XDR_FREE, so a
  // caller must set x_op again before reusing the stream.
  if (ar.ar_verf.oa_base != nullptr) {
    xdrs->x_op = XDR_FREE;
    (void)xdr_opaque_auth(xdrs, &ar.ar_verf);  // frees the body decoding allocated
  }
  return err->re_status;
}

void clnt_ignore_sigpipe() {
  struct sigaction current {};
  // Leaves SIGPIPE alone when its setting cannot be read or when it is already ignored or handled
  // by the process.
  if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &ignore, nullptr);  // best effort: writes also use MSG_NOSIGNAL
}

}  // namespace vnh
