// Numeric functions: TO_NUMBER, TRUNC and ROUND (numbers, and dates for
// TRUNC and ROUND), ABS, SIGN, CEIL, FLOOR, MOD, POWER, SQRT, EXP, LN, LOG,
// the trigonometric and hyperbolic functions, and VNHORA7's COT, DEGREES
// and RADIANS. Arguments are read as NUMBER values (decimal.h: rounded to
// 40 digits, ORA-01426 beyond the range). Where Oracle is exact the work is
// exact decimal arithmetic; the transcendental functions (and POWER with a
// fractional exponent) compute in long double and keep 15 significant
// digits, so exact answers stay exact (LOG(10, 1000) is 3).
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datefmt.h"
#include "error.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxPlaces = 1000;  // decimal places beyond any NUMBER

// Significant digits kept of a result computed in binary floating point.
constexpr int kApproximateDigits = 15;

// Reads a numeric argument as a NUMBER holds it; false (after a NULL
// result, ORA-01722 or ORA-01426) when it is NULL, not a number or too large.
bool number_arg(sqlite3_context* ctx, sqlite3_value* v, Decimal* out) {
  if (is_null_value(v)) {
    sqlite3_result_null(ctx);
    return false;
  }
  if (!value_decimal(v, out)) {
    result_error(ctx, kOraInvalidNumber);
    return false;
  }
  if (!round_to_number(out)) {
    result_error(ctx, kOraNumericOverflow);
    return false;
  }
  return true;
}

// A result of exact arithmetic, as a NUMBER holds it.
void result_number(sqlite3_context* ctx, Decimal d) {
  if (!round_to_number(&d)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  result_decimal(ctx, d);
}

// A result computed in long double, kept to kApproximateDigits digits.
void result_approximate(sqlite3_context* ctx, long double v) {
  if (!std::isfinite(v)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*Le", kApproximateDigits - 1, v);
  Decimal d;
  if (!parse_decimal(text, &d)) {
    result_error(ctx, kOraNumericOverflow);
    return;
  }
  result_number(ctx, d);
}

long double to_long_double(const Decimal& d) {
  return std::strtold(format_decimal(d).c_str(), nullptr);
}

// ORA-01428 naming the argument; returns false for use in conditions.
bool out_of_range(sqlite3_context* ctx, const Decimal& d) {
  result_error(ctx, kOraArgumentOutOfRange, format_decimal(d));
  return false;
}

int sign_of(const Decimal& d) {
  return d.digits.empty() ? 0 : d.negative ? -1 : 1;
}

bool is_whole(const Decimal& d) {
  return static_cast<long>(d.digits.size()) <= d.point || d.digits.empty();
}

// The optional decimal-places argument of TRUNC and ROUND.
bool places_arg(sqlite3_context* ctx, int argc, sqlite3_value** argv, int* out) {
  *out = 0;
  if (argc < 2) return true;
  Decimal d;
  if (!number_arg(ctx, argv[1], &d)) return false;
  std::int64_t places = 0;
  // (void): beyond 64 bits d.point is above 6, and the clamp below applies.
  (void)decimal_to_int64(truncate_decimal(d, 0), &places);
  if (places > kMaxPlaces || places < -kMaxPlaces || d.point > 6) {
    places = d.negative ? -kMaxPlaces : kMaxPlaces;
  }
  *out = static_cast<int>(places);
  return true;
}

// TO_NUMBER(x [, format [, nls]]): a format only allows its group
// separators and currency sign in the text.
void fn_to_number(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string text = value_text(argv[0]);
  if (argc >= 2 && !is_null_value(argv[1])) {
    std::string cleaned;
    for (char c : text) {
      if (c != ',' && c != '$') cleaned += c;
    }
    text = cleaned;
  }
  Decimal d;
  if (!parse_decimal(text, &d)) {
    result_error(ctx, kOraInvalidNumber);
    return;
  }
  result_decimal(ctx, d);
}

// Dates for TRUNC and ROUND: a date argument with an optional mask.
bool date_round(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool round) {
  DateParts d;
  if (!value_date(argv[0], &d)) return false;
  std::string mask = argc == 2 && !is_null_value(argv[1]) ? value_text(argv[1]) : "DD";
  DateParts out;
  int rc = round ? round_date(d, mask, &out) : truncate_date(d, mask, &out);
  if (rc) {
    result_error(ctx, rc);
  } else {
    result_date(ctx, out);
  }
  return true;
}

void number_round(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool round) {
  if (is_null_value(argv[0])) {
    sqlite3_result_null(ctx);
    return;
  }
  if (date_round(ctx, argc, argv, round)) return;
  Decimal d;
  int places = 0;
  if (!number_arg(ctx, argv[0], &d) || !places_arg(ctx, argc, argv, &places)) return;
  result_decimal(ctx, round ? round_decimal(d, places) : truncate_decimal(d, places));
}

void fn_trunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  number_round(ctx, argc, argv, false);
}

void fn_round(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  number_round(ctx, argc, argv, true);
}

// MOD(a, b): a - b * TRUNC(a / b), and a itself when b is 0.
void fn_mod(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal a, b;
  if (!number_arg(ctx, argv[0], &a) || !number_arg(ctx, argv[1], &b)) return;
  if (b.digits.empty()) {
    result_decimal(ctx, a);
    return;
  }
  result_number(ctx, subtract_decimal(a, multiply_decimal(b, whole_quotient(a, b))));
}

void fn_abs(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (!number_arg(ctx, argv[0], &d)) return;
  d.negative = false;
  result_decimal(ctx, d);
}

void fn_sign(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (number_arg(ctx, argv[0], &d)) sqlite3_result_int(ctx, sign_of(d));
}

// CEIL and FLOOR: the whole number at or above (below) the argument.
void whole_bound(sqlite3_context* ctx, sqlite3_value** argv, bool up) {
  Decimal d;
  if (!number_arg(ctx, argv[0], &d)) return;
  Decimal whole = truncate_decimal(d, 0);
  if (compare_decimal(whole, d) != 0 && d.negative != up) {
    whole = add_decimal(whole, decimal_from_int64(up ? 1 : -1));
  }
  result_decimal(ctx, whole);
}

void fn_ceil(sqlite3_context* ctx, int, sqlite3_value** argv) {
  whole_bound(ctx, argv, true);
}

void fn_floor(sqlite3_context* ctx, int, sqlite3_value** argv) {
  whole_bound(ctx, argv, false);
}

// base ^ exponent by squaring, each step as a NUMBER; false on overflow.
bool whole_power(Decimal base, std::uint64_t exponent, Decimal* out) {
  Decimal result = decimal_from_int64(1);
  while (exponent > 0) {
    if (exponent & 1) {
      result = multiply_decimal(result, base);
      if (!round_to_number(&result)) return false;
    }
    exponent >>= 1;
    if (exponent == 0) break;
    base = multiply_decimal(base, base);
    if (!round_to_number(&base)) return false;
  }
  *out = result;
  return true;
}

// POWER(m, n): exact for a whole exponent; m < 0 with a fractional one,
// and 0 to a negative power, are out of range (ORA-01428).
void fn_power(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal m, n;
  if (!number_arg(ctx, argv[0], &m) || !number_arg(ctx, argv[1], &n)) return;
  std::int64_t whole = 0;
  if (m.digits.empty()) {
    if (n.negative) {
      out_of_range(ctx, m);
    } else {
      sqlite3_result_int(ctx, n.digits.empty() ? 1 : 0);
    }
    return;
  }
  if (is_whole(n) && decimal_to_int64(n, &whole) && whole != INT64_MIN) {
    const std::uint64_t magnitude = static_cast<std::uint64_t>(whole < 0 ? -whole : whole);
    Decimal power;
    bool fits = whole_power(m, magnitude, &power);
    if (whole >= 0) {
      if (fits) {
        result_decimal(ctx, power);
      } else {
        result_error(ctx, kOraNumericOverflow);
      }
      return;
    }
    // |m| ^ |n| within the range and not below it (zero): its reciprocal.
    Decimal reciprocal;
    if (fits && !power.digits.empty() &&
        divide_to_number(decimal_from_int64(1), power, &reciprocal)) {
      result_decimal(ctx, reciprocal);
      return;
    }
    // |m| ^ |n| is beyond the range, or below it: (1 / m) ^ |n|, beyond the range as well
    // when 1 / m is (m near the smallest NUMBER).
    if (divide_to_number(decimal_from_int64(1), m, &reciprocal) &&
        whole_power(reciprocal, magnitude, &power)) {
      result_decimal(ctx, power);
    } else {
      result_error(ctx, kOraNumericOverflow);
    }
    return;
  }
  if (m.negative && !is_whole(n)) {
    out_of_range(ctx, m);
    return;
  }
  result_approximate(ctx, std::pow(to_long_double(m), to_long_double(n)));
}

void fn_sqrt(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (!number_arg(ctx, argv[0], &d)) return;
  if (d.negative) {
    out_of_range(ctx, d);
    return;
  }
  result_approximate(ctx, std::sqrt(to_long_double(d)));
}

void fn_exp(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (number_arg(ctx, argv[0], &d)) result_approximate(ctx, std::exp(to_long_double(d)));
}

// The natural logarithm of a positive argument (ORA-01428 otherwise).
bool positive_log(sqlite3_context* ctx, sqlite3_value* v, long double* out) {
  Decimal d;
  if (!number_arg(ctx, v, &d)) return false;
  if (sign_of(d) <= 0) return out_of_range(ctx, d);
  *out = std::log(to_long_double(d));
  return true;
}

void fn_ln(sqlite3_context* ctx, int, sqlite3_value** argv) {
  long double v = 0;
  if (positive_log(ctx, argv[0], &v)) result_approximate(ctx, v);
}

// LOG(base, x); the base must be positive and not 1.
void fn_log(sqlite3_context* ctx, int, sqlite3_value** argv) {
  long double base = 0, x = 0;
  if (!positive_log(ctx, argv[0], &base) || !positive_log(ctx, argv[1], &x)) return;
  if (base == 0) {
    Decimal one = decimal_from_int64(1);
    out_of_range(ctx, one);
    return;
  }
  result_approximate(ctx, x / base);
}

// LOG with one argument is not Oracle's.
void fn_wrong_argument_count(sqlite3_context* ctx, int, sqlite3_value**) {
  result_error(ctx, kOraArgumentCount);
}

// A function of one number computed in long double; arguments beyond
// [-limit, limit] are out of range.
template <long double (*F)(long double), int kLimit = 0>
void approximate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (!number_arg(ctx, argv[0], &d)) return;
  const long double x = to_long_double(d);
  if (kLimit > 0 && (x > kLimit || x < -kLimit)) {
    out_of_range(ctx, d);
    return;
  }
  result_approximate(ctx, F(x));
}

void fn_atan2(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal y, x;
  if (!number_arg(ctx, argv[0], &y) || !number_arg(ctx, argv[1], &x)) return;
  result_approximate(ctx, std::atan2(to_long_double(y), to_long_double(x)));
}

// A double-valued function of one number.
template <double (*F)(double)>
void unary_double(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Decimal d;
  if (!number_arg(ctx, argv[0], &d)) return;
  double r = F(decimal_to_double(d));
  if (!std::isfinite(r)) {
    result_error(ctx, kOraDivisorIsZero);
    return;
  }
  sqlite3_result_double(ctx, r);
}

double cot(double x) {
  return 1.0 / std::tan(x);
}

double degrees(double x) {
  return x * 180.0 / kPi;
}

double radians(double x) {
  return x * kPi / 180.0;
}

constexpr FunctionDef kNumberFunctions[] = {
    {"TO_NUMBER", 1, true, fn_to_number},
    {"TO_NUMBER", 2, true, fn_to_number},
    {"TO_NUMBER", 3, true, fn_to_number},
    {"TRUNC", 1, true, fn_trunc},
    {"TRUNC", 2, true, fn_trunc},
    {"ROUND", 1, true, fn_round},
    {"ROUND", 2, true, fn_round},
    {"MOD", 2, true, fn_mod},
    {"ABS", 1, true, fn_abs},
    {"SIGN", 1, true, fn_sign},
    {"CEIL", 1, true, fn_ceil},
    {"FLOOR", 1, true, fn_floor},
    {"POWER", 2, true, fn_power},
    {"SQRT", 1, true, fn_sqrt},
    {"EXP", 1, true, fn_exp},
    {"LN", 1, true, fn_ln},
    {"LOG", 1, true, fn_wrong_argument_count},
    {"LOG", 2, true, fn_log},
    {"SIN", 1, true, approximate<sinl>},
    {"COS", 1, true, approximate<cosl>},
    {"TAN", 1, true, approximate<tanl>},
    {"ASIN", 1, true, approximate<asinl, 1>},
    {"ACOS", 1, true, approximate<acosl, 1>},
    {"ATAN", 1, true, approximate<atanl>},
    {"ATAN2", 2, true, fn_atan2},
    {"SINH", 1, true, approximate<sinhl>},
    {"COSH", 1, true, approximate<coshl>},
    {"TANH", 1, true, approximate<tanhl>},
    {"VNHORA7$COT", 1, true, unary_double<cot>},
    {"VNHORA7$DEGREES", 1, true, unary_double<degrees>},
    {"VNHORA7$RADIANS", 1, true, unary_double<radians>},
};

}  // namespace

std::span<const FunctionDef> number_functions() {
  return kNumberFunctions;
}

}  // namespace vnh::ocisqlite
