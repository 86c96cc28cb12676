// Server-side authentication: the flavour table and the three flavours.
// Nothing here allocates: credentials decode into the request's own area.
#include <iterator>

#include "rpc/svc_int.h"

namespace vnh {
namespace {

auth_stat _svcauth_null(svc_req*, const rpc_msg*, RequestCredentials*) {
  return AUTH_OK;
}

// Decodes the AUTH_UNIX body into the area's record, bounded by the body's
// declared length: a body shorter than its fields need is AUTH_BADCRED.
auth_stat _svcauth_unix(svc_req* request, const rpc_msg* msg, RequestCredentials* area) {
  const opaque_auth& cred = msg->rm_call.cb_cred;
  AuthUnixArea& u = area->unix_cred;
  u.parms = authunix_parms{};
  u.parms.aup_machname = u.machname;
  u.parms.aup_gids = u.gids;
  XDR xdrs;
  xdrmem_create(&xdrs, cred.oa_base, cred.oa_length, XDR_DECODE);
  if (!xdr_authunix_parms(&xdrs, &u.parms)) return AUTH_BADCRED;
  request->rq_clntcred = &u.parms;
  request->rq_xprt->xp_verf.oa_flavor = AUTH_NULL;
  request->rq_xprt->xp_verf.oa_length = 0;
  return AUTH_OK;
}

// Short-hand credentials are never issued by this server.
auth_stat _svcauth_short(svc_req*, const rpc_msg*, RequestCredentials*) {
  return AUTH_REJECTEDCRED;
}

using svcauth_fn = auth_stat (*)(svc_req*, const rpc_msg*, RequestCredentials*);
constexpr svcauth_fn kFlavours[] = {_svcauth_null, _svcauth_unix, _svcauth_short};

}  // namespace

auth_stat svc_authenticate(svc_req* request, const rpc_msg* msg, RequestCredentials* area) {
  request->rq_cred = msg->rm_call.cb_cred;
  request->rq_clntcred = nullptr;
  request->rq_xprt->xp_verf.oa_flavor = AUTH_NULL;
  request->rq_xprt->xp_verf.oa_length = 0;
  uint32_t flavour = msg->rm_call.cb_cred.oa_flavor;
  if (flavour >= std::size(kFlavours)) return AUTH_REJECTEDCRED;
  return kFlavours[flavour](request, msg, area);
}

}  // namespace vnh
