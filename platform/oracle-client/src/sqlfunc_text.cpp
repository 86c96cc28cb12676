// Character functions: SUBSTR, INSTR, LENGTHB, CHR, ASCII, CONCAT,
// TRANSLATE, UPPER, LOWER, NLS_UPPER, NLS_LOWER, LTRIM, RTRIM, TRIM (of
// blanks), REPLACE, SOUNDEX, and VNHORA7's LEFT, RIGHT, REPEAT,
// INSERT_STRING and LOCATE. Positions and lengths count characters of
// UTF-8 text; see sqlfunc.h for the rules every function keeps.
#include <sqlite3.h>

#include "error.h"
#include "letter_case.h"
#include "sqlfunc.h"

namespace vnh::ocisqlite {
namespace {

// Longest text a function builds from a count it is given (REPEAT).
constexpr std::size_t kMaxBuiltText = 32767;

// Reads the text arguments; false (after a NULL result) when one is NULL.
bool texts(sqlite3_context* ctx, sqlite3_value** argv, std::initializer_list<int> which,
           std::string* out) {
  std::size_t k = 0;
  for (int i : which) {
    if (is_null_value(argv[i])) {
      sqlite3_result_null(ctx);
      return false;
    }
    out[k++] = value_text(argv[i]);
  }
  return true;
}

// Reads a whole-number argument; false (after a NULL result or an error)
// when it is NULL or not a number.
bool integer_arg(sqlite3_context* ctx, sqlite3_value* v, std::int64_t* out) {
  if (is_null_value(v)) {
    sqlite3_result_null(ctx);
    return false;
  }
  if (!value_integer(v, out)) {
    result_error(ctx, kOraInvalidNumber);
    return false;
  }
  return true;
}

// Characters [from, from + count) of `s` (0-based, clamped).
std::string char_range(std::string_view s, const std::vector<std::size_t>& starts,
                       std::int64_t from, std::int64_t count) {
  auto n = static_cast<std::int64_t>(starts.size()) - 1;
  if (from < 0) from = 0;
  if (from > n) from = n;
  std::int64_t to = count < 0 || from + count > n ? n : from + count;
  return std::string(s.substr(starts[from], starts[to] - starts[from]));
}

// 1-based character position of the `occurrence`-th `sub` in `s`, searching
// from character `start` (1-based) forward, or backward for a negative
// start; 0 when not found.
std::int64_t find_chars(std::string_view s, std::string_view sub, std::int64_t start,
                        std::int64_t occurrence) {
  std::vector<std::size_t> starts = char_starts(s);
  auto n = static_cast<std::int64_t>(starts.size()) - 1;
  bool backward = start < 0;
  std::int64_t pos = backward ? n + start : start - 1;  // 0-based
  for (; pos >= 0 && pos < n; pos += backward ? -1 : 1) {
    if (s.compare(starts[pos], sub.size(), sub) == 0 && --occurrence == 0) return pos + 1;
  }
  return 0;
}

// SUBSTR(s, position [, length]): position 0 counts as 1, a negative one
// from the end; a length below 1 gives NULL.
void fn_substr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string s;
  std::int64_t pos = 0, len = -1;
  if (!texts(ctx, argv, {0}, &s) || !integer_arg(ctx, argv[1], &pos)) return;
  if (argc == 3 && !integer_arg(ctx, argv[2], &len)) return;
  if (argc == 3 && len < 1) {
    sqlite3_result_null(ctx);
    return;
  }
  std::vector<std::size_t> starts = char_starts(s);
  auto n = static_cast<std::int64_t>(starts.size()) - 1;
  if (pos == 0) pos = 1;
  if (pos < 0) pos += n + 1;
  if (pos < 1 || pos > n) {
    sqlite3_result_null(ctx);
    return;
  }
  result_text(ctx, char_range(s, starts, pos - 1, len));
}

// INSTR(s, sub [, position [, occurrence]])
void fn_instr(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string t[2];
  std::int64_t start = 1, occurrence = 1;
  if (!texts(ctx, argv, {0, 1}, t)) return;
  if (argc >= 3 && !integer_arg(ctx, argv[2], &start)) return;
  if (argc == 4 && !integer_arg(ctx, argv[3], &occurrence)) return;
  if (occurrence < 1) {
    result_error(ctx, kOraArgumentOutOfRange, std::to_string(occurrence));
    return;
  }
  sqlite3_result_int64(ctx, start == 0 ? 0 : find_chars(t[0], t[1], start, occurrence));
}

void fn_lengthb(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  if (texts(ctx, argv, {0}, &s)) sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(s.size()));
}

// CHR(n): the character whose encoding (here UTF-8) has the bytes of n.
void fn_chr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::int64_t n = 0;
  if (!integer_arg(ctx, argv[0], &n)) return;
  if (n < 0 || n > 0xFFFFFFFFLL) {
    result_error(ctx, kOraArgumentOutOfRange, std::to_string(n));
    return;
  }
  std::string out;
  for (int shift = 24; shift > 0; shift -= 8) {
    if (n >> shift) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out += static_cast<char>(n & 0xFF);
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// ASCII(s): the bytes of the first character as one number.
void fn_ascii(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  if (!texts(ctx, argv, {0}, &s)) return;
  std::vector<std::size_t> starts = char_starts(s);
  std::int64_t code = 0;
  for (std::size_t i = 0; i < starts[1]; ++i) code = code * 256 + static_cast<unsigned char>(s[i]);
  sqlite3_result_int64(ctx, code);
}

void fn_concat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (!result_fits(ctx, value_size(argv[0]) + value_size(argv[1]))) return;
  std::string out;
  for (int i = 0; i < 2; ++i) {
    if (!is_null_value(argv[i])) out += value_text(argv[i]);
  }
  result_text(ctx, out);
}

// TRANSLATE(s, from, to): each character of `from` becomes the one at the
// same place in `to`, or is removed when `to` is shorter.
void fn_translate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string t[3];
  if (!texts(ctx, argv, {0, 1, 2}, t)) return;
  if (!result_fits(ctx, 4 * static_cast<std::uint64_t>(t[0].size()))) return;  // 4-byte characters
  std::vector<std::size_t> from = char_starts(t[1]), to = char_starts(t[2]),
                           src = char_starts(t[0]);
  std::string out;
  for (std::size_t i = 0; i + 1 < src.size(); ++i) {
    std::string_view c(t[0].data() + src[i], src[i + 1] - src[i]);
    std::size_t k = 0;
    while (k + 1 < from.size() &&
           std::string_view(t[1].data() + from[k], from[k + 1] - from[k]) != c)
      ++k;
    if (k + 1 == from.size()) {
      out += c;
    } else if (k + 1 < to.size()) {
      out.append(t[2], to[k], to[k + 1] - to[k]);
    }
  }
  result_text(ctx, out);
}

// UPPER and NLS_UPPER, LOWER and NLS_LOWER (the NLS argument is ignored).
void fn_upper(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  if (texts(ctx, argv, {0}, &s)) result_text(ctx, change_case(s, true));
}

void fn_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  if (texts(ctx, argv, {0}, &s)) result_text(ctx, change_case(s, false));
}

// LTRIM(s [, set]), RTRIM(s [, set]) and TRIM(s): the characters of the set
// (a blank by default) removed from the chosen ends; nothing left is NULL.
void trim_ends(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool left, bool right) {
  std::string t[2] = {{}, " "};
  if (!texts(ctx, argv, {0}, t) || (argc == 2 && !texts(ctx, argv, {1}, &t[1]))) return;
  const std::string& s = t[0];
  std::vector<std::size_t> set = char_starts(t[1]);
  auto in_set = [&](std::string_view c) {
    for (std::size_t k = 0; k + 1 < set.size(); ++k) {
      if (std::string_view(t[1]).substr(set[k], set[k + 1] - set[k]) == c) return true;
    }
    return false;
  };
  std::vector<std::size_t> starts = char_starts(s);
  std::size_t first = 0, last = starts.size() - 1;  // characters [first, last)
  auto char_at = [&](std::size_t k) {
    return std::string_view(s).substr(starts[k], starts[k + 1] - starts[k]);
  };
  while (left && first < last && in_set(char_at(first))) ++first;
  while (right && last > first && in_set(char_at(last - 1))) --last;
  result_text(ctx, std::string_view(s).substr(starts[first], starts[last] - starts[first]));
}

void fn_ltrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  trim_ends(ctx, argc, argv, true, false);
}

void fn_rtrim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  trim_ends(ctx, argc, argv, false, true);
}

void fn_trim(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  trim_ends(ctx, argc, argv, true, true);
}

// The SOUNDEX digit of an upper-case letter; 0 for the vowels and Y, which
// separate equal digits, and -1 for H and W, which do not.
int soundex_digit(char c) {
  static constexpr char kDigits[] = "01230120022455012623010202";  // A..Z
  if (c == 'H' || c == 'W') return -1;
  return kDigits[c - 'A'] - '0';
}

// SOUNDEX(s): the first letter, then the digits of the following letters,
// one for a run of equal digits (also across H and W), four characters
// padded with zeros. Characters that are no ASCII letters are skipped; a
// text without letters gives NULL.
void fn_soundex(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  if (!texts(ctx, argv, {0}, &s)) return;
  std::string out;
  int previous = 0;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') continue;
    const int digit = soundex_digit(c);
    if (out.empty()) {
      out += c;
    } else if (digit > 0 && digit != previous && out.size() < 4) {
      out += static_cast<char>('0' + digit);
    }
    if (digit >= 0) previous = digit;
  }
  if (!out.empty()) out.append(4 - out.size(), '0');
  result_text(ctx, out);
}

// REPLACE(s, search [, replacement]): a NULL or absent replacement removes.
void fn_replace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string s;
  if (!texts(ctx, argv, {0}, &s)) return;
  if (is_null_value(argv[1])) {
    result_text(ctx, s);
    return;
  }
  std::string search = value_text(argv[1]);
  std::string with = argc == 3 && !is_null_value(argv[2]) ? value_text(argv[2]) : std::string();
  std::uint64_t hits = 0;
  for (std::size_t at = s.find(search); at != std::string::npos;
       at = s.find(search, at + search.size()))
    ++hits;
  if (!result_fits(ctx, s.size() + hits * with.size())) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(search, at)) != std::string::npos; at = hit + search.size()) {
    out.append(s, at, hit - at);
    out += with;
  }
  out.append(s, at, std::string::npos);
  result_text(ctx, out);
}

// VNHORA7.LEFT(s, n) and VNHORA7.RIGHT(s, n)
void left_or_right(sqlite3_context* ctx, sqlite3_value** argv, bool left) {
  std::string s;
  std::int64_t n = 0;
  if (!texts(ctx, argv, {0}, &s) || !integer_arg(ctx, argv[1], &n)) return;
  std::vector<std::size_t> starts = char_starts(s);
  auto total = static_cast<std::int64_t>(starts.size()) - 1;
  if (n > total) n = total;
  result_text(ctx, n <= 0 ? std::string() : char_range(s, starts, left ? 0 : total - n, n));
}

void fn_left(sqlite3_context* ctx, int, sqlite3_value** argv) {
  left_or_right(ctx, argv, true);
}

void fn_right(sqlite3_context* ctx, int, sqlite3_value** argv) {
  left_or_right(ctx, argv, false);
}

// VNHORA7.REPEAT(s, n)
void fn_repeat(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  std::int64_t n = 0;
  if (!texts(ctx, argv, {0}, &s) || !integer_arg(ctx, argv[1], &n)) return;
  if (n <= 0) {
    sqlite3_result_null(ctx);
    return;
  }
  if (static_cast<std::uint64_t>(n) > kMaxBuiltText / s.size()) {
    result_error(ctx, kOraStringTooLong);
    return;
  }
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += s;
  result_text(ctx, out);
}

// VNHORA7.INSERT_STRING(s, start, length, insert): `length` characters of
// `s` from `start` on are replaced by `insert`.
void fn_insert_string(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string s;
  std::int64_t start = 0, length = 0;
  if (!texts(ctx, argv, {0}, &s) || !integer_arg(ctx, argv[1], &start) ||
      !integer_arg(ctx, argv[2], &length)) {
    return;
  }
  if (start < 1 || length < 0) {
    result_error(ctx, kOraArgumentOutOfRange, std::to_string(start < 1 ? start : length));
    return;
  }
  if (!result_fits(ctx, s.size() + value_size(argv[3]))) return;
  std::vector<std::size_t> starts = char_starts(s);
  std::string out = char_range(s, starts, 0, start - 1);
  if (!is_null_value(argv[3])) out += value_text(argv[3]);
  out += char_range(s, starts, start - 1 + length, -1);
  result_text(ctx, out);
}

// VNHORA7.LOCATE(sub, s [, start])
void fn_locate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string t[2];
  std::int64_t start = 1;
  if (!texts(ctx, argv, {0, 1}, t)) return;
  if (argc == 3 && !integer_arg(ctx, argv[2], &start)) return;
  sqlite3_result_int64(ctx, start < 1 ? 0 : find_chars(t[1], t[0], start, 1));
}

constexpr FunctionDef kTextFunctions[] = {
    {"SUBSTR", 2, true, fn_substr},
    {"SUBSTR", 3, true, fn_substr},
    {"INSTR", 2, true, fn_instr},
    {"INSTR", 3, true, fn_instr},
    {"INSTR", 4, true, fn_instr},
    {"LENGTHB", 1, true, fn_lengthb},
    {"CHR", 1, true, fn_chr},
    {"ASCII", 1, true, fn_ascii},
    {"CONCAT", 2, true, fn_concat},
    {"TRANSLATE", 3, true, fn_translate},
    {"UPPER", 1, true, fn_upper},
    {"LOWER", 1, true, fn_lower},
    {"NLS_UPPER", 1, true, fn_upper},
    {"NLS_UPPER", 2, true, fn_upper},
    {"NLS_LOWER", 1, true, fn_lower},
    {"NLS_LOWER", 2, true, fn_lower},
    {"LTRIM", 1, true, fn_ltrim},
    {"LTRIM", 2, true, fn_ltrim},
    {"RTRIM", 1, true, fn_rtrim},
    {"RTRIM", 2, true, fn_rtrim},
    {"TRIM", 1, true, fn_trim},
    {"SOUNDEX", 1, true, fn_soundex},
    {"REPLACE", 2, true, fn_replace},
    {"REPLACE", 3, true, fn_replace},
    {"VNHORA7$LEFT", 2, true, fn_left},
    {"VNHORA7$RIGHT", 2, true, fn_right},
    {"VNHORA7$REPEAT", 2, true, fn_repeat},
    {"VNHORA7$INSERT_STRING", 4, true, fn_insert_string},
    {"VNHORA7$LOCATE", 2, true, fn_locate},
    {"VNHORA7$LOCATE", 3, true, fn_locate},
};

}  // namespace

std::span<const FunctionDef> text_functions() {
  return kTextFunctions;
}

}  // namespace vnh::ocisqlite
