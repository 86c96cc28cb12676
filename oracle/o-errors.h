// Get-errors: a driver handle's diagnostics handed to the client as texts.
#pragma once

#include <cstdint>

#include "server/wire.h"

namespace vnh {

// Slot 2. The handle is looked up as a cursor, a connection, then an
// environment (21 when none). The oldest diagnostics, at most kStrListMax,
// become texts "[Oracle Server]<message>[SQLSTATE:<state>]" (a node without
// message gives ""); they leave the list, the rest stay queued for the next
// call. out->native_error is the first one's native error. 0, 21, or 16
// (the list is kept then). The caller frees the texts (FreeStrArray).
[[nodiscard]] int ORA_GetErrors(uint32_t handle, StrList* out);

}  // namespace vnh
