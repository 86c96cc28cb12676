// Date functions: SYSDATE, SYSTIMESTAMP, TO_DATE, TO_CHAR, EXTRACT (as
// OCISQLITE_EXTRACT, see the dialect) and VNHORA7's TIMESTAMPADD and
// TIMESTAMPDIFF. Dates are stored text (datefmt.h); masks are datefmt's.
#include <sqlite3.h>

#include <cctype>
#include <tuple>

#include "datefmt.h"
#include "error.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
// Counts of intervals beyond this move any date out of range.
constexpr std::int64_t kMaxIntervals = std::int64_t{1} << 40;

bool date_arg(sqlite3_context* ctx, sqlite3_value* v, DateParts* out) {
  if (is_null_value(v)) {
    sqlite3_result_null(ctx);
    return false;
  }
  if (!value_date(v, out)) {
    result_error(ctx, kOraDateFormat);
    return false;
  }
  return true;
}

void fn_sysdate(sqlite3_context* ctx, int, sqlite3_value**) {
  DateParts now = now_local();
  now.fraction_ns = 0;
  result_date(ctx, now);
}

void fn_systimestamp(sqlite3_context* ctx, int, sqlite3_value**) {
  result_date(ctx, now_local());
}

// TO_DATE(text [, mask [, nls]]): without a mask a stored date is taken as
// it is and anything else is read with the default mask.
void fn_to_date(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  DateParts d;
  bool has_mask = argc >= 2 && !is_null_value(argv[1]);
  if (!has_mask && value_date(argv[0], &d)) {
    result_date(ctx, d);
    return;
  }
  std::string mask = has_mask ? value_text(argv[1]) : kDefaultDateMask;
  if (int rc = parse_date(value_text(argv[0]), mask, &d)) {
    result_error(ctx, rc);
    return;
  }
  result_date(ctx, d);
}

// TO_CHAR(x [, mask [, nls]]): dates by the mask (default DD-MON-RR),
// numbers in canonical form (number masks are not supported), text as it is.
void fn_to_char(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  bool has_mask = argc >= 2 && !is_null_value(argv[1]);
  DateParts d;
  if (value_date(argv[0], &d)) {
    std::string out;
    if (int rc = format_date(d, has_mask ? value_text(argv[1]) : kDefaultDateMask, &out)) {
      result_error(ctx, rc);
      return;
    }
    result_text(ctx, out);
    return;
  }
  if (has_mask) {
    Decimal number;
    if (value_decimal(argv[0], &number)) {
      result_error(ctx, kOraUnimplemented, unimplemented_feature("number masks of TO_CHAR"));
    } else {
      result_error(ctx, kOraInvalidNumber);
    }
    return;
  }
  result_text(ctx, value_text(argv[0]));
}

// OCISQLITE_EXTRACT('FIELD', date): EXTRACT(field FROM date). A source
// that is no date or timestamp is refused as Oracle does (ORA-30076); so is
// a time field of a DATE, when the statement is compiled (statement.cpp).
void fn_extract(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateParts d;
  if (is_null_value(argv[1])) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!value_date(argv[1], &d)) {
    result_error(ctx, kOraBadExtractField);
    return;
  }
  std::string field = value_text(argv[0]);
  const struct {
    const char* name;
    int value;
  } fields[] = {{"YEAR", d.year}, {"MONTH", d.month},   {"DAY", d.day},
                {"HOUR", d.hour}, {"MINUTE", d.minute}, {"SECOND", d.second}};
  for (const auto& f : fields) {
    if (field != f.name) continue;
    if (field == "SECOND" && d.fraction_ns) {
      sqlite3_result_double(ctx, d.second + d.fraction_ns / 1e9);
    } else {
      sqlite3_result_int(ctx, f.value);
    }
    return;
  }
  result_error(ctx, kOraBadExtractField);
}

// ---- TIMESTAMPADD and TIMESTAMPDIFF ---------------------------------------------

enum class Interval { FracSecond, Second, Minute, Hour, Day, Week, Month, Quarter, Year };

struct IntervalName {
  const char* name;
  Interval interval;
  std::int64_t seconds;  // length in seconds; 0 for calendar intervals
  int months;            // length in months for calendar intervals
};

constexpr IntervalName kIntervals[] = {
    {"FRAC_SECOND", Interval::FracSecond, 0, 0},
    {"SECOND", Interval::Second, 1, 0},
    {"MINUTE", Interval::Minute, 60, 0},
    {"HOUR", Interval::Hour, 3600, 0},
    {"DAY", Interval::Day, 86400, 0},
    {"WEEK", Interval::Week, 7 * 86400, 0},
    {"MONTH", Interval::Month, 0, 1},
    {"QUARTER", Interval::Quarter, 0, 3},
    {"YEAR", Interval::Year, 0, 12},
};

// 'SQL_TSI_DAY' or 'DAY' (any case); null when unknown (after an error).
const IntervalName* interval_arg(sqlite3_context* ctx, sqlite3_value* v) {
  std::string name = value_text(v);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  constexpr std::string_view kPrefix = "SQL_TSI_";
  if (name.compare(0, kPrefix.size(), kPrefix) == 0) name.erase(0, kPrefix.size());
  for (const IntervalName& i : kIntervals) {
    if (name == i.name) return &i;
  }
  result_error(ctx, kOraIllegalArgument);
  return nullptr;
}

// Seconds since the epoch and nanoseconds of a date.
struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;
};

Instant instant_of(const DateParts& d) {
  return {date_seconds(d), d.fraction_ns};
}

DateParts date_of(Instant t) {
  std::int64_t carry =
      t.nanos >= 0 ? t.nanos / kNanosPerSecond : (t.nanos - kNanosPerSecond + 1) / kNanosPerSecond;
  DateParts d = date_from_seconds(t.seconds + carry);
  d.fraction_ns = static_cast<ub4>(t.nanos - carry * kNanosPerSecond);
  return d;
}

// VNHORA7.TIMESTAMPADD(interval, count, date)
void fn_timestampadd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (is_null_value(argv[0]) || is_null_value(argv[1])) {
    sqlite3_result_null(ctx);
    return;
  }
  DateParts d;
  std::int64_t count = 0;
  if (!date_arg(ctx, argv[2], &d)) return;
  const IntervalName* unit = interval_arg(ctx, argv[0]);
  if (!unit) return;
  if (!value_integer(argv[1], &count)) {
    result_error(ctx, kOraInvalidNumber);
    return;
  }
  if (count > kMaxIntervals || count < -kMaxIntervals) {
    result_error(ctx, kOraBadYear);
    return;
  }
  Instant t = instant_of(d);
  if (unit->interval == Interval::FracSecond) {
    t.nanos += count;
    result_date(ctx, date_of(t));
  } else if (unit->seconds) {
    t.seconds += count * unit->seconds;
    result_date(ctx, date_of(t));
  } else {
    result_date(ctx, add_months(d, count * unit->months));
  }
}

// Whole months from a to b, less one when b's place in its month (day and
// time) has not yet reached a's.
std::int64_t months_between(const DateParts& a, const DateParts& b) {
  std::int64_t months = (static_cast<std::int64_t>(b.year) * 12 + b.month) -
                        (static_cast<std::int64_t>(a.year) * 12 + a.month);
  auto place = [](const DateParts& d) {
    return std::make_tuple(d.day, d.hour, d.minute, d.second, d.fraction_ns);
  };
  if (months > 0 && place(b) < place(a)) --months;
  if (months < 0 && place(b) > place(a)) ++months;
  return months;
}

// VNHORA7.TIMESTAMPDIFF(interval, a, b): whole intervals from a to b.
void fn_timestampdiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  DateParts a, b;
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  if (!date_arg(ctx, argv[1], &a) || !date_arg(ctx, argv[2], &b)) return;
  const IntervalName* unit = interval_arg(ctx, argv[0]);
  if (!unit) return;
  Instant ta = instant_of(a), tb = instant_of(b);
  std::int64_t seconds = tb.seconds - ta.seconds;
  std::int64_t nanos = tb.nanos - ta.nanos;
  constexpr std::int64_t kExactNanoSeconds = 9000000000;  // seconds * 1e9 fits in 64 bits
  if (unit->interval == Interval::FracSecond &&
      (seconds > kExactNanoSeconds || seconds < -kExactNanoSeconds)) {
    sqlite3_result_double(ctx, static_cast<double>(seconds) * 1e9 + static_cast<double>(nanos));
  } else if (unit->interval == Interval::FracSecond) {
    sqlite3_result_int64(ctx, seconds * kNanosPerSecond + nanos);
  } else if (unit->seconds) {
    if (seconds > 0 && nanos < 0) --seconds;
    if (seconds < 0 && nanos > 0) ++seconds;
    sqlite3_result_int64(ctx, seconds / unit->seconds);
  } else {
    sqlite3_result_int64(ctx, months_between(a, b) / unit->months);
  }
}

constexpr FunctionDef kDateFunctions[] = {
    {"SYSDATE", 0, false, fn_sysdate},
    {"SYSTIMESTAMP", 0, false, fn_systimestamp},
    {"TO_DATE", 1, true, fn_to_date},
    {"TO_DATE", 2, true, fn_to_date},
    {"TO_DATE", 3, true, fn_to_date},
    {"TO_CHAR", 1, true, fn_to_char},
    {"TO_CHAR", 2, true, fn_to_char},
    {"TO_CHAR", 3, true, fn_to_char},
    {"OCISQLITE_EXTRACT", 2, true, fn_extract},
    {"VNHORA7$TIMESTAMPADD", 3, true, fn_timestampadd},
    {"VNHORA7$TIMESTAMPDIFF", 3, true, fn_timestampdiff},
};

}  // namespace

std::span<const FunctionDef> date_functions() {
  return kDateFunctions;
}

}  // namespace vnh::ocisqlite
