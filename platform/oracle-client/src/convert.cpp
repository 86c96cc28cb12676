// Value conversions; see convert.h.
//
// Groups, in order: text helpers (UTF, numbers, hex, dates), reading a cell
// as text, number, date or bytes, writing output slots, binding input.
#include "convert.h"

#include <sqlite3.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "datefmt.h"
#include "decimal.h"
#include "error.h"
#include "records.h"
#include "store_rules.h"

namespace vnh::ocisqlite {
namespace {

// ---- Text helpers -----------------------------------------------------------

void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at s[*i]; malformed bytes read as U+FFFD.
char32_t next_utf8(std::string_view s, std::size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  ++*i;
  if (extra < 0) return 0xFFFD;
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (*i >= s.size() || (static_cast<unsigned char>(s[*i]) >> 6) != 2) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[*i]) & 0x3F);
    ++*i;
  }
  return cp;
}

std::string hex_of(const unsigned char* p, int n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the 19 bytes at `s` have a digit wherever the library's date
// form has one and its separator everywhere else, eight bytes at a time
// (every row of a date column passes here). A byte XOR its form's byte ('0'
// or the separator) is at most 9 at a digit and 0 at a separator exactly
// when the byte fits; adding 0x7F less that limit to its low seven bits
// sets its top bit for any byte above the limit, without a carry into the
// next byte, and a top bit already set stays.
bool has_library_date_shape(const char* s) {
  static constexpr char kForm[] = "0000-00-00 00:00:00";
  static constexpr unsigned char kAboveLimit[] = {0x76, 0x76, 0x76, 0x76, 0x7F, 0x76, 0x76,
                                                  0x7F, 0x76, 0x76, 0x7F, 0x76, 0x76, 0x7F,
                                                  0x76, 0x76, 0x7F, 0x76, 0x76};
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7F, kTopBits = 0x8080808080808080;
  std::uint64_t misfits = 0;
  for (const std::size_t at : {0, 8, 11}) {  // the last word overlaps the second
    std::uint64_t text, form, above;
    std::memcpy(&text, s + at, 8);
    std::memcpy(&form, kForm + at, 8);
    std::memcpy(&above, kAboveLimit + at, 8);
    const std::uint64_t x = text ^ form;
    misfits |= (((x & kLowBits) + above) | x) & kTopBits;
  }
  return misfits == 0;
}

// The two digits at `p` as a number.
int two_digits(const char* p) {
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// A valid date in exactly the form the library stores, "YYYY-MM-DD
// HH24:MI:SS": every row of a date column it wrote. False for any other
// text, which the general readers take, and for an invalid date, which
// they refuse with the error of the field at fault.
bool read_library_date(std::string_view s, DateParts* out) {
  if (s.size() != 19 || !has_library_date_shape(s.data())) return false;
  const char* p = s.data();
  const int century = two_digits(p), year = two_digits(p + 2), month = two_digits(p + 5),
            day = two_digits(p + 8), hour = two_digits(p + 11), minute = two_digits(p + 14),
            second = two_digits(p + 17);
  if (century + year == 0 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 59 || (day > 28 && day > days_in_month(century * 100 + year, month))) {
    return false;
  }
  *out = {century * 100 + year, month, day, hour, minute, second, 0};
  return true;
}

// ---- Reading a cell ---------------------------------------------------------

// Whether `stored` is to be delivered as it is: a whole number without a
// leading zero ("0", "-12"), or Oracle's text of a number with at most
// `max_fraction` digits after the point (optional "-", digits without a
// leading zero, "." and digits whose last is no zero, neither so large nor
// so small that the exponent form applies), which rounding to the column's
// scale leaves as it is.
bool is_canonical_number(std::string_view stored, long max_fraction) {
  const std::size_t first = !stored.empty() && stored[0] == '-' ? 1 : 0;
  std::size_t k = first;
  while (k < stored.size() && stored[k] >= '0' && stored[k] <= '9') ++k;
  const std::size_t whole = k - first;
  const bool leading_zero = whole > 0 && stored[first] == '0';
  if (k == stored.size()) {
    return whole > 0 && (!leading_zero || whole == 1) && stored != "-0";
  }
  if (leading_zero || whole > 38 || stored[k] != '.') return false;
  const std::size_t fraction_start = ++k;
  while (k < stored.size() && stored[k] >= '0' && stored[k] <= '9') ++k;
  const std::size_t fraction = k - fraction_start;
  if (k != stored.size() || fraction == 0 || stored.back() == '0' ||
      static_cast<long>(fraction) > max_fraction) {
    return false;
  }
  if (whole > 0) return true;
  const std::size_t zeros = stored.find_first_not_of('0', fraction_start) - fraction_start;
  return zeros < 30;  // down to 1E-30 without the exponent form
}

bool rounds_to_scale(const ColumnInfo& col) {
  return col.precision > 0 && col.scale != -127;
}

// Whether the decimal text of a NUMBER is delivered as it is stored: most
// stored numbers are already canonical ("-12", "0", "12.5").
bool number_as_stored(std::string_view stored, const ColumnInfo& col) {
  return is_canonical_number(stored, rounds_to_scale(col) ? col.scale : LONG_MAX);
}

// The text of a NUMBER kept as decimal text: canonical, rounded to the
// column's scale as Oracle rounds on storage.
std::string number_text(std::string_view stored, const ColumnInfo& col) {
  if (number_as_stored(stored, col)) return std::string(stored);
  Decimal d;
  if (!parse_decimal(stored, &d)) return std::string(stored);
  if (rounds_to_scale(col)) d = round_decimal(d, col.scale);
  return format_decimal(d);
}

}  // namespace

std::string cell_text(const Cell& c, const ColumnInfo& col) {
  switch (c.type) {
    case SQLITE_INTEGER:
      return std::to_string(c.i);
    case SQLITE_FLOAT:
      return format_number(c.d);
    case SQLITE_BLOB:
      return hex_of(c.p, c.n);
    default:
      break;
  }
  std::string s(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
  if (col.data_type == SQLT_NUM) return number_text(s, col);
  if (col.data_type == SQLT_AFC && s.size() < col.data_size)
    s.append(col.data_size - s.size(), ' ');
  return s;
}

namespace {

int cell_number(const Cell& c, double* d, std::int64_t* i, bool* exact) {
  *exact = false;
  switch (c.type) {
    case SQLITE_INTEGER:
      *i = c.i;
      *d = static_cast<double>(c.i);
      *exact = true;
      return 0;
    case SQLITE_FLOAT:
      *d = c.d;
      return 0;
    case SQLITE_TEXT:
      return read_number_text(std::string_view(reinterpret_cast<const char*>(c.p), c.n), i, exact,
                              d)
                 ? 0
                 : kOraInvalidNumber;
    default:
      return kOraInconsistentTypes;
  }
}

int parse_other_date_text(std::string_view s, DateParts* out);

// Text of a date column in any other form than the library's own: another
// stored form (parse_other_date_text: read_library_date has refused it
// already), or text read in Oracle's default date format. Out of line, so
// the library's own form costs no frame.
[[gnu::noinline]] int other_date_text(std::string_view text, DateParts* out) {
  const bool stored_form = text.size() >= 10 && text[0] >= '0' && text[0] <= '9' && text[4] == '-';
  return stored_form ? parse_other_date_text(text, out) : parse_date(text, kDefaultDateMask, out);
}

// A stored date, or other text read in Oracle's default date format.
int cell_date(const Cell& c, DateParts* out) {
  if (c.type != SQLITE_TEXT) return kOraInconsistentTypes;
  std::string_view text(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
  return read_library_date(text, out) ? 0 : other_date_text(text, out);
}

}  // namespace

int cell_bytes(const Cell& c, std::string* out) {
  if (c.type == SQLITE_BLOB) {
    out->assign(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
    return 0;
  }
  if (c.type != SQLITE_TEXT) return kOraInconsistentTypes;
  std::string_view hex(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
  if (hex.size() % 2) return kOraInvalidHex;
  out->clear();
  for (std::size_t k = 0; k < hex.size(); k += 2) {
    int hi = hex_value(hex[k]), lo = hex_value(hex[k + 1]);
    if (hi < 0 || lo < 0) return kOraInvalidHex;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return 0;
}

namespace {

// The Oracle error of a bind SQLite refused: a value past SQLite's length
// limit (surface.h) is longer than any column holds, as a LOB past its
// largest size.
int bind_status(int sqlite_code) {
  if (sqlite_code == SQLITE_OK) return 0;
  return sqlite_code == SQLITE_TOOBIG ? kOraLobTooLarge : kOraBadVariable;
}

// ---- Writing output slots ---------------------------------------------------

void set_slot(const OutSlot& out, sb2 ind, ub2 rlen, ub2 rcode) {
  if (out.ind) *out.ind = ind;
  if (out.rlen) *out.rlen = rlen;
  if (out.rcode) *out.rcode = rcode;
}

// Copies `data` of characters of `unit` bytes (1 or 2) into the slot's
// buffer after a `Prefix`-byte length (0, 2 or 4), with a terminator of one
// character when `Terminated`, padded with blanks when `Padded`. (The
// buffer's layout is a template argument: each define type gets its own
// copy, without the tests it does not need; and inlined into each writer,
// which then makes no second call for every value.)
template <int Prefix, bool Terminated, bool Padded>
[[gnu::always_inline]] inline int write_bytes(const OutSlot& out, std::string_view data, int unit) {
  constexpr int prefix = Prefix;
  const int nul = Terminated ? unit : 0;
  auto* buf = static_cast<unsigned char*>(out.value);
  sb4 cap = out.value_sz - prefix - nul;
  if (cap < 0) cap = 0;
  std::size_t fit = std::min<std::size_t>(data.size(), static_cast<std::size_t>(cap));
  if (unit == 2) fit &= ~std::size_t{1};  // whole units (a division costs more than the copy)
  bool truncated = fit < data.size();
  if (fit) std::memcpy(buf + prefix, data.data(), fit);
  std::size_t used = fit;
  if (Padded) {
    for (; used + unit <= static_cast<std::size_t>(cap); used += unit) {
      if (unit == 2) {
        char16_t blank = u' ';
        std::memcpy(buf + prefix + used, &blank, 2);
      } else {
        buf[prefix + used] = ' ';
      }
    }
  }
  if (Terminated && out.value_sz >= prefix + nul) std::memset(buf + prefix + used, 0, nul);
  if (prefix == 2) {
    ub2 n = static_cast<ub2>(used);
    std::memcpy(buf, &n, 2);
  } else if (prefix == 4) {
    sb4 n = static_cast<sb4>(used);
    std::memcpy(buf, &n, 4);
  }
  sb2 ind = truncated ? (data.size() > 32767 ? sb2(-2) : static_cast<sb2>(data.size())) : sb2(0);
  set_slot(out, ind, static_cast<ub2>(std::min<std::size_t>(used, 65535)),
           truncated ? kOraTruncated : 0);
  return truncated ? kOraTruncated : 0;
}

// The text cell_text gives, where it needs no building: stored text read
// in place, or an integer written into `digits`; false for any other value.
bool text_in_place(const Cell& c, const ColumnInfo& col, char (&digits)[24],
                   std::string_view* text) {
  if (c.type == SQLITE_INTEGER) {
    *text = {digits, static_cast<std::size_t>(
                         std::to_chars(digits, digits + sizeof digits, c.i).ptr - digits)};
    return true;
  }
  if (c.type != SQLITE_TEXT) return false;
  *text = {reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n)};
  if (col.data_type == SQLT_NUM) return number_as_stored(*text, col);
  return col.data_type != SQLT_AFC || text->size() >= col.data_size;  // a CHAR reads padded
}

// What write_text does with a value it cannot copy as it is: text to build
// (a double, hex digits, a number to round, a CHAR to pad) or to convert to
// UTF-16 (write_text has tried the text in place only for a narrow define).
// Never inlined: the copy then needs no frame for a string.
template <int Prefix, bool Terminated, bool Padded>
[[gnu::noinline]] int write_converted_text(const Cell& c, const ColumnInfo& col,
                                           const OutSlot& out) {
  char digits[24];
  std::string_view text;
  std::string converted;
  if (!out.utf16 || !text_in_place(c, col, digits, &text)) {
    converted = cell_text(c, col);
    text = converted;
  }
  if (!out.utf16) return write_bytes<Prefix, Terminated, Padded>(out, text, 1);
  std::u16string wide = utf8_to_utf16(text);
  converted.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  return write_bytes<Prefix, Terminated, Padded>(out, converted, 2);
}

// Text into a define of a character type, laid out as write_bytes says.
template <int Prefix, bool Terminated, bool Padded>
int write_text(const Cell& c, const ColumnInfo& col, const OutSlot& out) {
  char digits[24];
  std::string_view text;
  if (!out.utf16 && text_in_place(c, col, digits, &text)) {
    return write_bytes<Prefix, Terminated, Padded>(out, text, 1);
  }
  return write_converted_text<Prefix, Terminated, Padded>(c, col, out);
}

template <class T>
int store_integer(const OutSlot& out, std::int64_t v) {
  if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 &&
       static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    return kOraIntegerOverflow;
  }
  T t = static_cast<T>(v);
  std::memcpy(out.value, &t, sizeof t);
  set_slot(out, 0, sizeof t, 0);
  return 0;
}

int write_integer(const Cell& c, const ColumnInfo&, const OutSlot& out) {
  double d;
  std::int64_t i;
  bool exact;
  if (int rc = cell_number(c, &d, &i, &exact)) return rc;
  if (!exact) {
    double r = std::round(d);  // Oracle rounds half away from zero
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) return kOraIntegerOverflow;
    i = static_cast<std::int64_t>(r);
  }
  bool is_unsigned = out.dty == SQLT_UIN;
  if (is_unsigned && i < 0) return kOraIntegerOverflow;
  switch (out.value_sz) {
    case 1:
      return is_unsigned ? store_integer<std::uint8_t>(out, i) : store_integer<std::int8_t>(out, i);
    case 2:
      return is_unsigned ? store_integer<std::uint16_t>(out, i)
                         : store_integer<std::int16_t>(out, i);
    case 4:
      return is_unsigned ? store_integer<std::uint32_t>(out, i)
                         : store_integer<std::int32_t>(out, i);
    default:
      return is_unsigned ? store_integer<std::uint64_t>(out, i)
                         : store_integer<std::int64_t>(out, i);
  }
}

int write_float(const Cell& c, const ColumnInfo&, const OutSlot& out) {
  double d;
  std::int64_t i;
  bool exact;
  if (int rc = cell_number(c, &d, &i, &exact)) return rc;
  if (out.value_sz == 4) {
    float f = static_cast<float>(d);
    std::memcpy(out.value, &f, 4);
  } else {
    std::memcpy(out.value, &d, 8);
  }
  set_slot(out, 0, static_cast<ub2>(out.value_sz), 0);
  return 0;
}

int write_date(const Cell& c, const ColumnInfo&, const OutSlot& out) {
  DateParts d;
  if (int rc = cell_date(c, &d)) return rc;
  auto* b = static_cast<unsigned char*>(out.value);
  int year = d.year < 0 ? -d.year : d.year;
  b[0] = static_cast<unsigned char>(d.year < 0 ? 100 - year / 100 : year / 100 + 100);
  b[1] = static_cast<unsigned char>(d.year < 0 ? 100 - year % 100 : year % 100 + 100);
  b[2] = static_cast<unsigned char>(d.month);
  b[3] = static_cast<unsigned char>(d.day);
  b[4] = static_cast<unsigned char>(d.hour + 1);
  b[5] = static_cast<unsigned char>(d.minute + 1);
  b[6] = static_cast<unsigned char>(d.second + 1);
  set_slot(out, 0, 7, 0);
  return 0;
}

DateTimeDesc* timestamp_descriptor(const void* slot) {
  void* p = nullptr;
  std::memcpy(&p, slot, sizeof p);
  return static_cast<DateTimeDesc*>(find_handle(
      p, {OCI_DTYPE_TIMESTAMP, OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ, OCI_DTYPE_DATE}));
}

int write_timestamp(const Cell& c, const ColumnInfo&, const OutSlot& out) {
  DateTimeDesc* dt = timestamp_descriptor(out.value);
  if (!dt) return kOraUnsupportedType;
  DateParts d;
  if (int rc = cell_date(c, &d)) return rc;
  dt->year = static_cast<sb2>(d.year);
  dt->month = static_cast<ub1>(d.month);
  dt->day = static_cast<ub1>(d.day);
  dt->hour = static_cast<ub1>(d.hour);
  dt->minute = static_cast<ub1>(d.minute);
  dt->second = static_cast<ub1>(d.second);
  dt->fraction_ns = d.fraction_ns;
  set_slot(out, 0, static_cast<ub2>(out.value_sz), 0);
  return 0;
}

// Bytes into a define of a binary type with a `Prefix`-byte length.
template <int Prefix>
int write_binary(const Cell& c, const ColumnInfo&, const OutSlot& out) {
  std::string bytes;
  if (int rc = cell_bytes(c, &bytes)) return rc;
  return write_bytes<Prefix, false, false>(out, bytes, 1);
}

int write_unsupported(const Cell&, const ColumnInfo&, const OutSlot&) {
  return kOraUnsupportedType;
}

// ---- Binding input ----------------------------------------------------------

// The bytes of an input slot where they lie: a length prefix (SQLT_VCS,
// SQLT_LVC) or the end of a NUL-terminated type (SQLT_STR, SQLT_AVC)
// honoured, no character set converted.
std::string_view input_bytes(const InSlot& in) {
  const char* p = static_cast<const char*>(in.value);
  std::size_t len = in.len;
  std::size_t prefix = in.dty == SQLT_VCS ? 2 : in.dty == SQLT_LVC ? 4 : 0;
  if (prefix && len >= prefix) {
    if (prefix == 2) {
      ub2 n;
      std::memcpy(&n, p, 2);
      len = std::min<std::size_t>(n, len - 2);
    } else {
      sb4 n;
      std::memcpy(&n, p, 4);
      len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), len - 4);
    }
    p += prefix;
  } else if (prefix) {
    len = 0;
  }
  if (in.utf16) return {p, len};  // the terminator of a UTF-16 text is a unit
  if (in.dty == SQLT_STR || in.dty == SQLT_AVC) len = strnlen(p, len);  // NUL-terminated types
  return {p, len};
}

// The text of an input slot in UTF-8: read in place unless it is UTF-16.
// `converted` holds the text when it is converted.
std::string_view input_text(const InSlot& in, std::string* converted) {
  const std::string_view bytes = input_bytes(in);
  if (!in.utf16) return bytes;
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  if (in.dty == SQLT_STR || in.dty == SQLT_AVC) {
    wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  }
  *converted = utf16_to_utf8(wide.data(), wide.size());
  return *converted;
}

// The shortest decimal text that reads back as the double `d` (at most 17
// significant digits), written as Oracle writes a number; "" when there
// is none. (Scientific form: the plain form writes every digit of a large
// whole double, 40062022026129301504 for 4.00620220261293E+19.)
std::string double_text(double d) {
  char shortest[32];
  const auto [end, error] =
      std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific);
  if (error != std::errc() || !std::isfinite(d)) return {};
  // "[-]d[.ddd]e(+|-)dd": its digits, and the power of ten of the first.
  Decimal exact;
  const char* p = shortest;
  exact.negative = *p == '-';
  if (exact.negative) ++p;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') exact.digits += *p;
  }
  int exponent = 0;
  if (p == end || ++p == end) return {};
  const bool below = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (std::from_chars(p, end, exponent).ptr != end) return {};
  exact.point = (below ? -exponent : exponent) + 1;
  while (!exact.digits.empty() && exact.digits.back() == '0') exact.digits.pop_back();
  if (exact.digits.empty()) return "0";  // a zero
  return format_decimal(exact);
}

// Whether the finite `d` reads back from its text with 15 significant
// digits (what SQLite keeps of a double written as text). A double whose
// shortest exact text needs more digits cannot: most of them, decided here
// without formatting.
bool fifteen_digits_suffice(double d) {
  char shortest[32];
  const char* end =
      std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
  int seen = 0;    // digits from the first that is no zero
  int digits = 0;  // of them up to the last that is no zero
  for (const char* p = shortest; p < end && *p != 'e'; ++p) {
    if (*p < '0' || *p > '9' || (seen == 0 && *p == '0')) continue;
    ++seen;
    if (*p != '0') digits = seen;
  }
  return digits <= 15 && std::strtod(format_number(d).c_str(), nullptr) == d;
}

// A double so that every digit comes back from a NUMBER column, which
// keeps decimal text: SQLite writes a double as text with 15 significant
// digits. A whole number goes in as an integer (exact, and still a number
// to compare with); one that 15 digits carry as a double, as before; any
// other as the shortest decimal text that reads back as the same double
// (at most 17 significant digits), written as Oracle writes a number.
int bind_exact_double(sqlite3_stmt* vm, int index, double d) {
  constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
  int rc = SQLITE_OK;
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kInt64Bound && d < kInt64Bound) {
    rc = sqlite3_bind_int64(vm, index, static_cast<std::int64_t>(d));
  } else if (!std::isfinite(d) || fifteen_digits_suffice(d)) {
    rc = sqlite3_bind_double(vm, index, d);
  } else {
    const std::string text = double_text(d);
    if (text.empty()) return kOraBadVariable;
    rc = sqlite3_bind_text(vm, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  return bind_status(rc);
}

// Binds text, in the stored form of the column's rule when one is given
// (store_rules.h); 0 or an Oracle error number.
int bind_text_value(sqlite3_stmt* vm, int index, std::string_view text, const StoreRule* rule) {
  std::string stored;
  if (rule && rule->kind) {
    int rc = stored_text(*rule, text, &stored);
    if (rc > 0) return rc;
    if (rc == 0) text = stored;
  }
  return bind_status(
      sqlite3_bind_text64(vm, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool is_date_rule(const StoreRule* rule) {
  return rule && (rule->kind == 'D' || rule->kind == 'T');
}

// A number bound for a column with a rule: a whole number stays an integer
// where the rule keeps it as it is; other numbers bind as their stored
// text (a double as the shortest text that reads back as it).
int bind_ruled_number(sqlite3_stmt* vm, int index, std::int64_t i, const double* d,
                      const StoreRule* rule) {
  constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
  if (is_date_rule(rule)) return kOraInconsistentTypes;
  if (d && !std::isfinite(*d)) {
    return bind_status(sqlite3_bind_double(vm, index, *d));
  }
  const bool whole = !d || (*d == std::trunc(*d) && *d >= -kInt64Bound && *d < kInt64Bound);
  if (d && whole) i = static_cast<std::int64_t>(*d);
  if (whole && rule->kind != 'F' && !(rule->kind == 'N' && rule->b < 0)) {
    return bind_status(sqlite3_bind_int64(vm, index, i));
  }
  return bind_text_value(vm, index, whole ? std::to_string(i) : double_text(*d), rule);
}

int bind_number(sqlite3_stmt* vm, int index, const InSlot& in, const StoreRule* rule) {
  const void* p = in.value;
  if (in.dty == SQLT_INT || in.dty == SQLT_UIN) {
    bool u = in.dty == SQLT_UIN;
    std::int64_t v = 0;
    switch (in.len) {
      case 1:
        v = u ? *static_cast<const std::uint8_t*>(p) : *static_cast<const std::int8_t*>(p);
        break;
      case 2: {
        std::int16_t s;
        std::uint16_t us;
        std::memcpy(&s, p, 2);
        std::memcpy(&us, p, 2);
        v = u ? us : s;
        break;
      }
      case 4: {
        std::int32_t s;
        std::uint32_t us;
        std::memcpy(&s, p, 4);
        std::memcpy(&us, p, 4);
        v = u ? us : static_cast<std::int64_t>(s);
        break;
      }
      case 8: {
        std::uint64_t us;
        std::memcpy(&us, p, 8);
        if (u && us > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          if (rule && rule->kind) return bind_text_value(vm, index, std::to_string(us), rule);
          return bind_status(sqlite3_bind_double(vm, index, static_cast<double>(us)));
        }
        std::memcpy(&v, p, 8);
        break;
      }
      default:
        return kOraUnsupportedType;
    }
    if (rule && rule->kind) return bind_ruled_number(vm, index, v, nullptr, rule);
    return bind_status(sqlite3_bind_int64(vm, index, v));
  }
  double d;
  if (in.len == 4) {
    float f;
    std::memcpy(&f, p, 4);
    d = f;
  } else if (in.len == 8) {
    std::memcpy(&d, p, 8);
  } else {
    return kOraUnsupportedType;
  }
  if (rule && rule->kind) return bind_ruled_number(vm, index, 0, &d, rule);
  return bind_exact_double(vm, index, d);
}

int bind_date(sqlite3_stmt* vm, int index, const InSlot& in, const StoreRule* rule) {
  DateParts d;
  if (in.dty == SQLT_DAT) {
    if (in.len < 7) return kOraDateFormat;
    const auto* b = static_cast<const unsigned char*>(in.value);
    int century = b[0] - 100, year = b[1] - 100;
    d.year = century >= 0 ? century * 100 + year : -((-century) * 100 + (-year));
    d.month = b[2];
    d.day = b[3];
    d.hour = b[4] - 1;
    d.minute = b[5] - 1;
    d.second = b[6] - 1;
  } else {
    DateTimeDesc* dt = timestamp_descriptor(in.value);
    if (!dt) return kOraUnsupportedType;
    d = {dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->fraction_ns};
  }
  if (int rc = check_date(d)) return rc;
  return bind_text_value(vm, index, date_text(d), rule);
}

bool is_text_type(ub2 dty) {
  switch (dty) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_LNG:
    case SQLT_VCS:
    case SQLT_LVC:
    case SQLT_AFC:
    case SQLT_AVC:
      return true;
    default:
      return false;
  }
}

bool is_binary_type(ub2 dty) {
  return dty == SQLT_BIN || dty == SQLT_LBI || dty == SQLT_VBI || dty == SQLT_LVB;
}

bool is_timestamp_type(ub2 dty) {
  return dty == SQLT_TIMESTAMP || dty == SQLT_TIMESTAMP_TZ || dty == SQLT_TIMESTAMP_LTZ ||
         dty == SQLT_DATE;
}

}  // namespace

// ---- Public helpers ---------------------------------------------------------

int piece_value(const Cell& c, const ColumnInfo& col, ub2 dty, bool utf16, std::string* out,
                bool* is_null) {
  out->clear();
  *is_null = reads_as_null(c, col);
  if (*is_null) return 0;
  if (is_binary_type(dty)) return cell_bytes(c, out);
  *out = cell_text(c, col);
  if (utf16) {
    std::u16string wide = utf8_to_utf16(*out);
    out->assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  return 0;
}

bool is_lob_type(ub2 dty) {
  return dty == SQLT_CLOB || dty == SQLT_BLOB;
}

bool is_piece_type(ub2 dty) {
  return is_text_type(dty) || is_binary_type(dty);
}

std::string utf16_to_utf8(const char16_t* s, std::size_t units) {
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    append_utf8(&out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_utf8(s, &i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_utf8(s, &i);
  return n;
}

std::string format_number(double v) {
  if (v == 0 || !std::isfinite(v)) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));  // 15 significant digits
  std::string digits;
  for (const char* p = buf; *p && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = v < 0 ? "-" : "";
  if (exponent >= 38 || exponent < -30) {  // very large or small: mantissa and exponent
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + buf;
  }
  if (exponent < 0)
    return out + "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= int_digits)
    return out + digits + std::string(int_digits - digits.size(), '0');
  return out + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];  // every date read is checked: no leap test for most
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

int check_date(const DateParts& d) {
  if (d.year < -4712 || d.year > 9999 || d.year == 0) return kOraBadYear;
  if (d.month < 1 || d.month > 12) return kOraBadMonth;
  if (d.day < 1 || d.day > 31) return kOraBadDay;
  if (d.day > days_in_month(d.year < 0 ? -d.year : d.year, d.month)) return kOraDayNotInMonth;
  if (d.hour < 0 || d.hour > 23) return kOraBadHour;
  if (d.minute < 0 || d.minute > 59) return kOraBadMinute;
  if (d.second < 0 || d.second > 59) return kOraBadSecond;
  if (d.fraction_ns > 999999999) return kOraDateFormat;
  return 0;
}

namespace {

// `count` digits at text[at] as a number; false when one is no digit.
bool fixed_digits(std::string_view text, std::size_t at, std::size_t count, int* out) {
  int value = 0;
  for (std::size_t k = at; k < at + count; ++k) {
    const unsigned digit = static_cast<unsigned char>(text[k]) - unsigned{'0'};  // wraps below '0'
    if (digit > 9) return false;
    value = value * 10 + static_cast<int>(digit);
  }
  *out = value;
  return true;
}

// The form dates are stored in, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"
// (or a 'T' between), read field by field up to an optional fraction;
// false for any other shape, which the general reader below takes. Every
// row of a date column passes here, so it reads in place.
bool read_stored_date(std::string_view s, DateParts* d, std::size_t* consumed) {
  const bool date_only = s.size() == 10;
  const bool date_time = s.size() >= 19 && (s[10] == ' ' || s[10] == 'T') && s[13] == ':' &&
                         s[16] == ':' && (s.size() == 19 || s[19] == '.');
  if ((!date_only && !date_time) || s[4] != '-' || s[7] != '-' ||
      !fixed_digits(s, 0, 4, &d->year) || !fixed_digits(s, 5, 2, &d->month) ||
      !fixed_digits(s, 8, 2, &d->day)) {
    return false;
  }
  if (date_only) {
    *consumed = 10;
    return true;
  }
  *consumed = 19;
  return fixed_digits(s, 11, 2, &d->hour) && fixed_digits(s, 14, 2, &d->minute) &&
         fixed_digits(s, 17, 2, &d->second);
}

// Date and time fields in any spacing and number of digits sscanf reads.
int scan_date_fields(const std::string& s, DateParts* d, std::size_t* consumed) {
  char sep = 0;
  int used = 0;
  int n = std::sscanf(s.c_str(), "%d-%d-%d%c%d:%d:%d%n", &d->year, &d->month, &d->day, &sep,
                      &d->hour, &d->minute, &d->second, &used);
  if (n == 3) {
    d->hour = d->minute = d->second = 0;
    std::sscanf(s.c_str(), "%*d-%*d-%*d%n", &used);
  } else if (n != 7 || (sep != ' ' && sep != 'T')) {
    return kOraDateFormat;
  }
  *consumed = static_cast<std::size_t>(used);
  return 0;
}

// What parse_date_text reads besides the library's own form: the stored
// form of a date without its time, a 'T' or a fraction, and the shapes
// sscanf reads. Kept out of line, so the library's own form costs no frame.
[[gnu::noinline]] int parse_other_date_text(std::string_view s, DateParts* out) {
  DateParts d;
  std::size_t pos = 0;
  if (!read_stored_date(s, &d, &pos)) {
    d = DateParts{};
    if (int rc = scan_date_fields(std::string(s), &d, &pos)) return rc;
  }
  if (pos < s.size() && s[pos] == '.') {
    ub4 ns = 0;
    int digits = 0;
    for (++pos; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); ++pos) {
      if (digits++ < 9) ns = ns * 10 + static_cast<ub4>(s[pos] - '0');
    }
    for (; digits < 9; ++digits) ns *= 10;
    d.fraction_ns = ns;
  }
  if (pos != s.size()) return kOraDateFormat;
  if (int rc = check_date(d)) return rc;
  *out = d;
  return 0;
}

}  // namespace

int parse_date_text(std::string_view s, DateParts* out) {
  return read_library_date(s, out) ? 0 : parse_other_date_text(s, out);
}

namespace {

// `value` (0 <= value < 10^width) in `width` digits at `out`.
char* put_digits(char* out, int value, int width) {
  for (int k = width - 1; k >= 0; --k, value /= 10) out[k] = static_cast<char>('0' + value % 10);
  return out + width;
}

bool in_range(int value, int limit) {
  return value >= 0 && value < limit;
}

}  // namespace

std::string date_text(const DateParts& d) {
  char buf[64];
  std::string s;
  if (in_range(d.year, 10000) && in_range(d.month, 100) && in_range(d.day, 100) &&
      in_range(d.hour, 100) && in_range(d.minute, 100) && in_range(d.second, 100)) {
    // Every valid date: the fields as the format below writes them.
    char* p = put_digits(buf, d.year, 4);
    *p++ = '-';
    p = put_digits(p, d.month, 2);
    *p++ = '-';
    p = put_digits(p, d.day, 2);
    *p++ = ' ';
    p = put_digits(p, d.hour, 2);
    *p++ = ':';
    p = put_digits(p, d.minute, 2);
    *p++ = ':';
    p = put_digits(p, d.second, 2);
    s.assign(buf, p);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    s = buf;
  }
  if (d.fraction_ns) {
    std::snprintf(buf, sizeof buf, ".%09u", d.fraction_ns);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  return s;
}

int check_external_type(ub2 dty, sb4 size) {
  if (size < 0) return kOraUnsupportedType;
  if (is_text_type(dty) || is_binary_type(dty) || is_lob_type(dty)) return 0;
  switch (dty) {
    case SQLT_INT:
    case SQLT_UIN:
      return size == 1 || size == 2 || size == 4 || size == 8 ? 0 : kOraUnsupportedType;
    case SQLT_FLT:
      return size == 4 || size == 8 ? 0 : kOraUnsupportedType;
    case SQLT_BFLOAT:
    case SQLT_IBFLOAT:
      return size == 4 ? 0 : kOraUnsupportedType;
    case SQLT_BDOUBLE:
    case SQLT_IBDOUBLE:
      return size == 8 ? 0 : kOraUnsupportedType;
    case SQLT_DAT:
      return size >= 7 ? 0 : kOraUnsupportedType;
    default:
      if (is_timestamp_type(dty))
        return size >= static_cast<sb4>(sizeof(void*)) ? 0 : kOraUnsupportedType;
      return kOraUnsupportedType;
  }
}

int check_output_type(ub2 dty, sb4 size) {
  if (int rc = check_external_type(dty, size)) return rc;
  sb4 least = 0;
  switch (dty) {
    case SQLT_STR:
    case SQLT_AVC:
      least = 1;
      break;
    case SQLT_VCS:
    case SQLT_VBI:
      least = 2;
      break;
    case SQLT_LVC:
    case SQLT_LVB:
      least = 4;
      break;
    default:
      break;
  }
  return size >= least ? 0 : kOraUnsupportedType;
}

CellWriter cell_writer(ub2 dty) {
  switch (dty) {
    case SQLT_CHR:
    case SQLT_LNG:
      return write_text<0, false, false>;
    case SQLT_STR:
      return write_text<0, true, false>;
    case SQLT_AFC:
      return write_text<0, false, true>;
    case SQLT_AVC:
      return write_text<0, true, true>;
    case SQLT_VCS:
      return write_text<2, false, false>;
    case SQLT_LVC:
      return write_text<4, false, false>;
    case SQLT_BIN:
    case SQLT_LBI:
      return write_binary<0>;
    case SQLT_VBI:
      return write_binary<2>;
    case SQLT_LVB:
      return write_binary<4>;
    case SQLT_INT:
    case SQLT_UIN:
      return write_integer;
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE:
      return write_float;
    case SQLT_DAT:
      return write_date;
    default:
      return is_timestamp_type(dty) ? write_timestamp : write_unsupported;
  }
}

int write_null(const OutSlot& out) {
  set_slot(out, -1, 0, 0);
  return out.ind ? 0 : kOraFetchedNull;
}

int write_cell(const Cell& cell, const ColumnInfo& col, const OutSlot& out) {
  return write_cell(cell, col, out, cell_writer(out.dty));
}

int bind_cell(sqlite3_stmt* vm, int index, const InSlot& in, const StoreRule* rule) {
  if (!in.value) return bind_status(sqlite3_bind_null(vm, index));
  if (is_text_type(in.dty)) {
    std::string converted;
    const std::string_view text = input_text(in, &converted);
    if (text.empty()) return bind_status(sqlite3_bind_null(vm, index));
    return bind_text_value(vm, index, text, rule);
  }
  if (is_binary_type(in.dty)) {
    InSlot raw = in;
    raw.utf16 = false;
    raw.dty = in.dty == SQLT_VBI ? SQLT_VCS : in.dty == SQLT_LVB ? SQLT_LVC : SQLT_CHR;
    const std::string_view bytes = input_bytes(raw);
    if (bytes.empty()) return bind_status(sqlite3_bind_null(vm, index));
    return bind_status(
        sqlite3_bind_blob64(vm, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  }
  switch (in.dty) {
    case SQLT_INT:
    case SQLT_UIN:
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE:
      return bind_number(vm, index, in, rule);
    case SQLT_DAT:
      return bind_date(vm, index, in, rule);
    default:
      if (is_timestamp_type(in.dty)) return bind_date(vm, index, in, rule);
      return kOraUnsupportedType;
  }
}

}  // namespace vnh::ocisqlite
