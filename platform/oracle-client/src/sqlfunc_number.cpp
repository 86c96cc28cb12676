// Numeric functions: TO_NUMBER, TRUNC and ROUND (numbers, and dates for
// TRUNC and ROUND), MOD, and VNHORA7's COT, DEGREES and RADIANS. Numbers
// are worked on exactly as decimals (decimal.h) where Oracle is exact, as
// doubles for the trigonometric ones.
#include <sqlite3.h>

#include <cmath>

#include "datefmt.h"
#include "error.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxPlaces = 1000;  // decimal places beyond any NUMBER

// Reads a numeric argument; false (after a NULL result or ORA-01722) when
// it is NULL or not a number.
bool number_arg(sqlite3_context* ctx, sqlite3_value* v, Decimal* out) {
  if (is_null_value(v)) {
    sqlite3_result_null(ctx);
    return false;
  }
  if (!value_decimal(v, out)) {
    result_error(ctx, kOraInvalidNumber);
    return false;
  }
  return true;
}

// The optional decimal-places argument of TRUNC and ROUND.
bool places_arg(sqlite3_context* ctx, int argc, sqlite3_value** argv, int* out) {
  *out = 0;
  if (argc < 2) return true;
  Decimal d;
  if (!number_arg(ctx, argv[1], &d)) return false;
  std::int64_t places = 0;
  decimal_to_int64(truncate_decimal(d, 0), &places);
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
  std::int64_t ia = 0, ib = 0;
  if (b.digits.empty()) {
    result_decimal(ctx, a);
  } else if (decimal_to_int64(a, &ia) && decimal_to_int64(b, &ib)) {
    sqlite3_result_int64(ctx, ib == -1 ? 0 : ia % ib);  // INT64_MIN % -1 would trap
  } else {
    sqlite3_result_double(ctx, std::fmod(decimal_to_double(a), decimal_to_double(b)));
  }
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
    {"VNHORA7$COT", 1, true, unary_double<cot>},
    {"VNHORA7$DEGREES", 1, true, unary_double<degrees>},
    {"VNHORA7$RADIANS", 1, true, unary_double<radians>},
};

}  // namespace

std::span<const FunctionDef> number_functions() {
  return kNumberFunctions;
}

}  // namespace vnh::ocisqlite
