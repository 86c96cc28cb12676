// Character conversion between the four text forms the agent handles:
//   wide   wchar_t strings (UCS-4, one code point per 32-bit unit)
//   UTF-8  the wire and the SQL layer
//   UCS-2  16-bit units (uint16_t), each converted on its own (no
//          surrogate pairs)
//   UTF-16 16-bit units with surrogate pairs, for the database client's
//          UTF-16 calls
//   mb     the process locale's multibyte form (mbstowcs / wcstombs)
// and Unicode simple upper / lower case mapping of UTF-8 text.
//
// Encoding rules (deliberately lenient, matching what peers send):
//   - wide values below 0x80 (negative values included) are one byte, their
//     low 8 bits; values from 0x200000 up cannot be encoded and become "?";
//     surrogates are encoded like any other value;
//   - decoding accepts overlong forms; a stray continuation byte, a byte
//     0xF8-0xFF or a truncated sequence is invalid and ends the text there;
//   - a code point above 0xFFFF written as UCS-2 keeps its low 16 bits.
//
// Lengths count units of their own string (wide characters, bytes, 16-bit
// units); kNulTerminated (-3) means "up to the zero unit". Counts reported
// through a pointer are 16 bits wide: a function given such a pointer never
// goes past 65,535 units (a longer text counts as truncated), so the report
// is always exact.
//
// Copy-out rule (the *_out functions and mb_to_utf8_buf): when the text and
// its terminator fit, write it all and return 0; otherwise write whole
// characters into size - 1 units, terminate and return -1. A null source or
// destination, or size 0, gives -1 with the destination untouched.
//
// New strings (*_dup) come from malloc: the caller frees them; null means
// memory ran out. Everything here is reentrant; the mb forms depend on
// LC_CTYPE, fixed at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/strutil.h"

namespace vnh {

using ucs2_t = uint16_t;

// Largest count a 16-bit report can carry.
inline constexpr size_t kUcsMaxReport = 0xFFFF;

// ---- lengths ---------------------------------------------------------------

// UTF-8 bytes the encoding of s takes (1 for "?").
size_t wide_utf8_len(const wchar_t* s, long len);
size_t ucs2_utf8_len(const ucs2_t* s, long len);
// Characters in s: each lead position with its continuation bytes counts one.
size_t utf8_char_count(const char* s, long len);
// Units before the zero unit.
size_t ucs2_len(const ucs2_t* s);

// ---- counted conversions (streaming) ---------------------------------------

// Converts up to n wide characters (a zero unit included) into size bytes,
// never splitting a sequence. Returns bytes written; *out_consumed = wide
// characters taken.
size_t wide_to_utf8_n(const wchar_t* src, char* dst, size_t n, size_t size, uint16_t* out_consumed);
// Decodes up to n bytes into size wide characters, stopping before an
// invalid or incomplete sequence. Returns characters written; *out_consumed
// = bytes taken, where the next chunk resumes.
size_t utf8_to_wide_n(const char* src, wchar_t* dst, size_t n, size_t size, uint16_t* out_consumed);

// ---- into a caller's buffer, no terminator ---------------------------------

size_t wide_to_utf8_buf(const wchar_t* src, char* dst, size_t size);  // bytes written
size_t ucs2_to_utf8_buf(const ucs2_t* src, char* dst, size_t size);   // bytes written
size_t utf8_to_wide_buf(const char* src, wchar_t* dst, size_t size);  // characters written
size_t utf8_to_ucs2_buf(const char* src, ucs2_t* dst, size_t size);   // units written

// ---- copy-out rule ----------------------------------------------------------

[[nodiscard]] int wide_to_utf8_out(const wchar_t* src, char* dst, size_t size,
                                   uint16_t* out_written);
[[nodiscard]] int ucs2_to_utf8_out(const ucs2_t* src, char* dst, size_t size,
                                   uint16_t* out_written);
// size in wide characters.
[[nodiscard]] int utf8_to_wide_out(const char* src, wchar_t* dst, size_t size,
                                   uint16_t* out_written);
[[nodiscard]] int utf8_n_to_wide_out(const char* src, long len, wchar_t* dst, size_t size,
                                     uint16_t* out_written);
// Returns dst, holding the locale string mb in UTF-8 (untouched when it is
// null or size is 0, empty when mb cannot be converted).
char* mb_to_utf8_buf(char* dst, const char* mb, size_t size);
// Copies a wide string into size characters: 0 when all fits, else size - 1
// characters and a zero unit and -1. *out_written = characters copied.
[[nodiscard]] int wide_copy_out(const wchar_t* src, wchar_t* dst, uint16_t size,
                                uint16_t* out_written);
// As wide_copy_out, but *out_len = the full length of src, and a null dst
// only reports it (returning 0).
[[nodiscard]] int wide_copy_out_len(const wchar_t* src, wchar_t* dst, uint16_t size,
                                    uint16_t* out_len);
// Locale multibyte to wide into size_bytes of storage; *out_len_bytes = the
// full length in characters x 4. 0, or -1 when truncated or unconvertible.
[[nodiscard]] int mb_to_wide_out(const char* mb, wchar_t* dst, size_t size_bytes,
                                 uint16_t* out_len_bytes);

// ---- terminated copies bounded by a size; return dst ------------------------

wchar_t* utf8_to_wide_cpy(wchar_t* dst, const char* src, size_t size);  // size in characters
wchar_t* mb_to_wide_ncpy(wchar_t* dst, const char* src, size_t size);   // size in characters
char* wide_to_mb_ncpy(char* dst, const wchar_t* src, size_t size);      // size in bytes

// ---- new strings (malloc; caller frees) -------------------------------------

char* wide_to_utf8_dup(const wchar_t* s);
char* wide_n_to_utf8_dup(const wchar_t* s, long len);
char* ucs2_to_utf8_dup(const ucs2_t* s);
wchar_t* utf8_to_wide_dup(const char* s);
wchar_t* utf8_n_to_wide_dup(const char* s, long len);
ucs2_t* utf8_to_ucs2_dup(const char* s);
// Room for len + 1 characters, through mbstowcs.
wchar_t* mb_to_wide_dup(const char* mb, long len);
char* wide_to_mb_dup(const wchar_t* s);
char* wide_n_to_mb_dup(const wchar_t* s, long len);

// ---- UTF-16 with surrogate pairs ---------------------------------------------
//
// The form of the database client's UTF-16 calls. Unlike the UCS-2 forms
// above nothing is cut: a character from 0x10000 to 0x10FFFF takes a
// surrogate pair; a high surrogate followed by a low one reads back as one
// character, any other unit (a lone surrogate too) as its own value. A wide
// value that no UTF-16 can carry (above 0x10FFFF, or negative) is written
// as U+FFFD. Units (2 bytes) and characters (4 bytes) are read and written
// through memcpy, so the buffers need no alignment.

// Units the n characters at chars take.
size_t wide_utf16_units(const void* chars, size_t n);
// Writes n characters as UTF-16 at units (room for wide_utf16_units);
// returns the units written.
size_t wide_to_utf16(const void* chars, size_t n, void* units);
// Decodes up to n units into at most size characters, never splitting a
// pair. Returns the characters written; *out_used (may be null) = units taken.
size_t utf16_to_wide(const void* units, size_t n, void* chars, size_t size, size_t* out_used);
// Widens the n units at data into characters in place (data has room for
// 4 x n bytes); returns the characters.
size_t utf16_widen_in_place(void* data, size_t n);

// ---- case mapping -----------------------------------------------------------

// Maps the UTF-8 text in place within a buffer of size bytes (size >= 1):
// decoded (an invalid sequence ends the text), mapped, and written back under
// the copy-out rule, so a mapping that lengthens the text can cut its end.
// Left unchanged when memory runs out. Returns s.
char* utf8_upper(char* s, size_t size);
char* utf8_lower(char* s, size_t size);

}  // namespace vnh
