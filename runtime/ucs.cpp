// Character conversion and case mapping (see ucs.h).
//
// Everything is built on two cores: encode_run (code points of a wide or
// UCS-2 source to UTF-8, whole sequences only) and decode_run (UTF-8 to code
// points, stopping before an invalid or incomplete sequence). Groups, in
// order: the cores; lengths; counted forms; buffers; copy-out; bounded
// copies; new strings; locale forms; case mapping.
#include "runtime/ucs.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace vnh {
namespace {

// ---- the cores ------------------------------------------------------------------

constexpr size_t kUnlimited = static_cast<size_t>(-1);

// UTF-8 form of one code point; returns its length (1 to 4). Values below
// 0x80 (negative ones included) are their low byte; from 0x200000 up "?".
size_t encode_one(int32_t c, unsigned char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  const auto u = static_cast<uint32_t>(c);
  if (u >= 0x200000) {
    out[0] = '?';
    return 1;
  }
  const size_t len = u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (size_t i = len - 1; i > 0; --i) {
    out[i] = static_cast<unsigned char>(0x80 | ((u >> (6 * (len - 1 - i))) & 0x3F));
  }
  out[0] = static_cast<unsigned char>(kLead[len] | (u >> (6 * (len - 1))));
  return len;
}

// Code point of a source unit: wide units as they are, UCS-2 units unsigned.
int32_t code_point(wchar_t unit) {
  return static_cast<int32_t>(unit);
}
int32_t code_point(ucs2_t unit) {
  return unit;
}

// Encodes up to n units of src into at most max_bytes bytes of dst (dst null:
// only count), never splitting a sequence. Returns bytes; *consumed = units.
template <typename Unit>
size_t encode_run(const Unit* src, size_t n, char* dst, size_t max_bytes, size_t* consumed) {
  size_t written = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    unsigned char bytes[4];
    const size_t len = encode_one(code_point(src[i]), bytes);
    if (len > max_bytes - written) break;
    if (dst != nullptr) std::memcpy(dst + written, bytes, len);
    written += len;
  }
  if (consumed != nullptr) *consumed = i;
  return written;
}

// Length of the sequence a lead byte starts, or 0 for a byte that starts
// none (a continuation byte, 0xF8-0xFF).
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes one character of at most avail bytes; its length, or 0 when the
// sequence is invalid or does not fit. Overlong forms are accepted.
size_t decode_one(const unsigned char* p, size_t avail, int32_t* out) {
  const unsigned char lead = p[0];
  const size_t len = sequence_length(lead);
  if (len == 0 || len > avail) return 0;
  static constexpr unsigned char kLeadBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  auto c = static_cast<uint32_t>(lead & kLeadBits[len]);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3Fu);
  }
  *out = static_cast<int32_t>(c);
  return len;
}

// Decodes up to n bytes of src into at most max_chars units of dst (dst null:
// only count), never taking more than max_bytes bytes. Returns characters;
// *consumed = bytes taken.
template <typename Unit>
size_t decode_run(const char* src, size_t n, Unit* dst, size_t max_chars, size_t max_bytes,
                  size_t* consumed) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  size_t pos = 0;
  size_t chars = 0;
  while (pos < n && chars < max_chars) {
    int32_t c = 0;
    const size_t len = decode_one(p + pos, n - pos, &c);
    if (len == 0 || len > max_bytes - pos) break;
    if (dst != nullptr) dst[chars] = static_cast<Unit>(c);
    ++chars;
    pos += len;
  }
  if (consumed != nullptr) *consumed = pos;
  return chars;
}

// Units of a string under the length convention (other negatives: empty).
size_t wide_length(const wchar_t* s, long len) {
  if (s == nullptr) return 0;
  if (len == kNulTerminated) return std::wcslen(s);
  return len < 0 ? 0 : static_cast<size_t>(len);
}

size_t ucs2_length(const ucs2_t* s, long len) {
  if (s == nullptr) return 0;
  if (len == kNulTerminated) return ucs2_len(s);
  return len < 0 ? 0 : static_cast<size_t>(len);
}

size_t byte_length(const char* s, long len) {
  if (s == nullptr) return 0;
  if (len == kNulTerminated) return std::strlen(s);
  return len < 0 ? 0 : static_cast<size_t>(len);
}

void report(uint16_t* out, size_t value) {
  if (out != nullptr) *out = static_cast<uint16_t>(value < kUcsMaxReport ? value : kUcsMaxReport);
}

// The copy-out rule for a wide or UCS-2 source into UTF-8.
template <typename Unit>
int encode_out(const Unit* src, size_t n, char* dst, size_t size, uint16_t* out_written) {
  if (src == nullptr || dst == nullptr || size == 0) {
    report(out_written, 0);
    return -1;
  }
  // Keep a reported count exact in 16 bits.
  if (out_written != nullptr && size > kUcsMaxReport + 1) size = kUcsMaxReport + 1;
  size_t consumed = 0;
  const size_t written = encode_run(src, n, dst, size - 1, &consumed);
  dst[written] = '\0';
  report(out_written, written);
  return consumed == n ? 0 : -1;
}

// The copy-out rule for a UTF-8 source into wide units (size in units).
int decode_out(const char* src, size_t n, wchar_t* dst, size_t size, uint16_t* out_written) {
  if (src == nullptr || dst == nullptr || size == 0) {
    report(out_written, 0);
    return -1;
  }
  if (out_written != nullptr && size > kUcsMaxReport + 1) size = kUcsMaxReport + 1;
  const size_t all = decode_run<wchar_t>(src, n, nullptr, kUnlimited, n, nullptr);
  const size_t chars = decode_run(src, n, dst, size - 1, n, nullptr);
  dst[chars] = L'\0';
  report(out_written, chars);
  return chars == all ? 0 : -1;
}

// A new terminated UTF-8 string of n source units.
template <typename Unit>
char* encode_dup(const Unit* src, size_t n) {
  if (src == nullptr) return nullptr;
  const size_t bytes = encode_run<Unit>(src, n, nullptr, kUnlimited, nullptr);
  char* out = static_cast<char*>(std::malloc(bytes + 1));
  if (out == nullptr) return nullptr;
  encode_run(src, n, out, bytes, nullptr);
  out[bytes] = '\0';
  return out;
}

// A new terminated string of the characters of n UTF-8 bytes (ending at an
// invalid sequence).
template <typename Unit>
Unit* decode_dup(const char* src, size_t n) {
  if (src == nullptr) return nullptr;
  const size_t chars = decode_run<Unit>(src, n, nullptr, kUnlimited, n, nullptr);
  auto* out = static_cast<Unit*>(std::malloc((chars + 1) * sizeof(Unit)));
  if (out == nullptr) return nullptr;
  decode_run(src, n, out, chars, n, nullptr);
  out[chars] = 0;
  return out;
}

}  // namespace

// ---- lengths --------------------------------------------------------------------

size_t wide_utf8_len(const wchar_t* s, long len) {
  return encode_run(s, wide_length(s, len), static_cast<char*>(nullptr), kUnlimited, nullptr);
}

size_t ucs2_utf8_len(const ucs2_t* s, long len) {
  return encode_run(s, ucs2_length(s, len), static_cast<char*>(nullptr), kUnlimited, nullptr);
}

size_t utf8_char_count(const char* s, long len) {
  const size_t n = byte_length(s, len);
  if (n == 0 || s[0] == '\0') return 0;
  size_t count = 0;
  for (size_t i = 0; i < n; ++count) {
    ++i;  // a lead position, or a stray byte, starts a character
    while (i < n && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return count;
}

size_t ucs2_len(const ucs2_t* s) {
  size_t n = 0;
  while (s != nullptr && s[n] != 0) ++n;
  return n;
}

// ---- counted conversions ----------------------------------------------------------

size_t wide_to_utf8_n(const wchar_t* src, char* dst, size_t n, size_t size,
                      uint16_t* out_consumed) {
  size_t consumed = 0;
  size_t written = 0;
  if (src != nullptr && dst != nullptr) {
    if (out_consumed != nullptr && n > kUcsMaxReport) n = kUcsMaxReport;
    written = encode_run(src, n, dst, size, &consumed);
  }
  report(out_consumed, consumed);
  return written;
}

size_t utf8_to_wide_n(const char* src, wchar_t* dst, size_t n, size_t size,
                      uint16_t* out_consumed) {
  size_t consumed = 0;
  size_t chars = 0;
  if (src != nullptr && dst != nullptr) {
    const size_t max_bytes = out_consumed != nullptr ? kUcsMaxReport : n;
    chars = decode_run(src, n, dst, size, max_bytes, &consumed);
  }
  report(out_consumed, consumed);
  return chars;
}

// ---- buffers without terminator -------------------------------------------------------

size_t wide_to_utf8_buf(const wchar_t* src, char* dst, size_t size) {
  if (src == nullptr || dst == nullptr) return 0;
  return encode_run(src, std::wcslen(src), dst, size, nullptr);
}

size_t ucs2_to_utf8_buf(const ucs2_t* src, char* dst, size_t size) {
  if (src == nullptr || dst == nullptr) return 0;
  return encode_run(src, ucs2_len(src), dst, size, nullptr);
}

size_t utf8_to_wide_buf(const char* src, wchar_t* dst, size_t size) {
  if (src == nullptr || dst == nullptr) return 0;
  const size_t n = std::strlen(src);
  return decode_run(src, n, dst, size, n, nullptr);
}

size_t utf8_to_ucs2_buf(const char* src, ucs2_t* dst, size_t size) {
  if (src == nullptr || dst == nullptr) return 0;
  const size_t n = std::strlen(src);
  return decode_run(src, n, dst, size, n, nullptr);
}

// ---- copy-out rule ------------------------------------------------------------------

int wide_to_utf8_out(const wchar_t* src, char* dst, size_t size, uint16_t* out_written) {
  return encode_out(src, wide_length(src, kNulTerminated), dst, size, out_written);
}

int ucs2_to_utf8_out(const ucs2_t* src, char* dst, size_t size, uint16_t* out_written) {
  return encode_out(src, ucs2_length(src, kNulTerminated), dst, size, out_written);
}

int utf8_to_wide_out(const char* src, wchar_t* dst, size_t size, uint16_t* out_written) {
  return decode_out(src, byte_length(src, kNulTerminated), dst, size, out_written);
}

int utf8_n_to_wide_out(const char* src, long len, wchar_t* dst, size_t size,
                       uint16_t* out_written) {
  return decode_out(src, byte_length(src, len), dst, size, out_written);
}

int wide_copy_out(const wchar_t* src, wchar_t* dst, uint16_t size, uint16_t* out_written) {
  if (src == nullptr || dst == nullptr || size == 0) {
    report(out_written, 0);
    return -1;
  }
  const size_t len = std::wcslen(src);
  const size_t copied = len < size ? len : size - 1u;
  std::wmemcpy(dst, src, copied);
  dst[copied] = L'\0';
  report(out_written, copied);
  return copied == len ? 0 : -1;
}

int wide_copy_out_len(const wchar_t* src, wchar_t* dst, uint16_t size, uint16_t* out_len) {
  report(out_len, src != nullptr ? std::wcslen(src) : 0);
  if (src != nullptr && dst == nullptr) return 0;
  return wide_copy_out(src, dst, size, nullptr);
}

// ---- bounded copies ------------------------------------------------------------------

wchar_t* utf8_to_wide_cpy(wchar_t* dst, const char* src, size_t size) {
  if (dst == nullptr || size == 0) return dst;
  const size_t n = src != nullptr ? std::strlen(src) : 0;
  const size_t chars = src != nullptr ? decode_run(src, n, dst, size - 1, n, nullptr) : 0;
  dst[chars] = L'\0';
  return dst;
}

// ---- new strings -----------------------------------------------------------------------

char* wide_to_utf8_dup(const wchar_t* s) {
  return wide_n_to_utf8_dup(s, kNulTerminated);
}

char* wide_n_to_utf8_dup(const wchar_t* s, long len) {
  return encode_dup(s, wide_length(s, len));
}

char* ucs2_to_utf8_dup(const ucs2_t* s) {
  return encode_dup(s, ucs2_length(s, kNulTerminated));
}

wchar_t* utf8_to_wide_dup(const char* s) {
  return utf8_n_to_wide_dup(s, kNulTerminated);
}

wchar_t* utf8_n_to_wide_dup(const char* s, long len) {
  return decode_dup<wchar_t>(s, byte_length(s, len));
}

ucs2_t* utf8_to_ucs2_dup(const char* s) {
  return decode_dup<ucs2_t>(s, byte_length(s, kNulTerminated));
}

// ---- UTF-16 with surrogate pairs ----------------------------------------------------------

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t load_char(const void* chars, size_t i) {
  uint32_t c = 0;
  std::memcpy(&c, static_cast<const unsigned char*>(chars) + 4 * i, 4);
  return c;
}

void store_char(void* chars, size_t i, uint32_t c) {
  std::memcpy(static_cast<unsigned char*>(chars) + 4 * i, &c, 4);
}

uint16_t load_unit(const void* units, size_t i) {
  uint16_t u = 0;
  std::memcpy(&u, static_cast<const unsigned char*>(units) + 2 * i, 2);
  return u;
}

void store_unit(void* units, size_t i, uint32_t u) {
  const auto unit = static_cast<uint16_t>(u);
  std::memcpy(static_cast<unsigned char*>(units) + 2 * i, &unit, 2);
}

bool is_high_surrogate(uint32_t u) {
  return u >= 0xD800 && u < 0xDC00;
}
bool is_low_surrogate(uint32_t u) {
  return u >= 0xDC00 && u < 0xE000;
}

// A wide value as UTF-16 carries it (values beyond Unicode become U+FFFD;
// the 32-bit unit reads negative values as large ones).
uint32_t utf16_code_point(uint32_t c) {
  return c > 0x10FFFF ? kReplacement : c;
}

uint32_t pair_value(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

size_t wide_utf16_units(const void* chars, size_t n) {
  size_t units = 0;
  for (size_t i = 0; i < n; ++i) units += utf16_code_point(load_char(chars, i)) >= 0x10000 ? 2 : 1;
  return units;
}

size_t wide_to_utf16(const void* chars, size_t n, void* units) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = utf16_code_point(load_char(chars, i));
    if (c >= 0x10000) {
      store_unit(units, out++, 0xD800 + ((c - 0x10000) >> 10));
      store_unit(units, out++, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      store_unit(units, out++, c);
    }
  }
  return out;
}

size_t utf16_to_wide(const void* units, size_t n, void* chars, size_t size, size_t* out_used) {
  size_t i = 0;
  size_t written = 0;
  for (; i < n && written < size; ++written) {
    const uint32_t u = load_unit(units, i);
    const bool pair =
        is_high_surrogate(u) && i + 1 < n && is_low_surrogate(load_unit(units, i + 1));
    store_char(chars, written, pair ? pair_value(u, load_unit(units, i + 1)) : u);
    i += pair ? 2 : 1;
  }
  if (out_used != nullptr) *out_used = i;
  return written;
}

size_t utf16_widen_in_place(void* data, size_t n) {
  // Pairs are a high surrogate followed by a low one, so they are found
  // the same walking backwards; written from the last character on, no
  // unit is overwritten before it is read (character k starts at a unit
  // index of at most 2k).
  size_t chars = 0;
  for (size_t i = 0; i < n; ++i) {
    if (is_low_surrogate(load_unit(data, i)) && i > 0 &&
        is_high_surrogate(load_unit(data, i - 1))) {
      continue;
    }
    ++chars;
  }
  size_t k = chars;
  for (size_t i = n; i-- > 0;) {
    const uint32_t u = load_unit(data, i);
    if (is_low_surrogate(u) && i > 0 && is_high_surrogate(load_unit(data, i - 1))) {
      const uint32_t high = load_unit(data, i - 1);
      store_char(data, --k, pair_value(high, u));
      --i;
    } else {
      store_char(data, --k, u);
    }
  }
  return chars;
}

// ---- locale forms -----------------------------------------------------------------------
//
// The n-limited restartable calls (mbsnrtowcs, wcsnrtombs) bound the source
// by its length and report unconvertible text as (size_t)-1; results are
// always terminated here, which plain mbstowcs / wcstombs do not do when the
// destination fills up.

namespace {

constexpr size_t kConvertError = static_cast<size_t>(-1);

// Wide characters of n multibyte bytes into at most max units of dst (dst
// null: only count). kConvertError for text the locale cannot convert.
size_t mb_run(const char* src, size_t n, wchar_t* dst, size_t max) {
  std::mbstate_t state{};
  const char* p = src;
  return mbsnrtowcs(dst, &p, n, dst != nullptr ? max : 0, &state);
}

// Multibyte bytes of n wide characters into at most max bytes of dst (dst
// null: only count). kConvertError for unconvertible characters.
size_t wc_run(const wchar_t* src, size_t n, char* dst, size_t max) {
  std::mbstate_t state{};
  const wchar_t* p = src;
  return wcsnrtombs(dst, &p, n, dst != nullptr ? max : 0, &state);
}

}  // namespace

wchar_t* mb_to_wide_dup(const char* mb, long len) {
  const size_t n = byte_length(mb, len);
  if (mb == nullptr) return nullptr;
  auto* out = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  const size_t chars = mb_run(mb, n, out, n);
  if (chars == kConvertError) {
    std::free(out);
    return nullptr;
  }
  out[chars] = L'\0';
  return out;
}

char* wide_n_to_mb_dup(const wchar_t* s, long len) {
  if (s == nullptr) return nullptr;
  const size_t n = wide_length(s, len);
  const size_t bytes = wc_run(s, n, nullptr, 0);
  if (bytes == kConvertError) return nullptr;
  char* out = static_cast<char*>(std::malloc(bytes + 1));
  if (out == nullptr) return nullptr;
  wc_run(s, n, out, bytes);
  out[bytes] = '\0';
  return out;
}

char* wide_to_mb_dup(const wchar_t* s) {
  return wide_n_to_mb_dup(s, kNulTerminated);
}

wchar_t* mb_to_wide_ncpy(wchar_t* dst, const char* src, size_t size) {
  if (dst == nullptr || size == 0) return dst;
  const size_t chars = src != nullptr ? mb_run(src, std::strlen(src), dst, size - 1) : 0;
  dst[chars == kConvertError ? 0 : chars] = L'\0';
  return dst;
}

char* wide_to_mb_ncpy(char* dst, const wchar_t* src, size_t size) {
  if (dst == nullptr || size == 0) return dst;
  const size_t bytes = src != nullptr ? wc_run(src, std::wcslen(src), dst, size - 1) : 0;
  dst[bytes == kConvertError ? 0 : bytes] = '\0';
  return dst;
}

int mb_to_wide_out(const char* mb, wchar_t* dst, size_t size_bytes, uint16_t* out_len_bytes) {
  const size_t n = mb != nullptr ? std::strlen(mb) : 0;
  const size_t chars = mb != nullptr ? mb_run(mb, n, nullptr, 0) : kConvertError;
  const size_t room = size_bytes / sizeof(wchar_t);
  if (chars == kConvertError || dst == nullptr || room == 0) {
    report(out_len_bytes, 0);
    return -1;
  }
  report(out_len_bytes, chars * sizeof(wchar_t));
  const size_t copied = mb_run(mb, n, dst, room - 1);
  dst[copied] = L'\0';
  return copied == chars ? 0 : -1;
}

char* mb_to_utf8_buf(char* dst, const char* mb, size_t size) {
  if (dst == nullptr || mb == nullptr || size == 0) return dst;
  wchar_t* wide = mb_to_wide_dup(mb, kNulTerminated);
  if (wide == nullptr) {
    dst[0] = '\0';
    return dst;
  }
  (void)wide_to_utf8_out(wide, dst, size, nullptr);  // truncation is the copy-out rule
  std::free(wide);
  return dst;
}

// ---- case mapping ---------------------------------------------------------------------------

namespace {

struct UcsCaseRow {
  int32_t code_point;  // the character
  int32_t distance;    // its mapping minus the character
};

#include "runtime/ucs_case_tables.inc"

template <size_t N>
wchar_t map_case(const UcsCaseRow (&rows)[N], wchar_t c) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (rows[mid].code_point == c) return c + rows[mid].distance;
    if (rows[mid].code_point < c)
      low = mid + 1;
    else
      high = mid;
  }
  return c;
}

template <size_t N>
char* map_utf8(char* s, size_t size, const UcsCaseRow (&rows)[N]) {
  if (s == nullptr || size == 0) return s;
  wchar_t* wide = utf8_to_wide_dup(s);
  if (wide == nullptr) return s;
  for (wchar_t* p = wide; *p != L'\0'; ++p) *p = map_case(rows, *p);
  (void)wide_to_utf8_out(wide, s, size, nullptr);  // a lengthened text may be cut
  std::free(wide);
  return s;
}

}  // namespace

char* utf8_upper(char* s, size_t size) {
  return map_utf8(s, size, kUcsUpperRows);
}
char* utf8_lower(char* s, size_t size) {
  return map_utf8(s, size, kUcsLowerRows);
}

}  // namespace vnh
