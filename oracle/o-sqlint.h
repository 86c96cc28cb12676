// Text helpers shared by the files of the SQL translator (o-sql.cpp,
// o-sqlesc.cpp). Not for use outside the translator.
//
// Everything here works on ASCII: SQL keywords, escape heads and the names
// of the maps are ASCII, and a byte above 127 never matches one of them.
// White space is the C locale's set (blank, \t, \n, \v, \f, \r).
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/mpl.h"

namespace vnh::sqltext {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

inline bool is_ascii_letter(char c) {
  return ascii_upper(c) >= 'A' && ascii_upper(c) <= 'Z';
}

inline std::string_view skip_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

inline std::string_view trim_space(std::string_view s) {
  s = skip_space(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes of the comment that starts at i: "--" up to the end of the line
// (the line end is not part of it), "/*" up to and with "*/" (or the end of
// the text); 0 when no comment starts there. A hint is a comment.
inline size_t comment_length(std::string_view text, size_t i) {
  const std::string_view rest = text.substr(i);
  size_t end = std::string_view::npos;
  if (rest.starts_with("--")) {
    end = rest.find_first_of("\r\n");
  } else if (rest.starts_with("/*")) {
    end = rest.find("*/", 2);
    if (end != std::string_view::npos) end += 2;
  } else {
    return 0;
  }
  return end == std::string_view::npos ? rest.size() : end;
}

// Position of the first byte at or after i that is neither white space nor
// part of a comment (text.size() when there is none).
inline size_t skip_space_and_comments(std::string_view text, size_t i = 0) {
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
    } else if (const size_t run = comment_length(text, i); run > 0) {
      i += run;
    } else {
      break;
    }
  }
  return i;
}

inline bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Position of the first case-blind occurrence of pattern at or after from,
// or npos.
inline size_t find_nocase(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (equals_nocase(text.substr(i, pattern.size()), pattern)) return i;
  }
  return std::string_view::npos;
}

// The same outside quoted text ('...' or "..."; a doubled quote closes and
// reopens): a keyword inside a literal or a quoted name is not found. from
// must not be inside quotes.
inline size_t find_nocase_unquoted(std::string_view text, std::string_view pattern,
                                   size_t from = 0) {
  char quote = '\0';
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    const char c = text[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (equals_nocase(text.substr(i, pattern.size()), pattern)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// text begins with keyword (any case) followed by white space or its end.
inline bool starts_with_keyword(std::string_view text, std::string_view keyword) {
  return text.size() >= keyword.size() && equals_nocase(text.substr(0, keyword.size()), keyword) &&
         (text.size() == keyword.size() || is_space(text[keyword.size()]));
}

inline void put_text(MemPool* pool, std::string_view s) {
  if (!s.empty()) mpl_grow(pool, s.data(), s.size());
}

// Ends the growing object as a NUL-terminated string; the view excludes the NUL.
inline std::string_view finish_text(MemPool* pool) {
  mpl_putc(pool, '\0');
  size_t size = 0;
  const auto* start = static_cast<const char*>(mpl_finish_size(pool, &size));
  return {start, size - 1};
}

// A pool owned by one scope.
struct ScopedPool {
  MemPool pool;
  ScopedPool() = default;
  ScopedPool(const ScopedPool&) = delete;
  ScopedPool& operator=(const ScopedPool&) = delete;
  ~ScopedPool() { mpl_destroy(&pool); }
};

}  // namespace vnh::sqltext
