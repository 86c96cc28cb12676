// Row versions of dynamic cursors: digests of the rows a dynamic cursor has
// shown, kept in the VNHRVC table through a side connection, so that a later
// fetch can tell which rows other users changed.
//
// This file holds the per-cursor record, which every scroll state carries,
// and the entry points the scroll state's life cycle calls. Row versions
// are kept only for dynamic cursors, which are not built yet: opening a
// record answers kDaeNotCapable, and a record that was never opened deletes
// and closes as a no-op, so no statement on VNHRVC is ever sent.
#pragma once

#include <cstdint>

#include "server/drv.h"

namespace vnh {

// The environment's entry for one side connection (owned by that list).
struct RV_SideConn;

struct RowVerCtx {
  RV_SideConn* side = nullptr;  // the side connection's entry; none until opened (borrowed)
  uint32_t hconn = 0;           // connection handle of the cursor's connection
  uint32_t hcurs = 0;           // the cursor's handle
  uint32_t side_cursor = 0;     // cursor on the side connection; 0 until opened
};

// Opens the side connection and cursor for a dynamic cursor. kDaeNotCapable
// for now.
[[nodiscard]] int scs_p_RowVerOpen(RowVerCtx* context, const DRV_Descriptor* lower, uint32_t conn,
                                   uint32_t cursor, uint32_t row_array_flag);

// Removes the cursor's rows from VNHRVC: 0 when the record was never opened.
[[nodiscard]] int scs_p_RowVerDelete(RowVerCtx* context);

// Drops the record's hold on its side connection: always 0.
int scs_p_RowVerClose(RowVerCtx* context);

}  // namespace vnh
