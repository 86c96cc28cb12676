// Copy-out of texts into sized buffers.
#include "server/strcopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vnh {
namespace {

TEST(StrCopyOut, FitsCutsOrRefuses) {
  struct Case {
    const char* name;
    const char* text;
    uint16_t size;
    int rc;
    const char* copied;  // null: buffer untouched
    uint16_t length;     // 0xBEEF: not stored
  };
  // The rc is 0 only when the text and its terminator fit; otherwise -1 with at most size-1
  // characters copied and terminated, so "0123456789" into 8 gives "0123456" and a length of 7. A
  // size of 0 or a null text leaves both buffer and length alone, and a size of 1 copies only the
  // terminator.
  constexpr Case kCases[] = {
      {"fits", "abc", 4, 0, "abc", 3},
      {"cut", "0123456789", 8, -1, "0123456", 7},
      {"no room", "abc", 0, -1, nullptr, 0xBEEF},
      {"no text", nullptr, 8, -1, nullptr, 0xBEEF},
      {"only the nul fits", "a", 1, -1, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    uint16_t length = 0xBEEF;
    EXPECT_EQ(StrCopyOut(c.text, buffer, c.size, &length), c.rc);
    EXPECT_EQ(length, c.length);
    if (c.copied != nullptr)
      EXPECT_STREQ(buffer, c.copied);
    else
      EXPECT_EQ(buffer[0], 'x');
  }
  // A null buffer is refused even when the size would fit.
  EXPECT_EQ(StrCopyOut("abc", nullptr, 4, nullptr), -1);
}

TEST(StrCopyOutLen, ReportsTheFullLength) {
  uint16_t length = 0;
  // A null buffer with size 0 only measures: it returns 0 and the full length 10.
  EXPECT_EQ(StrCopyOutLen("0123456789", nullptr, 0, &length), 0);
  EXPECT_EQ(length, 10);
  char buffer[8];
  EXPECT_EQ(StrCopyOutLen("0123456789", buffer, sizeof buffer, &length), -1);
  EXPECT_STREQ(buffer, "0123456");
  // Even when the text is cut to 7 characters, the length reported is the full 10, so a caller can
  // size a retry.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(StrCopyOutLen("abc", buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(length, 3);
  // A null text fails here too.
  EXPECT_EQ(StrCopyOutLen(nullptr, buffer, sizeof buffer, &length), -1);
}

}  // namespace
}  // namespace vnh
