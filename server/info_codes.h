// The identifiers of get-info and set-option, and the option values that
// cross the wire with them, named once for every layer: the Oracle driver
// answers and sets them, the scrollable-cursor layer asks the layer below
// for some and answers others itself.
//
// An identifier is one 32-bit number 0xCTSSNNNN:
//   C  (bits 28-31) class: 1 driver (environment handle), 2 connection,
//                   3 statement (cursor handle)
//   T  (bits 24-27) value type: 1 text, 2 number (u32)
//   SS (bits 16-23) group: 0x01 attributes, 0x03 options, 0x04 information
//                   items
//   NNNN            the item; for information items and options the ODBC
//                   number of the item
// Only the identifiers the code names are here; what each is answered with
// is in oracle/o-info.cpp (and cursors/sc_s.cpp for what the scrollable
// layer answers itself). The numbers cross the wire: never renumber them.
#pragma once

#include <cstdint>

namespace vnh {

// ---- Layout -----------------------------------------------------------------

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

// The identifier of a connection's information item `item` (ODBC number)
// asked in value type `value_type`.
constexpr uint32_t InfoConnectionItem(uint32_t value_type, uint16_t item) {
  return (kInfoClassConnection << 28) | (value_type << 24) | (kInfoGroupItem << 16) | item;
}

// ---- Driver -----------------------------------------------------------------

// The driver's name (text); asking it lets cursors be allocated.
inline constexpr uint32_t kInfoDriverName = 0x11010000u;

// ---- Connection attributes (number unless marked text) ----------------------

inline constexpr uint32_t kInfoAttrRowArrays = 0x22010002u;    // the driver takes row arrays
inline constexpr uint32_t kInfoAttrTerminators = 0x22010004u;  // parameter sets carry terminators
inline constexpr uint32_t kInfoAttrCapsDigit5 = 0x22010005u;   // scroll capability, digit 5
inline constexpr uint32_t kInfoAttrCapsDigit1 = 0x22010006u;   // scroll capability, digit 1
inline constexpr uint32_t kInfoAttrRowLocking = 0x22010007u;   // rows lock without FOR UPDATE
inline constexpr uint32_t kInfoAttrDynamicCursors = 0x22010008u;  // asking it marks the connection
inline constexpr uint32_t kInfoAttrParamLimit = 0x22010009u;      // most markers in one statement
inline constexpr uint32_t kInfoAttrRowVersions = 0x2201000Bu;  // dynamic cursors keep row versions
inline constexpr uint32_t kInfoAttrTypeMapping = 0x2201000Cu;  // ODBC version of type names
inline constexpr uint32_t kInfoAttrCapsDigit2 = 0x2201000Eu;   // scroll capability, digit 2
inline constexpr uint32_t kInfoAttrLobDeferral = 0x2201000Fu;  // LOB values read by get data
inline constexpr uint32_t kInfoAttrScrollCaps = 0x21010010u;   // text: "001.005:" and 12 digits
inline constexpr uint32_t kInfoAttrScrollOptions = 0x22010011u;  // scroll option bits; marks too
inline constexpr uint32_t kInfoAttrWideNumbers = 0x22010012u;  // NUMBER(10..15) as DOUBLE from now
inline constexpr uint32_t kInfoAttrUtf8 = 0x22010013u;         // texts in UTF-8 (Unicode client)
inline constexpr uint32_t kInfoAttrCapsDigit8 = 0x22010014u;   // scroll capability, digit 8
inline constexpr uint32_t kInfoAttrCapsDigit9 = 0x22010015u;   // scroll capability, digit 9
inline constexpr uint32_t kInfoAttrCursorCommitBehaviour = 0x22010017u;    // cursors kept by commit
inline constexpr uint32_t kInfoAttrCursorRollbackBehaviour = 0x22010018u;  // and by rollback

// ---- Connection options ---------------------------------------------------------

inline constexpr uint32_t kInfoOptAutocommit = 0x22030000u;
inline constexpr uint32_t kInfoOptReadOnly = 0x22030001u;
inline constexpr uint32_t kInfoOptIsolation = 0x2203006Cu;
inline constexpr uint32_t kInfoOptFailover = 0x22030500u;

// ---- Statement attributes and options (number) ----------------------------------

inline constexpr uint32_t kInfoStmtRowCount = 0x32010000u;  // rows of the last statement
inline constexpr uint32_t kInfoStmtQueryTimeout = 0x32030000u;
inline constexpr uint32_t kInfoStmtMaxRows = 0x32030001u;
inline constexpr uint32_t kInfoStmtNoScan = 0x32030002u;
inline constexpr uint32_t kInfoStmtMaxLength = 0x32030003u;
inline constexpr uint32_t kInfoStmtCursorType = 0x32030006u;   // kCursor... below
inline constexpr uint32_t kInfoStmtConcurrency = 0x32030007u;  // kConcur... below
inline constexpr uint32_t kInfoStmtKeysetSize = 0x32030008u;
inline constexpr uint32_t kInfoStmtRowsetSize = 0x32030009u;
inline constexpr uint32_t kInfoStmtSimulateCursor = 0x3203000Au;  // kept, not read
inline constexpr uint32_t kInfoStmtReturnRows = 0x3203000Bu;      // 0: row statuses without values
inline constexpr uint32_t kInfoStmtUseBookmarks = 0x3203000Cu;    // kept, not read
inline constexpr uint32_t kInfoStmtDescribeByParse = 0x3203000Fu;
inline constexpr uint32_t kInfoStmtSelectList = 0x3203041Au;  // 1, or 2 to rebuild the select list
inline constexpr uint32_t kInfoStmtFwdAnalysis1 = 0x3203041Cu;
inline constexpr uint32_t kInfoStmtFwdAnalysis2 = 0x3203041Eu;

// ---- Option values -------------------------------------------------------------

// Cursor types (kInfoStmtCursorType; ODBC values).
enum : int32_t {
  kCursorForwardOnly = 0,
  kCursorKeysetDriven = 1,
  kCursorDynamic = 2,
  kCursorStatic = 3,
};

// Concurrencies (kInfoStmtConcurrency; ODBC values).
enum : int32_t {
  kConcurReadOnly = 1,
  kConcurLock = 2,
  kConcurRowVersions = 3,
  kConcurValues = 4,
};

}  // namespace vnh
