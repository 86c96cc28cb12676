// Positioned operations (set-position's position, refresh, update, delete
// and add) and bulk operations by bookmark.
//
// Positioning (operation 0) is served. Refresh is not offered at all (43),
// and the operations that generate UPDATE, DELETE and INSERT statements from
// the key columns come with the keyset module: until then they answer
// kDaeNotCapable. Every value dataset and column list that passes to these
// operations is freed here, on every path.
#include <cstdlib>

#include "cursors/sc_s_int.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

enum : int32_t {
  kOpPosition = 0,
  kOpRefresh = 1,
  kOpUpdate = 2,
  kOpDelete = 3,
  kOpAdd = 4,
};

void Release(DAEDataset* values, uint16_t* columns) {
  DAEDatasetFree(&values);
  std::free(columns);
}

}  // namespace

int scs_p_SetPosOp(scs_p_State*, int32_t, int32_t operation, uint16_t** out_statuses,
                   uint32_t* out_count, DAEDataset* values, uint16_t* columns, uint16_t) {
  Release(values, columns);
  switch (operation) {
    case kOpPosition:
      return kDaeOk;
    case kOpRefresh:
      return kDaeNotCapable;
    case kOpUpdate:
    case kOpDelete:
    case kOpAdd:
      if (out_statuses == nullptr || out_count == nullptr) return kDaeInvalidArgument;
      return kDaeNotCapable;
    default:
      return kDaeOk;
  }
}

int scs_p_SetPosResume(scs_p_State* state, uint16_t** out_statuses, uint32_t* out_count) {
  if (state == nullptr) return kDaeInvalidArgument;
  if (state->pending_operation != kOpAdd) {
    const int rc = scs_p_SetRowPos(state, state->pending_row);
    if (rc != kDaeOk) return rc;
  }
  const int32_t type = state->cursor_type;
  if (type != kScsKeysetDriven && type != kScsDynamic && type != kScsStatic) return kDaeNotCapable;
  DAEDataset* values = state->pending_values;
  uint16_t* columns = state->pending_columns;
  const uint16_t n_columns = state->n_pending_columns;
  state->pending_values = nullptr;
  state->pending_columns = nullptr;
  state->n_pending_columns = 0;
  return scs_p_SetPosOp(state, state->pending_row, state->pending_operation, out_statuses,
                        out_count, values, columns, n_columns);
}

int scs_BulkOperations(uint32_t cursor, uint16_t operation, const uint32_t* bookmarks, uint16_t,
                       DAEDataset* values, uint16_t* columns, uint16_t, uint16_t** out_statuses,
                       uint16_t* out_row_count, RowStatusSet** out_set) {
  Release(values, columns);
  if (out_statuses != nullptr) *out_statuses = nullptr;
  if (out_row_count != nullptr) *out_row_count = 0;
  if (out_set != nullptr) *out_set = nullptr;
  ScsHold hold;
  if (!hold.Acquire(cursor)) return kDaeInvalidArgument;
  if (operation == kOpAdd || bookmarks == nullptr) return kDaeGeneralError;
  return kDaeNotCapable;
}

}  // namespace vnh
