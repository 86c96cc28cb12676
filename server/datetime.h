// Parsers for the date, time and timestamp literals of ODBC escape clauses
// ({d '2024-01-31'}, {t '12:30:45'}, {ts '2024-01-31 12:30:45.123'}).
//
// Each parser skips one leading apostrophe, zeroes every output field and
// reads the fields in order with base-10 conversion; a missing field ends
// the parse and leaves the remaining fields 0. Runs of separators count as
// one. A field whose number does not fit its output (negative, or above
// 65535, or above 4294967295 for the fraction) fails the parse: the result
// is then -1 instead of 0. The parsers keep no state.
#pragma once

#include <cstdint>

namespace vnh {

// The fields of a timestamp literal. The fraction is the digits as written
// (".5" gives 5), not a scaled value.
struct TimestampLiteral {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint32_t fraction = 0;
};

// Year, month, day; separators "-" and "/".
[[nodiscard]] int ParseDateLiteral(uint16_t* out_year, uint16_t* out_month, uint16_t* out_day,
                                   const char* text);

// Hour, minute, second; separator ":".
[[nodiscard]] int ParseTimeLiteral(uint16_t* out_hour, uint16_t* out_minute, uint16_t* out_second,
                                   const char* text);

// Year and month end at "-" or "/", the day also at a blank, hour and
// minute at ":", the second also at ".", and the fraction at the next ".".
[[nodiscard]] int ParseTimestampLiteral(TimestampLiteral* out, const char* text);

}  // namespace vnh
