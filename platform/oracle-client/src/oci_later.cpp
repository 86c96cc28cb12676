// Entry points whose part of the library is not built yet: piecewise
// operations and LOB access. They exist so that programs
// link; each fails with ORA-03001 "unimplemented feature".
#include "records.h"

using namespace vnh::ocisqlite;

namespace {

sword unimplemented(OCIError* errhp) {
  return set_error(find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR), kOraUnimplemented);
}

}  // namespace

extern "C" {

sword OCIStmtGetPieceInfo(OCIStmt*, OCIError* errhp, void**, ub4*, ub1*, ub4*, ub4*, ub1*) {
  return unimplemented(errhp);
}

sword OCIStmtSetPieceInfo(void*, ub4, OCIError* errhp, const void*, ub4*, ub1, const void*, ub2*) {
  return unimplemented(errhp);
}

sword OCILobRead(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub4*, ub4, void*, ub4, void*,
                 OCICallbackLobRead, ub2, ub1) {
  return unimplemented(errhp);
}

sword OCILobWrite(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub4*, ub4, void*, ub4, ub1, void*,
                  OCICallbackLobWrite, ub2, ub1) {
  return unimplemented(errhp);
}

sword OCILobGetLength(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub4*) {
  return unimplemented(errhp);
}

sword OCILobCharSetForm(OCIEnv*, OCIError* errhp, const OCILobLocator*, ub1*) {
  return unimplemented(errhp);
}

}  // extern "C"
