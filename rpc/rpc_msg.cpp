// Codecs of the RPC message headers: credentials and verifiers, the call
// message (with an inline fast path for decoding), the reply message and
// its accepted and rejected bodies.
#include <cstdlib>

#include "rpc/svc.h"

namespace vnh {
namespace {

// Decodes a credential or verifier body of auth->oa_length bytes into
// oa_base, allocating it when null; inline when the stream can.
bool_t decode_auth_body(XDR* xdrs, opaque_auth* auth) {
  if (auth->oa_length > MAX_AUTH_BYTES) return kFalse;
  if (auth->oa_length == 0) return kTrue;
  if (auth->oa_base == nullptr) {
    auth->oa_base = static_cast<char*>(std::calloc(auth->oa_length, 1));
    if (auth->oa_base == nullptr) return kFalse;
  }
  const uint8_t* in = xdr_inline(xdrs, xdr_rndup(auth->oa_length));
  if (in == nullptr) return xdr_opaque(xdrs, auth->oa_base, auth->oa_length);
  for (uint32_t i = 0; i < auth->oa_length; ++i) auth->oa_base[i] = static_cast<char>(in[i]);
  return kTrue;
}

// The 32-byte start of a call: xid .. credential length, from the buffer.
bool_t decode_call_start_inline(const uint8_t* in, rpc_msg* msg) {
  msg->rm_xid = xdr_get_be32(in);
  msg->rm_direction = xdr_get_be32(in + 4);
  if (msg->rm_direction != CALL) return kFalse;
  call_body& c = msg->rm_call;
  c.cb_rpcvers = xdr_get_be32(in + 8);
  if (c.cb_rpcvers != RPC_MSG_VERSION) return kFalse;
  c.cb_prog = xdr_get_be32(in + 12);
  c.cb_vers = xdr_get_be32(in + 16);
  c.cb_proc = xdr_get_be32(in + 20);
  c.cb_cred.oa_flavor = xdr_get_be32(in + 24);
  c.cb_cred.oa_length = xdr_get_be32(in + 28);
  return kTrue;
}

// The rest of a call whose first 32 bytes came inline.
bool_t decode_callmsg_after(XDR* xdrs, const uint8_t* start, rpc_msg* msg) {
  call_body& c = msg->rm_call;
  if (!decode_call_start_inline(start, msg) || !decode_auth_body(xdrs, &c.cb_cred)) return kFalse;
  const uint8_t* verf = xdr_inline(xdrs, 2 * kXdrUnit);
  if (verf != nullptr) {
    c.cb_verf.oa_flavor = xdr_get_be32(verf);
    c.cb_verf.oa_length = xdr_get_be32(verf + 4);
  } else if (!xdr_u_int(xdrs, &c.cb_verf.oa_flavor) || !xdr_u_int(xdrs, &c.cb_verf.oa_length)) {
    return kFalse;
  }
  return decode_auth_body(xdrs, &c.cb_verf);
}

bool_t callmsg_by_fields(XDR* xdrs, rpc_msg* msg) {
  call_body& c = msg->rm_call;
  return xdr_u_long(xdrs, &msg->rm_xid) && xdr_u_int(xdrs, &msg->rm_direction) &&
         msg->rm_direction == CALL && xdr_u_long(xdrs, &c.cb_rpcvers) &&
         c.cb_rpcvers == RPC_MSG_VERSION && xdr_u_long(xdrs, &c.cb_prog) &&
         xdr_u_long(xdrs, &c.cb_vers) && xdr_u_long(xdrs, &c.cb_proc) &&
         xdr_opaque_auth(xdrs, &c.cb_cred) && xdr_opaque_auth(xdrs, &c.cb_verf);
}

}  // namespace

bool_t xdr_opaque_auth(XDR* xdrs, opaque_auth* auth) {
  return xdr_u_int(xdrs, &auth->oa_flavor) &&
         xdr_bytes(xdrs, &auth->oa_base, &auth->oa_length, MAX_AUTH_BYTES);
}

bool_t xdr_des_block(XDR* xdrs, uint8_t (*block)[8]) {
  return xdr_opaque(xdrs, *block, 8);
}

bool_t xdr_callmsg(XDR* xdrs, rpc_msg* msg) {
  if (xdrs->x_op == XDR_DECODE) {
    // Fast path: the header start straight from the stream's buffer. Streams
    // that cannot offer it (scrambled fragments, short buffers) consume
    // nothing and go field by field.
    const uint8_t* start = xdr_inline(xdrs, 8 * kXdrUnit);
    if (start != nullptr) return decode_callmsg_after(xdrs, start, msg);
  }
  if (xdrs->x_op == XDR_ENCODE && (msg->rm_call.cb_cred.oa_length > MAX_AUTH_BYTES ||
                                   msg->rm_call.cb_verf.oa_length > MAX_AUTH_BYTES)) {
    return kFalse;
  }
  return callmsg_by_fields(xdrs, msg);
}

bool_t xdr_accepted_reply(XDR* xdrs, accepted_reply* reply) {
  if (!xdr_opaque_auth(xdrs, &reply->ar_verf) || !xdr_u_int(xdrs, &reply->ar_stat)) return kFalse;
  switch (reply->ar_stat) {
    case SUCCESS:
      if (reply->ar_results.proc == nullptr) return kTrue;
      return reply->ar_results.proc(xdrs, reply->ar_results.where, kXdrNoBound);
    case PROG_MISMATCH:
      return xdr_u_long(xdrs, &reply->ar_vers.low) && xdr_u_long(xdrs, &reply->ar_vers.high);
    default:
      return kTrue;
  }
}

bool_t xdr_rejected_reply(XDR* xdrs, rejected_reply* reply) {
  if (!xdr_u_int(xdrs, &reply->rj_stat)) return kFalse;
  switch (reply->rj_stat) {
    case RPC_MISMATCH:
      return xdr_u_long(xdrs, &reply->rj_vers.low) && xdr_u_long(xdrs, &reply->rj_vers.high);
    case AUTH_ERROR:
      return xdr_u_int(xdrs, &reply->rj_why);
    default:
      return kFalse;
  }
}

bool_t xdr_replymsg(XDR* xdrs, rpc_msg* msg) {
  if (!xdr_u_long(xdrs, &msg->rm_xid) || !xdr_u_int(xdrs, &msg->rm_direction) ||
      msg->rm_direction != REPLY || !xdr_u_int(xdrs, &msg->rm_reply.rp_stat)) {
    return kFalse;
  }
  switch (msg->rm_reply.rp_stat) {
    case MSG_ACCEPTED:
      return xdr_accepted_reply(xdrs, &msg->rm_reply.rp_acpt);
    case MSG_DENIED:
      return xdr_rejected_reply(xdrs, &msg->rm_reply.rp_rjct);
    default:
      return kFalse;
  }
}

}  // namespace vnh
