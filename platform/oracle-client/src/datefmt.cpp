// Date format masks and calendar arithmetic; see datefmt.h.
//
// Groups, in order: calendar, the mask scanner, formatting, parsing.
#include "datefmt.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "error.h"

namespace vnh::ocisqlite {
namespace {

// Indexed by month number minus one. read_name matches these full names first and falls back to
// their first three letters, so both "MARCH" and "Mar" give index 2.
constexpr const char* kMonths[] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                   "MAY",       "JUNE",     "JULY",     "AUGUST",
                                   "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
constexpr const char* kDays[] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                 "THURSDAY", "FRIDAY", "SATURDAY"};
// MONTH and DAY are padded with blanks to this width unless FM is on. For example, "MAY" becomes
// "MAY" followed by six blanks.
constexpr int kNameWidth = 9;                     // longest month and day names
// days_from_civil gives 0 for 1970-01-01, so adding this number gives the J value. For example,
// 1970-01-02 gives 2440589.
constexpr std::int64_t kJulianOfEpoch = 2440588;  // Julian day number of 1970-01-01

// ---- Mask scanner -------------------------------------------------------------

enum class Elem {
  // The kinds of item a mask scans into. Literal is text that is copied when formatting and
  // matched when parsing; the others are the format elements listed in kElems.
  Literal,
  Yyyy,
  Yyy,
  Yy,
  Y,
  Rrrr,
  Rr,
  Mm,
  Mon,
  Month,
  Dd,
  Ddd,
  D,
  Dy,
  Day,
  Hh12,
  Hh24,
  Mi,
  Ss,
  Sssss,
  Meridian,
  Q,
  Ww,
  W,
  J,
  Radix,
  Fraction,
  Fm,
  Fx
};

// One entry of the scanner's table. The text is compared case-insensitively against the mask.
struct ElemName {
  const char* text;  // upper case
  Elem elem;
};

// Longest first, so that "MONTH" wins over "MON" and "MI" over "M".
constexpr ElemName kElems[] = {
    {"SSSSS", Elem::Sssss},   {"MONTH", Elem::Month},   {"YYYY", Elem::Yyyy},
    {"RRRR", Elem::Rrrr},     {"HH24", Elem::Hh24},     {"HH12", Elem::Hh12},
    {"A.M.", Elem::Meridian}, {"P.M.", Elem::Meridian}, {"YYY", Elem::Yyy},
    {"MON", Elem::Mon},       {"DDD", Elem::Ddd},       {"DAY", Elem::Day},
    {"YY", Elem::Yy},         {"RR", Elem::Rr},         {"MM", Elem::Mm},
    {"DD", Elem::Dd},         {"DY", Elem::Dy},         {"HH", Elem::Hh12},
    {"MI", Elem::Mi},         {"SS", Elem::Ss},         {"AM", Elem::Meridian},
    {"PM", Elem::Meridian},   {"WW", Elem::Ww},         {"FM", Elem::Fm},
    {"FX", Elem::Fx},         {"FF", Elem::Fraction},   {"X", Elem::Radix},
    {"Y", Elem::Y},           {"D", Elem::D},           {"Q", Elem::Q},
    {"W", Elem::W},           {"J", Elem::J},
};

// How the mask spelled an element. It sets the letter case of names and of AM/PM in the output.
enum class Case { Upper, Capital, Lower };

// One scanned piece of the mask. For an element, `literal` keeps the mask's own spelling. meridian
// relies on its length to choose A.M. over AM, and fraction_digits on its length to find FF1 ..
// FF9.
struct Item {
  Elem elem = Elem::Literal;
  std::string literal;  // Literal: the text to write or to skip
  Case letter_case = Case::Upper;
};

// Only the first two letters decide. "Mon" gives Capital, "MON" and "MOn" give Upper, and "mon"
// gives Lower. A one-letter element, or an upper-case letter followed by a non-letter, counts as
// Upper. `written` is never empty here, because every table entry has at least one letter.
Case case_of(std::string_view written) {
  bool first_upper = std::isupper(static_cast<unsigned char>(written[0])) != 0;
  if (!first_upper) return Case::Lower;
  bool second_upper = written.size() < 2 || !std::isalpha(static_cast<unsigned char>(written[1])) ||
                      std::isupper(static_cast<unsigned char>(written[1]));
  return second_upper ? Case::Upper : Case::Capital;
}

// Only `s` is folded to upper case, so `word` must already be upper case. That holds for kElems,
// kUnits and the month and day names.
bool starts_with_nocase(std::string_view s, const char* word) {
  std::size_t n = std::char_traits<char>::length(word);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
  }
  return true;
}

// In a mask these characters stand for themselves. When parsing, any of them matches any character
// of the text that is not a letter or digit (parse_literal).
bool is_punctuation(char c) {
  return c == '-' || c == '/' || c == ',' || c == '.' || c == ';' || c == ':' || c == ' ';
}

// The mask as a list of items; 0 or ORA-01821.
int scan_mask(std::string_view mask, std::vector<Item>* out) {
  // Punctuation and double-quoted text become Literal items, with the quotes dropped. Anything
  // else must begin with an element from kElems, and the first entry in table order wins. For
  // example, "DD-MON-YYYY" scans to Dd, "-", Mon, "-", Yyyy. An unclosed quote or an unknown
  // letter stops the scan with ORA-01821.
  std::size_t i = 0;
  while (i < mask.size()) {
    char c = mask[i];
    if (is_punctuation(c)) {
      out->push_back({Elem::Literal, std::string(1, c), Case::Upper});
      ++i;
      continue;
    }
    if (c == '"') {
      std::size_t end = mask.find('"', i + 1);
      if (end == std::string_view::npos) return kOraDateFormatUnknown;
      out->push_back({Elem::Literal, std::string(mask.substr(i + 1, end - i - 1)), Case::Upper});
      i = end + 1;
      continue;
    }
    bool found = false;
    for (const ElemName& e : kElems) {
      if (!starts_with_nocase(mask.substr(i), e.text)) continue;
      std::size_t n = std::char_traits<char>::length(e.text);
      // FF1 .. FF9: the digit is part of the element (its number of digits).
      if (e.elem == Elem::Fraction && i + n < mask.size() && mask[i + n] >= '1' &&
          mask[i + n] <= '9') {
        // "FF3" becomes one item of three characters. A following "0" is not taken, so in "FF0"
        // the "0" is left over and fails the scan as an unknown element.
        ++n;
      }
      out->push_back({e.elem, std::string(mask.substr(i, n)), case_of(mask.substr(i, n))});
      i += n;
      found = true;
      break;
    }
    if (!found) return kOraDateFormatUnknown;
  }
  return 0;
}

// ---- Formatting -----------------------------------------------------------------

std::string cased(std::string_view upper_name, Case c, std::size_t abbreviate) {
  // An `abbreviate` of 0 keeps the whole name. With 3 and Capital, "SEPTEMBER" becomes "Sep".
  std::string out(upper_name.substr(0, abbreviate ? abbreviate : upper_name.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    bool lower = c == Case::Lower || (c == Case::Capital && i > 0);
    if (lower) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// Padding happens only when `fill` is false. format_date passes `fill` as true while FM is on.
std::string padded_name(std::string_view upper_name, Case c, bool fill) {
  std::string s = cased(upper_name, c, 0);
  if (!fill && s.size() < kNameWidth) s.append(kNameWidth - s.size(), ' ');
  return s;
}

// Without FM the number is zero-padded to at least `width`; with FM it is written as is. Day 5
// under DD gives "05", or "5" with FM. A longer value is never cut: year 12345 under YYYY stays
// "12345".
std::string number(std::int64_t v, int width, bool fill) {
  char buf[32];
  if (fill) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  } else {
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  }
  return buf;
}

// The hour alone chooses AM or PM, not which of the two words the mask wrote. Capital is written
// as Upper, so "Am" at 15:00 gives "PM".
std::string meridian(const Item& item, int hour) {
  bool pm = hour >= 12;
  bool dotted = item.literal.size() == 4;
  std::string s = dotted ? (pm ? "P.M." : "A.M.") : (pm ? "PM" : "AM");
  return cased(s, item.letter_case == Case::Capital ? Case::Upper : item.letter_case, 0);
}

// Digits of FF (6) or FF1 .. FF9.
std::size_t fraction_digits(const Item& item) {
  // The literal is "FF" (6 digits) or "FF" plus one digit, as scan_mask builds it.
  constexpr std::size_t kDefaultFraction = 6;
  return item.literal.size() == 3 ? static_cast<std::size_t>(item.literal[2] - '0')
                                  : kDefaultFraction;
}

// hour12 maps 0 to 12 and 13 to 1. FM and FX write nothing. Their only effect is the toggle in
// format_date.
std::string format_item(const DateParts& d, const Item& item, bool fill) {
  int hour12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  switch (item.elem) {
    case Elem::Literal:
      return item.literal;
    case Elem::Yyyy:
    case Elem::Rrrr:
      return number(d.year, 4, fill);
    case Elem::Yyy:
      // Year 2024 under YYY gives "024".
      return number(d.year % 1000, 3, fill);
    case Elem::Yy:
    case Elem::Rr:
      return number(d.year % 100, 2, fill);
    case Elem::Y:
      return number(d.year % 10, 1, fill);
    case Elem::Mm:
      return number(d.month, 2, fill);
    case Elem::Mon:
      return cased(kMonths[d.month - 1], item.letter_case, 3);
    case Elem::Month:
      return padded_name(kMonths[d.month - 1], item.letter_case, fill);
    case Elem::Dd:
      return number(d.day, 2, fill);
    case Elem::Ddd:
      return number(day_of_year(d), 3, fill);
    case Elem::D:
      // day_of_week counts from Sunday as 0, so D gives 1 for Sunday through 7 for Saturday.
      return number(day_of_week(d) + 1, 1, fill);
    case Elem::Dy:
      return cased(kDays[day_of_week(d)], item.letter_case, 3);
    case Elem::Day:
      return padded_name(kDays[day_of_week(d)], item.letter_case, fill);
    case Elem::Hh12:
      return number(hour12, 2, fill);
    case Elem::Hh24:
      return number(d.hour, 2, fill);
    case Elem::Mi:
      return number(d.minute, 2, fill);
    case Elem::Ss:
      return number(d.second, 2, fill);
    case Elem::Sssss:
      return number(d.hour * 3600 + d.minute * 60 + d.second, 5, fill);
    case Elem::Meridian:
      return meridian(item, d.hour);
    case Elem::Q:
      return number((d.month - 1) / 3 + 1, 1, fill);
    case Elem::Ww:
      // Weeks count from January 1, not from a weekday: days 1..7 are week 1 and day 8 starts week
      // 2. W does the same within the month.
      return number((day_of_year(d) - 1) / 7 + 1, 2, fill);
    case Elem::W:
      return number((d.day - 1) / 7 + 1, 1, fill);
    case Elem::J:
      return number(days_from_civil(d.year, d.month, d.day) + kJulianOfEpoch, 7, fill);
    case Elem::Radix:
      return ".";
    case Elem::Fraction:
      // The value is always padded to nine digits and then cut, whatever FM says. 5,000,000 ns
      // under FF3 gives "005000000", then "005".
      return number(d.fraction_ns, 9, false).substr(0, fraction_digits(item));
    case Elem::Fm:
    case Elem::Fx:
      return {};
  }
  return {};
}

// ---- Parsing --------------------------------------------------------------------

struct ParseState {
  // The text being parsed, a cursor into it, and the parts read so far. DDD, J, SSSSS and the
  // 12-hour flags wait here until settle applies them after the last item.
  std::string_view text;
  std::size_t pos = 0;
  DateParts d;
  bool pm = false, has_meridian = false, hour12 = false;
  int day_in_year = 0;       // DDD, when given
  std::int64_t julian = -1;  // J, when given
  int seconds_of_day = -1;   // SSSSS, when given
};

// Blanks are skipped before every number, name and meridian. A blank in a mask literal also skips
// any run of blanks, including none.
void skip_blanks(ParseState* p) {
  while (p->pos < p->text.size() && std::isspace(static_cast<unsigned char>(p->text[p->pos])))
    ++p->pos;
}

// Reads 1 .. width digits; false when there is none.
bool read_number(ParseState* p, int width, std::int64_t* out) {
  // `width` caps the digits read, so "20240115" under "YYYYMMDD" splits into 2024, 01 and 15. No
  // sign is accepted. When no digit is found the cursor does not move and *out is 0.
  skip_blanks(p);
  std::size_t start = p->pos;
  std::int64_t v = 0;
  while (p->pos < p->text.size() && p->pos - start < static_cast<std::size_t>(width) &&
         std::isdigit(static_cast<unsigned char>(p->text[p->pos]))) {
    v = v * 10 + (p->text[p->pos++] - '0');
  }
  *out = v;
  return p->pos > start;
}

// Index of the name (full or first three letters) at the input, or -1.
int read_name(ParseState* p, const char* const* names, int count) {
  // Full names are tried before abbreviations, so "MARCH" uses five characters and "MAR" three.
  // "MARS" matches the abbreviation and leaves "S" for the next item.
  skip_blanks(p);
  std::string_view rest = p->text.substr(p->pos);
  for (int i = 0; i < count; ++i) {
    if (starts_with_nocase(rest, names[i])) {
      p->pos += std::char_traits<char>::length(names[i]);
      return i;
    }
  }
  for (int i = 0; i < count; ++i) {
    std::string abbreviation(names[i], 3);
    if (starts_with_nocase(rest, abbreviation.c_str())) {
      p->pos += 3;
      return i;
    }
  }
  return -1;
}

// YY always takes the current century. RR picks the nearer century: in 2024, "95" gives 1995; in
// 2060, "10" gives 2110.
int two_digit_year(std::int64_t yy, bool rr_rule, int current_year) {
  int century = current_year / 100 * 100;
  if (!rr_rule) return century + static_cast<int>(yy);
  int current_yy = current_year % 100;
  if (yy < 50 && current_yy >= 50) return century + 100 + static_cast<int>(yy);
  if (yy >= 50 && current_yy < 50) return century - 100 + static_cast<int>(yy);
  return century + static_cast<int>(yy);
}

// Each character of the literal is matched in turn. Letters and digits from a quoted literal must
// match exactly, including case, or the result is ORA-01830's kOraDateFormat.
int parse_literal(ParseState* p, const Item& item) {
  for (char c : item.literal) {
    if (c == ' ') {
      skip_blanks(p);
      continue;
    }
    // When the text ends, the rest of the literal is not required. The loop in parse_date then
    // stops at the end of the text.
    if (p->pos >= p->text.size()) return 0;  // a missing separator at the end is fine
    char got = p->text[p->pos];
    bool both_punctuation = is_punctuation(c) && !std::isalnum(static_cast<unsigned char>(got));
    if (got != c && !both_punctuation) return kOraDateFormat;
    ++p->pos;
  }
  return 0;
}

// Reads the numeric elements. The width table caps digits per element, and range checks reject
// impossible fields. Whether a day fits its month is left to check_date in parse_date.
int parse_number_item(ParseState* p, const Item& item, int current_year) {
  struct Width {
    Elem elem;
    int digits;
  };
  static constexpr Width kWidths[] = {
      {Elem::Yyyy, 4}, {Elem::Rrrr, 4}, {Elem::Yyy, 3}, {Elem::Yy, 2},  {Elem::Rr, 2},
      {Elem::Y, 1},    {Elem::Mm, 2},   {Elem::Dd, 2},  {Elem::Ddd, 3}, {Elem::D, 1},
      {Elem::Hh12, 2}, {Elem::Hh24, 2}, {Elem::Mi, 2},  {Elem::Ss, 2},  {Elem::Sssss, 5},
      {Elem::Q, 1},    {Elem::Ww, 2},   {Elem::W, 1},   {Elem::J, 7},
  };
  int width = 0;
  for (const Width& w : kWidths) {
    if (w.elem == item.elem) width = w.digits;
  }
  // As Oracle reads a text: YY and RR take a year of four digits too, MM a
  // month's name.
  const bool short_year = item.elem == Elem::Yy || item.elem == Elem::Rr;
  // With four digits allowed, "2024" under YY or RR is taken as the year itself (the check after
  // read_number). "24" goes through two_digit_year. Three digits such as "124" give year 124.
  if (short_year) width = 4;
  // MM also accepts a month name in the text, such as "JAN" or "January".
  if (item.elem == Elem::Mm) {
    skip_blanks(p);
    if (p->pos < p->text.size() && std::isalpha(static_cast<unsigned char>(p->text[p->pos]))) {
      int m = read_name(p, kMonths, 12);
      if (m < 0) return kOraBadMonth;
      p->d.month = m + 1;
      return 0;
    }
  }
  skip_blanks(p);
  const std::size_t start = p->pos;
  std::int64_t v = 0;
  if (!read_number(p, width, &v)) return kOraNonNumeric;
  if (short_year && p->pos - start > 2) {
    p->d.year = static_cast<int>(v);
    return 0;
  }
  DateParts& d = p->d;
  switch (item.elem) {
    case Elem::Yyyy:
    case Elem::Rrrr:
      d.year = static_cast<int>(v);
      break;
    case Elem::Yyy:
      // In 2024, "123" under YYY gives 2123, and under Y the digit "7" gives 2027.
      d.year = current_year / 1000 * 1000 + static_cast<int>(v);
      break;
    case Elem::Yy:
      d.year = two_digit_year(v, false, current_year);
      break;
    case Elem::Rr:
      d.year = two_digit_year(v, true, current_year);
      break;
    case Elem::Y:
      d.year = current_year / 10 * 10 + static_cast<int>(v);
      break;
    case Elem::Mm:
      if (v < 1 || v > 12) return kOraBadMonth;
      d.month = static_cast<int>(v);
      break;
    case Elem::Dd:
      // DD accepts 1 to 31 whatever the month. February 30 is rejected later by check_date.
      if (v < 1 || v > 31) return kOraBadDay;
      d.day = static_cast<int>(v);
      break;
    case Elem::Ddd:
      p->day_in_year = static_cast<int>(v);
      break;
    case Elem::Hh12:
      if (v < 1 || v > 12) return kOraBadHour;
      d.hour = static_cast<int>(v);
      p->hour12 = true;
      break;
    case Elem::Hh24:
      if (v > 23) return kOraBadHour;
      d.hour = static_cast<int>(v);
      break;
    case Elem::Mi:
      if (v > 59) return kOraBadMinute;
      d.minute = static_cast<int>(v);
      break;
    case Elem::Ss:
      if (v > 59) return kOraBadSecond;
      d.second = static_cast<int>(v);
      break;
    case Elem::Sssss:
      if (v > 86399) return kOraBadSecond;
      p->seconds_of_day = static_cast<int>(v);
      break;
    case Elem::J:
      p->julian = v;
      break;
    default:
      break;  // D, Q, WW, W: read and not used, as Oracle does
  }
  return 0;
}

// Dispatches one mask item against the text at the cursor. Names, meridians and fractions are read
// here; every numeric element goes to parse_number_item.
int parse_item(ParseState* p, const Item& item, int current_year) {
  switch (item.elem) {
    case Elem::Literal:
      return parse_literal(p, item);
    case Elem::Fm:
    case Elem::Fx:
      return 0;
    case Elem::Radix:
      // The radix is read as a "." literal, so any non-alphanumeric character of the text matches
      // it.
      return parse_literal(p, Item{Elem::Literal, ".", Case::Upper});
    case Elem::Fraction: {
      skip_blanks(p);
      const std::size_t start = p->pos;
      std::int64_t v = 0;
      if (!read_number(p, 9, &v)) return kOraNonNumeric;
      // Missing digits are filled with zeros to make nanoseconds: "5" gives 500000000, and "123"
      // gives 123000000.
      for (std::size_t digits = p->pos - start; digits < 9; ++digits) v *= 10;
      p->d.fraction_ns = static_cast<ub4>(v);
      return 0;
    }
    case Elem::Mon:
    case Elem::Month: {
      int m = read_name(p, kMonths, 12);
      if (m < 0) return kOraBadMonth;
      p->d.month = m + 1;
      return 0;
    }
    case Elem::Dy:
    case Elem::Day:
      // DY and DAY must name a weekday, but the name is discarded. It is not checked against the
      // date.
      return read_name(p, kDays, 7) < 0 ? kOraBadDayName : 0;
    case Elem::Meridian: {
      skip_blanks(p);
      std::string_view rest = p->text.substr(p->pos);
      bool dotted = starts_with_nocase(rest, "A.M.") || starts_with_nocase(rest, "P.M.");
      bool plain = starts_with_nocase(rest, "AM") || starts_with_nocase(rest, "PM");
      if (!dotted && !plain) return kOraDateFormat;
      // Either spelling is accepted whatever the mask wrote. The dotted form is tested first, so
      // "P.M." uses four characters.
      p->pm = std::toupper(static_cast<unsigned char>(rest[0])) == 'P';
      p->has_meridian = true;
      p->pos += dotted ? 4 : 2;
      return 0;
    }
    default:
      return parse_number_item(p, item, current_year);
  }
}

// Applies DDD, J, SSSSS and AM/PM once every item is read.
void settle(ParseState* p) {
  // The order matters. J sets the date first; DDD then counts from January 1 of the year in d. For
  // example, DDD 60 gives 2024-02-29 in 2024 and 2023-03-01 in 2023. SSSSS replaces hour, minute
  // and second, and the 12-hour fix comes last.
  DateParts& d = p->d;
  if (p->julian >= 0) civil_from_days(p->julian - kJulianOfEpoch, &d.year, &d.month, &d.day);
  if (p->day_in_year > 0) {
    civil_from_days(days_from_civil(d.year, 1, 1) + p->day_in_year - 1, &d.year, &d.month, &d.day);
  }
  if (p->seconds_of_day >= 0) {
    d.hour = p->seconds_of_day / 3600;
    d.minute = p->seconds_of_day / 60 % 60;
    d.second = p->seconds_of_day % 60;
  }
  if (p->hour12 || p->has_meridian) {
    // 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes 15.
    d.hour %= 12;
    if (p->pm) d.hour += 12;
  }
}

// ---- Truncation -------------------------------------------------------------------

enum class Unit { Minute, Hour, Day, Week, IsoWeek, Month, Quarter, Year };

// One name that TRUNC or ROUND accepts, mapped to its unit.
struct UnitName {
  const char* mask;
  Unit unit;
};

// D, DY and DAY mean weeks starting on Sunday, and IW weeks starting on Monday.
constexpr UnitName kUnits[] = {
    {"DD", Unit::Day},    {"DDD", Unit::Day},     {"J", Unit::Day},      {"D", Unit::Week},
    {"DY", Unit::Week},   {"DAY", Unit::Week},    {"IW", Unit::IsoWeek}, {"MM", Unit::Month},
    {"MON", Unit::Month}, {"MONTH", Unit::Month}, {"RM", Unit::Month},   {"Q", Unit::Quarter},
    {"YYYY", Unit::Year}, {"YYY", Unit::Year},    {"YY", Unit::Year},    {"Y", Unit::Year},
    {"YEAR", Unit::Year}, {"RRRR", Unit::Year},   {"RR", Unit::Year},    {"HH", Unit::Hour},
    {"HH12", Unit::Hour}, {"HH24", Unit::Hour},   {"MI", Unit::Minute},
};

// The whole mask must equal a name, ignoring case. "dd" matches, but "DD " does not.
bool unit_of(std::string_view mask, Unit* out) {
  for (const UnitName& u : kUnits) {
    if (mask.size() == std::char_traits<char>::length(u.mask) && starts_with_nocase(mask, u.mask)) {
      *out = u.unit;
      return true;
    }
  }
  return false;
}

// The start of the unit that holds `d`.
DateParts unit_start(const DateParts& d, Unit unit) {
  // Fields are cleared from the smallest up, and each unit returns after clearing what it covers.
  // For Wednesday 2024-01-17, Week goes back 3 days to Sunday 2024-01-14, and IsoWeek goes back
  // (3+6)%7 = 2 days to Monday 2024-01-15.
  DateParts out = d;
  out.fraction_ns = 0;
  out.second = 0;
  if (unit == Unit::Minute) return out;
  out.minute = 0;
  if (unit == Unit::Hour) return out;
  out.hour = 0;
  std::int64_t days = days_from_civil(d.year, d.month, d.day);
  switch (unit) {
    case Unit::Week:
      civil_from_days(days - day_of_week(d), &out.year, &out.month, &out.day);
      break;
    case Unit::IsoWeek:
      civil_from_days(days - (day_of_week(d) + 6) % 7, &out.year, &out.month, &out.day);
      break;
    case Unit::Month:
      out.day = 1;
      break;
    case Unit::Quarter:
      out.day = 1;
      out.month = (d.month - 1) / 3 * 3 + 1;
      break;
    case Unit::Year:
      out.day = 1;
      out.month = 1;
      break;
    default:
      break;
  }
  return out;
}

// The start of the unit after the one that starts at `start`.
DateParts next_unit_start(const DateParts& start, Unit unit) {
  // Fixed-length units step by seconds. Month, quarter and year step through add_months; start is
  // on day 1 there, so no day is clamped.
  switch (unit) {
    case Unit::Minute:
      return date_from_seconds(date_seconds(start) + 60);
    case Unit::Hour:
      return date_from_seconds(date_seconds(start) + 3600);
    case Unit::Day:
      return date_from_seconds(date_seconds(start) + 86400);
    case Unit::Week:
    case Unit::IsoWeek:
      return date_from_seconds(date_seconds(start) + 7 * 86400);
    case Unit::Month:
      return add_months(start, 1);
    case Unit::Quarter:
      return add_months(start, 3);
    case Unit::Year:
      return add_months(start, 12);
  }
  return start;
}

// The moment from which a date rounds up to the next unit: a month rounds up
// on its sixteenth day, a quarter on the sixteenth day of its second month,
// a year on July 1, whatever their lengths; the shorter units at their
// middle.
std::int64_t round_up_from(const DateParts& start, const DateParts& next, Unit unit) {
  constexpr std::int64_t kFifteenDays = 15 * 86400;
  switch (unit) {
    case Unit::Month:
      return date_seconds(start) + kFifteenDays;
    case Unit::Quarter:
      return date_seconds(add_months(start, 1)) + kFifteenDays;
    case Unit::Year:
      return date_seconds(add_months(start, 6));
    default:
      // This is the midpoint of the unit. For a day it is (0+86400+1)/2 = 43200 seconds after the
      // start, so noon rounds up. For a minute, 30 seconds rounds up.
      return (date_seconds(start) + date_seconds(next) + 1) / 2;
  }
}

}  // namespace

// A mask that is not a unit name gives ORA-01821. Otherwise the result is the start of the unit
// holding d, with the fraction cleared.
int truncate_date(const DateParts& d, std::string_view mask, DateParts* out) {
  Unit unit;
  if (!unit_of(mask, &unit)) return kOraDateFormatUnknown;
  *out = unit_start(d, unit);
  return 0;
}

// The comparison uses whole seconds. A date exactly at the threshold rounds up: under MM,
// 2024-01-16 00:00:00 gives 2024-02-01, while 2024-01-15 23:59:59 gives 2024-01-01.
int round_date(const DateParts& d, std::string_view mask, DateParts* out) {
  Unit unit;
  if (!unit_of(mask, &unit)) return kOraDateFormatUnknown;
  DateParts start = unit_start(d, unit);
  DateParts next = next_unit_start(start, unit);
  *out = date_seconds(d) < round_up_from(start, next, unit) ? start : next;
  return 0;
}

// ---- Calendar -------------------------------------------------------------------

std::int64_t days_from_civil(int year, int month, int day) {
  // The year is shifted so that it starts in March, which puts a leap day at its end. For
  // 1970-01-01 the terms come to 584388 + 135080 - 719468 = 0.
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
  // Subtracting 399 first makes the division a floor for years before 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // This is the day within the March-based year: March 1 gives 0, and January 1 gives 306.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil: 0 gives 1970-01-01. Negative day counts go into earlier 400-year
// eras by floor division.
void civil_from_days(std::int64_t days, int* year, int* month, int* day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

int day_of_week(const DateParts& d) {
  std::int64_t days = days_from_civil(d.year, d.month, d.day);
  // The second modulo keeps days before 1970 in 0..6. Day 0 gives 4 (Thursday), and day -1 gives
  // 3.
  return static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// January 1 is day 1, and 2024-03-01 is day 61.
int day_of_year(const DateParts& d) {
  return static_cast<int>(days_from_civil(d.year, d.month, d.day) - days_from_civil(d.year, 1, 1)) +
         1;
}

// Seconds since 1970-01-01 in the same calendar, without any time zone. fraction_ns is ignored.
std::int64_t date_seconds(const DateParts& d) {
  return days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

DateParts date_from_seconds(std::int64_t seconds) {
  // Floor division keeps the time of day positive: -1 gives day -1 with 86399 seconds left, which
  // is 1969-12-31 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  DateParts d;
  civil_from_days(days, &d.year, &d.month, &d.day);
  d.hour = static_cast<int>(rest / 3600);
  d.minute = static_cast<int>(rest / 60 % 60);
  d.second = static_cast<int>(rest % 60);
  return d;
}

// The year and month become a single month count, and the count is floor-divided back, so negative
// steps cross years correctly. The day is then clamped to the month: 2024-01-31 plus one month
// gives 2024-02-29.
DateParts add_months(const DateParts& d, std::int64_t months) {
  DateParts out = d;
  std::int64_t index = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1) + months;
  std::int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  out.year = static_cast<int>(year);
  out.month = static_cast<int>(index - year * 12) + 1;
  int last = days_in_month(out.year, out.month);
  if (out.day > last) out.day = last;
  return out;
}

// The current local wall-clock time. Microseconds are turned into nanoseconds.
DateParts now_local() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  DateParts d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.fraction_ns = static_cast<ub4>(tv.tv_usec) * 1000;
  return d;
}

// Each FM toggles padding, so a second FM turns it back on. For example, "FMDD-MM" on March 5
// gives "5-3". The mask is scanned fully before any output.
int format_date(const DateParts& d, std::string_view mask, std::string* out) {
  std::vector<Item> items;
  if (int rc = scan_mask(mask, &items)) return rc;
  out->clear();
  bool fill = false;
  for (const Item& item : items) {
    if (item.elem == Elem::Fm) fill = !fill;
    *out += format_item(d, item, fill);
  }
  return 0;
}

int parse_date(std::string_view text, std::string_view mask, DateParts* out) {
  std::vector<Item> items;
  if (int rc = scan_mask(mask, &items)) return rc;
  // Year and month default to today's. A field the text leaves out keeps that default or the
  // default of DateParts.
  DateParts now = now_local();
  ParseState p;
  p.text = text;
  p.d.year = now.year;
  p.d.month = now.month;
  for (const Item& item : items) {
    // Text "2024" under "YYYY-MM-DD" stops after the year and keeps the current month.
    if (p.pos >= text.size()) break;  // fields the text leaves out keep their defaults
    if (int rc = parse_item(&p, item, now.year)) return rc;
  }
  skip_blanks(&p);
  // Any non-blank text left after the last item is an error (kOraFormatEndsEarly).
  if (p.pos != text.size()) return kOraFormatEndsEarly;
  settle(&p);
  if (int rc = check_date(p.d)) return rc;
  *out = p.d;
  return 0;
}

}  // namespace vnh::ocisqlite
