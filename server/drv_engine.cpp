// DB_EngineInit: the method-table stack of the agent process. Linked into
// the executable only, because the driver layers it will stack live in
// libraries that depend on the server library.
//
// The base of the stack is the Oracle driver's table.
#include "cursors/sc_s.h"
#include "oracle/o-client.h"
#include "oracle/o-table.h"
#include "oracle/o-taf.h"
#include "oracle/o-xathread.h"
#include "server/drv.h"

namespace vnh {

int DB_EngineInit(DRV_Descriptor* descriptor) {
  descriptor->flags = kDrvThreaded;
  descriptor->table = ORA_BaseTable();
  descriptor->clients = ORA_ClientOps();
  TAF_InstallWrappers(ORA_BaseTable());
  SCS_InstallLayer(descriptor);
  (void)XT_Init(descriptor);  // the flags are set: it installs
  return 0;
}

}  // namespace vnh
