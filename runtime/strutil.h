// String helpers over NUL-terminated byte strings, and the items of a
// comma-separated list.
//
// Case-insensitive operations and "white space" follow the process locale's
// character classes (toupper/tolower/isspace), which start-up fixes once.
// Lengths follow the call-level interface's convention: kNulTerminated (-3)
// means "up to the terminating NUL".
//
// Functions that return a new string allocate it with malloc: the caller
// frees it, and a null result means memory ran out. Nothing here ends the
// process on exhaustion, so these helpers are safe on paths that must report
// "out of memory" to a client.
#pragma once

#include <cstddef>

namespace vnh {

// Length argument meaning "the whole NUL-terminated string".
inline constexpr long kNulTerminated = -3;

// Modes of path_set_ext.
inline constexpr int kExtRemove = 0;   // cut an existing extension
inline constexpr int kExtReplace = 1;  // replace the extension, or add one
inline constexpr int kExtAdd = 2;      // add one only when the name has none

// ---- white space -----------------------------------------------------------

// First character of s that is not white space (s itself may not be null).
const char* skip_blanks(const char* s);
char* skip_blanks(char* s);

// Removes trailing white space in place. Returns null when s is null or
// empty afterwards, else the address of its last kept character.
char* rtrim(char* s);

// ---- case ------------------------------------------------------------------

// Compares the upper-case forms: the difference of the first unequal pair;
// when a ends first, -1 if b goes on, else 0.
int str_casecmp(const char* a, const char* b);

// As str_casecmp over at most n characters; 0 for n == 0.
int str_ncasecmp(const char* a, const char* b, size_t n);

// First position in text where pattern occurs regardless of case, or null.
const char* str_casestr(const char* text, const char* pattern);

// Change the case of every byte in place; return s.
char* str_lower(char* s);
char* str_upper(char* s);

// Skips white space in text, then matches keyword (regardless of case / with
// exact case). The keyword must be followed by the end of the text or white
// space. Returns the text after the keyword and the white space behind it,
// or null when it does not match.
const char* match_keyword_nocase(const char* keyword, const char* text);
const char* match_keyword(const char* keyword, const char* text);

// ---- copies and quoting ----------------------------------------------------

// *out_copy = a new terminated copy of len bytes of s (kNulTerminated: the
// whole string; a null s counts as empty). Always returns 0; *out_copy is
// null when memory ran out.
int str_copy_n(char** out_copy, const char* s, long len);

// As str_copy_n, but a text of at least two characters that begins and ends
// with the same quote character (' or ") is copied without them.
int str_copy_unquoted(char** out_copy, const char* s, long len);

// A new string: quote, the text, quote. Inner quotes are not doubled. A quote
// of ' ' gives a plain copy; a null s counts as empty.
char* str_quote(const char* s, long len, int quote);

// A new string: the text between the quotes when it has at least two
// characters and begins and ends with quote; otherwise (or for a quote of
// ' ') a plain copy. A null s gives a new empty string.
char* str_unquote(const char* s, long len, int quote);

// ---- system ----------------------------------------------------------------

// The system's text for errnum, or the (translated) "Unknown error %u" when
// the system has none. The result stays valid until the calling thread's
// next call; calls in other threads never touch it. Preserves errno.
const char* str_error(int errnum);

// The path with its extension changed (see the modes above); the extension
// is written after a ".". The name is the part after the last "/"; a "." that
// starts the name starts no extension. The result lives in a buffer of the
// calling thread, valid until its next call. Null when path or ext is null
// or the result would not fit in a path (PATH_MAX bytes).
const char* path_set_ext(const char* path, const char* ext, int mode);

// The canonical form of path (symbolic links, "." and ".." resolved; the
// file must exist) when it lies inside one of the directories of dir_list,
// which are separated by ":" (each taken in its canonical form; one that does
// not exist counts for nothing). A new string, or null when path is outside
// them all, cannot be resolved, either argument is null, or memory ran out.
char* path_within(const char* path, const char* dir_list);

// Sets an environment variable, replacing an existing value. 0 on success,
// -1 on failure (errno set).
int set_env(const char* name, const char* value);

// Parses the whole of text as a decimal long: optional white space, an
// optional sign, at least one digit, optional white space, nothing else.
// 0 and *out_value, or -1 (*out_value untouched) for anything else,
// including a value outside the range of long.
[[nodiscard]] int str_to_long(const char* text, long* out_value);

// ---- comma-separated lists -------------------------------------------------

// 0 for a null or empty list, else 1 + the number of commas.
int list_count(const char* list);

// Item n (from 1) as a new string with surrounding white space removed; null
// for n < 1, a null or empty list, n above list_count, or no memory.
char* list_item(const char* list, int n);

}  // namespace vnh
