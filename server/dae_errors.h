// Agent error codes and the table that turns a code into an SQLSTATE and
// a message.
//
// Every driver operation returns an agent error code: 0 for success, N for
// row N of DRV_ErrorTable. The rows that are not filled are reserved: no
// operation posts them. Messages are untranslated keys; DRV_ErrorMessage
// passes them through the message catalogue (text domain "varnholt").
#pragma once

#include <array>
#include <cstdint>

namespace vnh {

// Agent error codes used by name in the code. The numbers are the table's
// rows and cross the wire; never renumber them.
enum : int {
  kDaeOk = 0,
  kDaeNotSupported = 1,         // IM001 Driver does not support this function
  kDaeTableNotFound = 10,       // 42S02
  kDaeGeneralError = 15,        // S1000
  kDaeNoMemory = 16,            // S1001 Memory allocation failure
  kDaeCancelled = 20,           // S1008
  kDaeInvalidArgument = 21,     // S1009 Invalid argument value
  kDaeSequenceError = 22,       // S1010 Function sequence error
  kDaeNotCapable = 43,          // S1C00 Driver not capable
  kDaeTimeout = 45,             // S1T00
  kDaeConnectionNotOpen = 52,   // 08003 Connection not open
  kDaeConnectionRejected = 53,  // 08004
  kDaeCommLinkFailure = 54,     // 08S01
  kDaeInvalidCursorState = 64,  // 24000
  kDaeSyntaxError = 68,         // 37000
  kDaeOptionChanged = 75,       // 01S02 Option Value Changed (the value in effect is written back)
  kDaeNoDataFound = 82,         // IM907
  kDaeReadOnlyConnection = 95,  // IM916
  kDaeNeedData = 102,           // IM922 Agent needs DATA_AT_EXEC data.
  kDaeStringTruncated = 109,    // 01004 String data, right truncated
  kDaeTransactionState = 124,   // 25S01
  kDaeTooManyHandles = 131,     // S1014
  kDaeNeedNewerBroker = 152,    // IM927
  kDaeFailoverCompleted = 183,  // IM500
  kDaeFailoverAborted = 184,    // IM501
};

// One row of the table; both texts are null in row 0 and in reserved rows.
struct DRV_ErrorRow {
  const char* sqlstate = nullptr;  // five characters, static
  const char* message = nullptr;   // untranslated message key, static
};

inline constexpr int kDrvErrorRows = 185;  // codes 0 to 184

extern const std::array<DRV_ErrorRow, kDrvErrorRows> DRV_ErrorTable;

// The row of a code that may be posted (1 to 184, not reserved), else null.
[[nodiscard]] const DRV_ErrorRow* DRV_ErrorLookup(int code);

// The catalogue's translation of a row's message; null when
// DRV_ErrorLookup gives null.
[[nodiscard]] const char* DRV_ErrorMessage(int code);

}  // namespace vnh
