// Date, time and timestamp literal parsers.
#include "server/datetime.h"

#include <gtest/gtest.h>

namespace vnh {
namespace {

// Each case holds the literal, the expected return code and the three expected fields; the time
// test reuses it for hour, minute and second.
struct DateCase {
  const char* text;
  int rc;
  uint16_t a, b, c;
};

TEST(DateTimeLiterals, Date) {
  constexpr DateCase kCases[] = {
      {"'2024-01-31", 0, 2024, 1, 31},
      {"2024/1", 0, 2024, 1, 0},
      {"2024--01//31", 0, 2024, 1, 31},  // runs of separators count as one
      {"", 0, 0, 0, 0},
      {"65535-12-1", 0, 65535, 12, 1},
      {"65536-01-01", -1, 0, 0, 0},  // would wrap to 0
      {"2024-70000-01", -1, 2024, 0, 0},
      {"99999999999999999999-1-1", -1, 0, 0, 0},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // Starting every output at 9 shows that the parser writes each field, zeros included, even
    // when it fails: "65536-01-01" returns -1 with all three at 0, while "2024-70000-01" keeps
    // year 2024 and zeroes month and day.
    uint16_t y = 9, m = 9, d = 9;
    EXPECT_EQ(ParseDateLiteral(&y, &m, &d, c.text), c.rc);
    EXPECT_EQ(y, c.a);
    EXPECT_EQ(m, c.b);
    EXPECT_EQ(d, c.c);
  }
}

TEST(DateTimeLiterals, Time) {
  constexpr DateCase kCases[] = {
      {"12:30", 0, 12, 30, 0},
      {"'23:59:58", 0, 23, 59, 58},
      {"12:-5:00", -1, 12, 0, 0},  // negative numbers do not wrap either
      {"12:70000", -1, 12, 0, 0},
  };
  for (const DateCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // As in the date test, 9 shows which fields were written: "12:-5:00" keeps hour 12 and clears
    // minute and second.
    uint16_t h = 9, m = 9, s = 9;
    EXPECT_EQ(ParseTimeLiteral(&h, &m, &s, c.text), c.rc);
    EXPECT_EQ(h, c.a);
    EXPECT_EQ(m, c.b);
    EXPECT_EQ(s, c.c);
  }
}

TEST(DateTimeLiterals, Timestamp) {
  struct Case {
    const char* text;
    int rc;
    TimestampLiteral want;
  };
  // The fraction keeps its digits as written, so ".5" gives 5 and not 500; 4294967295, the largest
  // uint32_t, is accepted, and one more fails with the fraction at 0 while the fields before it
  // stay set.
  const Case kCases[] = {
      {"2024-01-31 12:30:45.123", 0, {2024, 1, 31, 12, 30, 45, 123}},
      {"'2024/01/31 12:30:45.5", 0, {2024, 1, 31, 12, 30, 45, 5}},  // digits as written
      {"2024-01-31", 0, {2024, 1, 31, 0, 0, 0, 0}},
      {"2024-01-31 12:30:45.4294967295", 0, {2024, 1, 31, 12, 30, 45, 4294967295u}},
      {"2024-01-31 12:30:45.4294967296", -1, {2024, 1, 31, 12, 30, 45, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TimestampLiteral ts{9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseTimestampLiteral(&ts, c.text), c.rc);
    EXPECT_EQ(ts.year, c.want.year);
    EXPECT_EQ(ts.month, c.want.month);
    EXPECT_EQ(ts.day, c.want.day);
    EXPECT_EQ(ts.hour, c.want.hour);
    EXPECT_EQ(ts.minute, c.want.minute);
    EXPECT_EQ(ts.second, c.want.second);
    EXPECT_EQ(ts.fraction, c.want.fraction);
  }
}

}  // namespace
}  // namespace vnh
