// A differential test of the dialect: random statements over NUMBER, CHAR,
// VARCHAR2 and DATE columns (arithmetic, comparisons, IN/ANY/ALL lists,
// NULLIF, NVL, DECODE, CASE, COALESCE, CAST, aggregates, GROUP BY/HAVING,
// ORDER BY, set operations, subqueries) run on the library and in a model
// of Oracle's semantics written here, apart from the library: exact decimal
// arithmetic with Oracle's rounding, NULL and three-valued logic as Oracle
// has them, '' as NULL, blank-padded comparison only between CHAR values
// and literals; where one operand of AND or OR (or one item of an IN list)
// decides the condition, the others' errors are not required (Oracle
// promises no order of evaluation).
// A statement the library fails with an Oracle error (not
// ORA-00600) is no difference, but is listed where the model answers it;
// any other difference fails the test, which prints the statement and
// both answers.
//
// CI runs a fixed seed and a few thousand statements. A longer run:
//   VNH_DIALECT_SEED=<n> VNH_DIALECT_STATEMENTS=<count>
//     build/tests/oracle_client_tests --gtest_filter='DialectDifferential.*'
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// ---- The model's values ---------------------------------------------------------

// A number as an integer count of 10^-12: every value the generator makes
// is exact in it (literals of at most two decimals, divisors of 2, 4, 5
// and 8, at most a few products deep); an operation that would leave it
// makes the statement one the model does not judge.
using Fixed = __int128;
// One in the model's numbers is 10^12 units, so 1.5 is held as 1'500'000'000'000 and twelve
// decimals are exact.
constexpr Fixed kUnit = 1'000'000'000'000;  // 10^12
// 10^24 units, a magnitude of 10^12; fits() keeps values strictly inside ±kLimit, and
// number_outcome marks any result outside it as unjudged.
constexpr Fixed kLimit = kUnit * 1'000'000'000'000;

// The kind of a model value; Null stands for SQL NULL of any type.
enum class Kind { Null, Number, Text, Date };

// A model value: only the field that matches kind is meaningful, and a default Value is NULL.
struct Value {
  Kind kind = Kind::Null;
  // In units of 10^-12, see kUnit.
  Fixed number = 0;
  // The exact stored text, trailing blanks included; CHAR values arrive already padded to their
  // length.
  std::string text;
  bool padded = false;  // a CHAR value or a text literal: blank-padded comparisons
  long day = 0;         // days since 1970-01-01
};

// The default Value, whose kind is Null.
Value null_value() {
  return {};
}
// n is already in units, so number_value(kUnit) is 1.
Value number_value(Fixed n) {
  Value v;
  v.kind = Kind::Number;
  v.number = n;
  return v;
}
// padded decides how compare treats trailing blanks; an empty s gives NULL, even for a CHAR.
Value text_value(std::string s, bool padded) {
  if (s.empty()) return null_value();  // '' is NULL
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  v.padded = padded;
  return v;
}
// day counts days from 1970-01-01 as day 0; a negative day is earlier.
Value date_value(long day) {
  Value v;
  v.kind = Kind::Date;
  v.day = day;
  return v;
}

// Oracle's text of a number: no leading zero before the point, no
// trailing zeros after it.
std::string number_text(Fixed n) {
  // Works on the magnitude and puts the sign back at the end, so -0.75 comes out as "-.75".
  const bool negative = n < 0;
  if (negative) n = -n;
  // Example: 1.5 is 1'500'000'000'000 units, which gives whole 1 and fraction 500'000'000'000.
  Fixed whole = n / kUnit, fraction = n % kUnit;
  std::string w;
  // Digits are built from the least significant upwards; a whole part of 0 leaves w empty, and
  // that is what drops the leading zero.
  for (; whole > 0; whole /= 10) w.insert(w.begin(), static_cast<char>('0' + whole % 10));
  std::string f;
  // Exactly twelve digits with leading zeros kept, so 5*10^11 becomes "500000000000" before the
  // trailing zeros are trimmed to "5".
  for (int i = 0; i < 12; ++i) {
    f.insert(f.begin(), static_cast<char>('0' + fraction % 10));
    fraction /= 10;
  }
  while (!f.empty() && f.back() == '0') f.pop_back();
  // Only zero has neither part.
  if (w.empty() && f.empty()) return "0";
  return (negative ? "-" : "") + w + (f.empty() ? "" : "." + f);
}

// The civil date of a day number (proleptic Gregorian), as YYYY-MM-DD.
std::string day_text(long z) {
  // Shifts the epoch to 0000-03-01, so each computed year starts in March and a leap day falls at
  // its end; 719468 is the count of days from that date to 1970-01-01.
  z += 719468;
  // Splits the count into 400-year eras of 146097 days; the subtraction makes the division round
  // down for negative counts.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // The year of the era (0..399), taken from the day of the era and corrected for the 4-, 100- and
  // 400-year leap rules.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March (0..11), from which d, the day of the month, follows. Traced for
  // z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March-based year are January and February of the next calendar year,
  // hence the +1 to y below.
  const long m = mp < 10 ? mp + 3 : mp - 9;
  const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // Zero-pads months and days to two digits.
  auto two = [](long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(y) + "-" + two(m) + "-" + two(d);
}

// The cell text the model expects for a value, with NULL written as "NULL", the same way run()
// reports it.
std::string shown(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return "NULL";
    case Kind::Number:
      return number_text(v.number);
    case Kind::Text:
      return v.text;
    case Kind::Date:
      return day_text(v.day);
  }
  return "?";
}

// ---- Oracle's rules ----------------------------------------------------------------

// What evaluating an expression gave: a value, Oracle's error, or an
// operation the model does not judge.
struct Outcome {
  // Meaningful only when error is 0 and unjudged is false.
  Value value;
  // The Oracle error number, e.g. 1438 from CAST; 0 when there is none.
  int error = 0;
  // Set when the model cannot say what Oracle answers; such a statement is skipped, not compared.
  bool unjudged = false;
};

// Strips trailing blanks only.
std::string unpadded(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// -1, 0, 1; both values not NULL and of one kind.
int compare(const Value& a, const Value& b) {
  // Dispatches on a's kind alone, so callers must pass two non-NULL values of one kind; a NULL
  // gives 0.
  switch (a.kind) {
    case Kind::Number:
      return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    case Kind::Date:
      return a.day < b.day ? -1 : a.day > b.day ? 1 : 0;
    case Kind::Text: {
      // Blank-padded comparison applies only when both sides are padded: C1 'ab  ' equals the
      // literal 'ab ', but V1 'ab ' is greater than the literal 'ab' because V1 keeps its blank.
      const bool pad = a.padded && b.padded;
      const std::string x = pad ? unpadded(a.text) : a.text;
      const std::string y = pad ? unpadded(b.text) : b.text;
      // Byte-wise std::string ordering.
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case Kind::Null:
      break;
  }
  return 0;
}

// Three-valued truth: nullopt is unknown.
using Truth = std::optional<bool>;

Truth compare_op(const std::string& op, const Value& a, const Value& b) {
  // Any comparison with NULL is unknown.
  if (a.kind == Kind::Null || b.kind == Kind::Null) return std::nullopt;
  const int c = compare(a, b);
  if (op == "=") return c == 0;
  if (op == "<>" || op == "!=") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  // The remaining op, ">=", is the fallthrough; the generator makes no other operator.
  return c >= 0;
}

// A false side decides AND even when the other side is unknown, so FALSE AND NULL is false.
Truth truth_and(Truth a, Truth b) {
  if (a == false || b == false) return false;
  if (!a || !b) return std::nullopt;
  return true;
}
// A true side decides OR, so TRUE OR NULL is true.
Truth truth_or(Truth a, Truth b) {
  if (a == true || b == true) return true;
  if (!a || !b) return std::nullopt;
  return false;
}
// NOT of unknown stays unknown.
Truth truth_not(Truth a) {
  if (!a) return std::nullopt;
  return !*a;
}

// Rounds (half away from zero) or truncates to `digits` decimals.
Fixed to_decimals(Fixed n, int digits, bool round) {
  // step is the unit of the last kept decimal, 10^(12 - digits) units, e.g. 10^11 for one decimal.
  Fixed step = kUnit;
  for (int i = 0; i < digits; ++i) step /= 10;
  const Fixed magnitude = n < 0 ? -n : n;
  // Truncates the magnitude to a multiple of step, so truncation is toward zero for either sign.
  Fixed kept = magnitude / step * step;
  // Rounds up when the dropped part is at least half a step. Example: 2.25 to one decimal keeps
  // 2.2 and drops 5*10^10 units, exactly step/2, so the result is 2.3; -2.25 gives -2.3, half away
  // from zero.
  if (round && magnitude - kept >= step / 2 && step > 1) kept += step;
  return n < 0 ? -kept : kept;
}

// Truncation moves negatives up: -1.5 truncates to -1, which is above -1.5, and one unit lower
// gives -2.
Fixed floor_of(Fixed n) {
  const Fixed t = to_decimals(n, 0, false);
  return t > n ? t - kUnit : t;
}

// ---- Rows --------------------------------------------------------------------------

// The table DT and the model's copy of it.
struct Row {
  // One field per DT column, in the column order of kTable.
  Value id, n1, n2, c1, v1, d1, d2;
};

// Parses only an optional '-', digits and one '.'; ".5" has an empty whole part and gives 5*10^11.
Fixed dec(const char* s) {  // "-2.25" -> fixed
  bool negative = *s == '-';
  if (negative) ++s;
  Fixed whole = 0, fraction = 0, scale = kUnit;
  // Whole digits stop at the point or at the end of the string.
  for (; *s && *s != '.'; ++s) whole = whole * 10 + (*s - '0');
  if (*s == '.') {
    // Each fraction digit is worth a tenth of the one before it: for "2.25", 2*10^11 + 5*10^10.
    for (++s; *s; ++s) {
      scale /= 10;
      fraction += (*s - '0') * scale;
    }
  }
  const Fixed n = whole * kUnit + fraction;
  return negative ? -n : n;
}

// The inverse of day_text, with the same March-based year, so January and February count in the
// previous year. Traced for 2024-01-31: y 2023, era 5, yoe 23, doy 336, doe 8736, giving day
// 19753.
long day_of(int y, int m, int d) {  // days since 1970-01-01
  y -= m <= 2 ? 1 : 0;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // The day of the March-based year, at 153 days per five months; e.g. January (m + 9 = 10) starts
  // at day 306.
  const long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The database blank-pads CHAR(4), and model_rows copies that; N1 keeps two decimals.
const char* const kTable =
    "CREATE TABLE DT (ID NUMBER(3) PRIMARY KEY, N1 NUMBER(6,2), N2 NUMBER(10), C1 CHAR(4), "
    "V1 VARCHAR2(6), D1 DATE, D2 DATE)";

struct RowText {
  int id;
  // Numbers are written as SQL literals, text as quoted strings and dates as YYYY-MM-DD.
  const char *n1, *n2, *c1, *v1, *d1, *d2;  // nullptr: NULL
};
// IDs ascend in array order, so the table order the model uses is also ORDER BY O.ID. Row 2's V1
// ends in a blank and several dates sit around a leap day, to exercise padding and the calendar.
constexpr RowText kRows[] = {
    {1, "1.5", "40", "ab", "ab", "2024-01-31", "2024-02-29"},
    {2, "-2.25", "0", "x", "ab ", "2023-12-31", "2024-01-01"},
    {3, nullptr, "7", nullptr, "x", nullptr, "2024-03-01"},
    {4, "0", nullptr, "zz", nullptr, "2024-02-29", nullptr},
    {5, "100", "-3", "ab", "zz", "2024-01-01", "2024-01-31"},
    {6, ".5", "40", "x", "x", "2024-03-01", "2024-03-01"},
};

// atoi stops at each '-', so offsets 0, 5 and 8 read the year, month and day of "2024-02-29".
Value date_of(const char* s) {
  if (!s) return null_value();
  return date_value(day_of(std::atoi(s), std::atoi(s + 5), std::atoi(s + 8)));
}

// The model's copy of the rows that SetUp inserts, built from the same kRows.
std::vector<Row> model_rows() {
  std::vector<Row> rows;
  for (const RowText& r : kRows) {
    Row m;
    // ID is a whole number, scaled into units.
    m.id = number_value(r.id * kUnit);
    m.n1 = r.n1 ? number_value(dec(r.n1)) : null_value();
    m.n2 = r.n2 ? number_value(dec(r.n2)) : null_value();
    std::string c = r.c1 ? r.c1 : "";
    // Only a non-empty value is padded; a NULL C1 stays empty, and text_value turns it into NULL.
    if (!c.empty()) c.resize(4, ' ');  // CHAR(4) is stored padded
    m.c1 = text_value(c, true);
    m.v1 = text_value(r.v1 ? r.v1 : "", false);
    m.d1 = date_of(r.d1);
    m.d2 = date_of(r.d2);
    rows.push_back(m);
  }
  return rows;
}

// The INSERT for one kRows entry, writing nullptr as NULL and passing dates through TO_DATE with
// an explicit format.
std::string insert_text(const RowText& r) {
  auto lit = [](const char* s) { return s ? std::string(s) : std::string("NULL"); };
  auto str = [](const char* s) { return s ? "'" + std::string(s) + "'" : std::string("NULL"); };
  auto date = [](const char* s) {
    return s ? "TO_DATE('" + std::string(s) + "', 'YYYY-MM-DD')" : std::string("NULL");
  };
  return "INSERT INTO DT VALUES (" + std::to_string(r.id) + ", " + lit(r.n1) + ", " + lit(r.n2) +
         ", " + str(r.c1) + ", " + str(r.v1) + ", " + date(r.d1) + ", " + date(r.d2) + ")";
}

// ---- Expressions -------------------------------------------------------------------

// What an expression reads: the row of the outer query (O) and, inside a
// subquery, the inner one (I); all rows for subqueries and aggregates.
struct Scope {
  // The row the SQL calls O.
  const Row* outer = nullptr;
  // The row the SQL calls I; set only while evaluating inside a subquery.
  const Row* inner = nullptr;
  // All rows, which scalar subqueries scan.
  const std::vector<Row>* table = nullptr;
};

// An expression or condition: its SQL text and its meaning.
struct Node {
  std::string sql;
  // Conditions keep the default, which is not used for them.
  Kind kind = Kind::Number;  // of an expression's value
  // Set for expressions by make(); empty for conditions.
  std::function<Outcome(const Scope&)> eval;
  // Set for conditions by condition(); it returns the three-valued truth and reports an error or
  // an unjudged operand through the pointers, where callers keep the first error written.
  std::function<Truth(const Scope&, int* error, bool* unjudged)> test;  // conditions
};
using NodeP = std::shared_ptr<Node>;

// Builds an expression node. Nodes are shared: closures hold NodeP copies of their operands, and
// BETWEEN uses one operand in two comparisons.
NodeP make(std::string sql, Kind kind, std::function<Outcome(const Scope&)> eval) {
  auto n = std::make_shared<Node>();
  n->sql = std::move(sql);
  n->kind = kind;
  n->eval = std::move(eval);
  return n;
}

NodeP condition(std::string sql, std::function<Truth(const Scope&, int*, bool*)> test) {
  auto n = std::make_shared<Node>();
  n->sql = std::move(sql);
  n->test = std::move(test);
  return n;
}

// A plain value with no error.
Outcome value_of(const Value& v) {
  return {v, 0, false};
}

// Evaluates the arguments, then `f` on their values; an error or an
// unjudged argument passes through.
Outcome apply(const Scope& s, const std::vector<NodeP>& args,
              const std::function<Outcome(const std::vector<Value>&)>& f) {
  // Evaluates arguments left to right and returns the first error or unjudged outcome as is; f
  // only sees values that all evaluated.
  std::vector<Value> values;
  for (const NodeP& a : args) {
    Outcome o = a->eval(s);
    if (o.error || o.unjudged) return o;
    values.push_back(o.value);
  }
  return f(values);
}

// True strictly inside ±10^12.
bool fits(Fixed n) {
  return n > -kLimit && n < kLimit;
}

Outcome number_outcome(Fixed n) {
  // An out-of-range result is left unjudged rather than given an error code.
  if (!fits(n)) return {null_value(), 0, true};
  return value_of(number_value(n));
}

// Builds random SQL trees, each node carrying its own model evaluation; every choice draws from
// rng_, so one seed always yields the same statements.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Uniform in 0..n-1; n must be positive.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // True with the given percent chance.
  bool chance(int percent) { return pick(100) < percent; }

  // ---- numbers ----

  NodeP column(const char* name, Value Row::*field, bool inner) {
    const std::string q = std::string(inner ? "I." : "O.") + name;
    return make(q, kind_of_field(field), [field, inner](const Scope& s) {
      return value_of((inner ? s.inner : s.outer)->*field);
    });
  }

  // Maps a Row field to the kind of its column.
  static Kind kind_of_field(Value Row::*field) {
    if (field == &Row::c1 || field == &Row::v1) return Kind::Text;
    if (field == &Row::d1 || field == &Row::d2) return Kind::Date;
    return Kind::Number;
  }

  NodeP number_literal() {
    // Each literal is exact with at most two decimals, which the fixed-point model relies on.
    static const char* const kLiterals[] = {"0",  "1",   "2",  "3",    "7",    "40", "-1",
                                            "-3", "1.5", ".5", "2.25", "-.75", "100"};
    // The element count of the array.
    const char* l = kLiterals[pick(sizeof kLiterals / sizeof *kLiterals)];
    const Fixed n = dec(l);
    return make(l, Kind::Number, [n](const Scope&) { return value_of(number_value(n)); });
  }

  NodeP number_leaf(bool inner) {
    // Chances out of six: ID one, N1 two, N2 one, the date difference one and a literal one.
    switch (pick(6)) {
      case 0:
        return column("ID", &Row::id, inner);
      case 1:
      case 2:
        return column("N1", &Row::n1, inner);
      case 3:
        return column("N2", &Row::n2, inner);
      case 4: {
        const std::string p = inner ? "I." : "O.";
        // D2 - D1 is a number of days, NULL if either date is NULL; for row 1, 2024-02-29 minus
        // 2024-01-31 gives 29.
        return make("(" + p + "D2 - " + p + "D1)", Kind::Number, [inner](const Scope& s) {
          const Row* r = inner ? s.inner : s.outer;
          if (r->d1.kind == Kind::Null || r->d2.kind == Kind::Null) return value_of(null_value());
          return value_of(number_value((r->d2.day - r->d1.day) * kUnit));
        });
      }
      default:
        return number_literal();
    }
  }

  NodeP number(int depth, bool inner) {
    // depth bounds the tree; at the bound, or with a 30% chance, a leaf is chosen.
    if (depth <= 0 || chance(30)) return number_leaf(inner);
    switch (pick(17)) {
      case 0:
        return arithmetic("+", number(depth - 1, inner), number(depth - 1, inner));
      case 1:
        return arithmetic("-", number(depth - 1, inner), number(depth - 1, inner));
      case 2:
        // The right factor of a product is a leaf, which keeps products shallow so results stay
        // exact in twelve decimals.
        return arithmetic("*", number(depth - 1, inner), number_leaf(inner));
      case 3:
        return divide(number(depth - 1, inner));
      case 4:
        return negate(number(depth - 1, inner));
      case 5:
        return nvl(number(depth - 1, inner), number(depth - 1, inner));
      case 6:
        return nullif(number(depth - 1, inner), number(depth - 1, inner));
      case 7:
        return coalesce(
            {number(depth - 1, inner), number(depth - 1, inner), number(depth - 1, inner)});
      case 8:
        // DECODE's search value is a leaf.
        return decode(number(depth - 1, inner), number_leaf(inner), number(depth - 1, inner),
                      number(depth - 1, inner));
      case 9:
        return searched_case(predicate(depth - 1, inner), number(depth - 1, inner),
                             number(depth - 1, inner));
      case 10:
        return cast(number(depth - 1, inner));
      case 11:
        return rounding(number(depth - 1, inner));
      case 12:
        return unary_function(number(depth - 1, inner));
      case 13:
        return modulo(number(depth - 1, inner));
      case 14:
        return simple_case(number(depth - 1, inner), number_leaf(inner), number(depth - 1, inner));
      case 15:
        // Scalar subqueries appear only at the outer level, never inside another subquery, because
        // inner expressions read only I.
        return inner ? number_leaf(inner) : scalar_subquery(depth - 1);
      default:
        return parenthesized(number(depth - 1, inner));
    }
  }

  // Keeps the operand's kind and evaluation; only the text gains parentheses.
  NodeP parenthesized(NodeP a) { return make("(" + a->sql + ")", a->kind, a->eval); }

  NodeP arithmetic(const char* op, NodeP a, NodeP b) {
    // The first character of op is enough to tell +, - and * apart.
    const char o = *op;
    return make("(" + a->sql + " " + op + " " + b->sql + ")", Kind::Number,
                [a, b, o](const Scope& s) {
                  return apply(s, {a, b}, [o](const std::vector<Value>& v) -> Outcome {
                    // NULL in either operand gives NULL.
                    if (v[0].kind == Kind::Null || v[1].kind == Kind::Null)
                      return value_of(null_value());
                    const Fixed x = v[0].number, y = v[1].number;
                    if (o == '+') return number_outcome(x + y);
                    if (o == '-') return number_outcome(x - y);
                    // Both operands carry 10^12, so their product carries 10^24 and is divided
                    // back by kUnit. The result is unjudged when the product needs more than
                    // twelve decimals or is out of range. Example: 1.5 * 2.25 is 3.375*10^24,
                    // divisible by 10^12, giving 3.375.
                    if (!fits(x / kUnit * y) || (x * y) % kUnit != 0) return {{}, 0, true};
                    return number_outcome(x * y / kUnit);
                  });
                });
  }

  NodeP divide(NodeP a) {
    // Each divisor is a product of 2s and 5s, so dividing an exact decimal by it leaves a finite
    // decimal.
    static const int kDivisors[] = {2, 4, 5, 8};
    const int d = kDivisors[pick(4)];
    return make("(" + a->sql + " / " + std::to_string(d) + ")", Kind::Number,
                [a, d](const Scope& s) {
                  return apply(s, {a}, [d](const std::vector<Value>& v) -> Outcome {
                    if (v[0].kind == Kind::Null) return value_of(null_value());
                    // Unjudged when the units do not divide evenly, e.g. one unit divided by 2.
                    if (v[0].number % d != 0) return {{}, 0, true};
                    return number_outcome(v[0].number / d);
                  });
                });
  }

  NodeP negate(NodeP a) {
    // The parentheses stop a negative operand such as -1 from forming --, which SQL reads as the
    // start of a comment.
    return make("-(" + a->sql + ")", Kind::Number, [a](const Scope& s) {
      return apply(s, {a}, [](const std::vector<Value>& v) {
        return v[0].kind == Kind::Null ? value_of(null_value()) : number_outcome(-v[0].number);
      });
    });
  }

  NodeP nvl(NodeP a, NodeP b) {
    // Both arguments go through apply, so an error in the second is raised even when the first is
    // not NULL; the kind is the first argument's.
    return make("NVL(" + a->sql + ", " + b->sql + ")", a->kind, [a, b](const Scope& s) {
      return apply(s, {a, b}, [](const std::vector<Value>& v) {
        return value_of(v[0].kind == Kind::Null ? v[1] : v[0]);
      });
    });
  }

  NodeP nullif(NodeP a, NodeP b) {
    return make("NULLIF(" + a->sql + ", " + b->sql + ")", a->kind, [a, b](const Scope& s) {
      return apply(s, {a, b}, [](const std::vector<Value>& v) {
        // Returns NULL only when both arguments are equal and not NULL; a NULL first argument
        // yields NULL anyway.
        return value_of(compare_op("=", v[0], v[1]) == true ? null_value() : v[0]);
      });
    });
  }

  NodeP coalesce(std::vector<NodeP> args) {
    std::string sql = "COALESCE(";
    for (std::size_t i = 0; i < args.size(); ++i) sql += (i ? ", " : "") + args[i]->sql;
    // Evaluates arguments only until one is not NULL, so an error in a later argument is never
    // seen.
    return make(sql + ")", Kind::Number, [args](const Scope& s) {
      for (const NodeP& a : args) {  // up to the first that is not NULL
        Outcome o = a->eval(s);
        // An error or unjudged outcome ends the scan just as a value does.
        if (o.error || o.unjudged || o.value.kind != Kind::Null) return o;
      }
      return value_of(null_value());
    });
  }

  // DECODE finds NULL equal to NULL, and evaluates the result it gives.
  NodeP decode(NodeP a, NodeP b, NodeP r1, NodeP r2) {
    return make("DECODE(" + a->sql + ", " + b->sql + ", " + r1->sql + ", " + r2->sql + ")",
                Kind::Number, [a, b, r1, r2](const Scope& s) {
                  // The lambda sets equal and returns a throwaway NULL, only to reuse apply's
                  // passing of errors.
                  bool equal = false;
                  Outcome o = apply(s, {a, b}, [&equal](const std::vector<Value>& v) {
                    const bool both_null = v[0].kind == Kind::Null && v[1].kind == Kind::Null;
                    equal = both_null || compare_op("=", v[0], v[1]) == true;
                    return value_of(null_value());
                  });
                  if (o.error || o.unjudged) return o;
                  // Only the chosen result is evaluated, so an error in the other result does not
                  // count.
                  return equal ? r1->eval(s) : r2->eval(s);
                });
  }

  NodeP searched_case(NodeP p, NodeP a, NodeP b) {
    return make("CASE WHEN " + p->sql + " THEN " + a->sql + " ELSE " + b->sql + " END",
                Kind::Number, [p, a, b](const Scope& s) {
                  int error = 0;
                  bool unjudged = false;
                  const Truth t = p->test(s, &error, &unjudged);
                  if (error || unjudged) return Outcome{{}, error, unjudged};
                  // An unknown condition takes the ELSE branch, just as a false one does.
                  return t == true ? a->eval(s) : b->eval(s);
                });
  }

  NodeP simple_case(NodeP a, NodeP w, NodeP r) {
    return make("CASE " + a->sql + " WHEN " + w->sql + " THEN " + r->sql + " END", Kind::Number,
                [a, w, r](const Scope& s) {
                  bool equal = false;
                  Outcome o = apply(s, {a, w}, [&equal](const std::vector<Value>& v) {
                    equal = compare_op("=", v[0], v[1]) == true;
                    return value_of(null_value());
                  });
                  if (o.error || o.unjudged) return o;
                  // There is no ELSE, so no match gives NULL, and a NULL operand never matches.
                  return equal ? r->eval(s) : value_of(null_value());
                });
  }

  // CAST rounds to the scale and fails past the precision (ORA-01438).
  NodeP cast(NodeP a) {
    static const int kPrecisions[] = {3, 5, 8};
    // 30% INTEGER; otherwise NUMBER(p, s) with p in {3, 5, 8} and s in 0..2.
    const bool integer = chance(30);
    const int p = integer ? 38 : kPrecisions[pick(3)];
    const int scale = integer ? 0 : pick(3);
    const std::string type =
        integer ? "INTEGER" : "NUMBER(" + std::to_string(p) + "," + std::to_string(scale) + ")";
    return make("CAST(" + a->sql + " AS " + type + ")", Kind::Number,
                [a, p, scale](const Scope& s) {
                  return apply(s, {a}, [p, scale](const std::vector<Value>& v) -> Outcome {
                    if (v[0].kind == Kind::Null) return value_of(null_value());
                    // Rounds to the scale first and checks the precision afterwards: NUMBER(3,1)
                    // of 99.95 rounds to 100.0, which reaches the bound 10^2 and fails with
                    // ORA-01438.
                    const Fixed r = to_decimals(v[0].number, scale, true);
                    if (p >= 20) return number_outcome(r);  // INTEGER: beyond any value here
                    Fixed bound = kUnit;
                    // bound is 10^(p - s) in units, the first magnitude that needs more than p - s
                    // digits before the point.
                    for (int i = 0; i < p - scale; ++i) bound *= 10;
                    if (r >= bound || r <= -bound) return {{}, 1438, false};
                    return number_outcome(r);
                  });
                });
  }

  NodeP rounding(NodeP a) {
    const bool round = chance(50);
    // Rounds or truncates to 0, 1 or 2 decimals.
    const int digits = pick(3);
    return make(
        std::string(round ? "ROUND(" : "TRUNC(") + a->sql + ", " + std::to_string(digits) + ")",
        Kind::Number, [a, round, digits](const Scope& s) {
          return apply(s, {a}, [round, digits](const std::vector<Value>& v) {
            if (v[0].kind == Kind::Null) return value_of(null_value());
            return number_outcome(to_decimals(v[0].number, digits, round));
          });
        });
  }

  NodeP unary_function(NodeP a) {
    static const char* const kNames[] = {"ABS", "SIGN", "CEIL", "FLOOR"};
    const int f = pick(4);
    return make(std::string(kNames[f]) + "(" + a->sql + ")", Kind::Number, [a, f](const Scope& s) {
      return apply(s, {a}, [f](const std::vector<Value>& v) {
        if (v[0].kind == Kind::Null) return value_of(null_value());
        const Fixed x = v[0].number;
        switch (f) {
          case 0:
            return number_outcome(x < 0 ? -x : x);
          case 1:
            // SIGN gives -1, 0 or 1, scaled into units.
            return number_outcome(x < 0 ? -kUnit : x > 0 ? kUnit : 0);
          case 2:
            // CEIL as the negated floor of the negation: CEIL(1.5) = -FLOOR(-1.5) = 2.
            return number_outcome(-floor_of(-x));
          default:
            return number_outcome(floor_of(x));
        }
      });
    });
  }

  // MOD(m, n) = m - n * TRUNC(m / n); MOD(m, 0) = m.
  NodeP modulo(NodeP a) {
    // 0 checks that MOD(m, 0) returns m, and -4 checks a negative divisor.
    static const int kDivisors[] = {0, 2, 3, -4};
    const int d = kDivisors[pick(4)];
    return make("MOD(" + a->sql + ", " + std::to_string(d) + ")", Kind::Number,
                [a, d](const Scope& s) {
                  return apply(s, {a}, [d](const std::vector<Value>& v) {
                    if (v[0].kind == Kind::Null) return value_of(null_value());
                    if (d == 0) return value_of(v[0]);
                    // The divisor in units.
                    const Fixed n = d * kUnit;
                    // m / n scaled by kUnit, then truncated toward zero. Example MOD(-7, -4): the
                    // quotient 1.75 truncates to 1, so the result is -7 - 1 * -4 = -3.
                    const Fixed q = to_decimals(v[0].number * kUnit / n, 0, false);
                    // q * n carries 10^24 and is divided back to units.
                    return number_outcome(v[0].number - q * n / kUnit);
                  });
                });
  }

  // (SELECT MAX(expr) FROM DT I [WHERE I.N2 > O.ID]): correlated or not.
  NodeP scalar_subquery(int depth) {
    // The expression reads I, the subquery's row.
    NodeP e = number(depth, true);
    const bool correlated = chance(50);
    const bool count = chance(30);
    const std::string sql = std::string("(SELECT ") + (count ? "COUNT(" : "MAX(") + e->sql +
                            ") FROM DT I" + (correlated ? " WHERE I.N2 > O.ID" : "") + ")";
    return make(sql, Kind::Number, [e, correlated, count](const Scope& s) -> Outcome {
      Value best;
      Fixed counted = 0;
      for (const Row& r : *s.table) {
        // The filter runs before the expression, so only rows that pass can raise its errors; a
        // NULL N2 never passes.
        if (correlated && compare_op(">", r.n2, s.outer->id) != true) continue;
        // Copies the outer row and the table, and adds the current row as I.
        Scope inner = s;
        inner.inner = &r;
        Outcome o = e->eval(inner);
        // An error on any qualifying row fails the whole subquery.
        if (o.error || o.unjudged) return o;
        // MAX and COUNT of an expression skip NULLs.
        if (o.value.kind == Kind::Null) continue;
        // COUNT counts in units; with no values it stays 0, while MAX stays NULL.
        counted += kUnit;
        if (best.kind == Kind::Null || compare(o.value, best) > 0) best = o.value;
      }
      return value_of(count ? number_value(counted) : best);
    });
  }

  // ---- text and dates ----

  NodeP text(bool inner) {
    const std::string p = inner ? "I." : "O.";
    switch (pick(6)) {
      case 0:
      case 1:
        return column("C1", &Row::c1, inner);
      case 2:
      case 3:
        return column("V1", &Row::v1, inner);
      case 4: {
        NodeP v = column("V1", &Row::v1, inner);
        // || treats a NULL V1 as '', so the result is then 'z' and never NULL; the result is not
        // padded, since it is neither a CHAR value nor a literal.
        return make(v->sql + " || 'z'", Kind::Text, [v](const Scope& s) {
          Value x = v->eval(s).value;
          return value_of(text_value((x.kind == Kind::Null ? "" : x.text) + "z", false));
        });
      }
      default: {
        // The literals with one and two trailing blanks test blank-padded comparison against C1.
        static const char* const kLiterals[] = {"ab", "ab ", "ab  ", "x", "zz", "a"};
        const std::string l = kLiterals[pick(6)];
        return make("'" + l + "'", Kind::Text,
                    [l](const Scope&) { return value_of(text_value(l, true)); });
      }
    }
  }

  NodeP date(bool inner) {
    NodeP d = chance(50) ? column("D1", &Row::d1, inner) : column("D2", &Row::d2, inner);
    if (chance(50)) return d;
    // Half the time, adds -2..2 days.
    const int k = pick(5) - 2;
    return make("(" + d->sql + " + " + std::to_string(k) + ")", Kind::Date, [d, k](const Scope& s) {
      Value x = d->eval(s).value;
      // NULL stays NULL.
      return value_of(x.kind == Kind::Null ? x : date_value(x.day + k));
    });
  }

  // ---- conditions ----

  static const char* comparison(int i) {
    // Indices 0..3 give =, <>, < and >; 0..5 add <= and >=; 6 is !=, which only number comparisons
    // draw.
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">=", "!="};
    return kOps[i];
  }

  NodeP compared(NodeP a, NodeP b, const std::string& op) {
    return condition(a->sql + " " + op + " " + b->sql,
                     [a, b, op](const Scope& s, int* error, bool* unjudged) -> Truth {
                       // Evaluates both operands before checking either; the first failing one,
                       // left to right, sets the error unless an earlier one already has.
                       Outcome x = a->eval(s), y = b->eval(s);
                       for (const Outcome* o : {&x, &y}) {
                         if (o->error || o->unjudged) {
                           *error = *error ? *error : o->error;
                           *unjudged |= o->unjudged;
                           return std::nullopt;
                         }
                       }
                       return compare_op(op, x.value, y.value);
                     });
  }

  // x [NOT] IN (list), x = ANY (list), x != ALL (list): x = a OR x = b ...,
  // whose operands Oracle evaluates in no promised order, so an item equal
  // to x decides it whatever error another item raises.
  NodeP in_list(NodeP x, std::vector<NodeP> list) {
    const int form = pick(4);
    static const char* const kForms[] = {" IN (", " NOT IN (", " = ANY (", " != ALL ("};
    std::string sql = x->sql + kForms[form];
    for (std::size_t i = 0; i < list.size(); ++i) sql += (i ? ", " : "") + list[i]->sql;
    return condition(sql + ")", [x, list, form](const Scope& s, int* error, bool* unjudged) {
      const bool negated = form == 1 || form == 3;
      // A failing left operand fails the whole list.
      const Outcome left = x->eval(s);
      if (left.error || left.unjudged) {
        *error = *error ? *error : left.error;
        *unjudged |= left.unjudged;
        return Truth();
      }
      Truth any = false;
      // Keeps only the first failing item; the later items are still compared.
      Outcome failed;
      for (const NodeP& item : list) {
        const Outcome o = item->eval(s);
        if (o.error || o.unjudged) {
          if (!failed.error && !failed.unjudged) failed = o;
          continue;
        }
        // Each item is one OR-ed equality, so a NULL item or a NULL x makes the result unknown
        // unless another item matches.
        any = truth_or(any, compare_op("=", left.value, o.value));
      }
      // A match decides regardless of failed items: true for IN and = ANY, false for NOT IN and !=
      // ALL.
      if (any == true) return Truth(!negated);
      if (failed.error || failed.unjudged) {
        *error = *error ? *error : failed.error;
        *unjudged |= failed.unjudged;
        return Truth();
      }
      // Example: 1 NOT IN (2, NULL) gives false OR unknown, which is unknown, and NOT unknown
      // stays unknown, so no row is selected.
      return negated ? truth_not(any) : any;
    });
  }

  // p AND q (both) or p OR q. Oracle promises no order of evaluation for
  // their operands: where one decides the result (false for AND, true for
  // OR), an error in the other need not be raised, nor a value the model
  // does not judge matter, and the decided result is Oracle's answer (so is
  // the error: the library's clear error passes anyway).
  static Truth either_order(const NodeP& p, const NodeP& q, bool both, const Scope& s, int* error,
                            bool* unjudged) {
    // Each operand gets its own error slots, so one operand's failure cannot be mistaken for the
    // other's.
    int errors[2] = {0, 0};
    bool unjudged_operand[2] = {false, false};
    // Both operands are always tested, whatever the first gives.
    const Truth a = p->test(s, &errors[0], &unjudged_operand[0]);
    const Truth b = q->test(s, &errors[1], &unjudged_operand[1]);
    // The deciding value: false for AND, true for OR.
    const Truth decided = !both;
    for (int i = 0; i < 2; ++i) {
      // Only an operand that evaluated cleanly can decide. Example: under AND, p fails with
      // ORA-01438 and q is false, so the answer is false and the error is dropped.
      const bool decides = !errors[i] && !unjudged_operand[i] && (i == 0 ? a : b) == decided;
      if (decides) return decided;
    }
    // Neither operand decided, so both operands' errors and unjudged flags pass up, keeping the
    // first error.
    for (int i = 0; i < 2; ++i) {
      *error = *error ? *error : errors[i];
      *unjudged |= unjudged_operand[i];
    }
    // When an error is pending, callers look at *error before this value.
    return both ? truth_and(a, b) : truth_or(a, b);
  }

  NodeP predicate(int depth, bool inner) {
    // At depth 0 only the first five forms are drawn, which use leaves and do not recurse.
    switch (depth <= 0 ? pick(5) : pick(10)) {
      case 0:
      case 1:
        return compared(number(depth, inner), number(depth, inner), comparison(pick(7)));
      case 2:
        // Text comparisons use only =, <>, < and >.
        return compared(text(inner), text(inner), comparison(pick(4)));
      case 3:
        // Dates use every operator except !=.
        return compared(date(inner), date(inner), comparison(pick(6)));
      case 4: {
        NodeP a = number(depth, inner);
        const bool negated = chance(50);
        return condition(a->sql + (negated ? " IS NOT NULL" : " IS NULL"),
                         [a, negated](const Scope& s, int* error, bool* unjudged) -> Truth {
                           // The truth is returned even when a failed; callers check the error
                           // first.
                           Outcome o = a->eval(s);
                           *error = *error ? *error : o.error;
                           *unjudged |= o.unjudged;
                           return (o.value.kind == Kind::Null) != negated;
                         });
      }
      case 5: {
        std::vector<NodeP> list;
        for (int i = 0, n = 1 + pick(3); i < n; ++i) list.push_back(number(depth - 1, inner));
        return in_list(number(depth - 1, inner), list);
      }
      case 6: {
        std::vector<NodeP> list;
        for (int i = 0, n = 1 + pick(3); i < n; ++i) list.push_back(text(inner));
        return in_list(text(inner), list);
      }
      case 7: {
        NodeP p = predicate(depth - 1, inner);
        return condition("NOT (" + p->sql + ")", [p](const Scope& s, int* e, bool* u) {
          // The error pointers pass straight through.
          return truth_not(p->test(s, e, u));
        });
      }
      case 8: {
        NodeP p = predicate(depth - 1, inner), q = predicate(depth - 1, inner);
        const bool both = chance(50);
        return condition("(" + p->sql + (both ? " AND " : " OR ") + q->sql + ")",
                         [p, q, both](const Scope& s, int* e, bool* u) {
                           return either_order(p, q, both, s, e, u);
                         });
      }
      default: {
        NodeP a = number(depth - 1, inner), lo = number_leaf(inner), hi = number_leaf(inner);
        // BETWEEN is tested as a >= lo AND a <= hi, so a is evaluated in both halves.
        NodeP above = compared(a, lo, ">="), below = compared(a, hi, "<=");
        return condition(a->sql + " BETWEEN " + lo->sql + " AND " + hi->sql,
                         [above, below](const Scope& s, int* e, bool* u) {
                           // Uses truth_and rather than either_order: both halves are tested
                           // first, so an error from either half is reported even when the other
                           // half is false.
                           return truth_and(above->test(s, e, u), below->test(s, e, u));
                         });
      }
    }
  }

 private:
  // A Mersenne Twister seeded once; the whole sequence of statements follows from the seed.
  std::mt19937 rng_;
};

// ---- Statements ------------------------------------------------------------------

// A statement and the answer the model gives it: rows of cells, Oracle's
// error, or none the model judges.
struct Expected {
  // The cell texts in their expected order, as shown() renders them.
  std::vector<std::vector<std::string>> rows;
  // The Oracle error the model expects instead of rows; 0 when it expects rows.
  int error = 0;
  // The statement is skipped.
  bool unjudged = false;
};

struct Case {
  std::string sql;
  Expected expected;
};

// Orders values as ORDER BY does: NULLs last.
bool before(const Value& a, const Value& b) {
  // NULL sorts after every value, and two NULLs are unordered.
  if (a.kind == Kind::Null || b.kind == Kind::Null)
    return a.kind != Kind::Null && b.kind == Kind::Null;
  return compare(a, b) < 0;
}

// Equality as DISTINCT, GROUP BY and set operators see it, where NULL matches NULL.
bool same(const Value& a, const Value& b) {
  if (a.kind == Kind::Null || b.kind == Kind::Null) return a.kind == b.kind;
  return compare(a, b) == 0;
}

class Statements {
 public:
  // rows must outlive the Statements object, which keeps only a reference.
  Statements(std::uint32_t seed, const std::vector<Row>& rows) : g_(seed), rows_(rows) {}

  Case next() {
    // Chances out of seven: two for WHERE queries and one for each other form.
    switch (g_.pick(7)) {
      case 0:
        return select_values();
      case 1:
      case 2:
        return select_where();
      case 3:
        return distinct_values();
      case 4:
        return set_operation();
      case 5:
        return grouped();
      default:
        return in_subquery();
    }
  }

 private:
  // A scope with O set and no I.
  Scope scope_of(const Row& r) const { return {&r, nullptr, &rows_}; }

  // The value of `e` on each row, in table order; false when unjudged or
  // failing (then `out` holds the answer).
  bool values_of(const NodeP& e, std::vector<Value>* values, Expected* out,
                 const NodeP& where = nullptr) const {
    // Walks rows in table order, which is also ID order.
    for (const Row& r : rows_) {
      const Scope s = scope_of(r);
      if (where) {
        int error = 0;
        bool unjudged = false;
        const Truth t = where->test(s, &error, &unjudged);
        if (error || unjudged) {  // which conditions Oracle evaluates first is its own
          // A failing condition therefore makes the statement unjudged rather than expecting its
          // error.
          out->unjudged = true;
          return false;
        }
        // Unknown drops the row, just as false does.
        if (t != true) continue;
      }
      Outcome o = e->eval(s);
      if (o.error || o.unjudged) {
        // An expression error is expected from Oracle as is.
        out->error = o.error;
        out->unjudged = o.unjudged;
        return false;
      }
      // One value per row that passed where.
      values->push_back(o.value);
    }
    return true;
  }

  // SELECT O.ID, expr FROM DT O ORDER BY O.ID
  Case select_values() {
    NodeP e = g_.number(3, false);
    Case c{"SELECT O.ID, " + e->sql + " FROM DT O ORDER BY O.ID", {}};
    std::vector<Value> v;
    if (!values_of(e, &v, &c.expected)) return c;
    // With no filter, v[i] belongs to rows_[i].
    for (std::size_t i = 0; i < v.size(); ++i)
      c.expected.rows.push_back({shown(rows_[i].id), shown(v[i])});
    return c;
  }

  // SELECT O.ID FROM DT O WHERE condition ORDER BY O.ID
  Case select_where() {
    NodeP p = g_.predicate(3, false);
    NodeP id = g_.column("ID", &Row::id, false);
    Case c{"SELECT O.ID FROM DT O WHERE " + p->sql + " ORDER BY O.ID", {}};
    std::vector<Value> v;
    // The ID column is the selected expression and p is the filter.
    if (!values_of(id, &v, &c.expected, p)) return c;
    for (const Value& x : v) c.expected.rows.push_back({shown(x)});
    return c;
  }

  // SELECT DISTINCT expr FROM DT O ORDER BY 1
  Case distinct_values() {
    NodeP e = g_.number(2, false);
    Case c{"SELECT DISTINCT " + e->sql + " FROM DT O ORDER BY 1", {}};
    std::vector<Value> v;
    if (!values_of(e, &v, &c.expected)) return c;
    // sorted_rows puts the distinct values in order with NULLs last, as an ascending ORDER BY 1
    // does.
    sorted_rows(distinct(v), &c.expected);
    return c;
  }

  // expr UNION | UNION ALL | INTERSECT | MINUS expr, ORDER BY 1
  Case set_operation() {
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "MINUS"};
    const int op = g_.pick(4);
    NodeP a = g_.number(2, false), b = g_.number(2, false);
    Case c{"SELECT " + a->sql + " FROM DT O " + kOps[op] + " SELECT " + b->sql +
               " FROM DT O ORDER BY 1",
           {}};
    std::vector<Value> x, y;
    // A failure on either side decides the answer, and the left side is checked first.
    if (!values_of(a, &x, &c.expected) || !values_of(b, &y, &c.expected)) return c;
    std::vector<Value> out;
    auto contains = [](const std::vector<Value>& in, const Value& v) {
      return std::any_of(in.begin(), in.end(), [&](const Value& w) { return same(v, w); });
    };
    // UNION ALL keeps duplicates from both sides.
    if (op == 1) {
      out = x;
      out.insert(out.end(), y.begin(), y.end());
    } else {
      // UNION takes the distinct values of both sides; INTERSECT and MINUS take the distinct
      // values of the left side.
      for (const Value& v : distinct(op == 0 ? concat(x, y) : x)) {
        // INTERSECT (op 2) keeps values found in y, MINUS keeps those not found, and UNION keeps
        // all.
        if (op == 0 || (op == 2) == contains(y, v)) out.push_back(v);
      }
    }
    sorted_rows(out, &c.expected);
    return c;
  }

  // SELECT key, COUNT(*), SUM(e), MIN(e), MAX(e) FROM DT O GROUP BY key
  // HAVING ... ORDER BY 1
  Case grouped() {
    NodeP key = g_.number(1, false), e = g_.number(2, false);
    // The HAVING threshold is 0, 1 or 2.
    const int threshold = g_.pick(3);
    Case c{"SELECT " + key->sql + ", COUNT(*), SUM(" + e->sql + "), MIN(" + e->sql + "), MAX(" +
               e->sql + ") FROM DT O GROUP BY " + key->sql +
               " HAVING COUNT(*) >= " + std::to_string(threshold) + " ORDER BY 1",
           {}};
    std::vector<Value> keys, values;
    // Both are computed over all rows, so keys[i] and values[i] belong to the same row.
    if (!values_of(key, &keys, &c.expected) || !values_of(e, &values, &c.expected)) return c;
    // A NULL key forms its own group because same matches NULL to NULL, and sorting puts it last,
    // as ORDER BY 1 does.
    std::vector<Value> groups = distinct(keys);
    std::sort(groups.begin(), groups.end(), before);
    for (const Value& k : groups) {
      Fixed count = 0, sum = 0;
      bool summed = false;
      Value lo, hi;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!same(keys[i], k)) continue;
        // COUNT(*) counts every row of the group, rows with NULL values included.
        count += kUnit;
        // SUM, MIN and MAX skip NULL values.
        if (values[i].kind == Kind::Null) continue;
        sum += values[i].number;
        summed = true;
        if (lo.kind == Kind::Null || compare(values[i], lo) < 0) lo = values[i];
        if (hi.kind == Kind::Null || compare(values[i], hi) > 0) hi = values[i];
      }
      // Applies HAVING COUNT(*) >= threshold. Example: the key O.N2 gives groups -3, 0, 7, 40 and
      // NULL, and a threshold of 2 keeps only 40, which has two rows.
      if (count < threshold * kUnit) continue;
      c.expected.rows.push_back({shown(k), shown(number_value(count)),
                                 summed ? number_text(sum) : "NULL", shown(lo), shown(hi)});
    }
    return c;
  }

  // SELECT O.ID FROM DT O WHERE expr [NOT] IN (SELECT expr FROM DT I WHERE ...)
  Case in_subquery() {
    // outer reads O, while inner and where read I.
    NodeP outer = g_.number(2, false), inner = g_.number(2, true);
    NodeP where = g_.predicate(1, true);
    const bool negated = g_.chance(40);
    Case c{"SELECT O.ID FROM DT O WHERE " + outer->sql + (negated ? " NOT IN " : " IN ") +
               "(SELECT " + inner->sql + " FROM DT I WHERE " + where->sql + ") ORDER BY O.ID",
           {}};
    std::vector<Value> list;
    for (const Row& r : rows_) {
      Scope s{&r, &r, &rows_};
      int error = 0;
      bool unjudged = false;
      // where and inner are evaluated for every row, even when where is not true, so a failure on
      // any row counts.
      const Truth t = where->test(s, &error, &unjudged);
      Outcome o = inner->eval(s);
      if (error || unjudged || o.error || o.unjudged) {
        c.expected.unjudged = true;  // where Oracle stops evaluating is its own
        return c;
      }
      // Only rows whose condition is true contribute their value, NULL values included.
      if (t == true) list.push_back(o.value);
    }
    for (const Row& r : rows_) {
      // A failure of the outer expression is an expected error.
      Outcome o = outer->eval(scope_of(r));
      if (o.error || o.unjudged) {
        c.expected.error = o.error;
        c.expected.unjudged = o.unjudged;
        return c;
      }
      Truth any = false;
      // IN as an OR of equalities: an empty list gives false, so NOT IN then selects every row,
      // and a NULL in the list keeps NOT IN from ever being true.
      for (const Value& v : list) any = truth_or(any, compare_op("=", o.value, v));
      if ((negated ? truth_not(any) : any) == true) c.expected.rows.push_back({shown(r.id)});
    }
    return c;
  }

  static std::vector<Value> concat(std::vector<Value> a, const std::vector<Value>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Keeps the first occurrence of each value, in input order.
  static std::vector<Value> distinct(const std::vector<Value>& in) {
    std::vector<Value> out;
    for (const Value& v : in) {
      if (std::none_of(out.begin(), out.end(), [&](const Value& w) { return same(v, w); }))
        out.push_back(v);
    }
    return out;
  }

  static void sorted_rows(std::vector<Value> v, Expected* out) {
    // The stable sort keeps equal values, such as duplicates from UNION ALL, in input order.
    std::stable_sort(v.begin(), v.end(), before);
    for (const Value& x : v) out->rows.push_back({shown(x)});
  }

  // The source of every random choice.
  Generator g_;
  const std::vector<Row>& rows_;
};

// ---- The test ---------------------------------------------------------------------

std::uint32_t setting(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  // An unset or empty variable gives the fallback; otherwise the text is read as base-10 digits,
  // and text that is not a number reads as 0.
  return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

// One line per row, with each cell preceded by " | ".
std::string rows_text(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "\n   ";
    for (const std::string& cell : row) out += " | " + cell;
  }
  return out.empty() ? " (no rows)" : out;
}

class DialectDifferential : public OciTest {
 protected:
  // Runs the fixture's setup, then the logon, the table and its rows, in that order, since each
  // step needs the one before.
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok(kTable);
    for (const RowText& r : kRows) s_.ok(insert_text(r));
  }

  // The library's rows, or nullopt with *error set when the statement
  // fails (also part-way through its rows).
  std::optional<Rows> run(const std::string& sql, int* error) {
    OCIStmt* st = s_.prepare(sql);
    *error = 0;
    Rows rows;
    // Fetches only after the execute succeeds; a failed execute leaves rows empty and takes the
    // error code.
    if (OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS) {
      ub4 columns = 0;
      OCIAttrGet(st, OCI_HTYPE_STMT, &columns, nullptr, OCI_ATTR_PARAM_COUNT, s_.err);
      // Each column is fetched as text into its own 256-byte buffer.
      std::vector<std::vector<char>> cells(columns, std::vector<char>(256));
      std::vector<sb2> nulls(columns);
      for (ub4 c = 0; c < columns; ++c) {
        OCIDefine* d = nullptr;
        // SQLT_STR makes OCI write a null-terminated string; nulls[c] is the indicator, -1 for
        // NULL.
        OCIDefineByPos(st, &d, s_.err, c + 1, cells[c].data(), 256, SQLT_STR, &nulls[c], nullptr,
                       nullptr, OCI_DEFAULT);
      }
      sword rc;
      // Fetches one row at a time until OCI_NO_DATA; any other return code ends the loop as an
      // error.
      while ((rc = OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS) {
        std::vector<std::string> row;
        for (ub4 c = 0; c < columns; ++c) row.push_back(nulls[c] == -1 ? "NULL" : cells[c].data());
        rows.push_back(row);
      }
      // A failure part-way discards the rows fetched so far.
      if (rc != OCI_NO_DATA) *error = s_.error_code();
    } else {
      *error = s_.error_code();
    }
    // The handle is freed on both paths before returning.
    OCIHandleFree(st, OCI_HTYPE_STMT);
    if (*error) return std::nullopt;
    return rows;
  }

  Session s_;
};

TEST_F(DialectDifferential, AnswersAsTheModelOfOracle) {
  // Fixed defaults make a run without the variables repeatable.
  const std::uint32_t seed = setting("VNH_DIALECT_SEED", 20240531);
  const std::uint32_t count = setting("VNH_DIALECT_STATEMENTS", 3000);
  const std::vector<Row> rows = model_rows();
  Statements statements(seed, rows);
  int judged = 0, differences = 0, refused = 0;
  // Stops after 20 differences to keep the output short.
  for (std::uint32_t i = 0; i < count && differences < 20; ++i) {
    const Case c = statements.next();
    // Unjudged statements are neither run nor counted.
    if (c.expected.unjudged) continue;
    ++judged;
    int error = 0;
    const std::optional<Rows> got = run(c.sql, &error);
    // An Oracle error of the library is no silent wrong answer; those where
    // the model answers are listed.
    const bool clear_error = error && error != 600;
    // ORA-00600 is not a clear error, so it is compared and fails like a wrong answer; only the
    // first 20 refusals are printed.
    if (clear_error && !c.expected.error && ++refused <= 20)
      std::printf("refused where the model answers: %s: ORA-%05d\n", c.sql.c_str(), error);
    // A clear error passes whether or not the model expected that error; rows pass only when the
    // model expected rows and they match exactly, cell text included.
    if (clear_error || (got && *got == c.expected.rows && !c.expected.error)) continue;
    ++differences;
    ADD_FAILURE() << "statement " << i << " (seed " << seed << "):\n  " << c.sql
                  << "\n  library:" << (got ? rows_text(*got) : " " + s_.error()) << "\n  model:"
                  << (c.expected.error ? " ORA-" + std::to_string(c.expected.error)
                                       : rows_text(c.expected.rows));
  }
  // Over half the statements must be judged, so a model that leaves most of them unjudged fails
  // the test.
  EXPECT_GT(judged, static_cast<int>(count) / 2) << "the model judged too few statements";
}

}  // namespace
}  // namespace ocitest
