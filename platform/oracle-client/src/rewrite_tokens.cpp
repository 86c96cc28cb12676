// Token helpers of the rewrites; see rewrite.h.
#include <cstring>

#include "rewrite.h"

namespace vnh::ocisqlite {

// ---- Edits --------------------------------------------------------------------

TokenEdits::Edit& TokenEdits::at(std::size_t i) {
  if (slot_[i] < 0) {
    slot_[i] = static_cast<int>(edits_.size());
    edits_.emplace_back();
  }
  return edits_[static_cast<std::size_t>(slot_[i])];
}

void TokenEdits::replace(std::size_t i, Tokens with) {
  Edit& e = at(i);
  e.replaced = true;
  e.replacement = std::move(with);
}

void TokenEdits::remove(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) replace(i, {});
}

void TokenEdits::apply(Tokens* t) {
  if (edits_.empty()) return;
  Tokens out;
  out.reserve(t->size() + edits_.size() * 2);
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (slot_[i] < 0) {
      out.push_back(std::move((*t)[i]));
      continue;
    }
    Edit& e = edits_[static_cast<std::size_t>(slot_[i])];
    for (Token& b : e.before) out.push_back(std::move(b));
    if (e.replaced) {
      for (Token& r : e.replacement) out.push_back(std::move(r));
    } else {
      out.push_back(std::move((*t)[i]));
    }
    for (Token& a : e.after) out.push_back(std::move(a));
  }
  *t = std::move(out);
  edits_.clear();
  slot_.assign(t->size(), -1);
}

// ---- Token helpers ----------------------------------------------------------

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

}  // namespace vnh::ocisqlite
