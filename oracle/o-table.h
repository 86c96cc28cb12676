// The Oracle driver's method table: the base of the method-table stack.
#pragma once

#include "server/drv.h"

namespace vnh {

// The Oracle driver's table, in process-wide storage: the failover wrappers
// replace some of its members in place at start-up, before the other layers
// copy it. Members the driver does not implement yet answer as the null
// driver's do.
[[nodiscard]] DRV_MethodTable* ORA_BaseTable();

}  // namespace vnh
