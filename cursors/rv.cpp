// Row versions (see rv.h): the entry points of the scroll state's life cycle.
#include "cursors/rv.h"

#include "server/dae_errors.h"

namespace vnh {

int scs_p_RowVerOpen(RowVerCtx*, const DRV_Descriptor*, uint32_t, uint32_t, uint32_t) {
  return kDaeNotCapable;
}

int scs_p_RowVerDelete(RowVerCtx* context) {
  if (context == nullptr || context->side_cursor == 0) return kDaeOk;
  return kDaeNotCapable;
}

int scs_p_RowVerClose(RowVerCtx* context) {
  if (context != nullptr) *context = RowVerCtx{};
  return kDaeOk;
}

}  // namespace vnh
