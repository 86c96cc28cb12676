// OCI entry points for LOB locators: read, write, length and character-set
// form (lob.h holds the rules). Reads with a callback and writes in more
// than one piece are not offered (ORA-03001).
#include "connection.h"
#include "lob.h"
#include "records.h"

using namespace vnh::ocisqlite;

namespace {

// A LOB call on `svchp`: the error handle, the locator and its session's
// connection, checked; the caller then holds `scope` for the work.
struct LobCall {
  ErrorHandle* err = nullptr;
  LobLocator* loc = nullptr;
  std::shared_ptr<Connection> conn;
};

// OCI_SUCCESS with `call` filled, or the status to return.
sword begin_lob_call(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, LobCall* call) {
  call->err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  call->loc = find_as<LobLocator>(locp, OCI_DTYPE_LOB);
  if (!find_handle(svchp, {OCI_HTYPE_SVCCTX}) || !call->loc) return OCI_INVALID_HANDLE;
  call->conn = connection_of(reinterpret_cast<Handle*>(svchp), call->err);
  return call->conn ? OCI_SUCCESS : OCI_ERROR;
}

// The checks made under the session's call_mutex.
sword check_in_session(const LobCall& call) {
  if (call.conn->closed) return set_error(call.err, kOraNotLoggedOn);
  if (int rc = check_locator(call.loc, call.conn)) return set_error(call.err, rc);
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                 void* bufp, ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm) {
  (void)ctxp, (void)csfrm;  // the form is the locator's
  LobCall call;
  if (sword rc = begin_lob_call(svchp, errhp, locp, &call)) return rc;
  if (!amtp) return set_error(call.err, kOraBadLobParameter);
  if (cbfp) return set_error(call.err, kOraUnimplemented);
  CallScope scope(call.conn.get());
  if (scope.broken()) return set_error(call.err, kOraCancelled);
  if (sword rc = check_in_session(call)) return rc;
  LobReadArgs args{*amtp, offset, bufp, bufl, csid == OCI_UTF16ID};
  return lob_read(call.loc, call.err, args, amtp);
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                  void* bufp, ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid,
                  ub1 csfrm) {
  (void)ctxp, (void)csfrm;  // the form is the locator's
  LobCall call;
  if (sword rc = begin_lob_call(svchp, errhp, locp, &call)) return rc;
  if (!amtp) return set_error(call.err, kOraBadLobParameter);
  if (piece != OCI_ONE_PIECE || cbfp) return set_error(call.err, kOraUnimplemented);
  CallScope scope(call.conn.get());
  if (scope.broken()) return set_error(call.err, kOraCancelled);
  if (sword rc = check_in_session(call)) return rc;
  LobWriteArgs args{*amtp, offset, bufp, buflen, csid == OCI_UTF16ID};
  return lob_write(call.conn.get(), call.loc, call.err, args, amtp);
}

sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
  LobCall call;
  if (sword rc = begin_lob_call(svchp, errhp, locp, &call)) return rc;
  if (!lenp) return set_error(call.err, kOraBadLobParameter);
  CallScope scope(call.conn.get());
  if (scope.broken()) return set_error(call.err, kOraCancelled);
  if (sword rc = check_in_session(call)) return rc;
  *lenp = static_cast<ub4>(lob_length(call.loc));
  return OCI_SUCCESS;
}

sword OCILobCharSetForm(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* locp, ub1* csfrm) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* loc = find_as<LobLocator>(locp, OCI_DTYPE_LOB);
  if (!find_handle(envhp, {OCI_HTYPE_ENV}) || !loc) return OCI_INVALID_HANDLE;
  if (!csfrm) return set_error(err, kOraBadLobParameter);
  if (loc->content == LobLocator::Content::Unset) return set_error(err, kOraInvalidLocator);
  *csfrm = loc->charset_form;
  return OCI_SUCCESS;
}

}  // extern "C"
