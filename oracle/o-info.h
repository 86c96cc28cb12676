// Get-info of the Oracle driver: the answers about the driver, its
// connections and cursors that clients and the layers above ask for, and the
// type map.
//
// Start with ORA_GetInfo in o-info.cpp. A property is named by one 32-bit
// identifier 0xCTSSNNNN:
//   C  (bits 28-31) class: 1 driver (environment handle), 2 connection,
//                   3 statement (cursor handle)
//   T  (bits 24-27) value type: 1 text, 2 number (u32)
//   SS (bits 16-23) group: 0x01 attributes, 0x03 options, 0x04 information
//                   items
//   NNNN            the item; for information items and options the ODBC
//                   number of the item
// Information items are answered in either value type (a text item asked as
// a number gives 0, a number item asked as text the empty text); every
// other identifier is answered only as listed in o-info.cpp. Set-option is
// in o-option.h.
//
// The answers are constant tables or read the records under the request
// mutex of the handle's connection. Asking some attributes also marks the
// connection (dynamic cursors, wide numbers) for later requests.
#pragma once

#include <cstdint>

#include "server/drv.h"
#include "server/info_codes.h"

namespace vnh {

// The driver's name as get-info reports it (kInfoDriverName).
inline constexpr char kOraDriverName[] = "oracle10";

// ---- Method-table operations ------------------------------------------------

// Slot 0: the value of an identifier for handle into buffer (size bytes): a
// u32 (length 4), or a text cut to the buffer and NUL-terminated, whose full
// length goes to *out_length when given (a Unicode client's texts in
// UTF-8). Asking the driver name lets cursors be allocated from then on.
// 0; 21 (unknown handle, or no room for a number); 1 (identifier not
// answered); 16 (a text could not be converted).
[[nodiscard]] int ORA_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size,
                              uint16_t* out_length);

// Slot 23: for kind 1, the number of type-map rows (9) and the driver's
// static rows. 21 for an unknown connection or no request; 43 for another
// kind.
[[nodiscard]] int ORA_GetTypeMap(uint32_t conn, DRV_TypeMap* map);

}  // namespace vnh
