// Token helpers of the rewrites, and the operand scanner; see rewrite.h.
#include <cstring>

#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// Words that can stand before "(" without naming a function, and so never
// begin an operand that ends with that parenthesis.
constexpr const char* kNotFunctions[] = {
    "AND",    "OR",        "NOT",   "IN",        "EXISTS", "SELECT", "FROM", "WHERE",    "ON",
    "AS",     "BY",        "THEN",  "ELSE",      "WHEN",   "VALUES", "IS",   "LIKE",     "BETWEEN",
    "UNION",  "ALL",       "ANY",   "SOME",      "HAVING", "SET",    "INTO", "CASE",     "ESCAPE",
    "EXCEPT", "INTERSECT", "MINUS", "RETURNING", "USING",  "JOIN",   "OVER", "DISTINCT", "END",
};

bool is_function_name(const Token& t) {
  if (t.kind != Tok::Word) return false;
  for (const char* w : kNotFunctions) {
    if (word_is(t, w)) return false;
  }
  return true;
}

bool is_name(const Token& t) {
  return t.kind == Tok::Word || t.kind == Tok::Quoted;
}

bool is_unary_sign(const Token& t) {
  return text_is(t, "-") || text_is(t, "+") || text_is(t, "~");
}

// The CASE that opens the END at i, or kNone.
std::size_t matching_case(const Tokens& t, std::size_t end) {
  int depth = 0;
  for (std::size_t i = end + 1; i-- > 0;) {
    if (word_is(t[i], "END")) ++depth;
    if (word_is(t[i], "CASE") && --depth == 0) return i;
  }
  return kNone;
}

std::size_t matching_end(const Tokens& t, std::size_t case_at) {
  int depth = 0;
  for (std::size_t i = case_at; i < t.size(); ++i) {
    if (word_is(t[i], "CASE")) ++depth;
    if (word_is(t[i], "END") && --depth == 0) return i;
  }
  return kNone;
}

// One past a dotted name that starts at i ("A", "S.T.C").
std::size_t dotted_name_end(const Tokens& t, std::size_t i) {
  std::size_t end = i + 1;
  for (;;) {
    std::size_t dot = next_sig(t, end);
    if (dot >= t.size() || !text_is(t[dot], ".")) return end;
    std::size_t part = next_sig(t, dot + 1);
    if (part >= t.size() || !is_name(t[part])) return end;
    end = part + 1;
  }
}

// Start of a dotted name that ends at i.
std::size_t dotted_name_start(const Tokens& t, std::size_t i) {
  std::size_t start = i;
  for (;;) {
    std::size_t dot = prev_sig(t, start);
    if (dot == kNone || !text_is(t[dot], ".")) return start;
    std::size_t part = prev_sig(t, dot);
    if (part == kNone || !is_name(t[part])) return start;
    start = part;
  }
}

// A sign at i is unary when nothing, an operator, "(" or "," or a keyword
// stands before it.
bool sign_is_unary(const Tokens& t, std::size_t i) {
  std::size_t before = prev_sig(t, i);
  if (before == kNone) return true;
  const Token& b = t[before];
  if (b.kind == Tok::Punct) return !text_is(b, ")");
  return b.kind == Tok::Word && !is_function_name(b);
}

}  // namespace

bool is_significant(const Token& t) {
  return t.kind != Tok::Space && t.kind != Tok::Comment;
}

std::size_t next_sig(const Tokens& t, std::size_t i) {
  while (i < t.size() && !is_significant(t[i])) ++i;
  return i;
}

std::size_t prev_sig(const Tokens& t, std::size_t i) {
  while (i-- > 0) {
    if (is_significant(t[i])) return i;
  }
  return kNone;
}

std::size_t matching_close(const Tokens& t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (text_is(t[i], "(")) ++depth;
    if (text_is(t[i], ")") && --depth == 0) return i;
  }
  return kNone;
}

std::size_t matching_open(const Tokens& t, std::size_t close) {
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text_is(t[i], ")")) ++depth;
    if (text_is(t[i], "(") && --depth == 0) return i;
  }
  return kNone;
}

bool word_is(const Token& t, const char* upper_word) {
  if (t.kind != Tok::Word || t.text.size() != std::strlen(upper_word)) return false;
  for (std::size_t i = 0; i < t.text.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_word[i]) return false;
  }
  return true;
}

bool text_is(const Token& t, const char* text) {
  return t.kind == Tok::Punct && t.text == text;
}

Token word(std::string text) {
  return {Tok::Word, std::move(text)};
}

Token punct(std::string text) {
  return {Tok::Punct, std::move(text)};
}

Token blank() {
  return {Tok::Space, " "};
}

Token string_literal(std::string unquoted) {
  std::string quoted = "'";
  for (char c : unquoted) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return {Tok::String, quoted + "'"};
}

std::size_t operand_end(const Tokens& t, std::size_t i) {
  while (i < t.size() && is_unary_sign(t[i])) i = next_sig(t, i + 1);
  if (i >= t.size()) return kNone;
  const Token& first = t[i];
  std::size_t end = kNone;
  if (text_is(first, "(")) {
    std::size_t close = matching_close(t, i);
    end = close == kNone ? kNone : close + 1;
  } else if (word_is(first, "CASE")) {
    std::size_t close = matching_end(t, i);
    end = close == kNone ? kNone : close + 1;
  } else if (is_name(first)) {
    end = dotted_name_end(t, i);
    std::size_t open = next_sig(t, end);
    if (open < t.size() && text_is(t[open], "(") && is_function_name(t[prev_sig(t, open)])) {
      std::size_t close = matching_close(t, open);
      end = close == kNone ? kNone : close + 1;
    }
  } else if (first.kind == Tok::String || first.kind == Tok::Number ||
             first.kind == Tok::Placeholder) {
    end = i + 1;
  }
  if (end == kNone) return kNone;
  std::size_t collate = next_sig(t, end);
  if (collate < t.size() && word_is(t[collate], "COLLATE")) {
    std::size_t name = next_sig(t, collate + 1);
    end = name < t.size() ? name + 1 : kNone;
  }
  return end;
}

std::size_t operand_start(const Tokens& t, std::size_t i) {
  if (i == kNone || i >= t.size()) return kNone;
  // "x COLLATE a COLLATE b" ends with a name: the operand is x.
  for (;;) {
    std::size_t before = is_name(t[i]) ? prev_sig(t, i) : kNone;
    if (before == kNone || !word_is(t[before], "COLLATE")) break;
    i = prev_sig(t, before);
    if (i == kNone) return kNone;
  }
  std::size_t start = kNone;
  const Token& last = t[i];
  if (text_is(last, ")")) {
    start = matching_open(t, i);
    std::size_t name = start == kNone ? kNone : prev_sig(t, start);
    if (name != kNone && is_function_name(t[name])) start = dotted_name_start(t, name);
  } else if (word_is(last, "END")) {
    start = matching_case(t, i);
  } else if (is_name(last)) {
    start = dotted_name_start(t, i);
  } else if (last.kind == Tok::String || last.kind == Tok::Number ||
             last.kind == Tok::Placeholder) {
    start = i;
  }
  if (start == kNone) return kNone;
  for (std::size_t sign = prev_sig(t, start);
       sign != kNone && is_unary_sign(t[sign]) && sign_is_unary(t, sign);
       sign = prev_sig(t, sign)) {
    start = sign;
  }
  return start;
}

}  // namespace vnh::ocisqlite
