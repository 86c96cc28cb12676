// What the Oracle driver does for a client as a whole (server/drv_client.h):
// releasing everything it still owns when its connection ends, and breaking
// its calls when it vanishes while one runs.
#pragma once

#include "server/drv.h"

namespace vnh {

// The driver's DRV_ClientOps, for the descriptor.
[[nodiscard]] const DRV_ClientOps* ORA_ClientOps();

// DRV_ClientOps::End: with client as the current client, disconnects each
// of its connections through `top` (which ends their cursors in every
// layer: scroll states, auxiliary cursors, row-version side connections,
// XA contexts; transactions rolled back), frees any cursor left, and
// terminates each initialise request it did not terminate. Logged.
void ORA_ClientEnd(DRV_Client* client, const DRV_MethodTable* top);

// DRV_ClientOps::Break: breaks the call in progress on each of client's
// connections (its side connections too). Any thread, no lock held.
void ORA_ClientBreak(DRV_Client* client);

}  // namespace vnh
