// Handlers of the XA procedures (56 to 65). Their results are X/Open XA
// return codes, not agent error codes; XA recover answers the number of
// transaction identifiers found.
#include <algorithm>
#include <cstdlib>

#include "server/dbsv_handlers.h"
#include "server/wire_alloc.h"

namespace vnh {

void dbsv_XaClose_2(svc_req*, XaCloseArgs* args, IntValRes* res) {
  res->value = DrvTop().XaClose(args->conn, args->info, args->rmid, args->flags);
}

void dbsv_XaCommit_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaCommit(args->conn, args->xid, args->rmid, args->flags);
}

void dbsv_XaComplete_2(svc_req*, XaCompleteArgs* args, XaCompleteRes* res) {
  res->value = 0;
  res->code = DrvTop().XaComplete(args->conn, args->handle, &res->value, args->rmid, args->flags);
}

void dbsv_XaEnd_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaEnd(args->conn, args->xid, args->rmid, args->flags);
}

void dbsv_XaForget_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaForget(args->conn, args->xid, args->rmid, args->flags);
}

void dbsv_XaOpen_2(svc_req*, XaOpenArgs* args, IntValRes* res) {
  res->value = DrvTop().XaOpen(args->conn, args->threads, args->info, args->rmid, args->flags);
}

void dbsv_XaPrepare_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaPrepare(args->conn, args->xid, args->rmid, args->flags);
}

void dbsv_XaRecover_2(svc_req*, XaRecoverArgs* args, XaRecoverRes* res) {
  // At least one identifier; at most what one reply carries (a client asks
  // again for the rest of the scan).
  const int32_t size =
      std::clamp<int32_t>(args->count, 1, static_cast<int32_t>(kProtoMaxRecoverXids));
  XID* xids = wire_alloc_array<XID>(static_cast<size_t>(size));
  if (xids == nullptr) {
    res->count = kXaRmError;
    return;
  }
  const int found = DrvTop().XaRecover(args->conn, xids, size, args->rmid, args->flags);
  if (found <= 0) {
    std::free(xids);
    res->count = found;
    return;
  }
  res->count = std::min(found, size);  // never more than the array holds
  res->n_xids = static_cast<uint32_t>(res->count);
  res->xids = xids;
}

void dbsv_XaRollback_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaRollback(args->conn, args->xid, args->rmid, args->flags);
}

void dbsv_XaStart_2(svc_req*, XidArgs* args, IntValRes* res) {
  res->value = DrvTop().XaStart(args->conn, args->xid, args->rmid, args->flags);
}

}  // namespace vnh
