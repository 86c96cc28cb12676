// The functions behind Oracle's operators, which the operator pass writes
// (rewrite_operators.cpp): OCISQLITE_ARITH(a, 'op', b, 'op', c, ...)
// applies + - * / and || from left to right (the pass has put Oracle's
// precedence into the nesting of the calls), and OCISQLITE_NEG(a) is
// unary minus; OCISQLITE_SINGLE_ROW(n) refuses a second row of a subquery
// that stands for one value (ORA-01427; rewrite_subquery.cpp).
//
// Numbers compute exactly, as Oracle's NUMBER does: whole numbers in 64
// bits directly, anything else (and an overflow) in decimal (decimal.h),
// the result rounded to the digits a NUMBER keeps. Text converts to a
// number as Oracle converts it (blanks around it allowed), or the statement
// fails with ORA-01722; a value of 1E+126 or more fails with ORA-01426.
// Dates (text in the stored form "YYYY-MM-DD HH24:MI:SS", a TIMESTAMP's
// fraction dropped) move by days: DATE + n and n + DATE, DATE - n (a
// fraction of a day counts to the nearest second), DATE - DATE in days
// with the fraction; date + date fails with ORA-00975, a date anywhere
// else with ORA-00932. NULL makes NULL, but || takes it as empty.
#include <sqlite3.h>

#include "datefmt.h"
#include "error.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

enum class Kind { Null, Integer, Number, Date, Text, Bad };

// An operand, or the value computed so far.
struct Operand {
  Kind kind = Kind::Null;
  std::int64_t integer = 0;  // Kind::Integer
  Decimal number;            // Kind::Number
  DateParts date;            // Kind::Date
  std::string text;          // Kind::Text: the result of ||
  int error = 0;             // Kind::Bad: the Oracle error
};

// A stored date or timestamp: "YYYY-MM-DD HH24:MI:SS[.f]".
bool is_stored_date(std::string_view s) {
  return s.size() >= 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' &&
         s[16] == ':';
}

Operand failure(int code) {
  Operand out;
  out.kind = Kind::Bad;
  out.error = code;
  return out;
}

// A number as an operand: as a NUMBER holds it, ORA-01426 past its range.
Operand decimal_operand(Decimal d) {
  if (!round_to_number(&d)) return failure(kOraNumericOverflow);
  Operand out;
  out.kind = Kind::Number;
  out.number = std::move(d);
  return out;
}

Operand text_operand(std::string_view text) {
  Operand out;
  if (text.empty()) return out;  // '' is NULL
  if (is_stored_date(text) && parse_date_text(text, &out.date) == 0) {
    out.kind = Kind::Date;
    return out;
  }
  bool whole = false;
  double ignored = 0;
  if (read_number_text(text, &out.integer, &whole, &ignored) && whole) {
    out.kind = Kind::Integer;
    return out;
  }
  Decimal d;
  if (parse_decimal(text, &d)) return decimal_operand(std::move(d));
  return failure(kOraInvalidNumber);
}

Operand read_operand(sqlite3_value* v) {
  Operand out;
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return out;
    case SQLITE_INTEGER:
      out.kind = Kind::Integer;
      out.integer = sqlite3_value_int64(v);
      return out;
    case SQLITE_TEXT:
      return text_operand(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                           static_cast<std::size_t>(sqlite3_value_bytes(v))));
    case SQLITE_FLOAT: {
      Decimal d;
      if (value_decimal(v, &d)) return decimal_operand(std::move(d));
      break;
    }
    default:
      break;
  }
  return failure(kOraInvalidNumber);
}

Decimal as_decimal(const Operand& o) {
  return o.kind == Kind::Integer ? decimal_from_int64(o.integer) : o.number;
}

Operand number_result(Decimal d) {
  if (!round_to_number(&d)) return failure(kOraNumericOverflow);
  Operand out;
  if (decimal_to_int64(d, &out.integer)) {
    out.kind = Kind::Integer;
  } else {
    out.kind = Kind::Number;
    out.number = std::move(d);
  }
  return out;
}

Operand integer_result(std::int64_t v) {
  Operand out;
  out.kind = Kind::Integer;
  out.integer = v;
  return out;
}

// `date` moved by `days` (a fraction to the nearest second).
Operand moved_date(const DateParts& date, const Decimal& days) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 50;  // far past any date
  Decimal seconds = round_decimal(multiply_decimal(days, decimal_from_int64(kSecondsPerDay)), 0);
  std::int64_t delta = 0;
  if (!decimal_to_int64(seconds, &delta) || delta > kLimit || delta < -kLimit) {
    return failure(kOraBadYear);
  }
  Operand out;
  out.kind = Kind::Date;
  out.date = date_from_seconds(date_seconds(date) + delta);
  if (int rc = check_date(out.date)) return failure(rc);
  return out;
}

Decimal negated(Decimal d) {
  d.negative = !d.negative && !d.digits.empty();
  return d;
}

Operand add(const Operand& a, const Operand& b) {
  if (a.kind == Kind::Date && b.kind == Kind::Date) return failure(kOraDatePlusDate);
  if (a.kind == Kind::Date) return moved_date(a.date, as_decimal(b));
  if (b.kind == Kind::Date) return moved_date(b.date, as_decimal(a));
  std::int64_t sum = 0;
  if (a.kind == Kind::Integer && b.kind == Kind::Integer &&
      !__builtin_add_overflow(a.integer, b.integer, &sum)) {
    return integer_result(sum);
  }
  return number_result(add_decimal(as_decimal(a), as_decimal(b)));
}

Operand subtract(const Operand& a, const Operand& b) {
  if (a.kind == Kind::Date && b.kind == Kind::Date) {
    Decimal seconds = decimal_from_int64(date_seconds(a.date) - date_seconds(b.date));
    return number_result(
        divide_decimal(seconds, decimal_from_int64(kSecondsPerDay), kNumberDigits));
  }
  if (a.kind == Kind::Date) return moved_date(a.date, negated(as_decimal(b)));
  if (b.kind == Kind::Date) return failure(kOraInconsistentTypes);
  std::int64_t difference = 0;
  if (a.kind == Kind::Integer && b.kind == Kind::Integer &&
      !__builtin_sub_overflow(a.integer, b.integer, &difference)) {
    return integer_result(difference);
  }
  return number_result(subtract_decimal(as_decimal(a), as_decimal(b)));
}

Operand multiply(const Operand& a, const Operand& b) {
  if (a.kind == Kind::Date || b.kind == Kind::Date) return failure(kOraInconsistentTypes);
  std::int64_t product = 0;
  if (a.kind == Kind::Integer && b.kind == Kind::Integer &&
      !__builtin_mul_overflow(a.integer, b.integer, &product)) {
    return integer_result(product);
  }
  return number_result(multiply_decimal(as_decimal(a), as_decimal(b)));
}

Operand divide(const Operand& a, const Operand& b) {
  if (a.kind == Kind::Date || b.kind == Kind::Date) return failure(kOraInconsistentTypes);
  Decimal divisor = as_decimal(b);
  if (divisor.digits.empty()) return failure(kOraDivisorIsZero);
  if (a.kind == Kind::Integer && b.kind == Kind::Integer && b.integer != -1 &&
      a.integer % b.integer == 0) {
    return integer_result(a.integer / b.integer);
  }
  return number_result(divide_decimal(as_decimal(a), divisor, kNumberDigits));
}

// The text of a value for ||: numbers in Oracle's form, dates as stored.
std::string text_of(const Operand& o) {
  switch (o.kind) {
    case Kind::Integer:
      return std::to_string(o.integer);
    case Kind::Number:
      return format_decimal(o.number);
    case Kind::Date:
      return date_text(o.date);
    case Kind::Text:
      return o.text;
    default:
      return {};
  }
}

// The accumulated value as an operand of arithmetic (a || result is text).
Operand numeric(const Operand& o) {
  return o.kind == Kind::Text ? text_operand(o.text) : o;
}

void result_operand(sqlite3_context* ctx, const Operand& o) {
  switch (o.kind) {
    case Kind::Null:
      sqlite3_result_null(ctx);
      return;
    case Kind::Integer:
      sqlite3_result_int64(ctx, o.integer);
      return;
    case Kind::Number:
    case Kind::Text: {
      std::string text = text_of(o);
      if (result_fits(ctx, text.size())) result_text(ctx, text);
      return;
    }
    case Kind::Date:
      result_date(ctx, o.date);
      return;
    case Kind::Bad:
      if (o.error == kOraInconsistentTypes) {
        result_error(ctx, o.error, "expected NUMBER got DATE");
      } else {
        result_error(ctx, o.error);
      }
      return;
  }
}

// a || b: NULL counts as empty; the empty result is NULL.
Operand concatenate(const Operand& a, sqlite3_value* b) {
  Operand out;
  out.kind = Kind::Text;
  out.text = text_of(a);
  if (!is_null_value(b)) out.text += value_text(b);
  if (out.text.empty()) out.kind = Kind::Null;
  return out;
}

// OCISQLITE_ARITH(a, 'op', b, 'op', c, ...), from left to right.
void fn_arith(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || argc % 2 == 0) return result_error(ctx, kOraIllegalArgument);
  Operand acc;
  if (argc > 1 && value_text(argv[1]) == "||") {
    acc.kind = is_null_value(argv[0]) ? Kind::Null : Kind::Text;  // as written
    acc.text = value_text(argv[0]);
  } else {
    acc = read_operand(argv[0]);
  }
  for (int i = 1; i + 1 < argc && acc.kind != Kind::Bad; i += 2) {
    std::string op = value_text(argv[i]);
    if (op == "||") {
      acc = concatenate(acc, argv[i + 1]);
      continue;
    }
    Operand a = numeric(acc);
    Operand b = read_operand(argv[i + 1]);
    if (a.kind == Kind::Bad) {
      acc = a;
    } else if (b.kind == Kind::Bad) {
      acc = b;
    } else if (a.kind == Kind::Null || b.kind == Kind::Null) {
      acc = Operand{};
    } else if (op == "+") {
      acc = add(a, b);
    } else if (op == "-") {
      acc = subtract(a, b);
    } else if (op == "*") {
      acc = multiply(a, b);
    } else if (op == "/") {
      acc = divide(a, b);
    } else {
      acc = failure(kOraIllegalArgument);
    }
  }
  result_operand(ctx, acc);
}

// OCISQLITE_SINGLE_ROW(n): 1 when a subquery that stands for one value
// returned n <= 1 rows (rewrite_subquery.cpp), else ORA-01427.
void fn_single_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_int64(argv[0]) > 1) return result_error(ctx, kOraSingleRowSubquery);
  sqlite3_result_int(ctx, 1);
}

void fn_negate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Operand a = read_operand(argv[0]);
  if (a.kind == Kind::Date) a = failure(kOraInconsistentTypes);
  if (a.kind == Kind::Integer && a.integer != INT64_MIN) {
    a.integer = -a.integer;
  } else if (a.kind == Kind::Integer || a.kind == Kind::Number) {
    a = number_result(negated(as_decimal(a)));
  }
  result_operand(ctx, a);
}

constexpr FunctionDef kOperatorFunctions[] = {
    {"OCISQLITE_ARITH", -1, true, fn_arith},
    {"OCISQLITE_NEG", 1, true, fn_negate},
    {"OCISQLITE_SINGLE_ROW", 1, true, fn_single_row},
};

}  // namespace

std::span<const FunctionDef> operator_functions() {
  return kOperatorFunctions;
}

}  // namespace vnh::ocisqlite
