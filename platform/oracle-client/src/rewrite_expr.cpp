// The expression passes of the dialect; see rewrite.h for what each does
// and the order they run in.
#include "rewrite.h"

namespace vnh::ocisqlite {
namespace {

// Packages whose functions the library provides (sqlfunc.h).
constexpr const char* kPackages[] = {"VNHORA7"};

// Replaces t[from, to) with `with`.
void splice(Tokens* t, std::size_t from, std::size_t to, Tokens with) {
  t->erase(t->begin() + static_cast<std::ptrdiff_t>(from),
           t->begin() + static_cast<std::ptrdiff_t>(to));
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(from), with.begin(), with.end());
}

Tokens slice(const Tokens& t, std::size_t from, std::size_t to) {
  return Tokens(t.begin() + static_cast<std::ptrdiff_t>(from),
                t.begin() + static_cast<std::ptrdiff_t>(to));
}

// Significant token at i is "(" (after blanks).
bool opens_at(const Tokens& t, std::size_t i) {
  std::size_t k = next_sig(t, i);
  return k < t.size() && text_is(t[k], "(");
}

bool is_query(const Tokens& t) {
  std::size_t k = next_sig(t, 0);
  while (k < t.size() && text_is(t[k], "(")) k = next_sig(t, k + 1);
  return k < t.size() && (word_is(t[k], "SELECT") || word_is(t[k], "WITH"));
}

bool is_known_package(const Token& t) {
  for (const char* p : kPackages) {
    if (word_is(t, p)) return true;
  }
  return false;
}

// Words that end an ORDER BY list at its own depth.
bool ends_order_by(const Token& t) {
  static constexpr const char* kWords[] = {"LIMIT",     "OFFSET", "FETCH",  "FOR",
                                           "ROWS",      "RANGE",  "GROUPS", "UNION",
                                           "INTERSECT", "EXCEPT", "MINUS"};
  for (const char* w : kWords) {
    if (word_is(t, w)) return true;
  }
  return text_is(t, ";");
}

// Adds NULLS FIRST/LAST behind the item t[from, to) unless it has one.
// Returns the number of tokens added.
std::size_t order_item(Tokens* t, std::size_t from, std::size_t to) {
  std::size_t last = prev_sig(*t, to);
  if (last == kNone || last < from) return 0;
  for (std::size_t i = from; i < to; ++i) {
    if (word_is((*t)[i], "NULLS")) return 0;
  }
  bool descending = word_is((*t)[last], "DESC");
  Tokens add = {blank(), word("NULLS"), blank(), word(descending ? "FIRST" : "LAST")};
  t->insert(t->begin() + static_cast<std::ptrdiff_t>(last + 1), add.begin(), add.end());
  return add.size();
}

// The items of the ORDER BY list that starts at `from` (behind BY); returns
// where the list ended.
std::size_t order_list(Tokens* t, std::size_t from) {
  int depth = 0;
  std::size_t item = from;
  std::size_t i = from;
  for (; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (text_is(tok, "(")) ++depth;
    if (text_is(tok, ")") && --depth < 0) break;
    if (depth == 0 && ends_order_by(tok)) break;
    if (depth == 0 && text_is(tok, ",")) {
      i += order_item(t, item, i);
      item = i + 1;
    }
  }
  i += order_item(t, item, i);
  return i;
}

}  // namespace

void remove_for_update(Tokens* t, LockRequest* lock) {
  if (!is_query(*t)) return;
  int depth = 0;
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (text_is(tok, "(")) ++depth;
    if (text_is(tok, ")")) --depth;
    if (depth != 0 || !word_is(tok, "FOR")) continue;
    std::size_t update = next_sig(*t, i + 1);
    if (update >= t->size() || !word_is((*t)[update], "UPDATE")) continue;
    lock->for_update = true;
    std::size_t end = update + 1;
    for (; end < t->size() && !text_is((*t)[end], ";"); ++end) {
      if (word_is((*t)[end], "NOWAIT")) lock->nowait = true;
    }
    t->erase(t->begin() + static_cast<std::ptrdiff_t>(i),
             t->begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
}

void empty_literals_to_null(Tokens* t) {
  for (Token& tok : *t) {
    if (tok.kind != Tok::String) continue;
    if (tok.text == "''" || tok.text == "N''" || tok.text == "n''") tok = word("NULL");
  }
}

void pseudo_columns_to_calls(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& tok = (*t)[i];
    if (!word_is(tok, "SYSDATE") && !word_is(tok, "SYSTIMESTAMP") && !word_is(tok, "USER"))
      continue;
    std::size_t before = prev_sig(*t, i);
    if (before != kNone && text_is((*t)[before], ".")) continue;  // a column T.USER
    if (opens_at(*t, i + 1)) continue;
    std::size_t after = next_sig(*t, i + 1);
    if (after < t->size() && text_is((*t)[after], ".")) continue;  // a schema USER.T
    splice(t, i + 1, i + 1, {punct("("), punct(")")});
  }
}

void package_calls(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!is_known_package((*t)[i])) continue;
    std::size_t dot = next_sig(*t, i + 1);
    std::size_t name =
        dot < t->size() && text_is((*t)[dot], ".") ? next_sig(*t, dot + 1) : t->size();
    if (name >= t->size() || (*t)[name].kind != Tok::Word || !opens_at(*t, name + 1)) continue;
    std::size_t from = i;
    std::size_t schema_dot = prev_sig(*t, i);  // SCHEMA.PACKAGE.FUNCTION(
    if (schema_dot != kNone && text_is((*t)[schema_dot], ".")) {
      std::size_t schema = prev_sig(*t, schema_dot);
      if (schema != kNone && (*t)[schema].kind == Tok::Word) from = schema;
    }
    std::string joined = upper((*t)[i].text) + "$" + upper((*t)[name].text);
    splice(t, from, name + 1, {word(joined)});
    i = from;
  }
}

void extract_calls(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!word_is((*t)[i], "EXTRACT") || !opens_at(*t, i + 1)) continue;
    std::size_t open = next_sig(*t, i + 1);
    std::size_t field = next_sig(*t, open + 1);
    std::size_t from = field < t->size() ? next_sig(*t, field + 1) : t->size();
    if (from >= t->size() || (*t)[field].kind != Tok::Word || !word_is((*t)[from], "FROM"))
      continue;
    (*t)[from] = punct(",");
    (*t)[field] = string_literal(upper((*t)[field].text));
    (*t)[i] = word("OCISQLITE_EXTRACT");
  }
}

void quantified_comparisons(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    const Token& op = (*t)[i];
    bool equal = text_is(op, "=");
    bool unequal = text_is(op, "!=") || text_is(op, "<>") || text_is(op, "^=");
    if (!equal && !unequal) continue;
    std::size_t q = next_sig(*t, i + 1);
    if (q >= t->size() || !opens_at(*t, q + 1)) continue;
    const Token& quantifier = (*t)[q];
    if (equal && (word_is(quantifier, "ANY") || word_is(quantifier, "SOME"))) {
      splice(t, i, q + 1, {blank(), word("IN"), blank()});
    } else if (unequal && word_is(quantifier, "ALL")) {
      splice(t, i, q + 1, {blank(), word("NOT"), blank(), word("IN"), blank()});
    }
  }
}

void minus_to_except(Tokens* t) {
  for (Token& tok : *t) {
    if (word_is(tok, "MINUS")) tok = word("EXCEPT");
  }
}

void concatenation(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!text_is((*t)[i], "||")) continue;
    std::size_t left_end = prev_sig(*t, i);
    std::size_t left = operand_start(*t, left_end);
    std::size_t right = next_sig(*t, i + 1);
    std::size_t right_end = right < t->size() ? operand_end(*t, right) : kNone;
    if (left == kNone || right_end == kNone) continue;  // left to SQLite's ||
    Tokens call = {word("OCISQLITE_CONCAT"), punct("(")};
    Tokens a = slice(*t, left, left_end + 1), b = slice(*t, right, right_end);
    call.insert(call.end(), a.begin(), a.end());
    call.push_back(punct(","));
    call.insert(call.end(), b.begin(), b.end());
    call.push_back(punct(")"));
    splice(t, left, right_end, call);
    i = left;
  }
}

void division(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!text_is((*t)[i], "/")) continue;
    std::size_t right = next_sig(*t, i + 1);
    std::size_t right_end = right < t->size() ? operand_end(*t, right) : kNone;
    if (right_end == kNone) continue;
    splice(t, right_end, right_end, {punct(")")});
    splice(t, right, right, {word("OCISQLITE_DIVISOR"), punct("(")});
  }
}

void blank_padded_literals(Tokens* t) {
  static constexpr const char* kComparisons[] = {"=", "!=", "<>", "^=", "<", ">", "<=", ">="};
  for (std::size_t i = 0; i < t->size(); ++i) {
    bool comparison = false;
    for (const char* op : kComparisons) comparison |= text_is((*t)[i], op);
    if (!comparison) continue;
    std::size_t left = prev_sig(*t, i), right = next_sig(*t, i + 1);
    if (left == kNone || right >= t->size() || (*t)[left].kind != Tok::String ||
        (*t)[right].kind != Tok::String) {
      continue;
    }
    std::size_t after = next_sig(*t, right + 1);
    if (after < t->size() && (text_is((*t)[after], "||") || word_is((*t)[after], "COLLATE"))) {
      continue;  // the right operand goes on
    }
    splice(t, right + 1, right + 1, {blank(), word("COLLATE"), blank(), word("OCISQLITE_CHAR")});
  }
}

void null_ordering(Tokens* t) {
  for (std::size_t i = 0; i < t->size(); ++i) {
    if (!word_is((*t)[i], "ORDER")) continue;
    std::size_t by = next_sig(*t, i + 1);
    if (by >= t->size() || !word_is((*t)[by], "BY")) continue;
    i = order_list(t, by + 1);
  }
}

}  // namespace vnh::ocisqlite
