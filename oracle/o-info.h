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

namespace vnh {

// ---- Identifiers ------------------------------------------------------------

inline constexpr uint32_t kInfoClassDriver = 1;
inline constexpr uint32_t kInfoClassConnection = 2;
inline constexpr uint32_t kInfoClassStatement = 3;

inline constexpr uint32_t kInfoTypeText = 1;
inline constexpr uint32_t kInfoTypeNumber = 2;

inline constexpr uint32_t kInfoGroupAttribute = 0x01;
inline constexpr uint32_t kInfoGroupOption = 0x03;
inline constexpr uint32_t kInfoGroupItem = 0x04;

constexpr uint32_t InfoClassOf(uint32_t code) {
  return code >> 28;
}
constexpr uint32_t InfoValueTypeOf(uint32_t code) {
  return (code >> 24) & 0xFu;
}
constexpr uint32_t InfoGroupOf(uint32_t code) {
  return (code >> 16) & 0xFFu;
}
constexpr uint16_t InfoItemOf(uint32_t code) {
  return static_cast<uint16_t>(code & 0xFFFFu);
}

// Identifier of the driver's name (class 1, text, attributes, item 0).
inline constexpr uint32_t kOraInfoDriverName = 0x11010000u;

// The driver's name as get-info reports it.
inline constexpr char kOraDriverName[] = "oracle10";

// Connection attributes that mark the connection as able to use dynamic
// cursors, and the one that makes NUMBER(10) to NUMBER(15) wide (DOUBLE).
inline constexpr uint32_t kOraAttrDynamicCursors = 0x22010008u;
inline constexpr uint32_t kOraAttrScrollOptions = 0x22010011u;
inline constexpr uint32_t kOraAttrWideNumbers = 0x22010012u;

// Connection options (number, options group) that get-info reads and
// set-option sets.
inline constexpr uint32_t kOraOptAutocommit = 0x22030000u;
inline constexpr uint32_t kOraOptReadOnly = 0x22030001u;
inline constexpr uint32_t kOraOptIsolation = 0x2203006Cu;

// Statement items (number): rows affected, and the statement options.
inline constexpr uint32_t kOraStmtRowCount = 0x32010000u;
inline constexpr uint32_t kOraStmtQueryTimeout = 0x32030000u;
inline constexpr uint32_t kOraStmtMaxRows = 0x32030001u;
inline constexpr uint32_t kOraStmtNoScan = 0x32030002u;
inline constexpr uint32_t kOraStmtMaxLength = 0x32030003u;
inline constexpr uint32_t kOraStmtCursorType = 0x32030006u;
inline constexpr uint32_t kOraStmtConcurrency = 0x32030007u;
inline constexpr uint32_t kOraStmtKeysetSize = 0x32030008u;
inline constexpr uint32_t kOraStmtRowsetSize = 0x32030009u;
inline constexpr uint32_t kOraStmtScrollOptionA = 0x3203000Au;
inline constexpr uint32_t kOraStmtReturnRows = 0x3203000Bu;
inline constexpr uint32_t kOraStmtScrollOptionC = 0x3203000Cu;
inline constexpr uint32_t kOraStmtDescribeByParse = 0x3203000Fu;
inline constexpr uint32_t kOraStmtSelectList = 0x3203041Au;
inline constexpr uint32_t kOraStmtFwdAnalysis1 = 0x3203041Cu;
inline constexpr uint32_t kOraStmtFwdAnalysis2 = 0x3203041Eu;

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
