// String helpers and comma-separated list items (see strutil.h).
//
// Groups, in order: white space; case; copies and quoting; system texts;
// numbers; lists.
#include "runtime/strutil.h"

#include <libintl.h>
#include <limits.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vnh {
namespace {

// isspace and toupper take an unsigned char value, so a byte above 127 in a signed char is cast
// before each call.
bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
int upper_of(char c) {
  return std::toupper(static_cast<unsigned char>(c));
}

// Length of s under the length convention: kNulTerminated measures the
// string, any other negative length counts as empty, a null s is empty.
size_t text_length(const char* s, long len) {
  // ("abc", kNulTerminated) gives 3, ("abc", 2) gives 2, and ("abc", -1) gives 0; a null s gives 0
  // whatever len says.
  if (s == nullptr) return 0;
  if (len == kNulTerminated) return std::strlen(s);
  return len < 0 ? 0 : static_cast<size_t>(len);
}

// A new terminated string of the pieces prefix (0 or 1 byte), body, suffix.
char* join_quoted(int quote, const char* body, size_t body_len) {
  // One byte goes to each quote and one to the NUL; a failed malloc gives null, which every
  // copying function passes on to its caller.
  const size_t quotes = quote != 0 ? 2 : 0;
  char* out = static_cast<char*>(std::malloc(body_len + quotes + 1));
  if (out == nullptr) return nullptr;
  char* p = out;
  if (quotes != 0) *p++ = static_cast<char>(quote);
  if (body_len != 0) std::memcpy(p, body, body_len);
  p += body_len;
  if (quotes != 0) *p++ = static_cast<char>(quote);
  *p = '\0';
  return out;
}

// True when the text has at least two characters and begins and ends with q.
bool is_enclosed(const char* text, size_t len, char q) {
  // At least two characters are required, so a lone quote is not taken as both its opening and its
  // closing quote.
  return len >= 2 && text[0] == q && text[len - 1] == q;
}

// A quote of 0 or ' ' means no quoting, so str_quote and str_unquote then copy the text as it is.
bool is_quote_char(int quote) {
  return quote != 0 && quote != ' ';
}

}  // namespace

// ---- white space -----------------------------------------------------------

const char* skip_blanks(const char* s) {
  while (is_blank(*s)) ++s;
  return s;
}

char* skip_blanks(char* s) {
  return const_cast<char*>(skip_blanks(static_cast<const char*>(s)));
}

// "ab  " becomes "ab" and the result points at 'b'; "   " becomes "" and the result is null.
char* rtrim(char* s) {
  if (s == nullptr) return nullptr;
  size_t len = std::strlen(s);
  while (len > 0 && is_blank(s[len - 1])) --len;
  s[len] = '\0';
  return len == 0 ? nullptr : s + len - 1;
}

// ---- case ------------------------------------------------------------------

int str_ncasecmp(const char* a, const char* b, size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (size_t i = 0; i < n; ++i) {
    // When b ends first, its NUL upper-cases to 0 and the difference is positive, so the longer a
    // sorts after b.
    if (a[i] == '\0') return b[i] != '\0' ? -1 : 0;
    const int diff = upper_of(a[i]) - upper_of(b[i]);
    if (diff != 0) return diff;
  }
  return 0;
}

int str_casecmp(const char* a, const char* b) {
  // With SIZE_MAX as n, the loop stops only at the end of a or at the first difference.
  return str_ncasecmp(a, b, SIZE_MAX);
}

const char* str_casestr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const size_t text_len = std::strlen(text);
  const size_t pattern_len = std::strlen(pattern);
  // An empty pattern matches at the start of text.
  if (pattern_len == 0) return text;
  if (pattern_len > text_len) return nullptr;
  const int first = upper_of(pattern[0]);
  // The bound keeps each comparison inside text: for text "abcd" and pattern "cd", the last start
  // tried is 2.
  for (size_t i = 0; i + pattern_len <= text_len; ++i) {
    if (upper_of(text[i]) == first && str_ncasecmp(text + i, pattern, pattern_len) == 0) {
      return text + i;
    }
  }
  return nullptr;
}

char* str_lower(char* s) {
  for (char* p = s; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return s;
}

char* str_upper(char* s) {
  for (char* p = s; p != nullptr && *p != '\0'; ++p) *p = static_cast<char>(upper_of(*p));
  return s;
}

namespace {

// Keyword "SET" without case against "  set x" returns "x", but against "settings" it returns null
// because 't' follows; reading t[n] stays inside the string, since a match means t holds n bytes
// before its NUL.
const char* match_keyword_with(const char* keyword, const char* text, bool ignore_case) {
  if (keyword == nullptr || text == nullptr) return nullptr;
  const char* t = skip_blanks(text);
  const size_t n = std::strlen(keyword);
  const bool same =
      ignore_case ? str_ncasecmp(t, keyword, n) == 0 : std::strncmp(t, keyword, n) == 0;
  if (!same) return nullptr;
  if (t[n] != '\0' && !is_blank(t[n])) return nullptr;
  return skip_blanks(t + n);
}

}  // namespace

const char* match_keyword_nocase(const char* keyword, const char* text) {
  return match_keyword_with(keyword, text, true);
}

const char* match_keyword(const char* keyword, const char* text) {
  return match_keyword_with(keyword, text, false);
}

// ---- copies and quoting ----------------------------------------------------

int str_copy_n(char** out_copy, const char* s, long len) {
  *out_copy = join_quoted(0, s, text_length(s, len));
  return 0;
}

int str_copy_unquoted(char** out_copy, const char* s, long len) {
  const size_t n = text_length(s, len);
  // "'ab'" gives ab, while "'ab\"" (two different quotes) and a lone "'" are copied whole.
  const bool quoted = n >= 2 && (s[0] == '"' || s[0] == '\'') && s[n - 1] == s[0];
  *out_copy = quoted ? join_quoted(0, s + 1, n - 2) : join_quoted(0, s, n);
  return 0;
}

char* str_quote(const char* s, long len, int quote) {
  return join_quoted(is_quote_char(quote) ? quote : 0, s, text_length(s, len));
}

char* str_unquote(const char* s, long len, int quote) {
  const size_t n = text_length(s, len);
  // Only the given quote is stripped: with quote '"', the text 'ab' keeps its apostrophes.
  if (is_quote_char(quote) && is_enclosed(s, n, static_cast<char>(quote))) {
    return join_quoted(0, s + 1, n - 2);
  }
  return join_quoted(0, s, n);
}

// ---- system ----------------------------------------------------------------

const char* str_error(int errnum) {
  // Per-thread storage: connection threads log errors at the same time.
  thread_local char buffer[128];
  // errno is saved first because strerror_r or snprintf may set it, so callers see it unchanged.
  const int saved_errno = errno;
  const char* text = nullptr;
  // strerrordesc_np gives null for a number that has no system text. The GNU strerror_r returns a
  // pointer that may point at a static text instead of buffer, so its result is returned as it is.
  if (strerrordesc_np(errnum) != nullptr) {
    text = strerror_r(errnum, buffer, sizeof buffer);
  } else {
    std::snprintf(buffer, sizeof buffer, gettext("Unknown error %u"),
                  static_cast<unsigned>(errnum));
    text = buffer;
  }
  errno = saved_errno;
  return text;
}

namespace {

// Offset of the extension's "." in path, or npos: the last "." of the name
// (the part after the last "/") that is not the name's first character.
size_t extension_dot(const char* path, size_t len) {
  // For "/a.b/c.tar.gz" the name is "c.tar.gz" and the offset is that of the dot before "gz";
  // ".profile" and "a.b/c" give npos.
  const char* slash = static_cast<const char*>(memrchr(path, '/', len));
  const size_t name = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  const char* dot = static_cast<const char*>(memrchr(path + name, '.', len - name));
  if (dot == nullptr || dot == path + name) return static_cast<size_t>(-1);
  return static_cast<size_t>(dot - path);
}

}  // namespace

const char* path_set_ext(const char* path, const char* ext, int mode) {
  // Per-thread storage: connections set up in parallel use it at once.
  thread_local char buffer[PATH_MAX];
  if (path == nullptr || (ext == nullptr && mode != kExtRemove)) return nullptr;
  if (mode != kExtRemove && mode != kExtReplace && mode != kExtAdd) return nullptr;
  const size_t len = std::strlen(path);
  const size_t dot = extension_dot(path, len);
  const bool has_ext = dot != static_cast<size_t>(-1);
  size_t keep = len;
  // Add keeps the whole path, while remove and replace cut at the dot: "a.txt" gives "a" (remove),
  // "a.log" (replace with "log") and "a.txt" (add), and "a" with add gives "a.log".
  if (has_ext && mode != kExtAdd) keep = dot;
  const bool append = mode == kExtReplace || (mode == kExtAdd && !has_ext);
  const size_t ext_len = append ? std::strlen(ext) : 0;
  const size_t total = keep + (append ? 1 + ext_len : 0);
  // Using >= leaves the last byte for the NUL.
  if (total >= sizeof buffer) return nullptr;
  std::memcpy(buffer, path, keep);
  if (append) {
    buffer[keep] = '.';
    std::memcpy(buffer + keep + 1, ext, ext_len);
  }
  buffer[total] = '\0';
  return buffer;
}

char* path_within(const char* path, const char* dir_list) {
  if (path == nullptr || dir_list == nullptr) return nullptr;
  // realpath with a null buffer allocates its result with malloc; that string is returned on a
  // match and freed otherwise.
  char* canonical = realpath(path, nullptr);
  if (canonical == nullptr) return nullptr;
  const size_t canonical_len = strlen(canonical);
  // Each ':'-separated item is resolved in turn; an empty item, or one of PATH_MAX bytes or more,
  // is skipped, and the first directory that holds the path wins.
  for (const char* item = dir_list; *item != '\0';) {
    const char* end = strchr(item, ':');
    size_t item_len = end != nullptr ? static_cast<size_t>(end - item) : strlen(item);
    char dir[PATH_MAX];
    char resolved[PATH_MAX];
    if (item_len > 0 && item_len < sizeof dir) {
      memcpy(dir, item, item_len);
      dir[item_len] = '\0';
      if (realpath(dir, resolved) != nullptr) {
        // "/a/b" holds "/a/b/c" but not "/a/bc"; the root holds everything.
        size_t n = strlen(resolved);
        bool root = n == 1;
        // A path equal to the directory is not inside it, because its length must exceed n.
        if (canonical_len > n && strncmp(canonical, resolved, n) == 0 &&
            (root || canonical[n] == '/')) {
          return canonical;
        }
      }
    }
    if (end == nullptr) break;
    item = end + 1;
  }
  free(canonical);
  return nullptr;
}

int set_env(const char* name, const char* value) {
  return setenv(name, value, 1);
}

// ---- numbers ---------------------------------------------------------------

int str_to_long(const char* text, long* out_value) {
  if (text == nullptr) return -1;
  const char* start = skip_blanks(text);
  // The digit check rejects "", "+" and "- 5", which strtol would turn into 0 without an error.
  const char* digits = start + (*start == '+' || *start == '-' ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  char* end = nullptr;
  const int saved_errno = errno;
  // errno is cleared so that ERANGE can only come from this strtol, then restored for the caller.
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  const bool overflow = errno == ERANGE;
  errno = saved_errno;
  // Trailing white space is accepted: "12 " gives 12, while "12x" gives -1.
  if (overflow || *skip_blanks(end) != '\0') return -1;
  *out_value = value;
  return 0;
}

// ---- comma-separated lists -------------------------------------------------

int list_count(const char* list) {
  if (list == nullptr || *list == '\0') return 0;
  int count = 1;
  // "a,,b" counts 3 and "," counts 2, because empty items count too.
  for (const char* p = list; *p != '\0'; ++p) count += *p == ',' ? 1 : 0;
  return count;
}

char* list_item(const char* list, int n) {
  if (list == nullptr || *list == '\0' || n < 1) return nullptr;
  const char* item = list;
  // Each pass moves past one comma; running out of commas before item n gives null.
  for (int i = 1; i < n; ++i) {
    item = std::strchr(item, ',');
    if (item == nullptr) return nullptr;
    ++item;
  }
  const char* end = std::strchr(item, ',');
  if (end == nullptr) end = item + std::strlen(item);
  // For "a, b ,c" with n = 2, the item runs from the space after the first comma to the second
  // comma and trims to "b"; an empty item gives a new empty string.
  item = skip_blanks(item);
  while (end > item && is_blank(end[-1])) --end;
  return join_quoted(0, item, static_cast<size_t>(end - item));
}

}  // namespace vnh
