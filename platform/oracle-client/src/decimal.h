// Exact decimal numbers held as text: the form NUMBER values take in storage.
//
// A NUMBER column keeps what it was given as decimal text (see the README,
// "Numbers"), so every digit a client binds comes back. This module reads
// such text into a sign, significant digits and the position of the decimal
// point, compares two of them by value, rounds and truncates to a number of
// decimal places, and writes the canonical text Oracle shows ("-1.5",
// ".25", "100", "1.5E+40"). Arithmetic is exact (+ - *) or to a given
// number of significant digits (/); round_to_number then gives the value
// as an Oracle NUMBER holds it. Nothing here allocates beyond digit strings.
#ifndef OCISQLITE_DECIMAL_H
#define OCISQLITE_DECIMAL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vnh::ocisqlite {

// value = (negative ? -1 : 1) * 0.DIGITS * 10^point; zero has no digits.
struct Decimal {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros
  int point = 0;       // position of the decimal point relative to digits[0]
};

// Reads "[blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks]" (at least
// one mantissa digit); false for anything else or an absurd exponent.
[[nodiscard]] bool parse_decimal(std::string_view text, Decimal* out);

// The canonical text: no exponent for ordinary magnitudes, mantissa and
// exponent ("1.5E+40") below 1E-30 and from 1E+38 on.
std::string format_decimal(const Decimal& d);

// -1, 0 or 1 as a is below, equal to or above b.
[[nodiscard]] int compare_decimal(const Decimal& a, const Decimal& b);

// `d` rounded half away from zero, or truncated, to `places` decimal places
// (negative places round to tens, hundreds, ...).
Decimal round_decimal(const Decimal& d, int places);
Decimal truncate_decimal(const Decimal& d, int places);

// Exact a + b, a - b and a * b.
Decimal add_decimal(const Decimal& a, const Decimal& b);
Decimal subtract_decimal(const Decimal& a, const Decimal& b);
Decimal multiply_decimal(const Decimal& a, const Decimal& b);
// a / b to `digits` significant digits, rounded half away from zero. The
// caller refuses a zero divisor (the result is then zero).
Decimal divide_decimal(const Decimal& a, const Decimal& b, int digits);
// The whole part of a / b, truncated toward zero (b not zero).
Decimal whole_quotient(const Decimal& a, const Decimal& b);

// The largest NUMBER is below 1E+126; values below 1E-130 become zero.
inline constexpr int kNumberMaxPoint = 126;
inline constexpr int kNumberMinPoint = -129;
// Significant digits an Oracle NUMBER keeps at most: 20 base-100 digits.
inline constexpr int kNumberDigits = 40;

// `d` as an Oracle NUMBER holds it: rounded to 20 base-100 digits (40
// decimal digits, 39 when the leading base-100 digit has one), zero below
// 1E-130. False when its magnitude is 1E+126 or more (ORA-01426).
[[nodiscard]] bool round_to_number(Decimal* d);
// a / b as a NUMBER holds it, rounded once; false on overflow (b not zero).
[[nodiscard]] bool divide_to_number(const Decimal& a, const Decimal& b, Decimal* out);

// The value as a 64-bit integer when it is whole and in range.
[[nodiscard]] bool decimal_to_int64(const Decimal& d, std::int64_t* out);
Decimal decimal_from_int64(std::int64_t v);
// The nearest double.
double decimal_to_double(const Decimal& d);

// The value of decimal text for a conversion, read without allocating in
// the common cases: false when `text` is not a number; else *d is the
// nearest double and, when the value is a whole number in 64 bits, *whole
// is set and *i holds it exactly.
[[nodiscard]] bool read_number_text(std::string_view text, std::int64_t* i, bool* whole, double* d);

// Total order over texts for a NUMBER column: numbers by value, then any
// text that is not a number, byte by byte. It orders every B-tree search of
// a NUMBER key, so plain decimal text ("[-]digits[.digits]" with an
// exponent of up to three digits: the canonical text stored, with or
// without leading and trailing zeros) is compared where it lies, by sign,
// then the position of the point, then digit by digit to the first
// difference (canonical whole numbers by sign, length and bytes); only
// other text is parsed in full.
[[nodiscard]] int compare_number_texts(std::string_view a, std::string_view b);
// The same order through the full parse of both texts: the general path,
// and the reference the comparison in place agrees with.
[[nodiscard]] int compare_parsed_number_texts(std::string_view a, std::string_view b);

}  // namespace vnh::ocisqlite

#endif
