// Installation of the method-table stack into the driver descriptor.
//
// For now the descriptor only gets its flags: no driver layer is installed
// yet, so the table stays empty.
#include "server/drv.h"

namespace vnh {

int DB_EngineInit(DRV_Descriptor* descriptor) {
  descriptor->flags = kDrvThreaded;
  return 0;
}

}  // namespace vnh
