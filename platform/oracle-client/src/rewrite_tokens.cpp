// Token helpers of the rewrites; see rewrite.h.
#include <cstring>

#include "rewrite.h"

namespace vnh::ocisqlite {

// ---- Edits --------------------------------------------------------------------

TokenEdits::Edit& TokenEdits::at(std::size_t i) {
  // slot_ maps a token index to its edit in edits_, or -1 when it has none; the edit is made on
  // first use. slot_ must already hold one entry per token, which apply restores after each
  // rewrite.
  if (slot_[i] < 0) {
    slot_[i] = static_cast<int>(edits_.size());
    edits_.emplace_back();
  }
  return edits_[static_cast<std::size_t>(slot_[i])];
}

// A later replace of the same token overwrites the earlier replacement; tokens queued before or
// after it stay.
void TokenEdits::replace(std::size_t i, Tokens with) {
  Edit& e = at(i);
  e.replaced = true;
  e.replacement = std::move(with);
}

// The range is half-open: [from, to). Each token becomes an empty replacement, so tokens queued
// before or after it are still emitted.
void TokenEdits::remove(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) replace(i, {});
}

void TokenEdits::apply(Tokens* t) {
  // With no edits, the tokens and slot_ are left exactly as they are.
  if (edits_.empty()) return;
  Tokens out;
  out.reserve(t->size() + edits_.size() * 2);
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (slot_[i] < 0) {
      out.push_back(std::move((*t)[i]));
      continue;
    }
    Edit& e = edits_[static_cast<std::size_t>(slot_[i])];
    // Moving out of the edits is harmless because every edit is cleared once the rewrite is built.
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
  // Indices taken before apply refer to the old tokens; after it, slot_ has one -1 per new token.
  slot_.assign(t->size(), -1);
}

// ---- Token helpers ----------------------------------------------------------

bool is_significant(const Token& t) {
  return t.kind != Tok::Space && t.kind != Tok::Comment;
}

// Returns t.size() when no significant token remains, whereas prev_sig returns kNone.
std::size_t next_sig(const Tokens& t, std::size_t i) {
  while (i < t.size() && !is_significant(t[i])) ++i;
  return i;
}

std::size_t prev_sig(const Tokens& t, std::size_t i) {
  // The post-decrement makes the scan begin at i - 1, so prev_sig(t, 0) is kNone.
  while (i-- > 0) {
    if (is_significant(t[i])) return i;
  }
  return kNone;
}

// Depth counts only Punct parentheses. For "( a ( b ) )" with open at 0, depth runs 1, 2, 1, 0 and
// the result is 5.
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
  // i starts one past close so that the first i-- yields close itself and the loop still reaches
  // index 0.
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text_is(t[i], ")")) ++depth;
    if (text_is(t[i], "(") && --depth == 0) return i;
  }
  return kNone;
}

// Only ASCII a-z are folded, so upper_word must already be upper case.
bool word_is(const Token& t, const char* upper_word) {
  if (t.kind != Tok::Word || t.text.empty()) return false;
  char first = t.text[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  // The first letter settles most comparisons before the length is counted.
  if (first != upper_word[0] || t.text.size() != std::strlen(upper_word)) return false;
  for (std::size_t i = 1; i < t.text.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_word[i]) return false;
  }
  return true;
}

bool word_in(const Token& t, std::initializer_list<const char*> upper_words) {
  for (const char* w : upper_words) {
    if (word_is(t, w)) return true;
  }
  return false;
}

bool is_aggregate_name(const Token& t) {
  return word_in(t, {"AVG", "COUNT", "MAX", "MIN", "SUM", "STDDEV", "VARIANCE", "MEDIAN",
                     "STDDEV_POP", "STDDEV_SAMP", "VAR_POP", "VAR_SAMP"});
}

// Partners are positions in b.at, the significant tokens, linked both ways. A ")" drops any CASE
// still open inside it. An unmatched ")" or a leftover "(" clears balanced.
Brackets pair_brackets(const Tokens& t, bool case_end) {
  Brackets b;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_significant(t[i])) b.at.push_back(i);
  }
  b.partner.assign(b.at.size(), kNone);
  std::vector<std::size_t> open;  // open "(" and CASE, innermost last
  for (std::size_t p = 0; p < b.at.size(); ++p) {
    const Token& tok = t[b.at[p]];
    if (text_is(tok, "(") || (case_end && word_is(tok, "CASE"))) {
      open.push_back(p);
    } else if (text_is(tok, ")")) {
      while (!open.empty() && !text_is(t[b.at[open.back()]], "(")) open.pop_back();  // CASE
      if (open.empty()) {
        b.balanced = false;
        continue;
      }
      b.partner[p] = open.back();
      b.partner[open.back()] = p;
      open.pop_back();
    } else if (case_end && word_is(tok, "END") && !open.empty() &&
               word_is(t[b.at[open.back()]], "CASE")) {
      b.partner[p] = open.back();
      b.partner[open.back()] = p;
      open.pop_back();
    }
  }
  // A CASE left open does not make the text unbalanced; only a leftover "(" does.
  for (std::size_t p : open) b.balanced &= !text_is(t[b.at[p]], "(");
  return b;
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

// The text of a string literal token ('it''s' -> it's).
std::string literal_text(const Token& t) {
  std::string_view q = t.text;
  // A prefix letter such as N is skipped before the quotes are read.
  if (!q.empty() && q[0] != '\'') q.remove_prefix(1);  // N'...'
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size(); ++i) {
    out += q[i];
    if (q[i] == '\'') ++i;
  }
  return out;
}

// Bare words are upper-cased; quoted names keep their case, with "" read as one quote. Any other
// token kind gives an empty string.
std::string identifier(const Token& t) {
  if (t.kind == Tok::Word) return upper(t.text);
  if (t.kind != Tok::Quoted) return {};
  std::string out;
  for (std::size_t i = 1; i + 1 < t.text.size(); ++i) {
    out += t.text[i];
    if (t.text[i] == '"') ++i;
  }
  return out;
}

// Each quote is doubled, so it's becomes 'it''s', which literal_text reads back as it's.
Token string_literal(std::string unquoted) {
  std::string quoted = "'";
  for (char c : unquoted) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return {Tok::String, quoted + "'"};
}

}  // namespace vnh::ocisqlite
