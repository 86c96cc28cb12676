// The driver descriptor: the one process-wide entry to the driver method
// table that every database operation goes through.
//
// The method table itself is declared elsewhere; here it is only named.
#pragma once

#include <cstdint>

namespace vnh {

struct DRV_MethodTable;

// Flag of DRV_Descriptor::flags: TCP transports serve each accepted
// connection on a thread of its own.
inline constexpr uint32_t kDrvThreaded = 2;

struct DRV_Descriptor {
  uint32_t flags = 0;                // kDrvThreaded ...
  DRV_MethodTable* table = nullptr;  // the top layer's table
};

// Builds the method-table stack into the descriptor. Cannot fail; returns 0.
int DB_EngineInit(DRV_Descriptor* descriptor);

}  // namespace vnh
