// The agent error table and its message catalogue look-up.
#include "server/dae_errors.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vnh {
namespace {

// Each code indexes a row whose SQLSTATE and message must match exactly, including the trailing
// space in code 170's text.
TEST(ErrorTable, RowsThatMatter) {
  struct Case {
    int code;
    const char* sqlstate;
    const char* message;
  };
  constexpr Case kCases[] = {
      {1, "IM001", "Driver does not support this function"},
      {15, "S1000", "General error"},
      {16, "S1001", "Memory allocation failure"},
      {21, "S1009", "Invalid argument value"},
      {22, "S1010", "Function sequence error"},
      {43, "S1C00", "Driver not capable"},
      {54, "08S01", "Communication link failure"},
      {95, "IM916", "Only SELECT statements are allowed during a read-only connection."},
      {170, "IM932", "Enlistment in DTC transaction failed "},
      {183, "IM500", "Failover completed."},
      {184, "IM501", "Failover aborted."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    const DRV_ErrorRow* row = DRV_ErrorLookup(c.code);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->sqlstate, c.sqlstate);
    EXPECT_STREQ(row->message, c.message);
  }
}

// Every row must carry both fields or neither, and a filled SQLSTATE is five characters; 165 of
// the 185 rows are filled.
TEST(ErrorTable, ReservedRowsAndRowZeroAreEmpty) {
  int filled = 0;
  for (int code = 0; code < kDrvErrorRows; ++code) {
    const DRV_ErrorRow& row = DRV_ErrorTable[code];
    EXPECT_EQ(row.sqlstate == nullptr, row.message == nullptr) << code;
    if (row.sqlstate != nullptr) {
      ++filled;
      EXPECT_EQ(std::strlen(row.sqlstate), 5u) << code;
    }
  }
  EXPECT_EQ(kDrvErrorRows, 185);
  EXPECT_EQ(filled, 165);
  // Row 0, the reserved rows, 185 (one past the last row) and -1 give null from both the look-up
  // and the message call.
  for (int code : {0, 78, 154, 159, 168, 169, 173, 182, 185, -1}) {
    EXPECT_EQ(DRV_ErrorLookup(code), nullptr) << code;
    EXPECT_EQ(DRV_ErrorMessage(code), nullptr) << code;
  }
}

// A one-message catalogue in the .mo format (little-endian, no hash table).
std::vector<uint8_t> MoFile(const std::string& id, const std::string& str) {
  // Seven header words end at byte 28. The original string's 8-byte descriptor sits at 28 and the
  // translation's at 36, so the strings start at 44. For "General error", 13 bytes plus its NUL,
  // the translation starts at 58. The header gives one string and a hash table of size 0.
  const uint32_t header = 28, table = header + 16, id_at = table, str_at = id_at + id.size() + 1;
  std::vector<uint32_t> words = {0x950412de,
                                 0,
                                 1,
                                 header,
                                 header + 8,
                                 0,
                                 0,
                                 static_cast<uint32_t>(id.size()),
                                 id_at,
                                 static_cast<uint32_t>(str.size()),
                                 static_cast<uint32_t>(str_at)};
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  // Each string gets a trailing NUL that its recorded length does not count.
  bytes.insert(bytes.end(), id.begin(), id.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), str.begin(), str.end());
  bytes.push_back(0);
  return bytes;
}

// With no catalogue bound the English text comes back. Then a catalogue for language "xx" is
// written to a temporary tree and bound to the "varnholt" domain.
TEST(ErrorTable, MessagesPassThroughTheCatalogue) {
  EXPECT_STREQ(DRV_ErrorMessage(15), "General error");

  // mkdtemp replaces the X characters in place, so dir_template then names the new directory.
  char dir_template[] = "/tmp/vnh-catalogue-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string messages = dir + "/xx/LC_MESSAGES";
  std::filesystem::create_directories(messages);
  std::vector<uint8_t> mo = MoFile("General error", "Allgemeiner Fehler");
  FILE* f = std::fopen((messages + "/varnholt.mo").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(mo.data(), 1, mo.size(), f);
  std::fclose(f);

  setenv("LANGUAGE", "xx", 1);
  // GNU gettext ignores LANGUAGE while the locale is "C", hence the switch to C.UTF-8.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  bindtextdomain("varnholt", dir.c_str());
  EXPECT_STREQ(DRV_ErrorMessage(15), "Allgemeiner Fehler");
  // Code 16's text has no entry, so gettext returns it unchanged.
  EXPECT_STREQ(DRV_ErrorMessage(16), "Memory allocation failure");  // untranslated key
  // The locale and environment are put back and the tree deleted, so later tests see untranslated
  // messages.
  std::setlocale(LC_ALL, "C");
  unsetenv("LANGUAGE");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vnh
