// Communication settings: a static table of settings, each addressed by a
// setting code, with defaults that the INI file named by VNHCONFIG overrides.
//
// Start-up calls vas_load (once, before any thread exists) and vasinit; the
// table does not change afterwards, so reads take no lock. Callers ask for a
// setting by code and get it as a heap copy, a number of a given width, or a
// text in a fixed buffer (vas_get).
#pragma once

#include <cstdint>

namespace vnh {

// Setting codes.
inline constexpr int kVasUdpDevice = 0x102;
inline constexpr int kVasTcpDevice = 0x101;
inline constexpr int kVasIcmpDevice = 0x105;
inline constexpr int kVasBrokerPort = 0x103;
inline constexpr int kVasIpAddress = 0x104;
inline constexpr int kVasPortLow = 0x106;
inline constexpr int kVasPortHigh = 0x107;
inline constexpr int kVasListen = 0x108;
inline constexpr int kVasReceiveTimeout = 0x1001;
inline constexpr int kVasRetryTimeout = 0x1002;
inline constexpr int kVasBrokerTimeout = 0x1003;
inline constexpr int kVasSendSize = 0x1004;
inline constexpr int kVasReceiveSize = 0x1005;
inline constexpr int kVasShowErrors = 0x1008;
inline constexpr int kVasDataEncryption = 0x1009;
// Directories (separated by ":") a client may name a TLS key file from; none
// by default, so a key-file request is refused until the INI file names some.
inline constexpr int kVasSslKeyDirectories = 0x100A;
inline constexpr int kVasOdbcIniFile = 0x2003;
inline constexpr int kVasShowLoadUnload = 0x2002;
inline constexpr int kVasDebugFile = 0x2001;
inline constexpr int kVasMaxConnections = 0x3001;
inline constexpr int kVasMaxConnectionsPerHost = 0x3002;
inline constexpr int kVasIdleTimeout = 0x3003;
inline constexpr int kVasMaxHandles = 0x3004;
inline constexpr int kVasMaxRequestBytes = 0x3005;       // bytes one call's arguments may allocate
inline constexpr int kVasMaxSessions = 0x3006;           // sessions and XA branches per client
inline constexpr int kVasRequestTimeout = 0x3010;        // seconds: window of a request's arrival
inline constexpr int kVasSendTimeout = 0x3011;           // seconds: window of a reply's leaving
inline constexpr int kVasMinTransferRate = 0x3012;       // bytes a second past the first window
inline constexpr int kVasMaxMemoryBytes = 0x3013;        // pieces and rowsets held, process-wide
inline constexpr int kVasMaxPendingDataBytes = 0x3014;   // a client's data-at-execution pieces
inline constexpr int kVasMaxValueBytes = 0x3015;         // one value sent in pieces
inline constexpr int kVasMaxCursorFileMB = 0x3016;       // a client's cursor spill files, MiB
inline constexpr int kVasMaxCursorFileTotalMB = 0x3017;  // every client's, MiB

// Modes of vas_get.
inline constexpr int kVasHeapText = 1;  // destination char**: a malloc'ed copy, or null
inline constexpr int kVasNumber = 2;  // destination: an unsigned number of `length` bytes (1, 2, 4)
inline constexpr int kVasBuffer = 4;  // destination: a buffer of `length` bytes

// Value types of the table's rows.
inline constexpr uint32_t kVasTypeText = 1;
inline constexpr uint32_t kVasTypeNumber = 2;
inline constexpr uint32_t kVasTypeYesNo = 3;

// Empties every loaded value, then loads the table's entries from the INI
// file at path. A file that cannot be opened leaves the defaults. Returns 0.
[[nodiscard]] int vas_load(const char* path);

// Converts the setting into the destination by mode. The text is the loaded
// value when it is not empty, else the default. Number rows read "0x..." as
// hexadecimal (no hex digit: 0); yes/no rows give "1" for a text starting
// with Y, y or 1, else "0". An unknown code has no text: mode 2 gives 0,
// mode 1 null, mode 4 an empty text.
// Returns 0, or -1 for a bad request (null destination, unknown mode, a
// number width other than 1, 2 or 4, a buffer of length 0); the destination
// is then left unchanged. Numbers beyond the width are capped at its maximum.
[[nodiscard]] int vas_get(int code, void* destination, int mode, uint32_t length);

// Reads the record-stream scrambling switch ("DataEncryption"). Returns 0.
int vasinit();

}  // namespace vnh
