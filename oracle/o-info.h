// Get-info of the Oracle driver: the answers about the driver, its
// connections and cursors that clients and the layers above ask for.
//
// So far only the driver's name is answered; every other identifier gives 1
// ("Driver does not support this function"), as an unknown one does.
#pragma once

#include <cstdint>

namespace vnh {

// Identifier of the driver's name (class 1, text, attributes, item 0).
inline constexpr uint32_t kOraInfoDriverName = 0x11010000u;

// The driver's name as get-info reports it.
inline constexpr char kOraDriverName[] = "oracle10";

// Slot 0: the value of an identifier for handle into buffer (size bytes);
// a text is cut to the buffer. Asking the driver name lets cursors be
// allocated from then on (ORA_p_NoteDriverNameAsked). 0, 21 (unknown
// handle), 1 (identifier not answered).
[[nodiscard]] int ORA_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size,
                              uint16_t* out_length);

}  // namespace vnh
