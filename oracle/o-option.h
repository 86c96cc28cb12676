// Set-option of the Oracle driver: connection attributes and options, and
// statement options, named by the identifiers of server/info_codes.h; the negotiation of
// a requested cursor type or concurrency against what the scrollable-cursor
// layer offers; the names of the CURSOR_SENSITIVITY values.
//
// Start with ORA_SetOption in o-option.cpp. Options are stored in the
// connection (ORA_Conn) and cursor (ORA_Cursor, its ORA_ScrollOptions)
// records under the connection's request mutex; get-info reads them back.
//
// The negotiation asks the scrollable layer's get-info routine, which calls
// back into the driver's get-info through the layer's lower table. It is
// therefore called without any lock of the driver held: the layer installs
// the routine as a seam (ORA_p_InstallScrollInfo) at start-up.
#pragma once

#include <cstdint>

#include "server/info_codes.h"

namespace vnh {

// Limits of the scroll options.
inline constexpr uint32_t kOraMaxRowsetSize = 100;           // without the norowsetlimit option
inline constexpr uint32_t kOraMaxRowsetSizeNoLimit = 65535;  // rows one fetch can carry
inline constexpr uint32_t kOraMaxKeysetSize = 5000;

// The request value that asks for no particular value (refused: 43).
inline constexpr int32_t kOraNoValue = -999;

// ---- Method-table operation -----------------------------------------------------

// Slot 1: sets the option `code` of handle; value points at a u32 (the
// options are numbers), which receives the value in effect when it was
// changed (kDaeOptionChanged, 75). 0; 75; 21 (unknown handle, no value, a value out of range);
// 43 (an option not settable, or a value the scrollable layer cannot give);
// 1 (a class other than driver, connection, statement); or the code of the
// transaction control or describe that the option ran.
[[nodiscard]] int ORA_SetOption(uint32_t handle, uint32_t code, void* value);

// ---- Negotiation --------------------------------------------------------------------

// The scrollable layer's get-info routine: the 4-byte value of information
// item `item` (an ODBC number) for the connection of `cursor`, asked through
// the layer's lower table. 0, or the agent code of the failure.
using ORA_ScrollInfoFn = int (*)(uint32_t cursor, uint16_t item, uint32_t* out_value);

// Installs the routine (null removes it); the scrollable layer does this
// once at start-up, before requests are served. Without it every requested
// value is taken as it is.
void ORA_p_InstallScrollInfo(ORA_ScrollInfoFn fn);

// Negotiates statement option `option` (6 cursor type, 7 concurrency; any
// other option is taken as it is) for cursor: the value asked in *value is
// kept when the scrollable layer offers it, else the first offered value on
// its fall-back path is written back. 0; 75 (a fall-back was written); 43
// (no offered value on the path, or kOraNoValue asked). Call it without the
// request mutex: it asks the layer.
[[nodiscard]] int db_NegotiateStmtOption(uint32_t cursor, uint16_t option, uint32_t* value);

// ---- Cursor sensitivity --------------------------------------------------------------

// CURSOR_SENSITIVITY: first letter D (any case) 2 DISABLED, H 1 HIGH,
// anything else and no text 0 LOW.
[[nodiscard]] uint32_t db_ParseCursorSensitivity(const char* text);
// "LOW", "HIGH" or "DISABLED" (a value out of range is "LOW").
[[nodiscard]] const char* db_CursorSensitivityName(uint32_t value);

}  // namespace vnh
