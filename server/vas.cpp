// The communication settings table, its loader and its typed reads.
#include "server/vas.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc/xdr_rec.h"
#include "runtime/cfgfile.h"
#include "runtime/utalloc.h"

namespace vnh {
namespace {

// One setting: its INI section and key, how its text is converted (type), its default text and the
// loaded text. The row of code 0 ends the table.
struct VasRow {
  int code;
  const char* section;
  const char* key;
  uint32_t type;         // kVasType*
  const char* fallback;  // default text, or null
  char* loaded;          // value from the INI file (s_strdup), or null; owned by the table
};

// Process-wide; ends with the row of code 0. Loaded values are set only by
// vas_load at start-up.
VasRow vas_table[] = {
    {kVasUdpDevice, "Protocol TCP", "UDPDevice", kVasTypeText, nullptr, nullptr},
    {kVasTcpDevice, "Protocol TCP", "TCPDevice", kVasTypeText, nullptr, nullptr},
    {kVasIcmpDevice, "Protocol TCP", "ICMPDevice", kVasTypeText, nullptr, nullptr},
    {kVasBrokerPort, "Protocol TCP", "BrokerPort", kVasTypeNumber, "60001", nullptr},
    {kVasIpAddress, "Protocol TCP", "IPAddress", kVasTypeText, nullptr, nullptr},
    {kVasPortLow, "Protocol TCP", "PortLow", kVasTypeNumber, "0", nullptr},
    {kVasPortHigh, "Protocol TCP", "PortHigh", kVasTypeNumber, "60000", nullptr},
    {kVasListen, "Protocol TCP", "Listen", kVasTypeNumber, "5000", nullptr},
    {kVasReceiveTimeout, "Communications", "ReceiveTimeout", kVasTypeText, "120", nullptr},
    {kVasRetryTimeout, "Communications", "RetryTimeout", kVasTypeNumber, "5", nullptr},
    {kVasBrokerTimeout, "Communications", "BrokerTimeout", kVasTypeNumber, "30", nullptr},
    {kVasSendSize, "Communications", "SendSize", kVasTypeNumber, "0", nullptr},
    {kVasReceiveSize, "Communications", "ReceiveSize", kVasTypeNumber, "0", nullptr},
    {kVasShowErrors, "Communications", "ShowErrors", kVasTypeYesNo, "No", nullptr},
    {kVasDataEncryption, "Communications", "DataEncryption", kVasTypeYesNo, "No", nullptr},
    {kVasSslKeyDirectories, "Communications", "SSLKeyDirectories", kVasTypeText, nullptr, nullptr},
    {kVasOdbcIniFile, "ODBC", "INIFile", kVasTypeText, "/etc/odbc.ini", nullptr},
    {kVasShowLoadUnload, "ODBC", "ShowLoadUnload", kVasTypeYesNo, "No", nullptr},
    {kVasDebugFile, "ODBC", "DebugFile", kVasTypeText, nullptr, nullptr},
    // Limits that keep one client from exhausting the agent (0: none).
    {kVasMaxConnections, "Limits", "MaxConnections", kVasTypeNumber, "500", nullptr},
    {kVasMaxConnectionsPerHost, "Limits", "MaxConnectionsPerHost", kVasTypeNumber, "128", nullptr},
    {kVasIdleTimeout, "Limits", "IdleTimeout", kVasTypeNumber, "60", nullptr},  // seconds
    {kVasMaxHandles, "Limits", "MaxHandles", kVasTypeNumber, "512", nullptr},
    {kVasMaxSessions, "Limits", "MaxSessions", kVasTypeNumber, "8", nullptr},
    {kVasMaxRequestBytes, "Limits", "MaxRequestBytes", kVasTypeNumber, "33554432", nullptr},
    {kVasRequestTimeout, "Limits", "RequestTimeout", kVasTypeNumber, "30", nullptr},  // seconds
    {kVasSendTimeout, "Limits", "SendTimeout", kVasTypeNumber, "30", nullptr},        // seconds
    {kVasMinTransferRate, "Limits", "MinTransferRate", kVasTypeNumber, "1024", nullptr},
    {kVasMaxMemoryBytes, "Limits", "MaxMemoryBytes", kVasTypeNumber, "1073741824", nullptr},
    {kVasMaxPendingDataBytes, "Limits", "MaxPendingDataBytes", kVasTypeNumber, "268435456",
     nullptr},
    {kVasMaxValueBytes, "Limits", "MaxValueBytes", kVasTypeNumber, "67108864", nullptr},
    {kVasMaxCursorFileMB, "Limits", "MaxCursorFileMB", kVasTypeNumber, "1024", nullptr},
    {kVasMaxCursorFileTotalMB, "Limits", "MaxCursorFileTotalMB", kVasTypeNumber, "4096", nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

// Linear scan up to the code-0 row, where the first matching code wins. An unknown code gives
// null, which setting_text turns into "no text".
const VasRow* find_row(int code) {
  for (const VasRow* row = vas_table; row->code != 0; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

// Room for any converted text: the decimal form of an unsigned long.
constexpr size_t kConvertedMax = 24;

// The setting's text after conversion by the row's type, or null when it has
// none. `scratch` holds converted texts.
const char* setting_text(const VasRow* row, char (&scratch)[kConvertedMax]) {
  if (row == nullptr) return nullptr;
  // An empty loaded value counts as absent, so a line "Key=" in the INI file falls back to the
  // default instead of giving an empty text.
  const char* text =
      (row->loaded != nullptr && row->loaded[0] != '\0') ? row->loaded : row->fallback;
  if (row->type == kVasTypeYesNo) {
    // Only the first character decides, and a missing text reads as no: "yes" and "1" give "1",
    // while "No" and "true" give "0".
    bool yes = text != nullptr && (text[0] == 'Y' || text[0] == 'y' || text[0] == '1');
    return yes ? "1" : "0";
  }
  // Only number rows with a 0x or 0X prefix are rewritten, for example "0x1F" becomes "31" in
  // scratch. Other texts pass unchanged and are later read as decimal.
  if (row->type == kVasTypeNumber && text != nullptr && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    // strtoul saturates instead of wrapping; no hex digit right behind the
    // "0x" (a sign, a blank, the end) reads as 0.
    unsigned long value =
        isxdigit(static_cast<unsigned char>(text[2])) ? strtoul(text + 2, nullptr, 16) : 0;
    // The decimal form of an unsigned long is at most 20 digits plus a NUL, which fits in the 24
    // bytes of scratch.
    snprintf(scratch, sizeof scratch, "%lu", value);
    return scratch;
  }
  // The result may point into the caller's scratch, so it is valid only as long as that array
  // lives.
  return text;
}

// Leading decimal digits, capped at max (a sign or no digit reads as 0).
uint64_t read_decimal(const char* text, uint64_t max) {
  uint64_t value = 0;
  // Reading stops at the first non-digit: "12ab" reads 12, while "-5" and " 5" read 0.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checking after each digit keeps value * 10 + 9 within 64 bits, because max is at most
    // UINT32_MAX. For example, with max 255, "300" returns 255.
    if (value > max) return max;
  }
  return value;
}

// Copying through memcpy means the destination needs no alignment. A null text stores 0. Widths
// other than 1, 2 or 4 return -1 and write nothing.
int store_number(const char* text, void* destination, uint32_t length) {
  switch (length) {
    case 1: {
      auto v = static_cast<uint8_t>(text ? read_decimal(text, UINT8_MAX) : 0);
      memcpy(destination, &v, sizeof v);
      return 0;
    }
    case 2: {
      auto v = static_cast<uint16_t>(text ? read_decimal(text, UINT16_MAX) : 0);
      memcpy(destination, &v, sizeof v);
      return 0;
    }
    case 4: {
      auto v = static_cast<uint32_t>(text ? read_decimal(text, UINT32_MAX) : 0);
      memcpy(destination, &v, sizeof v);
      return 0;
    }
    default:
      return -1;
  }
}

// Each loaded text is freed and nulled, so the table falls back to its defaults and a later load
// starts from an empty state.
void free_loaded_values() {
  for (VasRow* row = vas_table; row->code != 0; ++row) {
    free(row->loaded);
    row->loaded = nullptr;
  }
}

}  // namespace

int vas_load(const char* path) {
  // Emptying the table first makes every setting that the new file lacks return to its default.
  free_loaded_values();
  ConfigFile* cfg = nullptr;
  // A file that cannot be opened still returns 0, and the table then holds only defaults.
  if (cfg_open(&cfg, path) != 0) return 0;
  for (VasRow* row = vas_table; row->code != 0; ++row) {
    if (cfg_find(cfg, row->section, row->key) == 0 && cfg->value != nullptr) {
      row->loaded = s_strdup(cfg->value);
    }
  }
  cfg_close(cfg);
  return 0;
}

int vas_get(int code, void* destination, int mode, uint32_t length) {
  if (destination == nullptr) return -1;
  // Scratch lives for the whole call, so a converted text stays valid in each mode below.
  char scratch[kConvertedMax];
  const char* text = setting_text(find_row(code), scratch);
  switch (mode) {
    case kVasHeapText:
      *static_cast<char**>(destination) = text != nullptr ? s_strdup(text) : nullptr;
      return 0;
    case kVasNumber:
      return store_number(text, destination, length);
    case kVasBuffer: {
      // A length of 0 leaves no room even for the NUL.
      if (length == 0) return -1;
      auto* out = static_cast<char*>(destination);
      // At most length - 1 bytes are copied, which leaves room for the NUL. With a 10-byte buffer,
      // "/etc/odbc.ini" becomes "/etc/odbc".
      size_t n = text != nullptr ? strnlen(text, length - 1) : 0;
      if (n != 0) memcpy(out, text, n);
      out[n] = '\0';
      return 0;
    }
    default:
      return -1;
  }
}

int vasinit() {
  (void)vas_get(kVasDataEncryption, &xdrrec_scramble, kVasNumber, sizeof xdrrec_scramble);
  return 0;
}

}  // namespace vnh
