// The stacking protocol every layer of the method table follows, and the
// completeness check of a table.
#include <cstring>

#include "server/drv.h"

namespace vnh {

void DRV_InstallLayer(DRV_Descriptor* descriptor, DRV_Layer* layer,
                      void (*override)(DRV_MethodTable* table)) {
  // A second install must not copy the layer's own table into itself and
  // stack it twice: it only makes the layer the top again.
  if (layer->lower.table == nullptr) {
    layer->table = *descriptor->table;
    layer->lower = *descriptor;
    override(&layer->table);
  }
  descriptor->table = &layer->table;
}

bool DRV_TableComplete(const DRV_MethodTable& table) {
  using Slot = void (*)();
  Slot slots[kDrvSlotCount];
  std::memcpy(slots, &table, sizeof slots);
  for (Slot slot : slots) {
    if (slot == nullptr) return false;
  }
  return true;
}

}  // namespace vnh
