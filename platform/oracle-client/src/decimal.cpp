// Exact decimal text; see decimal.h.
#include "decimal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vnh::ocisqlite {
namespace {

constexpr int kMaxExponent = 100000;  // far beyond any NUMBER; keeps int arithmetic safe
constexpr int kSciAbove = 38;         // exponent form from 1E+38 ...
constexpr int kSciBelow = -30;        // ... and below 1E-30, as for doubles

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

int sign_of(const Decimal& d) {
  if (d.digits.empty()) return 0;
  return d.negative ? -1 : 1;
}

void strip_trailing_zeros(Decimal* d) {
  while (!d->digits.empty() && d->digits.back() == '0') d->digits.pop_back();
  if (d->digits.empty()) *d = Decimal{};
}

// Adds one unit in the last place of `d`'s digits.
void increment_last_digit(Decimal* d) {
  for (std::size_t i = d->digits.size(); i-- > 0;) {
    if (d->digits[i] != '9') {
      ++d->digits[i];
      return;
    }
    d->digits[i] = '0';
  }
  d->digits.insert(d->digits.begin(), '1');
  ++d->point;
}

// Reads an optional exponent at s[*i]; false when malformed.
bool parse_exponent(std::string_view s, std::size_t* i, int* out) {
  *out = 0;
  if (*i >= s.size() || (s[*i] != 'e' && s[*i] != 'E')) return true;
  std::size_t k = *i + 1;
  bool negative = false;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
  if (k >= s.size() || !is_digit(s[k])) return false;
  int value = 0;
  for (; k < s.size() && is_digit(s[k]); ++k) {
    value = value * 10 + (s[k] - '0');
    if (value > kMaxExponent) return false;
  }
  *out = negative ? -value : value;
  *i = k;
  return true;
}

}  // namespace

bool parse_decimal(std::string_view text, Decimal* out) {
  std::string_view s = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string mantissa;
  int integer_part = 0;
  bool seen_point = false;
  for (; i < s.size() && (is_digit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') {
      if (seen_point) return false;
      seen_point = true;
      continue;
    }
    mantissa += s[i];
    if (!seen_point) ++integer_part;
  }
  if (mantissa.empty() || mantissa.size() > static_cast<std::size_t>(kMaxExponent)) return false;
  int exponent = 0;
  if (!parse_exponent(s, &i, &exponent) || i != s.size()) return false;
  std::size_t lead = mantissa.find_first_not_of('0');
  Decimal d;
  if (lead != std::string::npos) {
    d.negative = negative;
    d.digits = mantissa.substr(lead);
    d.point = integer_part - static_cast<int>(lead) + exponent;
    strip_trailing_zeros(&d);
  }
  *out = std::move(d);
  return true;
}

std::string format_decimal(const Decimal& d) {
  if (d.digits.empty()) return "0";
  std::string out;
  out.reserve(d.digits.size() + static_cast<std::size_t>(std::min(std::abs(d.point), 64)) + 8);
  if (d.negative) out += '-';
  int exponent = d.point - 1;
  const std::size_t size = d.digits.size();
  if (exponent >= kSciAbove || exponent < kSciBelow) {
    out += d.digits[0];
    if (size > 1) out.append(".").append(d.digits, 1);
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out += buf;
  }
  if (d.point <= 0) {
    out += '.';
    out.append(static_cast<std::size_t>(-d.point), '0');
    return out += d.digits;
  }
  const auto whole = static_cast<std::size_t>(d.point);
  if (size <= whole) return out.append(d.digits).append(whole - size, '0');
  return out.append(d.digits, 0, whole).append(".").append(d.digits, whole);
}

int compare_decimal(const Decimal& a, const Decimal& b) {
  int sa = sign_of(a), sb = sign_of(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int magnitude = 0;
  if (a.point != b.point) {
    magnitude = a.point < b.point ? -1 : 1;
  } else {
    int c = a.digits.compare(b.digits);
    magnitude = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return sa * magnitude;
}

Decimal round_decimal(const Decimal& d, int places) {
  long keep = static_cast<long>(d.point) + places;
  if (keep >= static_cast<long>(d.digits.size())) return d;
  if (keep < 0) return Decimal{};
  Decimal out = d;
  bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  out.digits.resize(static_cast<std::size_t>(keep));
  if (up) increment_last_digit(&out);
  strip_trailing_zeros(&out);
  return out;
}

Decimal truncate_decimal(const Decimal& d, int places) {
  long keep = static_cast<long>(d.point) + places;
  if (keep >= static_cast<long>(d.digits.size())) return d;
  if (keep <= 0) return Decimal{};
  Decimal out = d;
  out.digits.resize(static_cast<std::size_t>(keep));
  strip_trailing_zeros(&out);
  return out;
}

namespace {

// The digit of `d` at the power of ten `e` (digits[i] stands at point-1-i).
int digit_at(const Decimal& d, long e) {
  long i = static_cast<long>(d.point) - 1 - e;
  return i >= 0 && i < static_cast<long>(d.digits.size())
             ? d.digits[static_cast<std::size_t>(i)] - '0'
             : 0;
}

// The power of ten of the last digit of `d`.
long lowest_power(const Decimal& d) {
  return static_cast<long>(d.point) - static_cast<long>(d.digits.size());
}

// A magnitude from digits written lowest first, the last standing at the
// power `top` - 1; leading and trailing zeros removed.
Decimal from_reversed(std::string reversed, long top) {
  Decimal out;
  while (!reversed.empty() && reversed.back() == '0') {
    reversed.pop_back();
    --top;
  }
  out.digits.assign(reversed.rbegin(), reversed.rend());
  out.point = static_cast<int>(top);
  strip_trailing_zeros(&out);
  return out;
}

// |a| + |b|, or |a| - |b| when `subtract` (then |a| >= |b|); no sign.
Decimal combine_magnitudes(const Decimal& a, const Decimal& b, bool subtract) {
  const long low = std::min(lowest_power(a), lowest_power(b));
  const long top = std::max(a.point, b.point);
  std::string reversed;
  reversed.reserve(static_cast<std::size_t>(top - low + 1));
  int carry = 0;
  for (long e = low; e < top; ++e) {
    int v = subtract ? digit_at(a, e) - digit_at(b, e) - carry
                     : digit_at(a, e) + digit_at(b, e) + carry;
    carry = subtract ? (v < 0 ? 1 : 0) : (v > 9 ? 1 : 0);
    v += subtract ? carry * 10 : -carry * 10;
    reversed += static_cast<char>('0' + v);
  }
  if (carry && !subtract) reversed += '1';
  return from_reversed(std::move(reversed), top + (carry && !subtract ? 1 : 0));
}

int compare_magnitudes(const Decimal& a, const Decimal& b) {
  Decimal pa = a, pb = b;
  pa.negative = pb.negative = false;
  return compare_decimal(pa, pb);
}

// Integer digit strings without leading zeros: r >= b, and r -= b.
bool not_below(const std::string& r, const std::string& b) {
  if (r.size() != b.size()) return r.size() > b.size();
  return r >= b;
}

void subtract_in_place(std::string* r, const std::string& b) {
  int borrow = 0;
  for (std::size_t i = 0; i < r->size(); ++i) {
    std::size_t ri = r->size() - 1 - i;
    int v = (*r)[ri] - '0' - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = v < 0 ? 1 : 0;
    (*r)[ri] = static_cast<char>('0' + v + borrow * 10);
  }
  std::size_t lead = r->find_first_not_of('0');
  r->erase(0, lead == std::string::npos ? r->size() : lead);
}

}  // namespace

Decimal add_decimal(const Decimal& a, const Decimal& b) {
  if (a.digits.empty()) return b;
  if (b.digits.empty()) return a;
  if (a.negative == b.negative) {
    Decimal out = combine_magnitudes(a, b, false);
    out.negative = a.negative;
    return out;
  }
  int c = compare_magnitudes(a, b);
  if (c == 0) return Decimal{};
  const Decimal& larger = c > 0 ? a : b;
  Decimal out = combine_magnitudes(larger, c > 0 ? b : a, true);
  out.negative = larger.negative;
  return out;
}

Decimal subtract_decimal(const Decimal& a, const Decimal& b) {
  Decimal negated = b;
  negated.negative = !b.negative && !b.digits.empty();
  return add_decimal(a, negated);
}

Decimal multiply_decimal(const Decimal& a, const Decimal& b) {
  if (a.digits.empty() || b.digits.empty()) return Decimal{};
  const std::size_t n = a.digits.size(), m = b.digits.size();
  std::vector<long> sums(n + m, 0);  // sums[k]: place k counted from the lowest
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      sums[i + j] += (a.digits[n - 1 - i] - '0') * (b.digits[m - 1 - j] - '0');
    }
  }
  std::string reversed;
  long carry = 0;
  for (long v : sums) {
    v += carry;
    reversed += static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  Decimal out = from_reversed(std::move(reversed), static_cast<long>(a.point) + b.point);
  out.negative = a.negative != b.negative && !out.digits.empty();
  return out;
}

namespace {

// Long division of the digits of a, then zeros, by the digits of b, one
// dividend digit brought down at a time until `done`(quotient, brought
// down, remainder is zero) holds. The quotient digits (no leading zeros)
// stand, as an integer, at the power of ten a.point - used - b.point + |b|.
struct Division {
  std::string quotient;
  long used = 0;
};

template <class Done>
Division long_division(const Decimal& a, const Decimal& b, Done done) {
  const std::string& divisor = b.digits;
  const long dividend_digits = static_cast<long>(a.digits.size());
  Division out;
  std::string remainder;
  while (!done(out.quotient, out.used, remainder.empty())) {
    char next = out.used < dividend_digits ? a.digits[static_cast<std::size_t>(out.used)] : '0';
    ++out.used;
    if (!(remainder.empty() && next == '0')) remainder += next;
    int q = 0;
    while (not_below(remainder, divisor)) {
      subtract_in_place(&remainder, divisor);
      ++q;
    }
    if (!out.quotient.empty() || q != 0) out.quotient += static_cast<char>('0' + q);
  }
  return out;
}

Decimal quotient_value(const Division& q, const Decimal& a, const Decimal& b) {
  const long power =
      static_cast<long>(a.point) - q.used - b.point + static_cast<long>(b.digits.size());
  Decimal out;
  out.digits = q.quotient;
  out.point = static_cast<int>(power + static_cast<long>(q.quotient.size()));
  out.negative = a.negative != b.negative;
  strip_trailing_zeros(&out);
  return out;
}

}  // namespace

Decimal divide_decimal(const Decimal& a, const Decimal& b, int digits) {
  if (a.digits.empty() || b.digits.empty() || digits < 1) return Decimal{};
  // One digit more than wanted decides the rounding.
  const std::size_t wanted = static_cast<std::size_t>(digits) + 1;
  const long dividend_digits = static_cast<long>(a.digits.size());
  Division q = long_division(a, b, [&](const std::string& quotient, long used, bool exact) {
    return quotient.size() >= wanted || (exact && used >= dividend_digits);
  });
  Decimal out = quotient_value(q, a, b);
  return round_decimal(out, digits - out.point);
}

bool divide_to_number(const Decimal& a, const Decimal& b, Decimal* out) {
  // The quotient's magnitude decides whether 40 or 39 digits are kept;
  // dividing once to that many digits rounds only once.
  Decimal probe = divide_decimal(a, b, kNumberDigits);
  *out = divide_decimal(a, b, kNumberDigits - ((probe.point % 2 + 2) % 2));
  return round_to_number(out);
}

Decimal whole_quotient(const Decimal& a, const Decimal& b) {
  // Digits to bring down so that the quotient's last digit stands at 10^0.
  const long count = static_cast<long>(a.point) - b.point + static_cast<long>(b.digits.size());
  if (a.digits.empty() || b.digits.empty() || count <= 0) return Decimal{};
  return quotient_value(
      long_division(a, b, [&](const std::string&, long used, bool) { return used >= count; }), a,
      b);
}

bool round_to_number(Decimal* d) {
  if (d->digits.empty()) return true;
  const int keep = kNumberDigits - ((d->point % 2 + 2) % 2);
  if (static_cast<int>(d->digits.size()) > keep) *d = round_decimal(*d, keep - d->point);
  if (d->point > kNumberMaxPoint) return false;
  if (d->point < kNumberMinPoint) *d = Decimal{};
  return true;
}

bool decimal_to_int64(const Decimal& d, std::int64_t* out) {
  if (d.digits.empty()) {
    *out = 0;
    return true;
  }
  if (d.point < static_cast<int>(d.digits.size()) || d.point > 19) return false;
  std::uint64_t magnitude = 0;
  for (int i = 0; i < d.point; ++i) {
    unsigned digit = i < static_cast<int>(d.digits.size()) ? d.digits[i] - '0' : 0;
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  const std::uint64_t limit = d.negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (magnitude > limit) return false;
  *out =
      d.negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

Decimal decimal_from_int64(std::int64_t v) {
  Decimal d;
  (void)parse_decimal(std::to_string(v), &d);  // (void): an integer's text always reads
  return d;
}

double decimal_to_double(const Decimal& d) {
  if (d.digits.empty()) return 0;
  std::string text = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.point);
  return std::strtod(text.c_str(), nullptr);
}

namespace {

constexpr std::size_t kFastDigits = 18;   // always fits in 64 bits
constexpr std::size_t kExactDigits = 15;  // a double holds them exactly
// Powers of ten a double holds exactly: m * 10^k and m / 10^k are then
// correctly rounded for a mantissa m of at most 15 digits.
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// What read_number_text gives for "[-]digits[.digits]" of at most
// kFastDigits digits, the form a NUMBER column stores, read in one pass:
// every NUMBER value an integer or floating define reads passes here.
// False for any other text (blanks, a sign '+', an exponent, more digits, a
// fraction of more than kExactDigits significant digits), which the
// general reader takes.
bool read_plain_short_number(std::string_view s, std::int64_t* i, bool* whole, double* d) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const first = p;
  std::uint64_t mantissa = 0;  // unsigned: more digits than it holds wrap, and are refused below
  for (; p != end && is_digit(*p); ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::size_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    for (; p != end && is_digit(*p); ++p)
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    fraction = static_cast<std::size_t>(p - point);
    digits += fraction;
    if (fraction == 0) return false;
  }
  if (p != end || digits == 0 || digits > kFastDigits) return false;
  const auto value = static_cast<std::int64_t>(mantissa);
  if (fraction == 0) {  // a whole number in 64 bits
    *i = negative ? -value : value;
    *whole = true;
    *d = static_cast<double>(*i);
    return true;
  }
  if (mantissa >= 1'000'000'000'000'000) return false;  // more than kExactDigits significant digits
  *d = static_cast<double>(negative ? -value : value) / kPowers[fraction];
  *whole = false;
  return true;
}

}  // namespace

bool read_number_text(std::string_view text, std::int64_t* i, bool* whole, double* d) {
  if (read_plain_short_number(text, i, whole, d)) return true;
  std::string_view s = trim(text);
  bool negative = !s.empty() && s[0] == '-';
  std::size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  std::size_t digits = 0, significant = 0, fraction = 0;
  std::int64_t mantissa = 0;
  bool point = false;
  for (; k < s.size() && (is_digit(s[k]) || (s[k] == '.' && !point)); ++k) {
    if (s[k] == '.') {
      point = true;
      continue;
    }
    if (significant > 0 || s[k] != '0') ++significant;
    if (significant > 0 && significant <= kFastDigits) mantissa = mantissa * 10 + (s[k] - '0');
    if (point && significant <= kFastDigits) ++fraction;
    ++digits;
  }
  int exponent = 0;
  std::size_t end = k;
  if (digits == 0 || !parse_exponent(s, &end, &exponent) || end != s.size()) return false;
  if (negative) mantissa = -mantissa;
  int scale = exponent - static_cast<int>(fraction);
  if (significant <= kFastDigits && scale == 0) {  // a whole number in 64 bits
    *i = mantissa;
    *whole = true;
    *d = static_cast<double>(mantissa);
    return true;
  }
  if (significant <= kExactDigits && scale >= -22 && scale <= 22) {
    double m = static_cast<double>(mantissa);
    *d = scale < 0 ? m / kPowers[-scale] : m * kPowers[scale];
    *whole = false;  // a whole value of 15 digits converts exactly from the double
    return true;
  }
  Decimal exact;
  if (!parse_decimal(s, &exact)) return false;
  *whole = decimal_to_int64(exact, i);
  *d = *whole ? static_cast<double>(*i) : decimal_to_double(exact);
  return true;
}

namespace {

// Plain decimal text read in place: the form of every number a NUMBER
// column stores, and of most numbers compared with one.
struct PlainNumber {
  int sign = 0;             // -1, 0 (zero) or 1
  int point = 0;            // as Decimal::point
  std::string_view digits;  // from the first significant digit to the end of the mantissa;
                            // may hold the decimal point, which is skipped
};

// Text longer than this is left to the general path (which bounds it).
constexpr std::size_t kPlainMaxBytes = 1000;
// Exponent digits read in place; more are left to the general path.
constexpr std::size_t kPlainExponentDigits = 3;

// Reads an exponent of at most kPlainExponentDigits digits from s[i] to the
// end of `s`; false for anything else.
bool read_plain_exponent(std::string_view s, std::size_t i, int* out) {
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size() || s.size() - i > kPlainExponentDigits) return false;
  int value = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  *out = negative ? -value : value;
  return true;
}

// Reads "[-]digits[.digits][(E|e)[+|-]digits]" with at least one mantissa
// digit, which parse_decimal reads to the same value; false for any other
// text (blanks, a plus sign, a long exponent), which the general path reads.
bool read_plain_number(std::string_view s, PlainNumber* out) {
  if (s.empty() || s.size() > kPlainMaxBytes) return false;
  const bool negative = s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  std::size_t first = std::string_view::npos;    // the first significant digit
  int integer_digits = 0, digits = 0, lead = 0;  // lead: zeros before the first significant digit
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!is_digit(s[i])) break;
    if (first == std::string_view::npos && s[i] != '0') first = i;
    if (first == std::string_view::npos) ++lead;
    ++digits;
    if (!seen_point) ++integer_digits;
  }
  if (digits == 0) return false;
  const std::size_t mantissa_end = i;
  int exponent = 0;
  if (i < s.size() && ((s[i] != 'E' && s[i] != 'e') || !read_plain_exponent(s, i + 1, &exponent))) {
    return false;
  }
  if (first == std::string_view::npos) {  // zero, whatever its sign
    *out = PlainNumber{};
    return true;
  }
  *out = {negative ? -1 : 1, integer_digits - lead + exponent,
          s.substr(first, mantissa_end - first)};
  return true;
}

// The next digit of `digits` from *i on, skipping the decimal point; -1 at
// the end.
int next_digit(std::string_view digits, std::size_t* i) {
  if (*i < digits.size() && digits[*i] == '.') ++*i;
  return *i < digits.size() ? digits[(*i)++] - '0' : -1;
}

// Compares the magnitudes of two numbers of the same point digit by digit,
// stopping at the first difference; a missing digit is a zero.
int compare_plain_digits(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    const int x = next_digit(a, &i), y = next_digit(b, &j);
    if (x < 0 && y < 0) return 0;
    if (x != y) {
      if (x > 0 && y > 0) return x < y ? -1 : 1;
      // One has ended or holds a zero here: the other is larger if any
      // non-zero digit follows in it.
      const int rest = x > 0 ? 1 : y > 0 ? -1 : 0;
      if (rest != 0) return rest;
    }
  }
}

// True for the canonical text of a whole number: "0", or digits without a
// leading zero after an optional minus sign.
bool is_canonical_whole(std::string_view s) {
  const std::size_t first = !s.empty() && s[0] == '-' ? 1 : 0;
  if (first == s.size() || s.size() > kPlainMaxBytes || (s[first] == '0' && s.size() > 1)) {
    return false;
  }
  for (std::size_t i = first; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
  }
  return true;
}

// Two canonical whole numbers: by sign, then by length, then byte by byte.
int compare_canonical_wholes(std::string_view a, std::string_view b) {
  const bool negative = a[0] == '-';
  if (negative != (b[0] == '-')) return negative ? -1 : 1;
  int magnitude = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1)
                                       : std::memcmp(a.data(), b.data(), a.size());
  magnitude = (magnitude > 0) - (magnitude < 0);
  return negative ? -magnitude : magnitude;
}

int compare_plain_numbers(const PlainNumber& a, const PlainNumber& b) {
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  if (a.point != b.point) return a.point < b.point ? -a.sign : a.sign;
  return a.sign * compare_plain_digits(a.digits, b.digits);
}

}  // namespace

int compare_number_texts(std::string_view a, std::string_view b) {
  // Whole numbers, the commonest keys, need no position of a point.
  if (is_canonical_whole(a) && is_canonical_whole(b)) return compare_canonical_wholes(a, b);
  PlainNumber pa, pb;
  if (read_plain_number(a, &pa) && read_plain_number(b, &pb)) return compare_plain_numbers(pa, pb);
  return compare_parsed_number_texts(a, b);
}

int compare_parsed_number_texts(std::string_view a, std::string_view b) {
  Decimal da, db;
  bool na = parse_decimal(a, &da), nb = parse_decimal(b, &db);
  if (na && nb) return compare_decimal(da, db);
  if (na != nb) return na ? -1 : 1;
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace vnh::ocisqlite
