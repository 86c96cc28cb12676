// Oracle date format masks (TO_CHAR, TO_DATE) and calendar arithmetic.
//
// Dates are DateParts (convert.h); stored, they are the text
// "YYYY-MM-DD HH24:MI:SS", which sorts and compares like the date.
//
// Mask elements, matched without regard to case, longest first:
//   YYYY YYY YY Y RRRR RR  MM MON MONTH  DD DDD D DY DAY  Q WW W J
//   HH HH12 HH24 MI SS SSSSS  FF FF1..FF9 (fraction digits; FF: 6)  X (".")
//   AM PM A.M. P.M.  FM (fill mode) FX (ignored)
//   punctuation (- / , . ; :), blanks and "quoted text" stand for themselves.
// Names (MON, MONTH, DY, DAY, AM) follow the case of the mask element:
// "MONTH" -> JANUARY, "Month" -> January, "month" -> january. MONTH and
// DAY are padded to nine characters and numbers to their width unless FM is
// on. D counts Sunday as 1; WW is (day of year - 1) / 7 + 1.
//
// Parsing takes each number with up to the element's width of digits (YY
// and RR also a year of four), any punctuation for a punctuation element,
// and the full or abbreviated name for MON/MONTH (and for MM). Fields the mask does not give, and
// those of the mask the text ends before, default to the current year and month, day 1, midnight.
#ifndef OCISQLITE_DATEFMT_H
#define OCISQLITE_DATEFMT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "convert.h"

namespace vnh::ocisqlite {

// Oracle's default formats (NLS_DATE_FORMAT, NLS_TIMESTAMP_FORMAT): how
// text is read where a date or timestamp is wanted, and dates are written.
inline constexpr const char* kDefaultDateMask = "DD-MON-RR";
inline constexpr const char* kDefaultTimestampMask = "DD-MON-RR HH.MI.SSXFF AM";

// `d` formatted by `mask`; 0 or ORA-01821 for an unknown element.
[[nodiscard]] int format_date(const DateParts& d, std::string_view mask, std::string* out);

// `text` read by `mask`; 0 or an Oracle error number (1821, 1830, 1839,
// 1843, 1847, 1850, 1851, 1852, 1861, ...).
[[nodiscard]] int parse_date(std::string_view text, std::string_view mask, DateParts* out);

// The local date and time now, with microseconds in fraction_ns.
DateParts now_local();

// Days since 1970-01-01 (proleptic Gregorian calendar) and back.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int* year, int* month, int* day);

// 0 for Sunday .. 6 for Saturday; 1 .. 366.
[[nodiscard]] int day_of_week(const DateParts& d);
[[nodiscard]] int day_of_year(const DateParts& d);

// Seconds since 1970-01-01 00:00:00 of the date (fraction left out).
std::int64_t date_seconds(const DateParts& d);
DateParts date_from_seconds(std::int64_t seconds);

// TRUNC(date, mask) and ROUND(date, mask): the date cut (or rounded) to the
// start of its day (DD, DDD, J), week (D, DY, DAY: Sunday; IW: Monday),
// month (MM, MON, MONTH, RM), quarter (Q), year (YYYY, YYY, YY, Y, YEAR,
// RRRR, RR), hour (HH, HH12, HH24) or minute (MI); ROUND takes the next one
// from a month's 16th day, a quarter's second month's 16th, a year's July 1,
// and from the middle of a shorter unit. 0 or ORA-01821.
[[nodiscard]] int truncate_date(const DateParts& d, std::string_view mask, DateParts* out);
[[nodiscard]] int round_date(const DateParts& d, std::string_view mask, DateParts* out);

// `d` moved by `months`, the day cut to the end of a shorter month.
DateParts add_months(const DateParts& d, std::int64_t months);

}  // namespace vnh::ocisqlite

#endif
